import java.nio.ByteBuffer;
import java.util.Arrays;
import java.util.function.IntBinaryOperator;

/**
 * Writes the three planes of a YUV_420_888 image the way phones lay them
 * out, from per-pixel functions: luma(x, y) and u(cx, cy), v(cx, cy) per
 * chroma sample. Padding bytes (beyond each row's last pixel, and between
 * the samples of an interleaved plane that belong to neither) hold 0xEE, so
 * a packer that reads them shows it.
 */
public final class Yuv420Planes {
    /** How the chroma planes are laid out. */
    public enum Layout {
        /** Pixel stride 1: U and V in buffers of their own. */
        PLANAR,
        /** Pixel stride 2, one block V,U,V,U... (NV21 in memory): U is the block from byte 1. */
        INTERLEAVED_VU,
        /** Pixel stride 2, one block U,V,U,V... (NV12 in memory): V is the block from byte 1. */
        INTERLEAVED_UV,
    }

    public final int width;
    public final int height;
    public final ByteBuffer y;
    public final ByteBuffer u;
    public final ByteBuffer v;
    public final int yRowStride;
    public final int uvRowStride;
    public final int uvPixelStride;
    public final String description;

    static final byte PAD = (byte) 0xEE;

    private Yuv420Planes(int width, int height, ByteBuffer y, int yRowStride, ByteBuffer u, ByteBuffer v,
                         int uvRowStride, int uvPixelStride, String description) {
        this.width = width;
        this.height = height;
        this.y = y;
        this.u = u;
        this.v = v;
        this.yRowStride = yRowStride;
        this.uvRowStride = uvRowStride;
        this.uvPixelStride = uvPixelStride;
        this.description = description;
    }

    /**
     * Planes of a width x height image with yPad and uvPad bytes after each
     * row. direct: the buffers are direct (as a camera's are), else backed by
     * arrays and placed at an offset inside a larger array (position > 0).
     * The buffers end exactly where the last pixel's bytes end, as a camera's
     * interleaved planes do.
     */
    public static Yuv420Planes write(int width, int height, Layout layout, int yPad, int uvPad, boolean direct,
                                     IntBinaryOperator luma, IntBinaryOperator uAt, IntBinaryOperator vAt) {
        int yStride = width + yPad;
        byte[] yb = new byte[(height - 1) * yStride + width];
        Arrays.fill(yb, PAD);
        for (int r = 0; r < height; r++) {
            for (int c = 0; c < width; c++) {
                yb[r * yStride + c] = (byte) luma.applyAsInt(c, r);
            }
        }
        int cw = width / 2;
        int ch = height / 2;
        ByteBuffer ub;
        ByteBuffer vb;
        int uvStride;
        int pixelStride;
        if (layout == Layout.PLANAR) {
            pixelStride = 1;
            uvStride = cw + uvPad;
            byte[] us = new byte[(ch - 1) * uvStride + cw];
            byte[] vs = new byte[us.length];
            Arrays.fill(us, PAD);
            Arrays.fill(vs, PAD);
            for (int r = 0; r < ch; r++) {
                for (int c = 0; c < cw; c++) {
                    us[r * uvStride + c] = (byte) uAt.applyAsInt(c, r);
                    vs[r * uvStride + c] = (byte) vAt.applyAsInt(c, r);
                }
            }
            ub = place(us, 0, us.length, direct);
            vb = place(vs, 0, vs.length, direct);
        } else {
            pixelStride = 2;
            uvStride = 2 * cw + uvPad;
            // One block of ch rows of cw pairs; each plane is a view of
            // 2 * cw - 1 bytes per row, the second starting one byte later.
            byte[] block = new byte[(ch - 1) * uvStride + 2 * cw];
            Arrays.fill(block, PAD);
            boolean vFirst = layout == Layout.INTERLEAVED_VU;
            for (int r = 0; r < ch; r++) {
                for (int c = 0; c < cw; c++) {
                    int at = r * uvStride + 2 * c;
                    block[at + (vFirst ? 0 : 1)] = (byte) vAt.applyAsInt(c, r);
                    block[at + (vFirst ? 1 : 0)] = (byte) uAt.applyAsInt(c, r);
                }
            }
            int planeLength = block.length - 1;
            ByteBuffer whole = place(block, 0, block.length, direct);
            ByteBuffer first = slice(whole, 0, planeLength);
            ByteBuffer second = slice(whole, 1, planeLength);
            ub = vFirst ? second : first;
            vb = vFirst ? first : second;
        }
        String text = width + "x" + height + " " + layout + " pad " + yPad + "/" + uvPad
            + (direct ? " direct" : " heap at an offset");
        return new Yuv420Planes(width, height, place(yb, 0, yb.length, direct), yStride, ub, vb, uvStride,
                                pixelStride, text);
    }

    /** The planes of an NV21 frame (its bytes become the per-pixel functions). */
    public static Yuv420Planes fromNv21(byte[] nv21, int width, int height, Layout layout, int yPad, int uvPad,
                                        boolean direct) {
        int chroma = width * height;
        return write(width, height, layout, yPad, uvPad, direct,
                     (x, yy) -> nv21[yy * width + x] & 0xFF,
                     (cx, cy) -> nv21[chroma + cy * width + 2 * cx + 1] & 0xFF,
                     (cx, cy) -> nv21[chroma + cy * width + 2 * cx] & 0xFF);
    }

    /** bytes[from, from + length) as a buffer: direct, or a heap buffer at position 7 of a larger array. */
    private static ByteBuffer place(byte[] bytes, int from, int length, boolean direct) {
        if (direct) {
            ByteBuffer b = ByteBuffer.allocateDirect(length);
            b.put(bytes, from, length);
            b.flip();
            return b;
        }
        byte[] larger = new byte[length + 7 + 5];
        Arrays.fill(larger, PAD);
        System.arraycopy(bytes, from, larger, 7, length);
        ByteBuffer b = ByteBuffer.wrap(larger);
        b.position(7);
        b.limit(7 + length);
        return b;
    }

    /** A view of length bytes of whole from offset on (sharing its memory), positioned at 0 of the view. */
    private static ByteBuffer slice(ByteBuffer whole, int offset, int length) {
        ByteBuffer d = whole.duplicate();
        d.position(whole.position() + offset);
        d.limit(whole.position() + offset + length);
        return d.slice();
    }
}
