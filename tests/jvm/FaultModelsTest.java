import static org.junit.Assert.assertEquals;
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
 * Model directories with one broken model each (written by
 * tests/unit/fault_models.py from the stand-in models): missing, cut in half,
 * a text file, its output renamed, its output transposed. loadModelPath and
 * init build what they can; each frame then gets what the models that loaded
 * can give, and nothing crashes:
 * - the detector broken: no frame has a face count, so every frame is
 *   dropped without a report;
 * - a model that did not load stops the loading of the models after it
 *   (detection, landmarks, eye state, occlusion, quality score, PFLD), and
 *   every state report's analysis text says that a stage failed;
 * - the landmark or eye-state model missing: the eyes are never read, so the
 *   blink never comes;
 * - the occlusion or quality-score model missing, or the quality score's
 *   output renamed: no frame scores, so the run never completes (112 after
 *   the blink);
 * - outputs the stages read by position (landmarks, eye state, PFLD), an
 *   occlusion output the stage cannot find (no occlusion: 0), a transposed
 *   output of the same values, a broken PFLD model the blink run does not
 *   use: the run goes as with good models.
 * The card model broken: init refuses a model that does not load and a
 * model without its heads gives no decision, so frames get no callback.
 */
public class FaultModelsTest {
    static final String DIRS = System.getProperty("vyn.fault.models") + "/dirs/";
    static final int W = 160;
    static final int H = 120;
    static final byte[] OPEN = new Painter(W, H, 90, 200, 100, 150).nv21();
    static final byte[] CLOSED = new Painter(W, H, 90, 200, 100, 150).rect(37, 45, 83, 65, 40, 220, 40).nv21();

    static final String[][] COMPLETES = {
        {"state 109"}, {"state 109"}, {"state 109"}, {"state 100", "event 201", "state 201"},
        {"state 100", "event 202", "state 202"}, {"state 100", "completed 400"}, {}};
    static final String[][] DROPPED = {{}, {}, {}, {}, {}, {}, {}};
    static final String[][] NO_BLINK = {
        {"state 109"}, {"state 109"}, {"state 109"}, {"state 100", "event 201", "state 201"},
        {"state 100", "event 201", "state 201"}, {"state 100", "event 201", "state 201"},
        {"state 100", "event 201", "state 201"}};
    static final String[][] NO_SCORE = {
        {"state 109"}, {"state 109"}, {"state 109"}, {"state 100", "event 201", "state 201"},
        {"state 100", "event 202", "state 202"}, {"state 100", "state 112"}, {"state 100", "state 112"}};

    /** A directory, the reports of its seven frames, the images, and whether a stage reports failure. */
    private static Object[] face(String dir, String[][] reports, int images, boolean stageFails) {
        return new Object[] {dir, reports, images, stageFails};
    }

    static final Object[][] FACE_CASES = {
        face("good", COMPLETES, 2, false),
        face("missing_facedet_yolo", DROPPED, 0, true),
        // A FIFO in place of a model is refused at once, as a missing one
        // (opened the usual way it blocked loadModelPath for ever).
        face("fifo_facedet_yolo", DROPPED, 0, true),
        face("fifo_blink", NO_BLINK, 0, true),
        face("truncated_facedet_yolo", DROPPED, 0, true),
        face("text_facedet_yolo", DROPPED, 0, true),
        face("renamed_facedet_yolo", DROPPED, 0, true),
        face("reshaped_facedet_yolo", DROPPED, 0, true),
        face("missing_landmark", NO_BLINK, 0, true),
        face("truncated_landmark", NO_BLINK, 0, true),
        face("text_landmark", NO_BLINK, 0, true),
        face("renamed_landmark", COMPLETES, 2, false),
        face("reshaped_landmark", COMPLETES, 2, false),
        face("missing_blink", NO_BLINK, 0, true),
        face("truncated_blink", NO_BLINK, 0, true),
        face("text_blink", NO_BLINK, 0, true),
        face("renamed_blink", COMPLETES, 2, false),
        face("reshaped_blink", COMPLETES, 2, false),
        face("missing_face_occ", NO_SCORE, 1, true),
        face("truncated_face_occ", NO_SCORE, 1, true),
        face("text_face_occ", NO_SCORE, 1, true),
        face("renamed_face_occ", COMPLETES, 2, false),
        face("reshaped_face_occ", COMPLETES, 2, false),
        face("missing_face_qualityscore", NO_SCORE, 1, true),
        face("truncated_face_qualityscore", NO_SCORE, 1, true),
        face("text_face_qualityscore", NO_SCORE, 1, true),
        face("renamed_face_qualityscore", NO_SCORE, 1, false),
        face("reshaped_face_qualityscore", COMPLETES, 2, false),
        face("missing_PFLD_landmark", COMPLETES, 2, false),
        face("truncated_PFLD_landmark", COMPLETES, 2, false),
        face("text_PFLD_landmark", COMPLETES, 2, false),
        face("renamed_PFLD_landmark", COMPLETES, 2, false),
        face("reshaped_PFLD_landmark", COMPLETES, 2, false),
    };

    @After
    public void tearDown() {
        IdentityFace.release();
        IdentityDoc.release();
    }

    @Test
    public void eachBrokenFaceModelGetsItsRun() throws Exception {
        for (Object[] c : FACE_CASES) {
            String dir = (String) c[0];
            String[][] expected = (String[][]) c[1];
            RecordingDelegate d = new RecordingDelegate();
            IdentityFace.config(d, Frames.config("faceBlinkLiveness"));
            assertTrue(dir, IdentityFace.loadModelPath(DIRS + dir, 3));
            for (int step = 1; step <= 7; step++) {
                int before = d.frameThreadReports().size();
                assertEquals(dir, 1, IdentityFace.processImage(new IDFrame(step == 5 ? CLOSED : OPEN, W, H, 90, step)));
                List<String> all = d.frameThreadReports();
                assertEquals(dir + " frame " + step, List.of(expected[step - 1]),
                             new ArrayList<>(all.subList(before, all.size())));
            }
            int images = (Integer) c[2];
            assertEquals(dir, images, d.awaitImages(images, 5000).size());
            Thread.sleep(images == 2 ? 0 : 50);  // no late image either
            assertEquals(dir, images, d.calls("image").size());
            List<RecordingDelegate.Call> states = d.calls("state");
            if (!states.isEmpty()) {
                String text = states.get(0).attr.message;
                boolean failed = text.contains("\"success\":false");
                assertEquals(dir + ": " + text, (Boolean) c[3], failed);
                if (failed) {
                    assertTrue(dir + ": " + text, text.contains("is not loaded"));
                }
            }
            IdentityFace.release();
        }
    }

    static final String[][] CARD_CASES = {
        // directory, does init take it, does a valid frame get its callbacks
        {"card_good", "true", "true"},
        {"card_missing", "false", "false"},
        {"card_fifo", "false", "false"},
        {"card_truncated", "false", "false"},
        {"card_text", "false", "false"},
        {"card_renamed", "true", "false"},
        {"card_reshaped", "true", "false"},
    };

    @Test
    public void eachBrokenCardModelGetsNoDecision() {
        for (String[] c : CARD_CASES) {
            DocRecorder rec = new DocRecorder();
            // The default card model's card covers a third of this guide.
            assertTrue(IdentityDoc.config(rec, new Config(DocFrames.GUIDE.clone(), 10.0f, 0.2f)));
            assertEquals(c[0], Boolean.parseBoolean(c[1]), IdentityDoc.init(null, DIRS + c[0], null));
            IdentityDoc.reset();
            assertTrue(IdentityDoc.processImage(DocFrames.frame(DocFrames.WHITE)));
            assertEquals(c[0], Boolean.parseBoolean(c[2]) ? List.of("event 1", "update") : List.of(), rec.log);
            IdentityDoc.release();
        }
    }
}
