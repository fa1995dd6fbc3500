import com.vyn.identity.base.algorithm.IDFrame;
import java.util.ArrayList;
import java.util.List;

/**
 * Scenes for the action runs: portrait frames as a phone camera delivers
 * them (captured 640 x 480, rotation 90, so the engine analyses an upright
 * 480 x 640 image), painted for the stand-in models.
 *
 * The models answer from the channel means of the region each stage crops
 * (tests/models/README.md). A scene is a grey level, which fixes the
 * whole-frame mean the detector sees (box side 640 g with g = 0.75 v / 255,
 * face_ratio g squared, centred on upright (240, 240)), plus rectangles over
 * the regions the other stages crop. The background is filled last with the
 * colour that keeps the whole-frame mean at the grey level, so a gesture
 * painted over the face does not move or resize the face box.
 *
 * Every frame carries its index in two luma bytes of the top-right corner
 * (outside every crop), so that each still image the engine hands back can
 * be matched to exactly one frame that was sent.
 */
final class FaceActionsPainter {
    static final int CAPTURED_WIDTH = 640;
    static final int CAPTURED_HEIGHT = 480;
    static final int ROTATION = 90;
    static final int WIDTH = 480;   // upright
    static final int HEIGHT = 640;

    private final String name;
    private final int grey;
    private final List<int[]> rects = new ArrayList<>();
    private byte[] nv21;

    FaceActionsPainter(String name, int grey) {
        this.name = name;
        this.grey = grey;
    }

    /** Paints [x0, x1) x [y0, y1) of the upright image in (r, g, b); later rectangles cover earlier ones. */
    FaceActionsPainter rect(int x0, int y0, int x1, int y1, int r, int g, int b) {
        rects.add(new int[] {x0, y0, x1, y1, r, g, b});
        nv21 = null;
        return this;
    }

    /** The frame with the given index, as the camera would hand it to the host. */
    IDFrame frame(int index) {
        byte[] data = nv21().clone();
        // Source pixels (0, 0) and (1, 0) land in the upright top-right corner.
        data[0] = (byte) (index & 0xff);
        data[1] = (byte) ((index >> 8) & 0xff);
        return new IDFrame(data, CAPTURED_WIDTH, CAPTURED_HEIGHT, ROTATION, index);
    }

    @Override
    public String toString() {
        return name;
    }

    private synchronized byte[] nv21() {
        if (nv21 == null) {
            nv21 = toNv21(upright());
        }
        return nv21;
    }

    /** Upright RGB, three ints a pixel, background balanced to the grey level. */
    private int[] upright() {
        int n = WIDTH * HEIGHT;
        int[] rgb = new int[n * 3];
        boolean[] painted = new boolean[n];
        long[] sum = new long[3];
        int covered = 0;
        for (int[] q : rects) {
            for (int y = Math.max(0, q[1]); y < Math.min(HEIGHT, q[3]); y++) {
                for (int x = Math.max(0, q[0]); x < Math.min(WIDTH, q[2]); x++) {
                    int p = y * WIDTH + x;
                    if (!painted[p]) {
                        painted[p] = true;
                        covered++;
                    } else {
                        for (int c = 0; c < 3; c++) {
                            sum[c] -= rgb[3 * p + c];
                        }
                    }
                    for (int c = 0; c < 3; c++) {
                        rgb[3 * p + c] = q[4 + c];
                        sum[c] += q[4 + c];
                    }
                }
            }
        }
        int[] background = new int[3];
        for (int c = 0; c < 3; c++) {
            double v = ((double) grey * n - sum[c]) / (n - covered);
            if (v < 0 || v > 255) {
                throw new IllegalStateException(name + ": no background keeps the mean at " + grey);
            }
            background[c] = (int) Math.round(v);
        }
        for (int p = 0; p < n; p++) {
            if (!painted[p]) {
                System.arraycopy(background, 0, rgb, 3 * p, 3);
            }
        }
        return rgb;
    }

    /**
     * NV21 of the captured frame whose rotation by 90 degrees is the upright
     * image. The engine's conversion back to RGB is
     *   R = Y + 443 v / 256,  G = Y - (179 u + 86 v) / 256,  B = Y + 351 u / 256
     * (u = U - 128, v = V - 128), not the usual BT.601 one, so the frame is
     * encoded with the inverse of exactly that: the engine then sees the
     * colours painted, to within a level.
     */
    private static byte[] toNv21(int[] rgb) {
        int w = CAPTURED_WIDTH;
        int h = CAPTURED_HEIGHT;
        byte[] d = new byte[w * h * 3 / 2];
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                d[y * w + x] = (byte) clamp(luma(rgb, 3 * upright(x, y)));
            }
        }
        for (int y = 0; y < h; y += 2) {
            for (int x = 0; x < w; x += 2) {
                double u = 0;
                double v = 0;
                for (int k = 0; k < 4; k++) {
                    int p = 3 * upright(x + (k & 1), y + (k >> 1));
                    double luma = luma(rgb, p);
                    v += (rgb[p] - luma) * 256 / 443 / 4;
                    u += (rgb[p + 2] - luma) * 256 / 351 / 4;
                }
                int at = w * h + (y / 2) * w + x;
                d[at] = (byte) clamp(128 + v);
                d[at + 1] = (byte) clamp(128 + u);
            }
        }
        return d;
    }

    /** The Y for which the engine's conversion gives back the pixel's green, given its red and blue. */
    private static double luma(int[] rgb, int p) {
        double kv = 86.0 / 443;
        double ku = 179.0 / 351;
        return (rgb[p + 1] + kv * rgb[p] + ku * rgb[p + 2]) / (1 + kv + ku);
    }

    /** Captured pixel (x, y) -> index of the upright pixel it becomes after a 90-degree turn. */
    private static int upright(int x, int y) {
        int ux = CAPTURED_HEIGHT - 1 - y;
        int uy = x;
        return uy * WIDTH + ux;
    }

    private static int clamp(double v) {
        return (int) Math.max(0, Math.min(255, Math.round(v)));
    }
}
