package com.vyn.identity.demo;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import org.junit.Test;

/**
 * The host's own logic: its command line (typed options and the one-line
 * errors), the reader of the analysis documents, the measures and squares
 * it draws and plots from them, and the clearing of an output folder.
 */
public class HostUnitTest {
    private static String error(String... argv) {
        try {
            Cli.parse(argv);
        } catch (DemoError e) {
            return e.exitStatus + " " + e.getMessage();
        }
        return "parsed";
    }

    @Test
    public void badCommandLinesGiveTheHostsOneLineErrors() {
        String m = "--models";
        String[][] cases = {
            {"2 say what to run: face, doc or gen-frames (--help lists the options)"},
            {"2 unknown command 'frobnicate' (face, doc or gen-frames)", "frobnicate"},
            {"2 face: unknown option --colour", "face", m, "d", "--frames", "f", "--colour", "red"},
            {"2 face: unexpected argument 'extra'", "face", m, "d", "--frames", "f", "extra"},
            {"2 face: --frames needs a value", "face", m, "d", "--frames"},
            {"2 face: --models needs a value", "face", m, "--frames", "f"},
            {"2 face: --models given twice", "face", m, "a", m, "b", "--frames", "f"},
            {"2 face: --models is required", "face", "--frames", "f"},
            {"2 doc: --frames is required", "doc", m, "d"},
            {"2 face: --rotation 45: must be 0, 90, 180 or 270", "face", m, "d", "--frames", "f", "--rotation", "45"},
            {"2 face: --random two: not a whole number", "face", m, "d", "--frames", "f", "--random", "two"},
            {"2 face: --size 63x48: width and height must be even and positive", "face", m, "d", "--frames", "f",
                "--size", "63x48"},
            {"2 doc: --guide 0.1,0.2: expected 8 numbers x1,y1,x2,y2,x3,y3,x4,y4, got 2", "doc", m, "d", "--frames",
                "f", "--guide", "0.1,0.2"},
            {"2 face: --quality-check yes: 'yes' is not a boolean", "face", m, "d", "--frames", "f",
                "--quality-check=yes"},
        };
        for (String[] c : cases) {
            assertEquals(String.join(" ", Arrays.copyOfRange(c, 1, c.length)), c[0],
                    error(Arrays.copyOfRange(c, 1, c.length)));
        }
    }

    @Test
    public void optionsArriveTyped() throws DemoError {
        Cli.Parsed p = Cli.parse(new String[] {"face", "--models", "d", "--frames", "f", "--rotation=90", "--size",
            "640x480", "--random", "2", "--quality-check", "--engine-log"});
        Cli.Face f = (Cli.Face) p.options;
        assertEquals(90, f.rotation);
        assertArrayEquals(new int[] {640, 480}, f.size.pair());
        assertEquals(Integer.valueOf(2), f.random);
        assertTrue(f.qualityCheck && f.engineLog && !f.multiFace && !f.noReport);
        assertEquals(Actions.DEFAULT, f.actions);
        assertEquals("out", f.out);
        Cli.Doc d = (Cli.Doc) Cli.parse(new String[] {"doc", "--models", "d", "--frames", "f", "--guide",
            "0.1,0.3,0.9,0.3,0.9,0.7,0.1,0.7"}).options;
        assertArrayEquals(new float[] {0.1f, 0.3f, 0.9f, 0.3f, 0.9f, 0.7f, 0.1f, 0.7f}, d.guide.values, 0f);
        assertEquals(0, d.rotation);
    }

    @Test
    public void helpListsEveryOptionOnOneLine() throws DemoError {
        for (String cmd : new String[] {"face", "doc", "gen-frames"}) {
            String help = Cli.parse(new String[] {cmd, "--help"}).help;
            assertTrue(cmd, help.startsWith("Usage: vyndemo.jar " + cmd));
            assertTrue(cmd, help.contains("Example"));
            List<String> optionLines = new ArrayList<>();
            String options = help.substring(0, help.indexOf("\nExample"));
            for (String line : options.split("\n")) {
                if (line.matches("( {6}|  -h, )--[a-z-]+.*")) {
                    optionLines.add(line);
                    // Name and description on one line, and nothing wrapped after it.
                    assertTrue(cmd + ": " + line, line.matches(" +(-h, )?--[a-z-]+(=\\S+)? {2,}\\S.*"));
                }
            }
            String[] lines = options.split("\n");
            for (int k = 0; k + 1 < lines.length; k++) {
                if (optionLines.contains(lines[k])) {
                    assertFalse(cmd + ": a description wraps: " + lines[k + 1],
                            lines[k + 1].matches(" {20,}\\S.*") && !lines[k + 1].trim().startsWith("--"));
                }
            }
            assertTrue(cmd, optionLines.size() >= (cmd.equals("gen-frames") ? 2 : 8));
        }
        assertTrue(Cli.usage().contains("Commands:"));
    }

    @Test
    public void readsTheEnginesDocuments() {
        Object doc = Json.parse("{\"face_list\":[{\"face_probability\":0.8999999761581421,\"landmark72\":[[1,2],[3,-4]],"
                + "\"lefteyeopen\":true,\"location\":{\"height\":10,\"left\":5,\"top\":6,\"width\":7}}],"
                + "\"face_num\":1,\"message\":\"Success \\\"quoted\\\" \\u00e9\",\"x\":null,\"e\":1.5e-3}");
        assertEquals(0.8999999761581421, Json.number(doc, "face_list", 0, "face_probability"), 0);
        assertEquals(-4.0, Json.number(doc, "face_list", 0, "landmark72", 1, 1), 0);
        assertEquals(Boolean.TRUE, Json.at(doc, "face_list", 0, "lefteyeopen"));
        assertEquals("Success \"quoted\" \u00e9", Json.at(doc, "message"));
        assertEquals(0.0015, Json.number(doc, "e"), 1e-12);
        assertNull(Json.at(doc, "x"));
        assertTrue(Double.isNaN(Json.number(doc, "face_list", 3, "face_probability")));
        assertTrue(Double.isNaN(Json.number(doc, "message")));
        for (String bad : new String[] {"{", "[1,]", "tru", "{\"a\" 1}", "\"open", "{} x", "[1 2]", ""}) {
            try {
                Json.parse(bad);
                fail("accepted " + bad);
            } catch (IllegalArgumentException expected) {
                assertTrue(expected.getMessage().startsWith("JSON: "));
            }
        }
    }

    /** 98 points at (0, 0) but for the ones given as {index, x, y}. */
    private static String points(int[]... set) {
        int[][] p = new int[98][2];
        for (int[] s : set) {
            p[s[0]] = new int[] {s[1], s[2]};
        }
        StringBuilder sb = new StringBuilder("[");
        for (int k = 0; k < 98; k++) {
            sb.append(k == 0 ? "" : ",").append('[').append(p[k][0]).append(',').append(p[k][1]).append(']');
        }
        return sb.append(']').toString();
    }

    @Test
    public void eyeSquareIsTheStagesCrop() {
        // Corners at x 100 and 120, lids at y 200 and 210: a 21 x 21 square from (99, 194).
        Object lm = Json.parse(points(new int[] {60, 100, 0}, new int[] {62, 0, 200}, new int[] {64, 120, 0},
                new int[] {66, 0, 210}));
        assertArrayEquals(new double[] {99, 194, 120, 215}, Overlay.eyeSquare(lm, 60), 0);
        assertNull(Overlay.eyeSquare(Json.parse("[[1,2]]"), 60));
    }

    @Test
    public void plottedMeasuresFollowTheStages() {
        // Nose 30 right of point 3 and 100 left of point 29: shake ratio 0.3. PFLD mouth: (60 - 20) / (30 - 10) = 2.
        String face = "{\"face_probability\":0.9,\"face_ratio\":0.2,\"landmark72\":"
                + points(new int[] {3, 70, 0}, new int[] {54, 100, 0}, new int[] {29, 200, 0})
                + ",\"landmarkPFLD\":" + points(new int[] {85, 10, 0}, new int[] {91, 30, 0}, new int[] {90, 0, 20},
                new int[] {94, 0, 60})
                + ",\"pose\":{\"pitch\":1.0,\"roll\":3.0,\"yaw\":-2.0},\"quality\":{\"occlusion\":0.25}}";
        double[] v = FaceReport.Signals.of(Json.parse("{\"face_list\":[{\"face_probability\":0.5,\"face_ratio\":0.9},"
                + face + "]}"));
        assertEquals("the judged face is the largest with probability 0.65 or more", 0.2, v[0], 0);
        assertEquals(0.9, v[1], 0);
        assertTrue("no eye state measured", Double.isNaN(v[2]) && Double.isNaN(v[3]));
        assertArrayEquals(new double[] {-2, 1, 3}, new double[] {v[4], v[5], v[6]}, 0);
        assertEquals(0.3, v[7], 1e-12);
        assertEquals(2.0, v[8], 1e-12);
        assertEquals(0.25, v[9], 0);
        assertNull(FaceReport.Signals.of(Json.parse("{\"face_num\":0,\"message\":\"Success\"}")));
    }

    @Test
    public void modelFailuresAreNamedFromTheStageText() {
        String[][] cases = {
            {"An exception occurred during face detection: FaceDetection_model is not loaded", "facedet_yolo.trx"},
            {"An exception occurred during PFLD landmark detection: PFLDLandmark_model is not loaded", "PFLD_landmark.trx"},
            {"An exception occurred during landmark detection: FaceLandmark_model is not loaded", "landmark.trx"},
            {"An exception occurred during blink detection: EyeBlink_model is not loaded", "blink.trx"},
            {"An exception occurred during occlusion detection: FaceOcc_model is not loaded", "face_occ.trx"},
            {"An exception occurred during quality score detection: x is not loaded", "face_qualityscore.trx"},
            {"An exception occurred during blink detection: [json.exception.type_error.302] type must be number", null},
        };
        for (String[] c : cases) {
            assertEquals(c[0], c[1], FaceJob.modelNotLoaded(c[0]));
        }
    }

    @Test
    public void silentFramesAreListedAsRanges() {
        assertEquals("frames 0-2, 5, 7-9", FaceJob.ranges(List.of(0, 1, 2, 5, 7, 8, 9)));
        assertEquals("frame 4", FaceJob.ranges(List.of(4)));
    }

    @Test
    public void anEarlierRunsFilesGoOthersStay() throws IOException, DemoError {
        File dir = Files.createTempDirectory("run-folder").toFile();
        String[] own = {"best-frame.png", "blink-2.png", "card.png", "turn-left.png.part", "image-9.png", "report.html",
            "engine.log", "overlays/frame-0003.png"};
        String[] others = {"notes.txt", "blink.jpg", "my-best-frame.png", "frames/0000.png", "overlays/mine.png"};
        for (String name : concat(own, others)) {
            File f = new File(dir, name);
            f.getParentFile().mkdirs();
            Files.writeString(f.toPath(), "x");
        }
        assertEquals(own.length, RunFolder.prepare("face", dir));
        for (String name : own) {
            assertFalse(name, new File(dir, name).exists());
        }
        for (String name : others) {
            assertTrue(name, new File(dir, name).exists());
        }
        // A folder of overlays only is removed with them.
        Files.delete(new File(dir, "overlays/mine.png").toPath());
        Files.writeString(new File(dir, "overlays/frame-0001.png").toPath(), "x");
        assertEquals(1, RunFolder.prepare("face", dir));
        assertFalse(new File(dir, "overlays").exists());
    }

    @Test
    public void reportTextIsEscaped() {
        assertEquals("&lt;b&gt; &amp; &quot;x&quot;", HtmlReport.esc("<b> & \"x\""));
        for (Map.Entry<Double, String> e : Map.of(-0.0001, "0.00", 12.345, "12.3", 250.0, "250", -1.5, "-1.50")
                .entrySet()) {
            assertEquals(e.getValue(), HtmlReport.fmt(e.getKey()));
        }
    }

    private static String[] concat(String[] a, String[] b) {
        String[] out = Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, out, a.length, b.length);
        return out;
    }

    /**
     * The ratio plot's limits are the face gate's: FACE_TOO_FAR below the
     * configured minFarThreshold less 0.1, FACE_TOO_CLOSE above
     * maxNearThreshold plus 0.25 (FaceDetectionHandler), so a line drawn
     * anywhere else would tell the reader a wrong story.
     */
    @Test
    public void ratioPlotLimitsAreTheGatesOwn() {
        // minFar, maxFar, minNear, maxNear; the gate's too-far and too-close values.
        float[][] table = {
            {0.15f, 0.18f, 0.48f, 0.5f, 0.05f, 0.75f},
            {0.18f, 0.25f, 0.30f, 0.42f, 0.08f, 0.67f},
            {0.30f, 0.40f, 0.60f, 0.90f, 0.20f, 1.15f},
        };
        for (float[] row : table) {
            com.vyn.identity.base.algorithm.IdentityAlgConfig config =
                new com.vyn.identity.base.algorithm.IdentityAlgConfig();
            config.minFarThreshold = row[0];
            config.maxFarThreshold = row[1];
            config.minNearThreshold = row[2];
            config.maxNearThreshold = row[3];
            for (List<String> actions : List.of(List.of(Actions.BLINK), List.of(Actions.FAR_NEAR))) {
                Map<String, Double> lines = new java.util.HashMap<>();
                for (HtmlReport.Line l : new FaceReport.IdentityAlgConfigView(actions, config).ratioLines()) {
                    lines.put(l.label, l.value);
                }
                String what = Arrays.toString(row) + " " + actions;
                assertEquals(what, row[4], lines.get("too far"), 1e-6);
                assertEquals(what, row[5], lines.get("too close"), 1e-6);
                if (actions.contains(Actions.FAR_NEAR)) {
                    assertEquals(what, row[0], lines.get("far min"), 1e-6);
                    assertEquals(what, row[1], lines.get("far max"), 1e-6);
                    assertEquals(what, row[2], lines.get("near min"), 1e-6);
                    assertEquals(what, row[3], lines.get("near max"), 1e-6);
                } else {
                    assertFalse(what, lines.containsKey("near max"));
                }
            }
        }
    }
}
