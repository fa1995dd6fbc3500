package com.vyn.identity.demo;

import android.content.Context;
import com.vyn.identity.base.algorithm.doc.Attr;
import com.vyn.identity.base.algorithm.doc.Config;
import com.vyn.identity.base.algorithm.doc.Frame;
import com.vyn.identity.base.algorithm.doc.IDocDelegate;
import com.vyn.identity.base.algorithm.doc.Info;
import com.vyn.identity.base.algorithm.doc.State;
import com.vyn.identity.service.ocr.IdentityDoc;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.io.PrintStream;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Set;

/**
 * One identity-card capture over recorded frames: config, init, processImage
 * per frame until the engine hands over the accepted frame, release. Every
 * callback arrives on the frame thread, so no state here is shared.
 */
final class DocJob implements IDocDelegate {
    static final List<String> VALUED = List.of("models", "frames", "guide", "rotation", "out", "size");

    /** A card-shaped guide across the middle of a portrait frame (the one the demo's frames fit). */
    static final float[] DEFAULT_GUIDE = {0.05f, 0.26f, 0.95f, 0.26f, 0.95f, 0.74f, 0.05f, 0.74f};

    private final Report report;
    private final File outDir;
    private int frameIndex;
    private String lastState = "none";
    private boolean finished;
    private int finishFrame = -1;
    private String cardFile;
    private String finishError;

    private final float[] guide;

    private DocJob(Report report, File outDir, float[] guide) {
        this.report = report;
        this.outDir = outDir;
        this.guide = guide;
    }

    static int run(String[] argv, PrintStream out, boolean onTerminal) throws DemoError {
        Args args = Args.parse("doc", argv, 1, VALUED, List.of());
        String models = args.required("models");
        String frames = args.required("frames");
        float[] guide = args.has("guide") ? parseGuide(args.get("guide", "")) : DEFAULT_GUIDE.clone();
        int rotation = args.rotation();
        Actions.requireModels("doc", models, Set.of(Actions.CARD_MODEL));
        FrameSource source = FrameSource.open("doc", frames, args.get("size", null), rotation);
        File outDir = Images.outputDir("doc", args.get("out", "out"));

        Engine.load();
        Report report = new Report(out, onTerminal, source.count());
        DocJob job = new DocJob(report, outDir, guide);
        report.line(String.format(Locale.ROOT, "doc: %d frames from %s, rotation %d, guide %s",
                source.count(), frames, rotation, formatGuide(guide)));
        try {
            if (!IdentityDoc.config(job, new Config(guide))) {
                throw DemoError.input("doc: the engine refused the guide configuration");
            }
            if (!IdentityDoc.init(new Context(), Actions.engineDir(models), new HashMap<>())) {
                throw DemoError.input("doc: the engine could not load " + Actions.CARD_MODEL + " from " + models);
            }
            return job.feed(source, rotation);
        } finally {
            IdentityDoc.release();
        }
    }

    private int feed(FrameSource source, int rotation) throws DemoError {
        long engineNanos = 0;
        int fed = 0;
        for (int i = 0; i < source.count() && !finished; i++) {
            FrameSource.Captured c = source.read(i);
            frameIndex = i;
            report.setFrame(i);
            Frame frame = new Frame(c.nv21, c.width, c.height, rotation);
            long t0 = System.nanoTime();
            boolean ok = IdentityDoc.processImage(frame);
            engineNanos += System.nanoTime() - t0;
            fed++;
            if (!ok) {
                throw DemoError.input("doc: the engine refused " + source.name(i));
            }
        }
        report.finish();
        double perFrame = fed == 0 ? 0 : engineNanos / 1e6 / fed;
        report.line(String.format(Locale.ROOT, "summary: %d of %d frames fed, %.2f ms per frame in the engine (%.2f s)",
                fed, source.count(), perFrame, engineNanos / 1e9));
        if (finished) {
            report.line("outcome: finished at frame " + finishFrame + " (card captured)");
            report.line(cardFile != null ? "images: " + cardFile : "images: none (" + finishError + ")");
        } else {
            report.line("outcome: not finished: the frames ran out (last state " + lastState + ")");
            report.line("images: none handed over");
        }
        if (finished && cardFile == null) {
            return 1;
        }
        return finished ? 0 : 3;
    }

    @Override
    public void handleEvent(int code, String message) {
        lastState = Codes.cardName(code);
        report.report(frameIndex, "event", code, lastState, null);
    }

    @Override
    public void handleUpdate(State state, Attr attr) {
        report.report(frameIndex, "update", "CARD_CORNERS", attr == null ? null : formatCorners(attr.points));
    }

    @Override
    public void handleFinish(int code, Info info) {
        if (finished) {
            return;
        }
        finished = true;
        finishFrame = frameIndex;
        try {
            if (info == null || info.frame == null || info.frame.data == null || info.attr == null
                    || info.attr.points == null || info.attr.points.length < 8) {
                throw new IOException("the engine handed over an incomplete result");
            }
            Frame f = info.frame;
            int[] rgb = Nv21.fromPacked(f.data, f.width, f.height);
            BufferedImage img = Images.toImage(rgb, f.width, f.height);
            Images.drawGuide(img, guide);
            Images.drawCorners(img, info.attr.points);
            File file = new File(outDir, "card.png");
            Images.writePng(img, file);
            cardFile = file.getPath();
            report.report(frameIndex, "finish", code, "CARD_CAPTURED",
                    f.width + "x" + f.height + " " + formatCorners(info.attr.points) + " -> " + cardFile);
        } catch (IOException | RuntimeException e) {
            finishError = "could not write the card image: " + e.getMessage();
            report.report(frameIndex, "finish", code, "CARD_CAPTURED", finishError);
        }
    }

    /** Eight fractions of the upright frame, points 1 and 3 opposite corners of a real rectangle. */
    static float[] parseGuide(String text) throws DemoError {
        String[] parts = text.split(",", -1);
        if (parts.length != 8) {
            throw DemoError.usage("doc: --guide " + text + ": expected 8 numbers x1,y1,x2,y2,x3,y3,x4,y4, got "
                    + parts.length);
        }
        float[] g = new float[8];
        for (int k = 0; k < 8; k++) {
            try {
                g[k] = Float.parseFloat(parts[k].trim());
            } catch (NumberFormatException e) {
                throw DemoError.usage("doc: --guide " + text + ": value " + (k + 1) + " '" + parts[k] + "' is not a number");
            }
            if (!(g[k] >= 0f && g[k] <= 1f)) {
                throw DemoError.usage("doc: --guide " + text + ": value " + (k + 1) + " (" + parts[k].trim()
                        + ") is not a fraction of the frame between 0 and 1");
            }
        }
        if (g[0] == g[4] || g[1] == g[5]) {
            throw DemoError.usage("doc: --guide " + text + ": points 1 and 3 must be opposite corners of the guide,"
                    + " not on one line");
        }
        return g;
    }

    private static String formatGuide(float[] g) {
        StringBuilder sb = new StringBuilder();
        for (int k = 0; k < g.length; k++) {
            sb.append(k == 0 ? "" : ",").append(g[k]);
        }
        return sb.toString();
    }

    private static String formatCorners(float[] p) {
        if (p == null || p.length < 8) {
            return "(no corners)";
        }
        StringBuilder sb = new StringBuilder();
        for (int k = 0; k < 4; k++) {
            sb.append(k == 0 ? "" : " ").append('(').append(Math.round(p[2 * k])).append(',')
                    .append(Math.round(p[2 * k + 1])).append(')');
        }
        return sb.toString();
    }
}
