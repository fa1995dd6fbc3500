package com.vyn.identity.demo;

import java.io.PrintStream;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The engine's own lines during a run, read from its log after each call.
 * By default the pose solver's line (one per analysed face) is only counted,
 * and any other line is shown once, the first time it appears, so that a
 * failure repeated on every frame is one line; with --engine-log every line
 * goes into the timeline as it comes. Without the capture (no helper
 * library) the lines reach the terminal by themselves and nothing is counted.
 */
final class EngineLines {
    /** The pose solver's line, written once per face it solves. */
    static final String POSE_LINE = "VYNTRX solvePnP";

    /** The engine's message for a model that failed to load: "Exception during NAME model build: WHY". */
    private static final Pattern BUILD_FAILURE = Pattern.compile("^Exception during (\\w+) model build: (.*)$");

    /** The model names of those messages and the files they come from. */
    static final Map<String, String> MODEL_FILES = new LinkedHashMap<>();

    static {
        MODEL_FILES.put("FaceDetection", "facedet_yolo.trx");
        MODEL_FILES.put("FaceLandmark", "landmark.trx");
        MODEL_FILES.put("EyeBlink", "blink.trx");
        MODEL_FILES.put("FaceOcc", "face_occ.trx");
        MODEL_FILES.put("FaceQuality", "face_qualityscore.trx");
        MODEL_FILES.put("PFLD", "PFLD_landmark.trx");
    }

    private final EngineOutput capture;
    private final boolean showAll;
    private Report report;
    private final Set<String> shown = new HashSet<>();
    private int poseLines;
    private int otherLines;
    private final List<String> failedModels = new ArrayList<>();

    EngineLines(EngineOutput capture, boolean showAll) {
        this.capture = capture;
        this.showAll = showAll;
    }

    /** Starts the capture in dir (or not, when the helper library is missing: say so on out). */
    static EngineOutput start(java.io.File dir, PrintStream out) {
        try {
            return EngineOutput.capture(new java.io.File(dir, RunFolder.ENGINE_LOG));
        } catch (DemoError e) {
            out.println("note: " + e.getMessage() + "; the engine's own lines stay in the output");
            return null;
        }
    }

    void attach(Report r) {
        this.report = r;
    }

    private final List<String> held = new ArrayList<>();

    /**
     * Reads what the engine wrote while it loaded its models, to recognise a
     * model it could not load; the lines are shown (by showHeld) only when
     * the run goes on, so that a failure it names is one line.
     */
    void pumpHeld() {
        if (capture == null) {
            return;
        }
        Report r = report;
        report = null;
        pump(0);
        report = r;
        held.addAll(lastLines);
    }

    void showHeld() {
        List<String> lines = new ArrayList<>(held);
        held.clear();
        show(0, lines);
    }

    private List<String> lastLines = new ArrayList<>();

    /**
     * Reads what the engine wrote since the last call and shows what is to be
     * shown. Called on the frame thread only: after each call into the engine
     * and before each report it makes, so that its lines keep their place.
     */
    void pump(int frame) {
        if (capture == null) {
            return;
        }
        lastLines = capture.newLines();
        for (String line : lastLines) {
            Matcher m = BUILD_FAILURE.matcher(line);
            if (m.matches()) {
                String file = MODEL_FILES.getOrDefault(m.group(1), m.group(1) + " model");
                failedModels.add(file + ": " + m.group(2));
            }
            if (line.startsWith(POSE_LINE)) {
                poseLines++;
            } else {
                otherLines++;
            }
        }
        show(frame, lastLines);
    }

    private void show(int frame, List<String> lines) {
        if (report == null) {
            return;
        }
        for (String line : lines) {
            boolean pose = line.startsWith(POSE_LINE);
            if (showAll) {
                report.line(String.format("frame %4d  engine   %s", Math.max(frame, 0), line));
            } else if (!pose && shown.add(line)) {
                report.line(String.format("frame %4d  engine   %s   (shown once)", Math.max(frame, 0), line));
            }
        }
    }

    /** The model files the engine said it could not load, with its reason, in order. */
    List<String> failedModels() {
        return failedModels;
    }

    /** A summary line, or null when nothing was captured. */
    String summary() {
        if (capture == null) {
            return null;
        }
        if (poseLines + otherLines == 0) {
            return "engine: wrote no line of its own (log " + capture.log().getPath() + ")";
        }
        return "engine: " + poseLines + " pose solver line" + (poseLines == 1 ? "" : "s") + ", " + otherLines
                + " other" + (showAll ? "" : " (each shown once)") + " in " + capture.log().getPath()
                + (showAll ? "" : "; --engine-log shows them in the timeline");
    }
}
