import static org.junit.Assert.assertEquals;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.service.algorithm.IdentityFace;
import java.util.Arrays;
import java.util.List;
import org.junit.After;
import org.junit.Before;
import org.junit.Test;

/**
 * Face frames of every wrong size through a working service on the stand-in
 * models, each at the start of a run (a reset before each). The engine
 * refuses (-1, no report) a frame whose data does not have exactly the NV21
 * byte count of its dimensions, whose dimensions are not positive or whose
 * RGB image would not fit 32 bits; it takes (1) every other frame. A frame
 * it takes but cannot rotate or convert is analysed as it stands: an
 * unsupported angle leaves it as captured, odd dimensions leave the RGB
 * image black (no face). After all of them a whole run still completes.
 */
public class FaultFramesTest {
    static final int W = 160;
    static final int H = 120;
    static final byte[] FACE = new Painter(W, H, 90, 200, 100, 150).nv21();
    static final byte[] CLOSED = new Painter(W, H, 90, 200, 100, 150).rect(37, 45, 83, 65, 40, 220, 40).nv21();

    private RecordingDelegate delegate;

    @Before
    public void setUp() {
        delegate = new RecordingDelegate();
        IdentityFace.config(delegate, Frames.config("faceBlinkLiveness"));
        assertEquals(true, IdentityFace.loadModelPath(Frames.models(), 3));
    }

    @After
    public void tearDown() {
        IdentityFace.release();
    }

    private static byte[] face(int length) {
        return Arrays.copyOf(FACE, length);
    }

    /** A frame, the result processImage must give and the reports of its frame. */
    private static final class Case {
        final String name;
        final IDFrame frame;
        final int result;
        final List<String> reports;

        Case(String name, IDFrame frame, int result, String... reports) {
            this.name = name;
            this.frame = frame;
            this.result = result;
            this.reports = List.of(reports);
        }
    }

    private static final int NV21 = W * H * 3 / 2;

    private static final Case[] CASES = {
        new Case("the right size", new IDFrame(FACE, W, H, 90, 1), 1, "state 109"),
        new Case("one byte short", new IDFrame(face(NV21 - 1), W, H, 90, 2), -1),
        new Case("one byte long", new IDFrame(face(NV21 + 1), W, H, 90, 3), -1),
        new Case("no bytes", new IDFrame(new byte[0], W, H, 90, 4), -1),
        new Case("no data array", new IDFrame(null, W, H, 90, 5), -1),
        new Case("the RGB size of the swapped dimensions", new IDFrame(face(W * H * 3), W, H, 90, 6), -1),
        new Case("zero width", new IDFrame(new byte[0], 0, H, 90, 7), -1),
        new Case("zero height", new IDFrame(new byte[0], W, 0, 0, 8), -1),
        new Case("negative width", new IDFrame(FACE, -W, H, 90, 9), -1),
        new Case("negative both, positive product", new IDFrame(FACE, -W, -H, 90, 10), -1),
        new Case("RGB beyond 32 bits", new IDFrame(new byte[16], 40000, 40000, 0, 11), -1),
        new Case("pixel count wrapping to zero", new IDFrame(new byte[0], 65536, 65536, 0, 12), -1),
        new Case("the largest width", new IDFrame(new byte[0], Integer.MAX_VALUE, 2, 0, 13), -1),
        new Case("odd width: taken, black", new IDFrame(new byte[161 * 120 * 3 / 2], 161, 120, 90, 14), 1,
                 "state 103"),
        new Case("odd height: taken, black", new IDFrame(new byte[160 * 121 * 3 / 2], 160, 121, 0, 15), 1,
                 "state 103"),
        new Case("angle 45: analysed as captured", new IDFrame(FACE, W, H, 45, 16), 1, "state 109"),
        new Case("angle -90: analysed as captured", new IDFrame(FACE, W, H, -90, 17), 1, "state 109"),
        new Case("angle 360: analysed as captured", new IDFrame(FACE, W, H, 360, 18), 1, "state 109"),
        new Case("angle 180", new IDFrame(FACE, W, H, 180, 19), 1, "state 109"),
        new Case("angle 270", new IDFrame(FACE, W, H, 270, 20), 1, "state 109"),
        new Case("a 2 x 2 frame", new IDFrame(new byte[6], 2, 2, 0, 21), 1, "state 103"),
    };

    @Test
    public void everySizeGetsItsAnswer() {
        for (Case c : CASES) {
            IdentityFace.reset();
            delegate.clear();
            assertEquals(c.name, c.result, IdentityFace.processImage(c.frame));
            assertEquals(c.name, c.reports, delegate.frameThreadReports());
        }
        assertEquals(-1, IdentityFace.processImage(null));
    }

    @Test
    public void aWholeRunCompletesAfterThem() throws Exception {
        for (Case c : CASES) {
            IdentityFace.processImage(c.frame);
        }
        IdentityFace.reset();
        delegate.clear();
        for (int step = 1; step <= 6; step++) {
            assertEquals(1, IdentityFace.processImage(new IDFrame(step == 5 ? CLOSED : FACE, W, H, 90, step)));
        }
        assertEquals(List.of("state 109", "state 109", "state 109", "state 100", "event 201", "state 201",
                             "state 100", "event 202", "state 202", "state 100", "completed 400"),
                     delegate.frameThreadReports());
        assertEquals(2, delegate.awaitImages(2, 5000).size());
    }
}
