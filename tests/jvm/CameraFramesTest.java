import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.camera.CameraFrames;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import org.junit.Test;

/**
 * CameraFrames: YUV_420_888 planes in every layout phones deliver packed into
 * NV21, against a per-pixel reference; crops and bad planes refused; the
 * rotation for each sensor orientation, display rotation and facing.
 */
public class CameraFramesTest {
    // Every sample distinct enough that a swapped, shifted or padded read shows.
    static int luma(int x, int y) {
        return (x * 7 + y * 13 + 3) & 0xFF;
    }

    static int uAt(int cx, int cy) {
        return (cx * 11 + cy * 5 + 64) & 0xFF;
    }

    static int vAt(int cx, int cy) {
        return (cx * 3 + cy * 17 + 200) & 0xFF;
    }

    /** The NV21 bytes of the crop (left, top, w, h), pixel by pixel from the functions. */
    static byte[] reference(int left, int top, int w, int h) {
        byte[] out = new byte[w * h * 3 / 2];
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                out[y * w + x] = (byte) luma(left + x, top + y);
                int pair = w * h + (y / 2) * w + (x & ~1);
                int cx = (left + x) / 2;
                int cy = (top + y) / 2;
                out[pair] = (byte) vAt(cx, cy);
                out[pair + 1] = (byte) uAt(cx, cy);
            }
        }
        return out;
    }

    static Yuv420Planes planes(int w, int h, Yuv420Planes.Layout layout, int yPad, int uvPad, boolean direct) {
        return Yuv420Planes.write(w, h, layout, yPad, uvPad, direct,
                                  CameraFramesTest::luma, CameraFramesTest::uAt, CameraFramesTest::vAt);
    }

    static byte[] pack(Yuv420Planes p) {
        return CameraFrames.toNv21(p.width, p.height, p.y, p.yRowStride, 1,
                                   p.u, p.uvRowStride, p.uvPixelStride, p.v, p.uvRowStride, p.uvPixelStride);
    }

    /** Every layout, with and without row padding, direct and heap buffers, at awkward sizes. */
    static List<Yuv420Planes> everyLayout() {
        int[][] sizes = {{2, 2}, {6, 4}, {34, 18}, {640, 480}};
        int[][] pads = {{0, 0}, {10, 6}, {64, 64}};
        List<Yuv420Planes> all = new ArrayList<>();
        for (Yuv420Planes.Layout layout : Yuv420Planes.Layout.values()) {
            for (int[] s : sizes) {
                for (int[] pad : pads) {
                    all.add(planes(s[0], s[1], layout, pad[0], pad[1], true));
                    all.add(planes(s[0], s[1], layout, pad[0], pad[1], false));
                }
            }
        }
        return all;
    }

    @Test
    public void everyLayoutPacksToThePerPixelReference() {
        for (Yuv420Planes p : everyLayout()) {
            int[] positions = {p.y.position(), p.u.position(), p.v.position()};
            int[] limits = {p.y.limit(), p.u.limit(), p.v.limit()};
            assertArrayEquals(p.description, reference(0, 0, p.width, p.height), pack(p));
            // The app's buffers are left as they were.
            assertArrayEquals(p.description, positions, new int[] {p.y.position(), p.u.position(), p.v.position()});
            assertArrayEquals(p.description, limits, new int[] {p.y.limit(), p.u.limit(), p.v.limit()});
        }
    }

    @Test
    public void evenCropsPackTheirRectangle() {
        // left, top, width, height of a 34 x 18 image
        int[][] crops = {{0, 0, 34, 18}, {2, 4, 6, 4}, {32, 16, 2, 2}, {10, 0, 24, 18}, {0, 2, 34, 14}};
        for (Yuv420Planes.Layout layout : Yuv420Planes.Layout.values()) {
            Yuv420Planes p = planes(34, 18, layout, 6, 4, false);
            for (int[] c : crops) {
                byte[] out = new byte[c[2] * c[3] * 3 / 2];
                CameraFrames.toNv21(34, 18, c[0], c[1], c[2], c[3], p.y, p.yRowStride, 1,
                                    p.u, p.uvRowStride, p.uvPixelStride, p.v, p.uvRowStride, p.uvPixelStride, out);
                assertArrayEquals(layout + " crop " + java.util.Arrays.toString(c), reference(c[0], c[1], c[2], c[3]), out);
            }
        }
    }

    private static void assertRefused(String what, String expected, Runnable call) {
        IllegalArgumentException e = assertThrows(what, IllegalArgumentException.class, call::run);
        assertTrue(what + ": " + e.getMessage(), e.getMessage().contains(expected));
    }

    @Test
    public void oddOrOutsideCropsAreRefused() {
        Yuv420Planes p = planes(34, 18, Yuv420Planes.Layout.INTERLEAVED_VU, 6, 4, true);
        // left, top, width, height; the word the message must hold
        Object[][] crops = {
            {1, 0, 6, 4, "odd edge"}, {0, 1, 6, 4, "odd edge"}, {0, 0, 5, 4, "odd edge"}, {0, 0, 6, 3, "odd edge"},
            {3, 5, 7, 9, "odd edge"}, {30, 0, 6, 4, "not inside"}, {0, 16, 6, 4, "not inside"},
            {-2, 0, 6, 4, "not inside"}, {0, 0, 0, 4, "not inside"}, {0, 0, 36, 18, "not inside"},
        };
        for (Object[] c : crops) {
            int w = (Integer) c[2];
            int h = (Integer) c[3];
            byte[] out = new byte[Math.max(0, w * h * 3 / 2)];
            assertRefused(java.util.Arrays.toString(c), (String) c[4], () -> CameraFrames.toNv21(
                34, 18, (Integer) c[0], (Integer) c[1], w, h, p.y, p.yRowStride, 1,
                p.u, p.uvRowStride, p.uvPixelStride, p.v, p.uvRowStride, p.uvPixelStride, out));
        }
    }

    @Test
    public void planesThatCannotHoldTheImageAreRefused() {
        Yuv420Planes p = planes(34, 18, Yuv420Planes.Layout.INTERLEAVED_VU, 6, 4, true);
        ByteBuffer shortY = p.y.duplicate();
        shortY.limit(shortY.limit() - 1);
        ByteBuffer shortV = p.v.duplicate();
        shortV.limit(shortV.limit() - 1);
        ByteBuffer shortU = p.u.duplicate();
        shortU.position(1);
        int ys = p.yRowStride;
        int cs = p.uvRowStride;
        Object[][] cases = {
            {"odd image", "is odd", (Runnable) () -> CameraFrames.toNv21(33, 18, p.y, ys, 1, p.u, cs, 2, p.v, cs, 2)},
            {"zero image", "not positive", (Runnable) () -> CameraFrames.toNv21(0, 18, p.y, ys, 1, p.u, cs, 2, p.v, cs, 2)},
            {"short Y", "Y plane", (Runnable) () -> CameraFrames.toNv21(34, 18, shortY, ys, 1, p.u, cs, 2, p.v, cs, 2)},
            {"short V", "V plane", (Runnable) () -> CameraFrames.toNv21(34, 18, p.y, ys, 1, p.u, cs, 2, shortV, cs, 2)},
            {"U read from its position", "U plane",
             (Runnable) () -> CameraFrames.toNv21(34, 18, p.y, ys, 1, shortU, cs, 2, p.v, cs, 2)},
            {"Y stride below the width", "Y plane", (Runnable) () -> CameraFrames.toNv21(34, 18, p.y, 33, 1, p.u, cs, 2, p.v, cs, 2)},
            {"chroma stride below two samples a row", "U plane",
             (Runnable) () -> CameraFrames.toNv21(34, 18, p.y, ys, 1, p.u, 32, 2, p.v, 32, 2)},
            {"pixel stride 0", "pixel stride 0", (Runnable) () -> CameraFrames.toNv21(34, 18, p.y, ys, 1, p.u, cs, 0, p.v, cs, 2)},
            {"no U buffer", "U plane: no buffer", (Runnable) () -> CameraFrames.toNv21(34, 18, p.y, ys, 1, null, cs, 2, p.v, cs, 2)},
            // The planes are checked before the output is made: a 32768 x 32768
            // frame would need 1.5 GiB (more than this test's heap) first.
            {"huge frame, small planes", "Y plane",
             (Runnable) () -> CameraFrames.toNv21(32768, 32768, p.y, ys, 1, p.u, cs, 2, p.v, cs, 2)},
            {"huge stride", "V plane", (Runnable) () -> CameraFrames.toNv21(34, 18, p.y, ys, 1, p.u, cs, 2, p.v, Integer.MAX_VALUE, 2)},
            {"output of the wrong size", "output array", (Runnable) () -> CameraFrames.toNv21(34, 18, 0, 0, 34, 18,
                p.y, ys, 1, p.u, cs, 2, p.v, cs, 2, new byte[34 * 18 * 3 / 2 + 1])},
            {"no output", "no output", (Runnable) () -> CameraFrames.toNv21(34, 18, 0, 0, 34, 18,
                p.y, ys, 1, p.u, cs, 2, p.v, cs, 2, null)},
        };
        for (Object[] c : cases) {
            assertRefused((String) c[0], (String) c[1], (Runnable) c[2]);
        }
        // The exact buffers still pack: the refusals above came from the one change each made.
        assertArrayEquals(reference(0, 0, 34, 18), pack(p));
    }

    @Test
    public void rotationForEverySensorDisplayAndFacing() {
        // sensor orientation, display rotation, front facing, rotation the engine wants.
        // Phones mount the back camera at 90 and the front one at 270 (some at
        // 90 upside down); held upright (display 0) the frame needs the
        // sensor's own turn. Turning the phone to the left (display 90) turns
        // the scene the other way for the back camera, the same way for the
        // front one, whose picture is a mirror.
        Object[][] table = {
            {90, 0, false, 90}, {90, 90, false, 0}, {90, 180, false, 270}, {90, 270, false, 180},
            {270, 0, false, 270}, {270, 90, false, 180}, {270, 180, false, 90}, {270, 270, false, 0},
            {270, 0, true, 270}, {270, 90, true, 0}, {270, 180, true, 90}, {270, 270, true, 180},
            {90, 0, true, 90}, {90, 90, true, 180}, {90, 180, true, 270}, {90, 270, true, 0},
        };
        for (Object[] row : table) {
            assertEquals(java.util.Arrays.toString(row), (int) (Integer) row[3],
                         CameraFrames.rotationDegrees((Integer) row[0], (Integer) row[1], (Boolean) row[2]));
        }
        for (int s = 0; s < 4; s++) {
            assertEquals(s * 90, CameraFrames.surfaceRotationDegrees(s));
        }
        Object[][] bad = {{45, 0, "sensor orientation 45"}, {90, -90, "display rotation -90"},
                          {360, 0, "sensor orientation 360"}, {0, 1, "display rotation 1"}};
        for (Object[] b : bad) {
            assertRefused(java.util.Arrays.toString(b), (String) b[2],
                          () -> CameraFrames.rotationDegrees((Integer) b[0], (Integer) b[1], false));
        }
        assertRefused("surface 4", "surface rotation 4", () -> CameraFrames.surfaceRotationDegrees(4));
    }
}
