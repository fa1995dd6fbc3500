import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.service.algorithm.IdentityFace;
import java.util.List;
import org.junit.After;
import org.junit.Test;

/**
 * Long and racy use of the face API (run with -Xcheck:jni): many complete
 * runs, and release while image workers are still in flight.
 */
public class FaceStressTest {
    // vyn.stress.frames and vyn.stress.rounds shorten the runs (under emulation).
    static final int FRAMES = Integer.getInteger("vyn.stress.frames", 10000);
    static final int ROUNDS = Integer.getInteger("vyn.stress.rounds", 500);
    // A small frame keeps the runs quick: 160 x 120, upright 120 x 160.
    static final int W = 160;
    static final int H = 120;
    static final byte[] OPEN = new Painter(W, H, 90, 200, 100, 150).nv21();
    static final byte[] CLOSED = new Painter(W, H, 90, 200, 100, 150).rect(37, 45, 83, 65, 40, 220, 40).nv21();

    @After
    public void tearDown() {
        IdentityFace.release();
    }

    private static IDFrame frame(int step, int index) {
        return new IDFrame(step == 5 ? CLOSED : OPEN, W, H, 90, index);
    }

    @Test
    public void tenThousandFrames() throws Exception {
        RecordingDelegate delegate = new RecordingDelegate();
        IdentityFace.config(delegate, Frames.config("faceBlinkLiveness"));
        assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
        // Runs of eight frames: the blink completes on the fifth, the run on
        // the sixth, the last two find it finished; then reset.
        final int frames = FRAMES - FRAMES % 8;
        for (int i = 0; i < frames; i++) {
            int step = i % 8 + 1;
            assertEquals(1, IdentityFace.processImage(frame(step, i)));
            if (step == 8) {
                IdentityFace.reset();
            }
        }
        final int runs = frames / 8;
        assertEquals(runs, delegate.calls("completed").size());
        List<RecordingDelegate.Call> images = delegate.awaitImages(2 * runs, 20000);
        int blink = 0;
        int best = 0;
        for (RecordingDelegate.Call c : images) {
            assertEquals(W * H * 3 / 2, c.frame.data.length);
            if (c.code == 7) blink++;
            if (c.code == 1) best++;
        }
        assertEquals(runs, blink);
        assertEquals(runs, best);
    }

    @Test
    public void releaseRightAfterAnActionCompletes() throws Exception {
        RecordingDelegate delegate = new RecordingDelegate();
        final int rounds = ROUNDS;
        for (int r = 0; r < rounds; r++) {
            IdentityFace.config(delegate, Frames.config("faceBlinkLiveness"));
            assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
            for (int step = 1; step <= 5; step++) {
                assertEquals(1, IdentityFace.processImage(frame(step, step)));
            }
            // The blink image's worker has just been started.
            IdentityFace.release();
        }
        // Every worker either delivered its image or ended without one;
        // none delivered twice, none delivered a broken frame.
        Thread.sleep(500);
        List<RecordingDelegate.Call> images = delegate.calls("image");
        assertTrue(images.size() <= rounds);
        for (RecordingDelegate.Call c : images) {
            assertEquals(7, c.code);
            assertEquals(W, c.frame.width);
            assertEquals(H, c.frame.height);
            assertEquals(java.util.Arrays.hashCode(CLOSED), java.util.Arrays.hashCode(c.frame.data));
        }
        assertEquals(rounds, delegate.calls("event").stream().filter(c -> c.code == 202).count());
    }
}
