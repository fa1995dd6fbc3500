import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.IdentityAlgConfig;
import com.vyn.identity.service.algorithm.IdentityFace;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.After;
import org.junit.Test;

/**
 * The scenes of the action runs steer the stand-in models the way the runs
 * assume: read back from the analysis document each state report carries,
 * with every analysis stage switched on.
 */
public class FaceActionsScenesTest {
    @After
    public void tearDown() {
        IdentityFace.release();
    }

    private static double number(String document, String key) {
        Matcher m = Pattern.compile("\"" + key + "\":([-0-9.e]+)").matcher(document);
        assertTrue(key + " in " + document, m.find());
        return Double.parseDouble(m.group(1));
    }

    private static String member(String document, String key) {
        Matcher m = Pattern.compile("\"" + key + "\":([a-z0-9]+)").matcher(document);
        assertTrue(key + " in " + document, m.find());
        return m.group(1);
    }

    /** The analysis document of each scene, in order. */
    private static List<String> documents(FaceActionsPainter... scenes) {
        IdentityAlgConfig config = FaceActionsTest.config("OpenMouthLiveness#shakeHeadLiveness#faceBlinkLiveness");
        FaceActionsHost host = new FaceActionsHost();
        host.start(config);
        List<String> out = new ArrayList<>();
        int index = 0;
        for (FaceActionsPainter scene : scenes) {
            IdentityFace.reset();  // every frame the first of a run: the gate holds it
            int mark = host.mark();
            host.send(scene.frame(++index));
            List<FaceActionsHost.Report> reports = host.frameThreadReportsSince(mark);
            assertEquals(scene + ": one state report while the gate holds", 1, reports.size());
            out.add(reports.get(0).message);
        }
        return out;
    }

    @Test
    public void gesturesMoveOnlyTheirModel() {
        // scene, shake_head, open_mouth, right eye open, left eye open
        Object[][] rows = {
            {FaceActionsTest.NEUTRAL, "0", "false", "true", "true"},
            {FaceActionsTest.MOUTH_OPEN, "0", "true", "true", "true"},
            {FaceActionsTest.TURNED_LEFT, "2", "false", "false", "false"},
            {FaceActionsTest.TURNED_RIGHT, "1", "false", "true", "true"},
            {FaceActionsTest.EYES_CLOSED, "0", "false", "false", "false"},
        };
        FaceActionsPainter[] scenes = new FaceActionsPainter[rows.length];
        for (int i = 0; i < rows.length; i++) {
            scenes[i] = (FaceActionsPainter) rows[i][0];
        }
        List<String> docs = documents(scenes);
        double neutralScore = number(docs.get(0), "quality_score");
        for (int i = 0; i < rows.length; i++) {
            String doc = docs.get(i);
            String what = rows[i][0] + ": " + doc;
            assertEquals(what, 1, (int) number(doc, "face_num"));
            assertEquals(what, rows[i][1], member(doc, "shake_head"));
            assertEquals(what, rows[i][2], member(doc, "open_mouth"));
            assertEquals(what, rows[i][3], member(doc, "righteyeopen"));
            assertEquals(what, rows[i][4], member(doc, "lefteyeopen"));
            // The background holds the face in place: same size, still frontal.
            assertEquals(what, 0.16, number(doc, "face_ratio"), 0.005);
            assertTrue(what, Math.abs(number(doc, "yaw")) < 5 && Math.abs(number(doc, "pitch")) < 5
                       && Math.abs(number(doc, "roll")) < 5);
            assertTrue(what, number(doc, "face_probability") >= 0.65 && number(doc, "occlusion") <= 0.5);
            // Every gesture scores below the neutral face, so none of them becomes the best frame.
            if (i > 0) {
                assertTrue(what, number(doc, "quality_score") < neutralScore);
            }
        }
    }

    @Test
    public void greyLevelsSetTheDistance() {
        // scene, face_ratio it is named for
        Object[][] rows = {
            {FaceActionsTest.SMALL, 0.14},
            {FaceActionsTest.FAR, 0.21},
            {FaceActionsTest.NEUTRAL, 0.16},
            {FaceActionsTest.LIT, 0.19},
            {FaceActionsTest.LARGE, 0.30},
            {FaceActionsTest.NEAR, 0.39},
            {FaceActionsTest.NEARER, 0.46},
        };
        FaceActionsPainter[] scenes = new FaceActionsPainter[rows.length];
        for (int i = 0; i < rows.length; i++) {
            scenes[i] = (FaceActionsPainter) rows[i][0];
        }
        List<String> docs = documents(scenes);
        for (int i = 0; i < rows.length; i++) {
            String doc = docs.get(i);
            String what = rows[i][0] + ": " + doc;
            assertEquals(what, (Double) rows[i][1], number(doc, "face_ratio"), 0.005);
            assertEquals(what, "0", member(doc, "shake_head"));
            assertEquals(what, "true", member(doc, "righteyeopen"));
            assertTrue(what, number(doc, "face_probability") >= 0.65 && number(doc, "occlusion") <= 0.5);
        }
        // Larger grey faces are brighter and score higher.
        for (String[] pair : new String[][] {{"0", "1"}, {"2", "3"}, {"1", "4"}, {"4", "5"}, {"5", "6"}}) {
            double lower = number(docs.get(Integer.parseInt(pair[0])), "quality_score");
            double higher = number(docs.get(Integer.parseInt(pair[1])), "quality_score");
            assertTrue(rows[Integer.parseInt(pair[0])][0] + " below " + rows[Integer.parseInt(pair[1])][0],
                       lower < higher);
        }
    }
}
