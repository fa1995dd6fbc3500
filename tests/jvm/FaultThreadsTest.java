import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IdentityAlgConfig;
import com.vyn.identity.base.algorithm.doc.Config;
import com.vyn.identity.base.algorithm.doc.Frame;
import com.vyn.identity.service.algorithm.IdentityFace;
import com.vyn.identity.service.ocr.IdentityDoc;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.IntPredicate;
import org.junit.After;
import org.junit.Test;

/**
 * Lifecycle natives on one thread while frames run on another, as apps do
 * when the UI thread reconfigures or tears down while the camera thread
 * still delivers frames. The natives of each API take turns, so every
 * frame either runs whole on what it started with or is refused; no host
 * exception escapes. Each case runs for vyn.threads.millis (1500 ms).
 */
public class FaultThreadsTest {
    static final long MILLIS = Long.getLong("vyn.threads.millis", 1500);
    static final int W = 160;
    static final int H = 120;
    static final byte[] OPEN = new Painter(W, H, 90, 200, 100, 150).nv21();
    static final byte[] CLOSED = new Painter(W, H, 90, 200, 100, 150).rect(37, 45, 83, 65, 40, 220, 40).nv21();

    @After
    public void tearDown() {
        IdentityFace.release();
        IdentityDoc.release();
    }

    /** Runs frames and other in two threads until the time is up; the first failure of either. */
    static void race(String label, Runnable frame, Runnable other) throws Exception {
        long end = System.nanoTime() + MILLIS * 1_000_000L;
        List<Throwable> failures = new ArrayList<>();
        AtomicInteger otherCalls = new AtomicInteger();
        Thread camera = new Thread(() -> {
            try {
                while (System.nanoTime() < end) {
                    frame.run();
                }
            } catch (Throwable t) {
                synchronized (failures) {
                    failures.add(t);
                }
            }
        }, "camera");
        Thread ui = new Thread(() -> {
            try {
                while (System.nanoTime() < end) {
                    other.run();
                    otherCalls.incrementAndGet();
                }
            } catch (Throwable t) {
                synchronized (failures) {
                    failures.add(t);
                }
            }
        }, "ui");
        camera.start();
        ui.start();
        camera.join(MILLIS + 60_000);
        ui.join(MILLIS + 60_000);
        assertTrue(label + ": threads finished", !camera.isAlive() && !ui.isAlive());
        if (!failures.isEmpty()) {
            throw new AssertionError(label, failures.get(0));
        }
        assertTrue(label + ": the other thread ran", otherCalls.get() > 0);
    }

    /** The face frames of a blink run, over and over; each answer must satisfy ok. */
    static Runnable faceFrames(String label, IntPredicate ok, AtomicInteger taken) {
        int[] step = {0};
        return () -> {
            int s = step[0]++ % 8 + 1;
            int answer = IdentityFace.processImage(new IDFrame((s == 5 ? CLOSED : OPEN).clone(), W, H, 90, s));
            if (!ok.test(answer)) {
                throw new AssertionError(label + ": processImage answered " + answer);
            }
            if (answer == 1) taken.incrementAndGet();
            if (s == 8) IdentityFace.reset();
        };
    }

    static IdentityAlgConfig blink() {
        return Frames.config("faceBlinkLiveness");
    }

    @Test
    public void faceConfigWhileFramesRun() throws Exception {
        RecordingDelegate d = new RecordingDelegate();
        IdentityFace.config(d, blink());
        assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
        AtomicInteger taken = new AtomicInteger();
        int[] n = {0};
        race("config", faceFrames("config", a -> a == 1, taken), () -> {
            RecordingDelegate next = new RecordingDelegate();
            IdentityFace.config(next, n[0]++ % 2 == 0 ? blink() : null);
        });
        assertTrue(taken.get() > 0);
    }

    @Test
    public void faceLifecycleWhileFramesRun() throws Exception {
        for (String action : new String[] {"release", "loadModelPath", "loadModel"}) {
            RecordingDelegate d = new RecordingDelegate();
            IdentityFace.config(d, blink());
            assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
            AtomicInteger taken = new AtomicInteger();
            int[] n = {0};
            race(action, faceFrames(action, a -> a == 1 || a == -1, taken), () -> {
                switch (action) {
                    case "release": IdentityFace.release(); break;
                    case "loadModelPath": assertTrue(IdentityFace.loadModelPath(Frames.models(), 3)); break;
                    default: assertTrue(IdentityFace.loadModel(new byte[] {1}, 3)); break;
                }
                // Every other round the service comes back, so frames run again.
                if (n[0]++ % 2 == 0) {
                    IdentityFace.config(d, blink());
                    assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
                }
                Thread.yield();
            });
            assertTrue(action + ": frames ran", taken.get() > 0);
            IdentityFace.release();
        }
    }

    static Runnable docFrames(String label) {
        Frame[] frames = {DocFrames.frame(DocFrames.WHITE), DocFrames.frame(DocFrames.BLACK)};
        int[] i = {0};
        return () -> {
            boolean answer = IdentityDoc.processImage(frames[i[0]++ % 2]);
            if (!answer) throw new AssertionError(label + ": processImage answered false");
        };
    }

    @Test
    public void documentConfigAndReleaseWhileFramesRun() throws Exception {
        assertTrue(IdentityDoc.init(null, System.getProperty("vyn.doc.models") + "/steer", null));
        int[] n = {0};
        race("doc config", docFrames("doc config"),
                () -> assertTrue(IdentityDoc.config(new DocRecorder(), new Config(DocFrames.GUIDE.clone()))));
        race("doc release", docFrames("doc release"), () -> {
            if (n[0]++ % 2 == 0) {
                IdentityDoc.release();
            } else {
                assertTrue(IdentityDoc.config(new DocRecorder(), new Config(DocFrames.GUIDE.clone())));
            }
        });
    }

    @Test
    public void documentInitWhileFramesRun() throws Exception {
        String good = System.getProperty("vyn.doc.models") + "/steer";
        String missing = good + "/no-such-folder";
        assertTrue(IdentityDoc.config(new DocRecorder(), new Config(DocFrames.GUIDE.clone())));
        int[] n = {0};
        race("doc init", docFrames("doc init"), () -> {
            boolean goodOne = n[0]++ % 2 == 0;
            assertEquals(goodOne, IdentityDoc.init(null, goodOne ? good : missing, null));
        });
    }

    /**
     * Each API called from inside the other's callbacks while both run on
     * two threads: neither thread waits for the other for ever.
     */
    @Test
    public void eachApiFromTheOthersCallbacks() throws Exception {
        assertTrue(IdentityDoc.init(null, System.getProperty("vyn.doc.models") + "/steer", null));
        DocRecorder rec = new DocRecorder() {
            @Override
            public void handleEvent(int code, String message) {
                super.handleEvent(code, message);
                IdentityFace.updateState("doc", 98);
                IdentityFace.reset();
                log.clear();
            }
        };
        assertTrue(IdentityDoc.config(rec, new Config(DocFrames.GUIDE.clone())));
        RecordingDelegate d = new RecordingDelegate() {
            @Override
            public void handleStateUpdated(int state, com.vyn.identity.base.algorithm.IdentityFaceAttr attr) {
                IdentityDoc.reset();
            }
        };
        IdentityFace.config(d, blink());
        assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
        AtomicInteger taken = new AtomicInteger();
        race("cross", faceFrames("cross", a -> a == 1, taken), docFrames("cross"));
        assertTrue(taken.get() > 0);
    }
}
