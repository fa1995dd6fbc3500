package com.vyn.identity.demo;

import com.vyn.identity.base.algorithm.IdentityAlgConfig;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * The face run's report page: settings, timeline, a thumbnail of the overlay
 * of each frame that had a report, the still images handed over, and plots
 * over the frames of the signals the gate and the actions decide on, with
 * their thresholds.
 */
final class FaceReport {
    private FaceReport() {
    }

    static void write(File file, FaceJob job, FrameSource source, int rotation, int fed, long engineNanos, int status)
            throws IOException {
        Cli.Face o = job.options();
        HtmlReport page = new HtmlReport("Face liveness run: " + outcome(job));
        Map<String, String> settings = new LinkedHashMap<>();
        settings.put("frames", source.count() + " from " + o.frames + (o.size != null
                ? " (raw NV21 " + o.size.width + "x" + o.size.height + ")" : "") + ", " + fed + " fed");
        settings.put("rotation", rotation + " degrees (clockwise turn that makes a frame upright)");
        settings.put("actions", String.join(", ", job.configuredActions())
                + (o.random != null ? " (" + o.random + " drawn at random: " + job.drawnSequence() + ")" : ""));
        settings.put("quality check", o.qualityCheck ? "on (occlusion gate, FACE_HOLD)" : "off");
        settings.put("multi-face check", o.multiFace ? "on" : "off");
        settings.put("model set", new File(o.models).getAbsolutePath());
        StringBuilder kinds = new StringBuilder();
        boolean anyStandIn = false;
        for (String m : job.modelFiles()) {
            boolean standIn = isStandIn(new File(o.models, m));
            anyStandIn |= standIn;
            kinds.append(kinds.length() == 0 ? "" : ", ").append(m).append(standIn ? " (stand-in)" : " (network)");
        }
        settings.put("models", kinds.toString());
        settings.put("exit status", status + " (" + outcome(job) + ")");
        settings.put("engine time", String.format(Locale.ROOT, "%.2f ms per frame", fed == 0 ? 0 : engineNanos / 1e6 / fed));
        String engine = job.engineSummary();
        if (engine != null) {
            settings.put("engine output", engine);
        }
        page.heading("Settings").settings(settings);
        if (anyStandIn) {
            page.paragraph("Stand-in models answer from the mean colours of the region the engine crops for them; "
                    + "they are not trained networks, so their numbers say nothing about a real face.");
        }

        List<FaceJob.FrameRecord> frames = job.frames();
        List<Report.Entry> entries = job.report().entries();
        List<HtmlReport.Mark> marks = new ArrayList<>();
        String lastEvent = "";
        for (Report.Entry e : entries) {
            // A repeated prompt (BLINK_WAIT on every frame) is marked where it starts.
            if (e.kind.equals("event") && !e.code.equals(lastEvent)) {
                marks.add(new HtmlReport.Mark(e.frame, e.code + " " + e.name));
                lastEvent = e.code;
            }
        }

        page.heading("Signals over the frames");
        page.paragraph("One point per frame that had a report (the face the gate judges: the largest with probability"
                + " 0.65 or more); dashed red lines are the thresholds the gate and the actions use, amber lines the"
                + " frames where a new event starts (hover for its name). A gap is a frame without a value.");
        page.begin("plots");
        Signals sig = new Signals(frames);
        IdentityAlgConfigView t = new IdentityAlgConfigView(job);
        page.plot("face ratio", "box area / 256x256 of the detector input", sig.faceRatio, t.ratioLines(), marks, false);
        page.plot("face probability", "", sig.probability, List.of(new HtmlReport.Line(0.65, "face")), marks, false);
        String eyeNote = t.blink ? "1 open, 0 closed" : "not measured: no blink action";
        page.plot("right eye open (points 60-67)", eyeNote, sig.rightEye, List.of(), marks, true);
        page.plot("left eye open (points 68-75)", eyeNote, sig.leftEye, List.of(), marks, true);
        page.plot("yaw (degrees)", t.turns ? "gate limit off: turn actions configured" : "",
                sig.yaw, t.turns ? List.of() : List.of(new HtmlReport.Line(20, "limit"), new HtmlReport.Line(-20, "limit")),
                marks, false);
        page.plot("pitch (degrees)", "", sig.pitch,
                List.of(new HtmlReport.Line(20, "limit"), new HtmlReport.Line(-20, "limit")), marks, false);
        page.plot("roll (degrees)", "", sig.roll,
                List.of(new HtmlReport.Line(15, "limit"), new HtmlReport.Line(-15, "limit")), marks, false);
        page.plot("shake ratio", "min/max of the nose's distances to the contour points 3 and 29; a turn below the line",
                sig.shake, t.shake ? List.of(new HtmlReport.Line(0.3, "turn")) : List.of(), marks, false);
        page.plot("mouth distance", "(y94 - y90) / (x91 - x85) of the PFLD points; open above the line",
                sig.mouth, t.mouth ? List.of(new HtmlReport.Line(2, "open")) : List.of(), marks, false);
        page.plot("occlusion", o.qualityCheck ? "" : "quality check off: not judged", sig.occlusion,
                o.qualityCheck ? List.of(new HtmlReport.Line(0.5, "occluded")) : List.of(), marks, false);
        page.plot("quality score", "the best frame is the highest; the run ends only once one is above the line",
                sig.quality, List.of(new HtmlReport.Line(0.5, "enough")), marks, false);
        page.plot("brightness", "whole frame, 1 to 100 (no gate reads it)", sig.brightness, List.of(), marks, false);
        page.plot("clarity", "face region, 1 to 100 (no gate reads it)", sig.clarity, List.of(), marks, false);
        page.end();

        page.heading("What the engine saw");
        List<HtmlReport.Figure> thumbs = new ArrayList<>();
        int every = job.thumbEvery();
        for (FaceJob.FrameRecord r : frames) {
            if (r.thumb != null) {
                thumbs.add(new HtmlReport.Figure(r.thumb, "frame " + r.index + ": " + r.lastState, "thumb"));
            }
        }
        page.paragraph("Each frame that had a report, drawn from its analysis document: face box (yellow), the 98"
                + " landmark points (green), the PFLD points (violet), the eye squares of the eye-state stage (green"
                + " open, red closed) and the head's facing direction (blue)."
                + (every > 1 ? " One reported frame in " + every + " is shown here; the overlays folder holds more." : "")
                + (job.silentFrames().isEmpty() ? "" : " Frames without a report: "
                + FaceJob.ranges(job.silentFrames()) + "."));
        page.figures("overlays", thumbs);

        page.heading("Still images handed over");
        List<HtmlReport.Figure> stills = new ArrayList<>();
        for (FaceJob.Still s : job.stills()) {
            if (s.thumb != null) {
                stills.add(new HtmlReport.Figure(s.thumb, s.name + " (reported at frame " + s.frame + ")", "still"));
            }
        }
        if (stills.isEmpty()) {
            page.paragraph("None.");
        }
        page.figures("stills", stills);
        page.heading("Timeline");
        page.timeline(entries, Codes.FACE);
        page.write(file);
    }

    private static String outcome(FaceJob job) {
        return job.captureDone() ? "CAPTURE_DONE at frame " + job.captureFrame()
                : "not complete, last report " + job.lastReport();
    }

    /** The stand-in model generator names itself as the model's producer. */
    static boolean isStandIn(File model) {
        byte[] head = new byte[256];
        try (InputStream in = new FileInputStream(model)) {
            int n = in.readNBytes(head, 0, head.length);
            return new String(head, 0, n, StandardCharsets.ISO_8859_1).contains("vyn-standin");
        } catch (IOException e) {
            return false;
        }
    }

    /** The thresholds of this run's configuration. */
    static final class IdentityAlgConfigView {
        final boolean blink;
        final boolean turns;
        final boolean shake;
        final boolean mouth;
        final boolean distance;
        final float minFar;
        final float maxFar;
        final float minNear;
        final float maxNear;

        IdentityAlgConfigView(FaceJob job) {
            this(job.runActions(), job.config());
        }

        IdentityAlgConfigView(List<String> a, IdentityAlgConfig config) {
            blink = a.contains(Actions.BLINK);
            turns = a.contains(Actions.TURN_LEFT) || a.contains(Actions.TURN_RIGHT);
            shake = turns || a.contains(Actions.SHAKE);
            mouth = a.contains(Actions.MOUTH);
            distance = a.contains(Actions.FAR_NEAR) || a.contains(Actions.FAR) || a.contains(Actions.NEAR);
            minFar = config.minFarThreshold;
            maxFar = config.maxFarThreshold;
            minNear = config.minNearThreshold;
            maxNear = config.maxNearThreshold;
        }

        List<HtmlReport.Line> ratioLines() {
            List<HtmlReport.Line> l = new ArrayList<>();
            l.add(new HtmlReport.Line(minFar - 0.1f, "too far"));
            l.add(new HtmlReport.Line(maxNear + 0.25f, "too close"));
            if (distance) {
                l.add(new HtmlReport.Line(minFar, "far min"));
                l.add(new HtmlReport.Line(maxFar, "far max"));
                l.add(new HtmlReport.Line(minNear, "near min"));
                l.add(new HtmlReport.Line(maxNear, "near max"));
            }
            return l;
        }
    }

    /** The plotted values, one per frame fed (NaN where the frame has none). */
    static final class Signals {
        static final int COUNT = 13;
        final double[] faceRatio;
        final double[] probability;
        final double[] rightEye;
        final double[] leftEye;
        final double[] yaw;
        final double[] pitch;
        final double[] roll;
        final double[] shake;
        final double[] mouth;
        final double[] occlusion;
        final double[] quality;
        final double[] brightness;
        final double[] clarity;

        Signals(List<FaceJob.FrameRecord> frames) {
            int n = frames.size();
            double[][] v = new double[COUNT][n];
            for (double[] row : v) {
                java.util.Arrays.fill(row, Double.NaN);
            }
            for (int i = 0; i < n; i++) {
                double[] s = frames.get(i).signals;
                for (int k = 0; s != null && k < COUNT; k++) {
                    v[k][i] = s[k];
                }
            }
            faceRatio = v[0];
            probability = v[1];
            rightEye = v[2];
            leftEye = v[3];
            yaw = v[4];
            pitch = v[5];
            roll = v[6];
            shake = v[7];
            mouth = v[8];
            occlusion = v[9];
            quality = v[10];
            brightness = v[11];
            clarity = v[12];
        }

        /** The values of one frame's judged face, in the order of the fields above; null without a face. */
        static double[] of(Object doc) {
            Object face = judged(doc);
            if (face == null) {
                return null;
            }
            Object lm = Json.at(face, "landmark72");
            double dl = Json.number(lm, 54, 0) - Json.number(lm, 3, 0);
            double dr = Json.number(lm, 29, 0) - Json.number(lm, 54, 0);
            double mx = Math.max(dl, dr);
            Object p = Json.at(face, "landmarkPFLD");
            double den = Json.number(p, 91, 0) - Json.number(p, 85, 0);
            return new double[] {
                Json.number(face, "face_ratio"),
                Json.number(face, "face_probability"),
                bool(Json.at(face, "righteyeopen")),
                bool(Json.at(face, "lefteyeopen")),
                Json.number(face, "pose", "yaw"),
                Json.number(face, "pose", "pitch"),
                Json.number(face, "pose", "roll"),
                mx > 0 ? Math.min(dl, dr) / mx : Double.NaN,
                den != 0 ? (Json.number(p, 94, 1) - Json.number(p, 90, 1)) / den : Double.NaN,
                Json.number(face, "quality", "occlusion"),
                Json.number(face, "quality", "quality_score"),
                Json.number(face, "quality", "brightness"),
                Json.number(face, "quality", "clarity"),
            };
        }

        /** The face the gate judges: the largest ratio among those of probability 0.65 or more, else the first. */
        static Object judged(Object doc) {
            Object list = Json.at(doc, "face_list");
            if (!(list instanceof List) || ((List<?>) list).isEmpty()) {
                return null;
            }
            Object best = null;
            double bestRatio = -1;
            for (Object f : (List<?>) list) {
                double p = Json.number(f, "face_probability");
                double r = Json.number(f, "face_ratio");
                if (p >= 0.65 && r > bestRatio) {
                    best = f;
                    bestRatio = r;
                }
            }
            return best != null ? best : ((List<?>) list).get(0);
        }

        private static double bool(Object v) {
            return v instanceof Boolean ? ((Boolean) v ? 1 : 0) : Double.NaN;
        }
    }
}
