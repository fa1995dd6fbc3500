import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IdentityAlgConfig;
import com.vyn.identity.base.algorithm.IdentityFaceAttr;
import com.vyn.identity.service.algorithm.IdentityFace;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.After;
import org.junit.Test;

/**
 * The engine on real photographs with the real face detector, in this JVM:
 * the folder prepared by facedet_e2e_prepare.py (-Dvyn.realface) holds the
 * model files (real where the pack has them, stand-ins otherwise, listed in
 * models.txt) and upright NV21 frames (frames.txt).
 *
 * A photographed face passes the face gate (FACE_OK on the fourth frame, on
 * her face); no photograph without a face gets past FACE_NONE. With the
 * real landmark model the 98 points lie in the face box, the pose is near
 * frontal and the blink action starts (and a still photograph never blinks
 * when the eye model is real too).
 */
public class RealFaceTest {
    static final Path DIR = Paths.get(System.getProperty("vyn.realface"));

    static final class Shot {
        final String kind;
        final String file;
        final int width;
        final int height;
        final int rotation;
        final int[] box;

        Shot(String line) {
            String[] f = line.trim().split("\\s+");
            kind = f[0];
            file = f[1];
            width = Integer.parseInt(f[2]);
            height = Integer.parseInt(f[3]);
            rotation = Integer.parseInt(f[4]);
            box = f.length >= 9
                    ? new int[] {Integer.parseInt(f[5]), Integer.parseInt(f[6]), Integer.parseInt(f[7]),
                                 Integer.parseInt(f[8])}
                    : null;
        }

        IDFrame frame(int index) throws IOException {
            byte[] data = Files.readAllBytes(DIR.resolve("frames").resolve(file));
            assertEquals(file + " size", width * height * 3 / 2, data.length);
            return new IDFrame(data, width, height, rotation, index);
        }
    }

    static List<Shot> shots(String kind) throws IOException {
        List<Shot> out = new ArrayList<>();
        for (String line : Files.readAllLines(DIR.resolve("frames.txt"))) {
            if (!line.isBlank() && line.startsWith(kind + " ")) out.add(new Shot(line));
        }
        assertFalse("no " + kind + " frames in frames.txt", out.isEmpty());
        return out;
    }

    static Map<String, String> models() throws IOException {
        Map<String, String> out = new HashMap<>();
        for (String line : Files.readAllLines(DIR.resolve("models.txt"))) {
            String[] f = line.trim().split("\\s+");
            if (f.length == 2) out.put(f[0], f[1]);
        }
        return out;
    }

    static boolean real(String file) throws IOException {
        return "real".equals(models().get(file));
    }

    @After
    public void tearDown() {
        IdentityFace.release();
    }

    private static RecordingDelegate start(String actions) {
        RecordingDelegate delegate = new RecordingDelegate();
        IdentityAlgConfig config = new IdentityAlgConfig();
        config.isOpenQualityCheck = false;
        config.livenessCombinations = actions;
        IdentityFace.config(delegate, config);
        assertTrue(IdentityFace.loadModelPath(DIR.resolve("models").toString(), 3));
        return delegate;
    }

    private static List<RecordingDelegate.Call> feed(RecordingDelegate delegate, IDFrame frame) {
        int before = delegate.calls().size();
        assertEquals(1, IdentityFace.processImage(frame));
        List<RecordingDelegate.Call> calls = delegate.calls();
        return new ArrayList<>(calls.subList(before, calls.size()));
    }

    static double number(String doc, String key) {
        Matcher m = Pattern.compile("\"" + key + "\":(-?[0-9.eE+-]+)").matcher(doc);
        assertTrue("no " + key + " in " + doc, m.find());
        return Double.parseDouble(m.group(1));
    }

    @Test
    public void aPhotographedFaceReachesFaceOk() throws Exception {
        // Upright, and as a front camera at 270 degrees delivers it.
        for (Shot shot : shots("face")) {
            faceRun(shot);
            IdentityFace.release();
        }
    }

    private static void faceRun(Shot shot) throws Exception {
        boolean landmarks = real("landmark.trx");
        // Without real landmarks the pose is the stand-in's: a head-turn
        // action leaves the pose out of the gate.
        RecordingDelegate delegate = start(landmarks ? "faceBlinkLiveness" : "shakeHeadLeftLiveness");
        int okAt = -1;
        IdentityFaceAttr ok = null;
        boolean blinkWait = false;
        boolean blinkDone = false;
        for (int i = 0; i < 8; i++) {
            for (RecordingDelegate.Call c : feed(delegate, shot.frame(i))) {
                if (c.kind.equals("state") && c.code == 100 && ok == null) {
                    okAt = i;
                    ok = c.attr;
                }
                if (c.kind.equals("state")) {
                    assertTrue(shot.file + " frame " + i + ": state " + c.code + " on a steady frontal face",
                               c.code == 100 || c.code == 201 || c.code == 500 || c.code == 501);
                }
                if (c.kind.equals("event") && c.code == 201) blinkWait = true;
                if (c.kind.equals("event") && c.code == 202) blinkDone = true;
            }
        }
        assertEquals("FACE_OK on the fourth frame", 3, okAt);
        System.out.println(shot.file + ": FACE_OK: probability " + ok.faceProbability + ", ratio " + ok.faceRatio + ", box "
                           + ok.rect.left + "," + ok.rect.top + "," + ok.rect.right + "," + ok.rect.bottom
                           + "; document " + ok.message);
        assertTrue("probability " + ok.faceProbability, ok.faceProbability >= 0.65f);
        double cx = (ok.rect.left + ok.rect.right) / 2.0;
        double cy = (ok.rect.top + ok.rect.bottom) / 2.0;
        int[] b = shot.box;
        assertTrue("box centre " + cx + "," + cy + " on the face", cx >= b[0] && cx <= b[2] && cy >= b[1] && cy <= b[3]);
        double w = ok.rect.right - ok.rect.left;
        assertTrue("box width " + w + " near the face's " + (b[2] - b[0]), w > 0.6 * (b[2] - b[0]) && w < 1.6 * (b[2] - b[0]));
        assertEquals(1, (int) number(ok.message, "face_num"));
        // The labelled-set evaluation saw what the engine sees: its
        // letterbox and rules predict the engine's box to the pixel.
        String[] e = Files.readAllLines(DIR.resolve("expected.txt")).get(0).trim().split("\\s+");
        String[] keys = {"left", "top", "width", "height"};
        for (int k = 0; k < 4; k++) {
            int expected = Integer.parseInt(e[k]);
            int got = (int) number(ok.message, keys[k]);
            assertTrue(shot.file + ": " + keys[k] + " " + got + ", the evaluation predicts " + expected,
                       Math.abs(got - expected) <= 1);
        }
        double ratio = Double.parseDouble(e[4]);
        assertTrue(shot.file + ": face_ratio " + ok.faceRatio + ", predicted " + ratio,
                   Math.abs(ok.faceRatio - ratio) < 1e-4);
        if (landmarks) {
            Matcher m = Pattern.compile("\"landmark72\":\\[(.*?)\\]\\]").matcher(ok.message);
            assertTrue("landmark72 in " + ok.message, m.find());
            Matcher p = Pattern.compile("\\[(-?\\d+),(-?\\d+)").matcher(m.group(1) + "]");
            int n = 0;
            while (p.find()) {
                int x = Integer.parseInt(p.group(1));
                int y = Integer.parseInt(p.group(2));
                assertTrue("point " + n + " (" + x + "," + y + ") in the face box",
                           x >= ok.rect.left && x <= ok.rect.right && y >= ok.rect.top && y <= ok.rect.bottom);
                n++;
            }
            assertEquals(98, n);
            double yaw = number(ok.message, "yaw");
            double pitch = number(ok.message, "pitch");
            double roll = number(ok.message, "roll");
            System.out.println(shot.file + ": pose: yaw " + yaw + ", pitch " + pitch + ", roll " + roll);
            assertTrue("yaw " + yaw, Math.abs(yaw) <= 15);
            assertTrue("pitch " + pitch, Math.abs(pitch) <= 15);
            assertTrue("roll " + roll, Math.abs(roll) <= 15);
            assertTrue("BLINK_WAIT after FACE_OK", blinkWait);
            if (real("blink.trx")) assertFalse("a still photograph never blinks", blinkDone);
        }
    }

    @Test
    public void photographsWithoutAFaceFindNone() throws Exception {
        RecordingDelegate delegate = start("shakeHeadLeftLiveness");
        int index = 0;
        for (Shot shot : shots("none")) {
            for (int k = 0; k < 2; k++) {
                List<RecordingDelegate.Call> calls = feed(delegate, shot.frame(index++));
                assertEquals(shot.file + ": one report", 1, calls.size());
                RecordingDelegate.Call c = calls.get(0);
                assertEquals(shot.file + ": " + c, "state 103", c.toString());
                assertEquals(shot.file + ": " + c.attr.message, 0, (int) number(c.attr.message, "face_num"));
            }
        }
    }
}
