package com.vyn.identity.demo;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IIdentityDelegate;
import com.vyn.identity.base.algorithm.IdentityAlgConfig;
import com.vyn.identity.base.algorithm.IdentityFaceAttr;
import com.vyn.identity.service.algorithm.IdentityFace;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.io.PrintStream;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;

/**
 * One face liveness run over recorded frames, driven the way an app drives
 * the engine: config, loadModelPath, processImage per frame, release. Reports
 * become timeline lines; still images become PNG files in the output folder.
 */
final class FaceJob implements IIdentityDelegate {
    /** The colour-light sequence cannot light recorded frames; the host ends it after this many frames. */
    static final int LIGHT_FRAMES = 3;
    /** How long to wait for images still on their way from the engine's worker threads. */
    static final long IMAGE_WAIT_MILLIS = 5000;
    /** Images of silent completions (the two-phase turn) are waited for until none has come for this long. */
    static final long IMAGE_QUIET_MILLIS = 300;

    private final Report report;
    private final File outDir;
    private final Object lock = new Object();
    // Guarded by lock: kinds announced by completion codes, kinds and files delivered.
    private final Set<Integer> expectedKinds = new HashSet<>();
    private final Map<Integer, List<String>> written = new TreeMap<>();
    private final List<String> imageErrors = new ArrayList<>();
    private final Map<Integer, Integer> claims = new HashMap<>();
    private long lastImageNanos = System.nanoTime();

    private volatile boolean captureDone;
    private volatile int captureFrame = -1;
    private volatile int lightStartFrame = -1;
    private volatile String lastReport = "none";
    // The actions of this run (drawn ones in random mode) and the last head-turn
    // event, from which the images of silent completions are foreseen. Written
    // on the frame thread only.
    private List<String> runActions;
    private int lastTurnEvent;

    // Set up by run before the first frame.
    private EngineLines engine;
    private Cli.Face options;
    private IdentityAlgConfig config;
    private Set<String> modelFiles;
    private volatile boolean writeReport;
    private String drawnSequence;

    /** What the host keeps of one frame fed: its reports, its analysis document, its overlay's thumbnail. */
    static final class FrameRecord {
        final int index;
        int reports;
        /** The frame's analysis document while the frame is processed; dropped afterwards. */
        String docText;
        /** The plotted values of the judged face (FaceReport.Signals), or null. */
        double[] signals;
        String lastState = "";
        BufferedImage thumb;

        FrameRecord(int index) {
            this.index = index;
        }
    }

    /** A still image the engine handed over. */
    static final class Still {
        final int frame;
        final String name;
        final String file;
        final BufferedImage thumb;

        Still(int frame, String name, String file, BufferedImage thumb) {
            this.frame = frame;
            this.name = name;
            this.file = file;
            this.thumb = thumb;
        }
    }

    private List<FrameRecord> frames = new ArrayList<>();
    // Guarded by lock: the frame being processed, the stills delivered.
    private FrameRecord current;
    private final List<Still> stills = new ArrayList<>();
    private final List<Integer> silentFrames = new ArrayList<>();
    private int analysisFailures;
    private int unreadableDocs;
    private int reportedFrames;
    /** Every k-th reported frame gets an overlay picture, every m-th a thumbnail in the report. */
    private int overlayEvery = 1;
    private int thumbEvery = 1;
    static final int MAX_OVERLAYS = 1000;
    static final int MAX_THUMBS = 150;
    private int overlaysWritten;

    /** Eye states are only measured for the blink action, occlusion only with the quality check. */
    private final boolean showEyes;
    private final boolean showOcclusion;

    private FaceJob(Report report, File outDir, boolean showEyes, boolean showOcclusion) {
        this.report = report;
        this.outDir = outDir;
        this.showEyes = showEyes;
        this.showOcclusion = showOcclusion;
    }

    /** Runs the subcommand; returns the exit status. */
    static int run(Cli.Face o, PrintStream out, boolean onTerminal) throws DemoError {
        List<String> actions = Actions.parse("face", o.actions);
        int random = o.random == null ? 0 : o.random;
        if (o.random != null && (random < 1 || random > actions.size())) {
            throw DemoError.usage("face: --random " + o.random + ": must be 1 to " + actions.size()
                    + " (the number of actions given)");
        }
        boolean quality = o.qualityCheck;
        int rotation = o.rotation;
        Set<String> modelFiles = Actions.faceModels(actions, quality);
        Actions.requireModels("face", o.models, modelFiles);
        FrameSource source = FrameSource.open("face", o.frames, o.size == null ? null : o.size.pair(), rotation);
        File outDir = new File(o.out);
        int cleared = RunFolder.prepare("face", outDir);

        IdentityAlgConfig config = new IdentityAlgConfig();
        config.livenessCombinations = String.join("#", actions);
        config.allLivenessCombinations = config.livenessCombinations;
        config.isOpenQualityCheck = quality;
        config.isNeedMultiFaceCheck = o.multiFace;
        config.isRandomLiveness = random > 0;
        config.randomCount = random;
        config.detectImageFormat = 3; // the engine hands its models RGB pixels

        EngineOutput capture = EngineLines.start(outDir, out);
        try {
            PrintStream timeline = capture != null && out == capture.original() ? capture.out() : out;
            EngineLines engine = new EngineLines(capture, o.engineLog);
            Engine.load();
            Report report = new Report(timeline, onTerminal, source.count());
            engine.attach(report);
            FaceJob job = new FaceJob(report, outDir, actions.contains(Actions.BLINK), quality);
            job.runActions = actions;
            job.engine = engine;
            job.options = o;
            job.config = config;
            job.modelFiles = modelFiles;
            job.writeReport = !o.noReport;
            report.line("face: " + source.count() + " frames from " + o.frames + ", rotation " + rotation
                    + ", actions " + (random > 0 ? random + " drawn from " : "") + String.join(", ", actions)
                    + (quality ? ", quality check" : "") + (config.isNeedMultiFaceCheck ? ", multi-face check" : ""));
            if (cleared > 0) {
                report.line("out: " + outDir.getPath() + ": removed " + cleared + " file" + (cleared == 1 ? "" : "s")
                        + " of an earlier run");
            }
            IdentityFace.config(job, config);
            try {
                boolean loaded = IdentityFace.loadModelPath(Actions.engineDir(o.models), config.detectImageFormat);
                engine.pumpHeld();
                if (!engine.failedModels().isEmpty()) {
                    String[] failed = engine.failedModels().get(0).split(": ", 2);
                    throw DemoError.input("face: the engine could not load " + failed[0] + " from " + o.models
                            + (failed.length > 1 ? ": " + failed[1] : ""));
                }
                if (!loaded) {
                    throw DemoError.input("face: the engine could not load the models from " + o.models);
                }
                engine.showHeld();
                return job.feed(source, rotation);
            } finally {
                IdentityFace.release();
            }
        } finally {
            if (capture != null) {
                capture.close();
            }
        }
    }

    private int feed(FrameSource source, int rotation) throws DemoError {
        long engineNanos = 0;
        int fed = 0;
        boolean lightFinishedSent = false;
        frames = new ArrayList<>();
        overlayEvery = Math.max(1, (source.count() + MAX_OVERLAYS - 1) / MAX_OVERLAYS);
        thumbEvery = Math.max(overlayEvery, (source.count() + MAX_THUMBS - 1) / MAX_THUMBS / overlayEvery * overlayEvery);
        for (int i = 0; i < source.count() && !captureDone; i++) {
            FrameSource.Captured c = source.read(i);
            report.setFrame(i);
            FrameRecord rec = new FrameRecord(i);
            synchronized (lock) {
                current = rec;
            }
            frames.add(rec);
            IDFrame frame = new IDFrame(c.nv21, c.width, c.height, rotation, i);
            long t0 = System.nanoTime();
            int rc = IdentityFace.processImage(frame);
            engineNanos += System.nanoTime() - t0;
            fed++;
            engine.pump(i);
            if (rc < 0) {
                throw DemoError.input("face: the engine refused " + source.name(i) + " (processImage returned " + rc + ")");
            }
            afterFrame(rec, c, rotation);
            if (!lightFinishedSent && lightStartFrame >= 0 && i - lightStartFrame >= LIGHT_FRAMES) {
                IdentityFace.updateState("LIGHT_FINISHED", Codes.LIGHT_FINISHED);
                report.report(i, "host", Codes.LIGHT_FINISHED, "LIGHT_FINISHED", "the colour-light sequence ended");
                lightFinishedSent = true;
            }
        }
        boolean allImages = waitForImages();
        engine.pump(report.frame());
        report.finish();
        summarize(source.count(), fed, engineNanos, allImages);
        int status = captureDone ? 0 : 3;
        writeReport(source, rotation, fed, engineNanos, status);
        return status;
    }

    /** What the host learns from a frame once the engine is done with it. */
    private void afterFrame(FrameRecord rec, FrameSource.Captured c, int rotation) throws DemoError {
        if (rec.reports == 0) {
            silentFrames.add(rec.index);
            if (silentFrames.size() == 1) {
                report.line(String.format("frame %4d  (no report: the engine sent nothing for this frame, as it does"
                        + " while the face gate holds%s or when its analysis fails; the summary counts such frames)",
                        rec.index, showOcclusion ? "" : " with the quality check off"));
            }
        }
        if (rec.docText == null) {
            return;
        }
        Object doc;
        try {
            doc = Json.parse(rec.docText);
        } catch (IllegalArgumentException e) {
            if (unreadableDocs++ == 0) {
                report.line("warning: frame " + rec.index + ": the analysis document cannot be read: " + e.getMessage()
                        + " (said once)");
            }
            return;
        } finally {
            rec.docText = null;
        }
        rec.signals = FaceReport.Signals.of(doc);
        if (Boolean.FALSE.equals(Json.at(doc, "success"))) {
            Object msg = Json.at(doc, "message");
            analysisFailures++;
            if (analysisFailures == 1) {
                report.line(String.format("frame %4d  analysis failed: %s   (the engine's \"message\"; later failures"
                        + " are counted in the summary)", rec.index, msg));
            }
            String model = modelNotLoaded(String.valueOf(msg));
            if (model != null) {
                throw DemoError.input("face: the engine could not use " + model + " from " + options.models
                        + " (frame " + rec.index + ": " + msg + ")");
            }
        }
        // Long runs keep an overlay of every k-th reported frame, and a
        // thumbnail of fewer still, so that memory and disk stay bounded.
        reportedFrames++;
        boolean overlay = (reportedFrames - 1) % overlayEvery == 0;
        boolean thumb = (reportedFrames - 1) % thumbEvery == 0;
        if (!writeReport || !overlay) {
            return;
        }
        Nv21.Rotated upright = Nv21.rotateClockwise(Nv21.decode(c.nv21, c.width, c.height), c.width, c.height, rotation);
        BufferedImage img = Images.toImage(upright.pixels, upright.width, upright.height);
        String caption = "frame " + rec.index + "  " + rec.lastState;
        BufferedImage drawn = Overlay.face(img, doc, caption);
        File f = new File(RunFolder.overlays(outDir), String.format("frame-%04d.png", rec.index));
        try {
            Images.writePng(drawn, f);
            overlaysWritten++;
        } catch (IOException e) {
            report.line("warning: cannot write " + f.getPath() + ": " + e.getMessage());
        }
        if (thumb) {
            rec.thumb = Overlay.scaled(drawn, 180);
        }
    }

    /** The model file a stage's failure text names as missing, from the stage's document text. */
    static String modelNotLoaded(String message) {
        if (!message.contains("not loaded")) {
            return null;
        }
        String[][] stages = {
            {"during face detection", "facedet_yolo.trx"},
            {"during PFLD landmark detection", "PFLD_landmark.trx"},
            {"during landmark detection", "landmark.trx"},
            {"during blink detection", "blink.trx"},
            {"during occlusion detection", "face_occ.trx"},
            {"during quality score detection", "face_qualityscore.trx"},
        };
        for (String[] s : stages) {
            if (message.contains(s[0])) {
                return s[1];
            }
        }
        return null;
    }

    /**
     * Waits, bounded, for every image the reports announced, then until none
     * has come for a while (a hand-off the reports cannot foretell).
     */
    private boolean waitForImages() {
        long deadline = System.nanoTime() + IMAGE_WAIT_MILLIS * 1_000_000L;
        synchronized (lock) {
            while (true) {
                long now = System.nanoTime();
                boolean haveExpected = written.keySet().containsAll(expectedKinds);
                boolean quiet = now - lastImageNanos >= IMAGE_QUIET_MILLIS * 1_000_000L;
                if ((haveExpected && quiet) || now >= deadline) {
                    return haveExpected;
                }
                long waitMillis = Math.max(1, Math.min((deadline - now) / 1_000_000L, IMAGE_QUIET_MILLIS));
                try {
                    lock.wait(waitMillis);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    return written.keySet().containsAll(expectedKinds);
                }
            }
        }
    }

    private void summarize(int total, int fed, long engineNanos, boolean allImages) {
        double perFrame = fed == 0 ? 0 : engineNanos / 1e6 / fed;
        report.line(String.format(Locale.ROOT, "summary: %d of %d frames fed, %.2f ms per frame in the engine (%.2f s)",
                fed, total, perFrame, engineNanos / 1e9));
        if (captureDone) {
            report.line("outcome: CAPTURE_DONE at frame " + captureFrame + " (verification run complete)");
        } else {
            report.line("outcome: not complete: the frames ran out (last report " + lastReport + ")");
        }
        synchronized (lock) {
            if (written.isEmpty()) {
                report.line("images: none handed over");
            } else {
                List<String> files = new ArrayList<>();
                written.values().forEach(files::addAll);
                report.line("images: " + String.join(" ", files));
            }
            if (!allImages) {
                Set<Integer> missing = new HashSet<>(expectedKinds);
                missing.removeAll(written.keySet());
                List<String> names = new ArrayList<>();
                missing.forEach(k -> names.add(Codes.imageKind(k)));
                report.line("warning: announced images did not arrive: " + String.join(", ", names));
            }
            for (String e : imageErrors) {
                report.line("warning: " + e);
            }
        }
        if (!silentFrames.isEmpty()) {
            report.line("silent frames: " + silentFrames.size() + " without any report (" + ranges(silentFrames) + ")");
        }
        if (analysisFailures > 0) {
            report.line("analysis: failed on " + analysisFailures + " of the reported frames (see the first above)");
        }
        String engineLine = engine.summary();
        if (engineLine != null) {
            report.line(engineLine);
        }
    }

    /** 0-2, 5, 7-9. */
    static String ranges(List<Integer> xs) {
        StringBuilder sb = new StringBuilder();
        for (int k = 0; k < xs.size(); k++) {
            int first = xs.get(k);
            int last = first;
            while (k + 1 < xs.size() && xs.get(k + 1) == last + 1) {
                last = xs.get(++k);
            }
            sb.append(sb.length() == 0 ? "" : ", ").append(first);
            if (last != first) {
                sb.append('-').append(last);
            }
        }
        return "frame" + (xs.size() == 1 ? " " : "s ") + sb;
    }

    /** The run report (report.html in the output folder); failures to write it are warnings. */
    private void writeReport(FrameSource source, int rotation, int fed, long engineNanos, int status) {
        if (!writeReport) {
            return;
        }
        File file = new File(outDir, RunFolder.REPORT);
        try {
            FaceReport.write(file, this, source, rotation, fed, engineNanos, status);
            report.line("report: " + file.getPath() + " (" + overlaysWritten + " overlay pictures in "
                    + new File(outDir, RunFolder.OVERLAYS).getPath()
                    + (overlayEvery > 1 ? ", one every " + overlayEvery + " reported frames" : "") + ")");
        } catch (IOException | RuntimeException e) {
            report.line("warning: cannot write the report " + file.getPath() + ": " + e);
        }
    }

    // Read by FaceReport once the run is over.
    List<FrameRecord> frames() {
        return frames;
    }

    List<Still> stills() {
        synchronized (lock) {
            return new ArrayList<>(stills);
        }
    }

    Report report() {
        return report;
    }

    Cli.Face options() {
        return options;
    }

    IdentityAlgConfig config() {
        return config;
    }

    Set<String> modelFiles() {
        return modelFiles;
    }

    List<String> configuredActions() {
        return List.of(config.livenessCombinations.split("#"));
    }

    List<String> runActions() {
        return runActions;
    }

    String drawnSequence() {
        return drawnSequence;
    }

    boolean captureDone() {
        return captureDone;
    }

    int captureFrame() {
        return captureFrame;
    }

    String lastReport() {
        return lastReport;
    }

    int thumbEvery() {
        return thumbEvery;
    }

    List<Integer> silentFrames() {
        return silentFrames;
    }

    String engineSummary() {
        return engine.summary();
    }

    private void expect(int kind) {
        synchronized (lock) {
            expectedKinds.add(kind);
        }
    }

    @Override
    public void handleStateUpdated(int state, IdentityFaceAttr attr) {
        engine.pump(report.frame());
        String name = Codes.faceName(state);
        lastReport = name;
        FrameRecord rec = currentFrame();
        if (rec != null) {
            rec.reports++;
            rec.lastState = state + " " + name;
            if (attr != null && attr.message != null) {
                rec.docText = attr.message;
            }
        }
        report.report(attr == null ? report.frame() : attr.frameIndex, "state", state, name, describe(state, attr));
        if (state == 502) {
            expect(5);
            lastTurnEvent = 502;
        } else if (state == 503) {
            expect(6);
        }
    }

    @Override
    public void handleEventStated(int event) {
        engine.pump(report.frame());
        countReport();
        report.report(report.frame(), "event", event, Codes.faceName(event), null);
        if (event == 500 || event == 501) {
            // The two-phase turn sends 501 on the frame that sees the left
            // turn, straight after its 500s, and hands that frame over.
            if (event == 501 && lastTurnEvent == 500) {
                expect(5);
            }
            lastTurnEvent = event;
        }
        switch (event) {
            case 202:
                expect(7);
                break;
            case 601:
                expect(4);
                break;
            case 6:
                expect(2);
                break;
            case 300:
                if (lightStartFrame < 0) {
                    lightStartFrame = report.frame();
                }
                break;
            default:
                break;
        }
    }

    @Override
    public void handleCaptureCompleted(int code, Map<String, Object> images) {
        engine.pump(report.frame());
        countReport();
        report.report(report.frame(), "event", code, Codes.faceName(code), null);
        if (code == 400) {
            captureFrame = report.frame();
            captureDone = true;
            lastReport = Codes.faceName(code);
            // A completed two-phase turn always had its right turn handed
            // over (by itself, silently, or by the turn-right action).
            if (runActions.contains(Actions.SHAKE)) {
                expect(6);
            }
        }
    }

    @Override
    public void handleLivenessActionSeq(String sequence) {
        runActions = List.of(sequence.split("#"));
        drawnSequence = sequence;
        report.line(String.format("frame %4d  %-6s      %s", Math.max(report.frame(), 0), "drawn",
                sequence.isEmpty() ? "(no action)" : sequence.replace("#", ", ")));
    }

    /** Called on the engine's worker threads (and for the best frame on the frame thread). */
    @Override
    public void handleInfoReady(IDFrame frame) {
        int kind = frame == null ? 0 : frame.imageTag;
        String name = Codes.imageKind(kind);
        try {
            if (frame == null || frame.data == null) {
                throw new IOException("the engine handed over an empty image");
            }
            int[] rgb = Nv21.decode(frame.data, frame.width, frame.height);
            Nv21.Rotated upright = Nv21.rotateClockwise(rgb, frame.width, frame.height, frame.rotation);
            File file = claimFile(kind, name);
            BufferedImage img = Images.toImage(upright.pixels, upright.width, upright.height);
            Images.writePng(img, file);
            BufferedImage thumb = writeReport ? Overlay.scaled(img, 220) : null;
            report.report(report.frame(), "image", kind, name, upright.width + "x" + upright.height + " -> " + file.getPath());
            synchronized (lock) {
                written.computeIfAbsent(kind, k -> new ArrayList<>()).add(file.getPath());
                stills.add(new Still(report.frame(), name, file.getPath(), thumb));
                lastImageNanos = System.nanoTime();
                lock.notifyAll();
            }
        } catch (IOException | RuntimeException e) {
            synchronized (lock) {
                imageErrors.add("could not write the " + name + " image: " + e.getMessage());
                lastImageNanos = System.nanoTime();
                lock.notifyAll();
            }
        }
    }

    private FrameRecord currentFrame() {
        synchronized (lock) {
            return current;
        }
    }

    private void countReport() {
        FrameRecord rec = currentFrame();
        if (rec != null) {
            rec.reports++;
        }
    }

    /** The file for an image of this kind: name.png, or name-2.png and so on if the kind repeats. */
    private File claimFile(int kind, String name) {
        synchronized (lock) {
            int n = claims.merge(kind, 1, Integer::sum);
            return new File(outDir, (n == 1 ? name : name + "-" + n) + ".png");
        }
    }

    private String describe(int state, IdentityFaceAttr attr) {
        if (attr == null) {
            return null;
        }
        if (state == 104) {
            return "faces " + attr.faceCount;
        }
        if (attr.rect == null || attr.rect.right <= attr.rect.left) {
            return null;
        }
        String eyes = showEyes ? String.format(" eyes %d/%d", attr.leftEyeOpen, attr.rightEyeOpen) : "";
        String occlusion = showOcclusion ? String.format(Locale.ROOT, " occl %.2f", attr.occlusion) : "";
        return String.format(Locale.ROOT, "face ratio %.2f prob %.2f%s%s",
                attr.faceRatio, attr.faceProbability, eyes, occlusion);
    }
}
