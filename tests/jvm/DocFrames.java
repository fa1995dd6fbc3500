import com.vyn.identity.base.algorithm.doc.Frame;

/**
 * NV21 frames for the steered card model: one colour all over, which the
 * model reads through its channel means (see tests/unit/doc.cmake).
 */
public final class DocFrames {
    /** Y, U, V of the colours: white and black (grey chroma), blue, red. */
    public static final int[] WHITE = {255, 128, 128};
    public static final int[] BLACK = {0, 128, 128};
    public static final int[] BLUE = {29, 255, 107};
    public static final int[] RED = {76, 85, 255};
    /** A guide that holds the card of a 640 x 480 frame in either orientation. */
    public static final float[] GUIDE = {0.05f, 0.05f, 0.95f, 0.05f, 0.95f, 0.95f, 0.05f, 0.95f};

    private DocFrames() {
    }

    public static byte[] nv21(int width, int height, int[] yuv) {
        byte[] data = new byte[width * height * 3 / 2];
        int luma = width * height;
        java.util.Arrays.fill(data, 0, luma, (byte) yuv[0]);
        for (int i = luma; i + 1 < data.length; i += 2) {
            data[i] = (byte) yuv[2];  // V first: NV21
            data[i + 1] = (byte) yuv[1];
        }
        return data;
    }

    public static Frame frame(int width, int height, int rotation, int[] yuv) {
        return new Frame(nv21(width, height, yuv), width, height, rotation);
    }

    /** A 640 x 480 frame, upright as captured. */
    public static Frame frame(int[] yuv) {
        return frame(640, 480, 0, yuv);
    }

    /** A white frame with a black size x size block at the captured top-left corner. */
    public static Frame marked(int width, int height, int rotation, int size) {
        byte[] data = nv21(width, height, WHITE);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                data[y * width + x] = 0;
            }
        }
        return new Frame(data, width, height, rotation);
    }
}
