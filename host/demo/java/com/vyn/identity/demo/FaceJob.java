package com.vyn.identity.demo;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IIdentityDelegate;
import com.vyn.identity.base.algorithm.IdentityAlgConfig;
import com.vyn.identity.base.algorithm.IdentityFaceAttr;
import com.vyn.identity.service.algorithm.IdentityFace;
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
    static final List<String> VALUED = List.of("models", "frames", "actions", "random", "rotation", "out", "size");
    static final List<String> FLAGS = List.of("quality-check", "multi-face");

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
    static int run(String[] argv, PrintStream out, boolean onTerminal) throws DemoError {
        Args args = Args.parse("face", argv, 1, VALUED, FLAGS);
        String models = args.required("models");
        String frames = args.required("frames");
        List<String> actions = Actions.parse("face", args.get("actions", Actions.DEFAULT));
        int random = args.integer("random", 0);
        if (args.has("random") && (random < 1 || random > actions.size())) {
            throw DemoError.usage("face: --random " + args.get("random", "") + ": must be 1 to " + actions.size()
                    + " (the number of actions given)");
        }
        boolean quality = args.has("quality-check");
        int rotation = args.rotation();
        Actions.requireModels("face", models, Actions.faceModels(actions, quality));
        FrameSource source = FrameSource.open("face", frames, args.get("size", null), rotation);
        File outDir = Images.outputDir("face", args.get("out", "out"));

        IdentityAlgConfig config = new IdentityAlgConfig();
        config.livenessCombinations = String.join("#", actions);
        config.allLivenessCombinations = config.livenessCombinations;
        config.isOpenQualityCheck = quality;
        config.isNeedMultiFaceCheck = args.has("multi-face");
        config.isRandomLiveness = random > 0;
        config.randomCount = random;
        config.detectImageFormat = 3; // the engine hands its models RGB pixels

        Engine.load();
        Report report = new Report(out, onTerminal, source.count());
        FaceJob job = new FaceJob(report, outDir, actions.contains(Actions.BLINK), quality);
        job.runActions = actions;
        report.line("face: " + source.count() + " frames from " + frames + ", rotation " + rotation
                + ", actions " + (random > 0 ? random + " drawn from " : "") + String.join(", ", actions)
                + (quality ? ", quality check" : "") + (config.isNeedMultiFaceCheck ? ", multi-face check" : ""));
        IdentityFace.config(job, config);
        try {
            if (!IdentityFace.loadModelPath(Actions.engineDir(models), config.detectImageFormat)) {
                throw DemoError.input("face: the engine could not load the models from " + models);
            }
            return job.feed(source, rotation);
        } finally {
            IdentityFace.release();
        }
    }

    private int feed(FrameSource source, int rotation) throws DemoError {
        long engineNanos = 0;
        int fed = 0;
        boolean lightFinishedSent = false;
        for (int i = 0; i < source.count() && !captureDone; i++) {
            FrameSource.Captured c = source.read(i);
            report.setFrame(i);
            IDFrame frame = new IDFrame(c.nv21, c.width, c.height, rotation, i);
            long t0 = System.nanoTime();
            int rc = IdentityFace.processImage(frame);
            engineNanos += System.nanoTime() - t0;
            fed++;
            if (rc < 0) {
                throw DemoError.input("face: the engine refused " + source.name(i) + " (processImage returned " + rc + ")");
            }
            if (!lightFinishedSent && lightStartFrame >= 0 && i - lightStartFrame >= LIGHT_FRAMES) {
                IdentityFace.updateState("LIGHT_FINISHED", Codes.LIGHT_FINISHED);
                report.report(i, "host", Codes.LIGHT_FINISHED, "LIGHT_FINISHED", "the colour-light sequence ended");
                lightFinishedSent = true;
            }
        }
        boolean allImages = waitForImages();
        report.finish();
        summarize(source.count(), fed, engineNanos, allImages);
        return captureDone ? 0 : 3;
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
    }

    private void expect(int kind) {
        synchronized (lock) {
            expectedKinds.add(kind);
        }
    }

    @Override
    public void handleStateUpdated(int state, IdentityFaceAttr attr) {
        String name = Codes.faceName(state);
        lastReport = name;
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
            Images.writePng(Images.toImage(upright.pixels, upright.width, upright.height), file);
            report.report(report.frame(), "image", kind, name, upright.width + "x" + upright.height + " -> " + file.getPath());
            synchronized (lock) {
                written.computeIfAbsent(kind, k -> new ArrayList<>()).add(file.getPath());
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
