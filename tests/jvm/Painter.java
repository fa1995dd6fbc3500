import com.vyn.identity.base.algorithm.IDFrame;

/**
 * Paints NV21 frames for the stand-in models: a background colour and
 * rectangles given in the coordinates of the upright (rotated) image, which
 * is what the engine analyses.
 */
public final class Painter {
    private final int width;
    private final int height;
    private final int rotation;
    private final int[] background;
    private final java.util.List<int[]> rects = new java.util.ArrayList<>();

    /** A frame captured width x height, to be rotated by rotation degrees. */
    public Painter(int width, int height, int rotation, int r, int g, int b) {
        this.width = width;
        this.height = height;
        this.rotation = rotation;
        this.background = new int[] {r, g, b};
    }

    /** A rectangle [x0, x1) x [y0, y1) of the upright image in colour (r, g, b). */
    public Painter rect(int x0, int y0, int x1, int y1, int r, int g, int b) {
        rects.add(new int[] {x0, y0, x1, y1, r, g, b});
        return this;
    }

    private int[] colourAt(int x, int y) {
        // Source pixel (x, y) -> upright pixel (ux, uy).
        int ux;
        int uy;
        switch (rotation) {
            case 90: ux = height - 1 - y; uy = x; break;
            case 180: ux = width - 1 - x; uy = height - 1 - y; break;
            case 270: ux = y; uy = width - 1 - x; break;
            default: ux = x; uy = y; break;
        }
        for (int i = rects.size() - 1; i >= 0; i--) {
            int[] q = rects.get(i);
            if (ux >= q[0] && ux < q[2] && uy >= q[1] && uy < q[3]) {
                return new int[] {q[4], q[5], q[6]};
            }
        }
        return background;
    }

    public byte[] nv21() {
        byte[] d = new byte[width * height * 3 / 2];
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                int[] c = colourAt(x, y);
                d[y * width + x] = (byte) clamp(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
                if ((x & 1) == 0 && (y & 1) == 0) {
                    int at = width * height + (y / 2) * width + x;
                    d[at] = (byte) clamp(128 + 0.5 * c[0] - 0.4187 * c[1] - 0.0813 * c[2]);
                    d[at + 1] = (byte) clamp(128 - 0.1687 * c[0] - 0.3313 * c[1] + 0.5 * c[2]);
                }
            }
        }
        return d;
    }

    public IDFrame frame(int index) {
        return new IDFrame(nv21(), width, height, rotation, index);
    }

    private static int clamp(double v) {
        return (int) Math.max(0, Math.min(255, Math.round(v)));
    }
}
