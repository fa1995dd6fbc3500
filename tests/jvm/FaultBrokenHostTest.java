import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.service.algorithm.IdentityFace;
import java.util.List;
import org.junit.After;
import org.junit.Test;

/**
 * A face host whose classes lack constructors the engine calls (run with the
 * classes of faulthost/ ahead of the real host): IdentityFaceAttr without the
 * state update's constructor, IDFrame without the still image's. The state
 * updates and the images cannot be built, so they are not made; everything
 * else of the run reaches the host as usual (events, the completion), and no
 * exception is left pending.
 */
public class FaultBrokenHostTest {
    static final int W = 160;
    static final int H = 120;
    static final byte[] OPEN = new Painter(W, H, 90, 200, 100, 150).nv21();
    static final byte[] CLOSED = new Painter(W, H, 90, 200, 100, 150).rect(37, 45, 83, 65, 40, 220, 40).nv21();

    @After
    public void tearDown() {
        IdentityFace.release();
    }

    @Test
    public void onlyWhatCanBeBuiltReachesTheHost() throws Exception {
        RecordingDelegate d = new RecordingDelegate();
        IdentityFace.config(d, Frames.config("faceBlinkLiveness"));
        assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
        for (int step = 1; step <= 7; step++) {
            assertEquals(1, IdentityFace.processImage(new IDFrame(step == 5 ? CLOSED : OPEN, W, H, 90, step)));
        }
        Thread.sleep(200);  // the blink image's worker has had its chance
        assertEquals(List.of("event 201", "event 202", "completed 400"), d.frameThreadReports());
        assertEquals(0, d.calls("image").size());
    }
}
