import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.doc.Config;
import com.vyn.identity.service.algorithm.IdentityFace;
import com.vyn.identity.service.ocr.IdentityDoc;
import java.util.ArrayList;
import java.util.List;
import org.junit.After;
import org.junit.Test;

/**
 * The natives called in every wrong order, on the stand-in models. Each test
 * says what the engine does then: what the host's calling order allows
 * follows from the state the calls leave (a service, a bridge, a run), and
 * nothing crashes, throws or leaves a JNI exception behind.
 */
public class FaultOrderTest {
    static final int W = 160;
    static final int H = 120;
    static final byte[] FACE = new Painter(W, H, 90, 200, 100, 150).nv21();
    static final byte[] CLOSED = new Painter(W, H, 90, 200, 100, 150).rect(37, 45, 83, 65, 40, 220, 40).nv21();
    static final List<String> HOLD = List.of("state 109");
    static final List<String> NONE = List.of();

    @After
    public void tearDown() {
        IdentityFace.release();
        IdentityDoc.release();
    }

    private static int frame(int step) {
        return IdentityFace.processImage(new IDFrame(step == 5 ? CLOSED : FACE, W, H, 90, step));
    }

    /** The frame-thread reports of one frame of the blink run at this step. */
    private static List<String> reportsOf(RecordingDelegate d, int step) {
        int before = d.frameThreadReports().size();
        assertEquals(1, frame(step));
        List<String> all = d.frameThreadReports();
        return new ArrayList<>(all.subList(before, all.size()));
    }

    private static void load() {
        assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
    }

    @Test
    public void framesBeforeConfigRunWithoutReportsOnTheDefaultConfiguration() {
        IdentityFace.release();
        load();  // no bridge yet: the service is built from the defaults (no action, no quality check)
        for (int step = 1; step <= 4; step++) {
            assertEquals(1, frame(step));
        }
        RecordingDelegate d = new RecordingDelegate();
        IdentityFace.config(d, Frames.config("faceBlinkLiveness"));
        // The fourth frame passed the gate and, with no action, finished the
        // run unheard; a config does not rebuild the service.
        assertEquals(NONE, reportsOf(d, 5));
        IdentityFace.reset();
        // The gate and the scorer read the configuration on every frame: the
        // gate now holds for the quality check, and the scorer now wants
        // open eyes for the blink, which this service (built without an
        // action) never reads; its run has no action to wait for, but no
        // frame good enough to end on.
        assertEquals(HOLD, reportsOf(d, 1));
        assertEquals(HOLD, reportsOf(d, 2));
        assertEquals(HOLD, reportsOf(d, 3));
        assertEquals(List.of("state 100", "state 112"), reportsOf(d, 4));
        assertEquals(List.of("state 100", "state 112"), reportsOf(d, 5));
    }

    @Test
    public void releaseDuringARunEndsItAndEveryLaterCallIsHarmless() {
        RecordingDelegate d = new RecordingDelegate();
        IdentityFace.config(d, Frames.config("faceBlinkLiveness"));
        load();
        assertEquals(HOLD, reportsOf(d, 1));
        assertEquals(HOLD, reportsOf(d, 2));
        IdentityFace.release();
        assertEquals(-1, frame(3));
        IdentityFace.reset();
        IdentityFace.updateState("light", 99);
        IdentityFace.setFarNeatAction(true);
        IdentityFace.release();
        assertEquals(-1, frame(4));
        assertEquals(List.of("state 109", "state 109"), d.frameThreadReports());
        // A new configuration and service start a new run from the gate.
        IdentityFace.config(d, Frames.config("faceBlinkLiveness"));
        load();
        assertEquals(HOLD, reportsOf(d, 1));
    }

    @Test
    public void configTwiceReportsToTheLatestDelegateAndKeepsTheRun() throws Exception {
        RecordingDelegate first = new RecordingDelegate();
        RecordingDelegate second = new RecordingDelegate();
        RecordingDelegate third = new RecordingDelegate();
        IdentityFace.config(first, Frames.config("faceBlinkLiveness"));
        IdentityFace.config(second, Frames.config("faceBlinkLiveness"));
        load();
        assertEquals(HOLD, reportsOf(second, 1));
        assertEquals(HOLD, reportsOf(second, 2));
        // A config in the middle of a run: the run goes on, heard by the new delegate.
        IdentityFace.config(third, Frames.config("faceBlinkLiveness"));
        assertEquals(HOLD, reportsOf(third, 3));
        assertEquals(List.of("state 100", "event 201", "state 201"), reportsOf(third, 4));
        assertEquals(List.of("state 100", "event 202", "state 202"), reportsOf(third, 5));
        assertEquals(List.of("state 100", "completed 400"), reportsOf(third, 6));
        assertEquals(2, third.awaitImages(2, 5000).size());
        assertEquals(NONE, first.frameThreadReports());
        assertEquals(List.of("state 109", "state 109"), second.frameThreadReports());
        assertEquals(0, first.calls("image").size() + second.calls("image").size());
    }

    @Test
    public void loadModelPathTwiceStartsANewRun() {
        RecordingDelegate d = new RecordingDelegate();
        IdentityFace.config(d, Frames.config("faceBlinkLiveness"));
        load();
        assertEquals(HOLD, reportsOf(d, 1));
        assertEquals(HOLD, reportsOf(d, 2));
        assertEquals(HOLD, reportsOf(d, 3));
        load();
        // The new service's gate counts from the start again.
        assertEquals(HOLD, reportsOf(d, 1));
        assertEquals(HOLD, reportsOf(d, 2));
        assertEquals(HOLD, reportsOf(d, 3));
        assertEquals(List.of("state 100", "event 201", "state 201"), reportsOf(d, 4));
        // An empty path drops the service: frames are refused until the next one.
        assertFalse(IdentityFace.loadModelPath("", 3));
        assertEquals(-1, frame(5));
        load();
        assertEquals(HOLD, reportsOf(d, 1));
    }

    @Test
    public void aModelLessServiceTakesNoFrame() {
        RecordingDelegate d = new RecordingDelegate();
        IdentityFace.config(d, Frames.config("faceBlinkLiveness"));
        assertTrue(IdentityFace.loadModel(new byte[] {1, 2, 3}, 0));
        assertEquals(-1, frame(1));
        IdentityFace.reset();
        IdentityFace.updateState("light", 99);
        assertEquals(NONE, d.frameThreadReports());
        // loadModelPath replaces it with a working service.
        load();
        assertEquals(HOLD, reportsOf(d, 1));
    }

    // ---- document ----

    static final String STEER = System.getProperty("vyn.doc.models") + "/steer";
    static final List<String> VALID = List.of("event 1", "update");
    static final List<String> FINISH = List.of("event 1", "finish", "update");

    private static List<String> doc(DocRecorder rec) {
        rec.log.clear();
        assertTrue(IdentityDoc.processImage(DocFrames.frame(DocFrames.WHITE)));
        return new ArrayList<>(rec.log);
    }

    @Test
    public void documentFramesWithoutADelegateAreCountedUnheard() {
        assertTrue(IdentityDoc.init(null, STEER, null));
        DocRecorder old = new DocRecorder();
        assertTrue(IdentityDoc.config(old, new Config(DocFrames.GUIDE.clone())));
        IdentityDoc.release();  // the delegate goes, the guide stays
        DocRecorder rec = new DocRecorder();
        for (int i = 0; i < 3; i++) {
            assertEquals(NONE, doc(rec));
        }
        // config keeps the count: the next valid frame is the fourth.
        assertTrue(IdentityDoc.config(rec, new Config(DocFrames.GUIDE.clone())));
        assertEquals(FINISH, doc(rec));
        assertEquals(NONE, old.log);
    }

    @Test
    public void documentInitTwiceKeepsTheCapture() {
        DocRecorder rec = new DocRecorder();
        assertTrue(IdentityDoc.config(rec, new Config(DocFrames.GUIDE.clone())));
        assertTrue(IdentityDoc.init(null, STEER, null));
        IdentityDoc.reset();
        assertEquals(VALID, doc(rec));
        assertEquals(VALID, doc(rec));
        assertTrue(IdentityDoc.init(null, STEER, null));
        assertEquals(VALID, doc(rec));
        assertEquals(FINISH, doc(rec));
    }

    @Test
    public void documentConfigWithoutItsObjectIsRefusedButKeepsTheDelegate() {
        assertTrue(IdentityDoc.init(null, STEER, null));
        DocRecorder rec = new DocRecorder();
        assertTrue(IdentityDoc.config(rec, new Config(DocFrames.GUIDE.clone())));
        DocRecorder other = new DocRecorder();
        assertFalse(IdentityDoc.config(other, null));
        IdentityDoc.reset();
        assertEquals(VALID, doc(other));
        assertEquals(NONE, rec.log);
    }

    @Test
    public void documentReleaseTwiceAndResetFirstAreHarmless() {
        IdentityDoc.reset();
        IdentityDoc.release();
        IdentityDoc.release();
        IdentityDoc.reset();
        assertTrue(IdentityDoc.init(null, STEER, null));
        DocRecorder rec = new DocRecorder();
        assertEquals(NONE, doc(rec));
        assertTrue(IdentityDoc.config(rec, new Config(DocFrames.GUIDE.clone())));
        IdentityDoc.reset();
        assertEquals(VALID, doc(rec));
    }
}
