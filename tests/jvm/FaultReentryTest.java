import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IdentityAlgConfig;
import com.vyn.identity.base.algorithm.IdentityFaceAttr;
import com.vyn.identity.base.algorithm.doc.Config;
import com.vyn.identity.service.algorithm.IdentityFace;
import com.vyn.identity.service.ocr.IdentityDoc;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.stream.Stream;
import org.junit.After;
import org.junit.Test;

/**
 * Natives called from inside the engine's own callbacks, on the frame
 * thread, as careless apps call them. A nested processImage is refused (-1)
 * and leaves the frame in progress alone; a nested release, config,
 * loadModelPath or loadModel takes effect when the outermost native
 * returns, so the frame that made the callback finishes with everything it
 * started with. Host strings (action names, model folders) reach the engine
 * and come back with every character they had.
 *
 * The run: blink only, quality check on, 160 x 120 frames at rotation 90.
 */
public class FaultReentryTest {
    static final int W = 160;
    static final int H = 120;
    static final byte[] OPEN = new Painter(W, H, 90, 200, 100, 150).nv21();
    static final byte[] CLOSED = new Painter(W, H, 90, 200, 100, 150).rect(37, 45, 83, 65, 40, 220, 40).nv21();

    /** The frame-thread reports of frames 1 to 6 of an undisturbed run. */
    static final List<List<String>> RUN = List.of(
            List.of("state 109"),
            List.of("state 109"),
            List.of("state 109"),
            List.of("state 100", "event 201", "state 201"),
            List.of("state 100", "event 202", "state 202"),
            List.of("state 100", "image 1", "completed 400"));

    /** A recording delegate that runs an action once, inside the callback named by trigger. */
    static class Hooked extends RecordingDelegate {
        final String trigger;
        final Thread frameThread = Thread.currentThread();
        Runnable action;
        volatile int firedInFrame;
        volatile int frame;

        Hooked(String trigger, Runnable action) {
            this.trigger = trigger;
            this.action = action;
        }

        private void hook(String what) {
            if (action != null && what.equals(trigger) && Thread.currentThread() == frameThread) {
                Runnable run = action;
                action = null;
                firedInFrame = frame;
                run.run();
            }
        }

        @Override
        public void handleStateUpdated(int state, IdentityFaceAttr attr) {
            super.handleStateUpdated(state, attr);
            hook("state " + state);
        }

        @Override
        public void handleEventStated(int event) {
            super.handleEventStated(event);
            hook("event " + event);
        }

        @Override
        public void handleCaptureCompleted(int code, Map<String, Object> images) {
            super.handleCaptureCompleted(code, images);
            hook("completed " + code);
        }

        @Override
        public void handleLivenessActionSeq(String sequence) {
            super.handleLivenessActionSeq(sequence);
            hook("sequence");
        }

        @Override
        public void handleInfoReady(IDFrame f) {
            super.handleInfoReady(f);
            hook("image " + f.imageTag);
        }

        /** This thread's reports since call number from, as "kind code". */
        List<String> reportsSince(int from) {
            List<String> out = new ArrayList<>();
            List<Call> all = calls();
            for (Call c : all.subList(from, all.size())) {
                if (c.thread == frameThread && !c.kind.equals("sequence")) {
                    out.add(c.toString());
                }
            }
            return out;
        }
    }

    @After
    public void tearDown() {
        IdentityFace.release();
        IdentityDoc.release();
    }

    static byte[] frameData(int step) {
        return (step == 5 ? CLOSED : OPEN).clone();
    }

    /** Feeds one frame of the run; returns processImage's answer. */
    static int feed(Hooked d, int step) {
        d.frame = step;
        return IdentityFace.processImage(new IDFrame(frameData(step), W, H, 90, step));
    }

    static IdentityAlgConfig blink() {
        return Frames.config("faceBlinkLiveness");
    }

    /** Runs frames until the hook fired; every frame so far went as in an undisturbed run. */
    static int runUntilFired(Hooked d, String label) {
        for (int step = 1; step <= RUN.size(); step++) {
            int before = d.calls().size();
            assertEquals(label + " frame " + step, 1, feed(d, step));
            assertEquals(label + " frame " + step, RUN.get(step - 1), d.reportsSince(before));
            if (d.firedInFrame != 0) {
                return step;
            }
        }
        throw new AssertionError(label + ": the trigger never came");
    }

    static final String[] TRIGGERS = {"state 100", "state 201", "state 202", "event 201", "event 202", "image 1"};

    @Test
    public void lifecycleCallsInsideAFrameTakeEffectWhenItEnds() {
        String[] actions = {"release", "loadModelPath", "loadModel", "config"};
        for (String trigger : TRIGGERS) {
            for (String action : actions) {
                String label = action + " from " + trigger;
                RecordingDelegate next = new RecordingDelegate();
                boolean[] answer = new boolean[1];
                Hooked d = new Hooked(trigger, () -> {
                    switch (action) {
                        case "release": IdentityFace.release(); answer[0] = true; break;
                        case "loadModelPath": answer[0] = IdentityFace.loadModelPath(Frames.models(), 3); break;
                        case "loadModel": answer[0] = IdentityFace.loadModel(new byte[] {1, 2, 3}, 3); break;
                        default: IdentityFace.config(next, blink()); answer[0] = true; break;
                    }
                });
                IdentityFace.config(d, blink());
                assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
                int fired = runUntilFired(d, label);
                assertTrue(label + ": the nested call's answer", answer[0]);
                // Now the nested call has taken effect.
                int before = d.calls().size();
                switch (action) {
                    case "release":
                    case "loadModel":
                        // No working service is left.
                        assertEquals(label, -1, feed(d, 1));
                        break;
                    case "loadModelPath":
                        // A new service: a new run whose gate starts again.
                        assertEquals(label, 1, feed(d, 1));
                        assertEquals(label, List.of("state 109"), d.reportsSince(before));
                        break;
                    default:
                        // The new delegate gets the reports from here on.
                        IdentityFace.reset();
                        assertEquals(label, 1, feed(d, 1));
                        assertEquals(label, List.of(), d.reportsSince(before));
                        assertEquals(label, List.of("state 109"), next.frameThreadReports());
                        break;
                }
                assertTrue(label + " fired in frame " + fired, fired >= 4);
                IdentityFace.release();
            }
        }
    }

    @Test
    public void loadModelPathFromTheDrawnSequenceReport() {
        IdentityAlgConfig config = blink();
        config.isRandomLiveness = true;
        config.randomCount = 1;
        boolean[] answer = new boolean[1];
        Hooked d = new Hooked("sequence", () -> answer[0] = IdentityFace.loadModelPath(Frames.models(), 3));
        IdentityFace.config(d, config);
        assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
        assertTrue(answer[0]);
        // The outer service told its draw, then the deferred load built a
        // service of its own, which told its draw too.
        assertEquals(List.of("faceBlinkLiveness", "faceBlinkLiveness"), sequences(d));
        for (int step = 1; step <= RUN.size(); step++) {
            int before = d.calls().size();
            assertEquals(1, feed(d, step));
            assertEquals("frame " + step, RUN.get(step - 1), d.reportsSince(before));
        }
        assertEquals(1, d.calls("completed").size());
    }

    @Test
    public void resetFromInsideAnActionRedrawsSafely() {
        IdentityAlgConfig config = blink();
        config.isRandomLiveness = true;
        config.randomCount = 1;
        for (String trigger : new String[] {"event 201", "state 201", "event 202", "state 202"}) {
            Hooked d = new Hooked(trigger, IdentityFace::reset);
            IdentityFace.config(d, config);
            assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
            for (int step = 1; step <= 6 && d.firedInFrame == 0; step++) {
                assertEquals(trigger, 1, feed(d, step));
            }
            assertTrue(trigger + ": fired", d.firedInFrame != 0);
            // The face had passed the gate, so reset drew a new sequence.
            assertEquals(trigger, 2, sequences(d).size());
            IdentityFace.release();
        }
        // An action that completes and lets the frame go on to the next one
        // (the colour light, here drawn twice): the reset inside its report
        // replaces the list the frame is walking.
        IdentityAlgConfig light = Frames.config("LucivelLiveness#LucivelLiveness");
        light.isRandomLiveness = true;
        light.randomCount = 2;
        for (String trigger : new String[] {"event 302", "state 302"}) {
            Hooked d = new Hooked(trigger, IdentityFace::reset);
            IdentityFace.config(d, light);
            assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
            for (int step = 1; step <= 4; step++) {
                assertEquals(trigger, 1, feed(d, step));
            }
            assertEquals(trigger, 1, d.calls("event").size());  // 300: the light starts
            IdentityFace.updateState("light", 99);
            assertEquals(trigger, 1, feed(d, 4));
            assertEquals(trigger, 4, d.firedInFrame);
            assertEquals(trigger, 2, sequences(d).size());
            IdentityFace.release();
        }
    }

    /** A host that answers every drawn sequence with a reset. */
    @Test
    public void resetFromEverySequenceReportEnds() {
        IdentityAlgConfig config = blink();
        config.isRandomLiveness = true;
        config.randomCount = 1;
        RecordingDelegate d = new RecordingDelegate() {
            @Override
            public void handleLivenessActionSeq(String sequence) {
                super.handleLivenessActionSeq(sequence);
                IdentityFace.reset();
            }
        };
        IdentityFace.config(d, config);
        assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
        assertEquals(1, sequences(d).size());
        for (int step = 1; step <= 4; step++) {
            assertEquals(1, IdentityFace.processImage(new IDFrame(frameData(step), W, H, 90, step)));
        }
        // The face passed the gate: the reset draws once; the reset the host
        // answers with comes after it and finds a fresh run (no new draw).
        IdentityFace.reset();
        assertEquals(2, sequences(d).size());
        d.clear();
        for (int step = 1; step <= RUN.size(); step++) {
            assertEquals(1, IdentityFace.processImage(new IDFrame(frameData(step), W, H, 90, step)));
        }
        assertEquals(1, d.calls("completed").size());
    }

    @Test
    public void nestedFramesAreRefused() throws Exception {
        for (String trigger : new String[] {"state 100", "event 202", "state 202", "image 1"}) {
            int[] nested = new int[1];
            Hooked d = new Hooked(trigger, () -> nested[0] = IdentityFace.processImage(Frames.uniform(W, H, 90, 99, 30)));
            IdentityFace.config(d, blink());
            assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
            runUntilFired(d, trigger);
            assertEquals(trigger, -1, nested[0]);
            // The rest of the run goes on as though nothing had happened.
            for (int step = d.firedInFrame + 1; step <= RUN.size(); step++) {
                int before = d.calls().size();
                assertEquals(trigger, 1, feed(d, step));
                assertEquals(trigger + " frame " + step, RUN.get(step - 1), d.reportsSince(before));
            }
            // The blink image is the frame that closed the eyes, byte for byte.
            RecordingDelegate.Call blinkImage = null;
            for (RecordingDelegate.Call c : d.awaitImages(2, 10000)) {
                if (c.code == 7) blinkImage = c;
            }
            assertTrue(trigger + ": blink image", blinkImage != null);
            assertArrayEquals(trigger, CLOSED, blinkImage.frame.data);
            IdentityFace.release();
        }
    }

    private static List<String> sequences(RecordingDelegate d) {
        List<String> out = new ArrayList<>();
        for (RecordingDelegate.Call c : d.calls("sequence")) {
            out.add(c.text);
        }
        return out;
    }

    @Test
    public void actionNamesComeBackUnchanged() {
        String[] names = {"a\u0000b", "\uD83D\uDE00", "\u4EBA\u8138", "faceBlinkLiveness", "\u00E9#"};
        IdentityAlgConfig config = blink();
        config.livenessCombinations = String.join("#", names);  // the last one ends with the separator
        config.isRandomLiveness = true;
        config.randomCount = 5;
        RecordingDelegate d = new RecordingDelegate();
        IdentityFace.config(d, config);
        assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
        List<String> told = sequences(d);
        assertEquals(1, told.size());
        Set<String> drawn = new HashSet<>(Arrays.asList(told.get(0).split("#")));
        assertEquals(Set.of("a\u0000b", "\uD83D\uDE00", "\u4EBA\u8138", "faceBlinkLiveness", "\u00E9"), drawn);

        // A surrogate without its partner is no character: it comes back as U+FFFD.
        config.livenessCombinations = "x\uD800y";
        config.randomCount = 1;
        IdentityFace.config(d, config);
        assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
        assertEquals("x\uFFFDy", sequences(d).get(1));
    }

    /** A copy of a model folder under a name outside the BMP and with a non-ASCII letter. */
    private static Path copyFolder(String from, String name) throws IOException {
        Path target = Files.createTempDirectory("vyn-\uD83D\uDE00-").resolve(name);
        Files.createDirectories(target);
        try (Stream<Path> files = Files.list(Paths.get(from))) {
            for (Path f : (Iterable<Path>) files::iterator) {
                if (Files.isRegularFile(f)) {
                    Files.copy(f, target.resolve(f.getFileName()), StandardCopyOption.REPLACE_EXISTING);
                }
            }
        }
        return target;
    }

    @Test
    public void modelFoldersWithAnyCharactersLoad() throws Exception {
        Path face = copyFolder(Frames.models(), "mod\u00E8les-\uD83D\uDC40");
        Hooked d = new Hooked("none", null);
        IdentityFace.config(d, blink());
        assertTrue(IdentityFace.loadModelPath(face.toString(), 3));
        for (int step = 1; step <= RUN.size(); step++) {
            int before = d.calls().size();
            assertEquals(1, feed(d, step));
            assertEquals("frame " + step, RUN.get(step - 1), d.reportsSince(before));
        }

        Path doc = copyFolder(System.getProperty("vyn.doc.models") + "/steer", "carte-\uD83D\uDCB3");
        assertTrue(IdentityDoc.init(null, doc.toString(), null));
        DocRecorder rec = new DocRecorder();
        assertTrue(IdentityDoc.config(rec, new Config(DocFrames.GUIDE.clone())));
        assertTrue(IdentityDoc.processImage(DocFrames.frame(DocFrames.WHITE)));
        assertEquals(List.of("event 1", "update"), rec.log);
        assertFalse(IdentityDoc.init(null, doc.resolveSibling("missing-\uD83D\uDCB3").toString(), null));
    }

    @Test
    public void documentNativesInsideDocumentCallbacks() {
        assertTrue(IdentityDoc.init(null, System.getProperty("vyn.doc.models") + "/steer", null));
        boolean[] nested = {true};
        DocRecorder rec = new DocRecorder() {
            @Override
            public void handleEvent(int code, String message) {
                super.handleEvent(code, message);
                nested[0] = IdentityDoc.processImage(DocFrames.frame(DocFrames.BLACK));
            }
        };
        assertTrue(IdentityDoc.config(rec, new Config(DocFrames.GUIDE.clone())));
        assertTrue(IdentityDoc.processImage(DocFrames.frame(DocFrames.WHITE)));
        // The nested frame was refused: no decision of its own (no card) came.
        assertFalse(nested[0]);
        assertEquals(List.of("event 1", "update"), rec.log);

        // release from the event: the update of the same frame is dropped.
        DocRecorder releasing = new DocRecorder() {
            @Override
            public void handleEvent(int code, String message) {
                super.handleEvent(code, message);
                IdentityDoc.release();
            }
        };
        assertTrue(IdentityDoc.config(releasing, new Config(DocFrames.GUIDE.clone())));
        assertTrue(IdentityDoc.processImage(DocFrames.frame(DocFrames.WHITE)));
        assertEquals(List.of("event 1"), releasing.log);
    }
}
