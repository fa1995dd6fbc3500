import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.service.algorithm.IdentityFace;
import java.util.ArrayList;
import java.util.List;
import org.junit.After;
import org.junit.Test;

/**
 * config and release while image workers run. Each round starts a blink run
 * whose fifth frame completes the blink and starts the worker that hands the
 * blink image over, and then, while that worker runs, either configures a
 * new delegate (replacing the bridge) or releases everything. Each worker
 * holds references of its own, so every blink image reaches the delegate of
 * its own round exactly once, whatever the frame thread did meanwhile; no
 * image reaches a later round's delegate, and no run gets as far as its best
 * frame. This is the test the ThreadSanitizer run of ./run test --tsan runs;
 * vyn.handoff.rounds sets the rounds (200).
 */
public class FaultHandoffTest {
    static final int ROUNDS = Integer.getInteger("vyn.handoff.rounds", 200);
    static final int W = 160;
    static final int H = 120;
    static final byte[] OPEN = new Painter(W, H, 90, 200, 100, 150).nv21();
    static final byte[] CLOSED = new Painter(W, H, 90, 200, 100, 150).rect(37, 45, 83, 65, 40, 220, 40).nv21();

    @After
    public void tearDown() {
        IdentityFace.release();
    }

    private static void blinkUntilDone(SoakDelegate d, int round) {
        d.currentRun = round;
        for (int step = 1; step <= 5; step++) {
            byte[] data = (step == 5 ? CLOSED : OPEN).clone();
            SoakDelegate.stamp(data, round);
            assertEquals(1, IdentityFace.processImage(new IDFrame(data, W, H, 90, step)));
        }
    }

    @Test
    public void everyImageReachesItsOwnRoundOnce() throws Exception {
        List<SoakDelegate> delegates = new ArrayList<>();
        boolean loaded = false;
        for (int round = 1; round <= ROUNDS; round++) {
            SoakDelegate d = new SoakDelegate(OPEN, CLOSED, W, H);
            delegates.add(d);
            IdentityFace.config(d, Frames.config("faceBlinkLiveness"));
            if (!loaded) {
                assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
                loaded = true;
            }
            IdentityFace.reset();
            blinkUntilDone(d, round);
            assertTrue("round " + round + ": the blink completed", d.blinkDone(round));
            if (round % 2 == 0) {
                IdentityFace.release();  // the next round configures and loads again
                loaded = false;
            }
            // Odd rounds: the next round's config replaces the bridge under the worker.
        }
        IdentityFace.release();
        for (int wait = 0; wait < 3000 && total(delegates) < ROUNDS; wait++) {  // up to 30 s under a sanitizer
            Thread.sleep(10);
        }
        Thread.sleep(100);  // time for a second delivery, were there one
        for (int round = 1; round <= ROUNDS; round++) {
            SoakDelegate d = delegates.get(round - 1);
            assertEquals("round " + round + " problems", List.of(), d.problems());
            assertEquals("round " + round + ": its blink image", 1, d.images(round, 7));
            assertEquals("round " + round + ": images in all", 1, d.imageCount());
            assertEquals("round " + round + ": a best frame", 0, d.images(round, 1));
        }
    }

    private static int total(List<SoakDelegate> delegates) {
        int n = 0;
        for (SoakDelegate d : delegates) {
            n += d.imageCount();
        }
        return n;
    }
}
