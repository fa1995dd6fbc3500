import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IdentityAlgConfig;
import com.vyn.identity.base.algorithm.IdentityFaceAttr;
import com.vyn.identity.base.algorithm.doc.Config;
import com.vyn.identity.service.algorithm.IdentityFace;
import com.vyn.identity.service.ocr.IdentityDoc;
import java.util.List;
import java.util.Map;
import org.junit.After;
import org.junit.Test;

/**
 * Hosts whose delegate methods throw, one method at a time. The face path
 * describes and clears whatever the host throws, on the frame thread and on
 * the image workers alike, so the run and its reports are the same whichever
 * method throws, and the call returns with nothing pending (a pending
 * exception would be thrown here as the native returns). The document path
 * leaves the host's exception pending for the host, which gets it when
 * processImage returns; the frame ends there, with the calls made so far.
 */
public class FaultHostTest {
    static final int W = 160;
    static final int H = 120;
    static final byte[] OPEN = new Painter(W, H, 90, 200, 100, 150).nv21();
    static final byte[] CLOSED = new Painter(W, H, 90, 200, 100, 150).rect(37, 45, 83, 65, 40, 220, 40).nv21();
    static final List<String> BLINK_RUN = List.of(
        "state 109", "state 109", "state 109", "state 100", "event 201", "state 201", "state 100", "event 202",
        "state 202", "state 100", "completed 400");

    @After
    public void tearDown() {
        IdentityFace.release();
        IdentityDoc.release();
    }

    /** Throws from the one method named, after recording the call. */
    static final class ThrowingDelegate extends RecordingDelegate {
        final String throwIn;

        ThrowingDelegate(String throwIn) {
            this.throwIn = throwIn;
        }

        private void maybeThrow(String method) {
            if (method.equals(throwIn)) {
                throw new IllegalStateException("host failure in " + method);
            }
        }

        @Override
        public void handleStateUpdated(int state, IdentityFaceAttr attr) {
            super.handleStateUpdated(state, attr);
            maybeThrow("handleStateUpdated");
        }

        @Override
        public void handleEventStated(int event) {
            super.handleEventStated(event);
            maybeThrow("handleEventStated");
        }

        @Override
        public void handleCaptureCompleted(int code, Map<String, Object> images) {
            super.handleCaptureCompleted(code, images);
            maybeThrow("handleCaptureCompleted");
        }

        @Override
        public void handleLivenessActionSeq(String sequence) {
            super.handleLivenessActionSeq(sequence);
            maybeThrow("handleLivenessActionSeq");
        }

        @Override
        public void handleInfoReady(IDFrame frame) {
            super.handleInfoReady(frame);
            maybeThrow("handleInfoReady");
        }
    }

    @Test
    public void aFaceDelegateThrowingFromAnyMethodGetsTheSameRun() throws Exception {
        String[] methods = {"none", "handleStateUpdated", "handleEventStated", "handleCaptureCompleted",
                            "handleLivenessActionSeq", "handleInfoReady"};
        for (String method : methods) {
            ThrowingDelegate d = new ThrowingDelegate(method);
            // Random mode with one action draws the blink and tells the host.
            IdentityAlgConfig config = Frames.config("faceBlinkLiveness");
            config.isRandomLiveness = true;
            config.randomCount = 1;
            IdentityFace.config(d, config);
            assertTrue(method, IdentityFace.loadModelPath(Frames.models(), 3));
            for (int step = 1; step <= 7; step++) {
                assertEquals(method, 1, IdentityFace.processImage(new IDFrame(step == 5 ? CLOSED : OPEN, W, H, 90, step)));
            }
            assertEquals(method, 2, d.awaitImages(2, 5000).size());
            List<String> reports = d.frameThreadReports();
            assertEquals(method, "sequence 0", reports.get(0));
            assertEquals(method, BLINK_RUN, reports.subList(1, reports.size()));
            IdentityFace.release();
        }
    }

    /** Records the document callbacks and throws from the one named ("event", "update", "finish"). */
    private static DocRecorder throwingIn(String callback) {
        DocRecorder d = new DocRecorder();
        d.throwIn = callback;
        return d;
    }

    @Test
    public void aDocumentDelegateThrowingEndsTheFrameWithTheExceptionForTheHost() {
        String steer = System.getProperty("vyn.doc.models") + "/steer";
        assertTrue(IdentityDoc.init(null, steer, null));
        // throwing method, the calls of the fourth valid frame (the one that finishes)
        String[][] cases = {
            {"none", "event 1,finish,update"},
            {"event", "event 1"},
            {"finish", "event 1,finish"},
            {"update", "event 1,finish,update"},
        };
        for (String[] c : cases) {
            DocRecorder d = throwingIn(c[0]);
            assertTrue(IdentityDoc.config(d, new Config(DocFrames.GUIDE.clone())));
            IdentityDoc.reset();
            for (int frame = 1; frame <= 4; frame++) {
                d.log.clear();
                boolean thrown = false;
                try {
                    assertTrue(IdentityDoc.processImage(DocFrames.frame(DocFrames.WHITE)));
                } catch (IllegalStateException e) {
                    thrown = true;
                }
                String expected = frame < 4 ? (c[0].equals("event") ? "event 1" : "event 1,update") : c[1];
                assertEquals(c[0] + " frame " + frame, expected, String.join(",", d.log));
                boolean throwsHere = !c[0].equals("none") && expected.contains(c[0]);
                assertEquals(c[0] + " frame " + frame + " threw", throwsHere, thrown);
            }
        }
    }
}
