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

    /** What the host keeps of one card frame: the decision, the corners, the thumbnail with both drawn. */
    static final class CardFrame {
        final int index;
        String decision = "";
        float[] corners;
        java.awt.image.BufferedImage thumb;

        CardFrame(int index) {
            this.index = index;
        }
    }

    private final List<CardFrame> cardFrames = new java.util.ArrayList<>();
    static final int MAX_THUMBS = 150;
    static final int MAX_LISTED = 1000;
    private int thumbEvery = 1;
    private CardFrame current;
    private BufferedImage captured;
    private EngineLines engine;
    private Cli.Doc options;

    static int run(Cli.Doc o, PrintStream out, boolean onTerminal) throws DemoError {
        float[] guide = o.guide != null ? o.guide.values : DEFAULT_GUIDE.clone();
        int rotation = o.rotation;
        Actions.requireModels("doc", o.models, Set.of(Actions.CARD_MODEL));
        FrameSource source = FrameSource.open("doc", o.frames, o.size == null ? null : o.size.pair(), rotation);
        File outDir = new File(o.out);
        int cleared = RunFolder.prepare("doc", outDir);

        EngineOutput capture = EngineLines.start(outDir, out);
        try {
            PrintStream timeline = capture != null && out == capture.original() ? capture.out() : out;
            EngineLines engine = new EngineLines(capture, o.engineLog);
            Engine.load();
            Report report = new Report(timeline, onTerminal, source.count());
            engine.attach(report);
            DocJob job = new DocJob(report, outDir, guide);
            job.engine = engine;
            job.options = o;
            report.line(String.format(Locale.ROOT, "doc: %d frames from %s, rotation %d, guide %s",
                    source.count(), o.frames, rotation, formatGuide(guide)));
            if (cleared > 0) {
                report.line("out: " + outDir.getPath() + ": removed " + cleared + " file" + (cleared == 1 ? "" : "s")
                        + " of an earlier run");
            }
            try {
                if (!IdentityDoc.config(job, new Config(guide))) {
                    throw DemoError.input("doc: the engine refused the guide configuration");
                }
                boolean loaded = IdentityDoc.init(new Context(), Actions.engineDir(o.models), new HashMap<>());
                engine.pumpHeld();
                if (!loaded) {
                    throw DemoError.input("doc: the engine could not load " + Actions.CARD_MODEL + " from " + o.models);
                }
                engine.showHeld();
                return job.feed(source, rotation);
            } finally {
                IdentityDoc.release();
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
        thumbEvery = Math.max(1, (source.count() + MAX_THUMBS - 1) / MAX_THUMBS);
        for (int i = 0; i < source.count() && !finished; i++) {
            FrameSource.Captured c = source.read(i);
            frameIndex = i;
            report.setFrame(i);
            current = new CardFrame(i);
            cardFrames.add(current);
            Frame frame = new Frame(c.nv21, c.width, c.height, rotation);
            long t0 = System.nanoTime();
            boolean ok = IdentityDoc.processImage(frame);
            engineNanos += System.nanoTime() - t0;
            fed++;
            engine.pump(i);
            if (!ok) {
                throw DemoError.input("doc: the engine refused " + source.name(i));
            }
            // Long runs keep a thumbnail of every k-th frame (and of the last), so memory stays bounded.
            boolean thumb = i % thumbEvery == 0 || finished;
            if (!options.noReport && thumb) {
                Nv21.Rotated upright = Nv21.rotateClockwise(Nv21.decode(c.nv21, c.width, c.height), c.width, c.height,
                        rotation);
                BufferedImage img = Images.toImage(upright.pixels, upright.width, upright.height);
                current.thumb = Overlay.scaled(Overlay.card(img, guide, current.corners,
                        "frame " + i + "  " + current.decision), 180);
            }
        }
        report.finish();
        double perFrame = fed == 0 ? 0 : engineNanos / 1e6 / fed;
        report.line(String.format(Locale.ROOT, "summary: %d of %d frames fed, %.2f ms per frame in the engine (%.2f s)",
                fed, source.count(), perFrame, engineNanos / 1e9));
        int status;
        if (finished) {
            report.line("outcome: finished at frame " + finishFrame + " (card captured)");
            report.line(cardFile != null ? "images: " + cardFile : "images: none (" + finishError + ")");
            status = cardFile == null ? 1 : 0;
        } else {
            report.line("outcome: not finished: the frames ran out (last state " + lastState + ")");
            report.line("images: none handed over");
            status = 3;
        }
        String engineLine = engine.summary();
        if (engineLine != null) {
            report.line(engineLine);
        }
        if (!options.noReport) {
            File file = new File(outDir, RunFolder.REPORT);
            try {
                writeReport(file, source, rotation, fed, engineNanos, status);
                report.line("report: " + file.getPath());
            } catch (IOException | RuntimeException e) {
                report.line("warning: cannot write the report " + file.getPath() + ": " + e);
            }
        }
        return status;
    }

    private void writeReport(File file, FrameSource source, int rotation, int fed, long engineNanos, int status)
            throws IOException {
        String outcome = finished ? "card captured at frame " + finishFrame : "not finished, last state " + lastState;
        HtmlReport page = new HtmlReport("Card capture run: " + outcome);
        java.util.Map<String, String> settings = new java.util.LinkedHashMap<>();
        settings.put("frames", source.count() + " from " + options.frames + ", " + fed + " fed");
        settings.put("rotation", rotation + " degrees");
        settings.put("guide", formatGuide(guide) + " (fractions of the upright frame)");
        File model = new File(options.models, Actions.CARD_MODEL);
        settings.put("model", model.getAbsolutePath() + (FaceReport.isStandIn(model) ? " (stand-in)" : " (network)"));
        settings.put("exit status", status + " (" + outcome + ")");
        settings.put("engine time", String.format(Locale.ROOT, "%.2f ms per frame", fed == 0 ? 0 : engineNanos / 1e6 / fed));
        if (engine.summary() != null) {
            settings.put("engine output", engine.summary());
        }
        page.heading("Settings").settings(settings);
        page.heading("Decision per frame");
        double[] codes = new double[cardFrames.size()];
        for (int k = 0; k < codes.length; k++) {
            String d = cardFrames.get(k).decision;
            codes[k] = d.isEmpty() ? Double.NaN : Double.parseDouble(d.split(" ")[0]);
        }
        page.plot("card state per frame", "-1 no card, 1 valid (the fourth in a row finishes), 2 to 7 refusals",
                codes, List.of(new HtmlReport.Line(1, "valid")), List.of(), true);
        if (cardFrames.size() <= MAX_LISTED) {
            java.util.Map<String, String> decisions = new java.util.LinkedHashMap<>();
            for (CardFrame f : cardFrames) {
                decisions.put("frame " + f.index, f.decision.isEmpty() ? "(no decision)" : f.decision);
            }
            page.settings(decisions);
        } else {
            page.paragraph(cardFrames.size() + " frames: the plot above and the timeline below give each decision.");
        }
        page.heading("Frames with the guide (dashed) and the detected corners (p1 red)");
        if (thumbEvery > 1) {
            page.paragraph("One frame in " + thumbEvery + " is shown, and the last one.");
        }
        List<HtmlReport.Figure> figs = new java.util.ArrayList<>();
        for (CardFrame f : cardFrames) {
            if (f.thumb != null) {
                figs.add(new HtmlReport.Figure(f.thumb, "frame " + f.index + ": " + f.decision, "thumb"));
            }
        }
        page.figures("frames", figs);
        page.heading("Captured card");
        if (captured != null) {
            page.figures("captured", List.of(new HtmlReport.Figure(Overlay.scaled(captured, 320),
                    "card.png, frame " + finishFrame, "still")));
        } else {
            page.paragraph(finished ? "The engine finished, but no image could be written: " + finishError : "None.");
        }
        page.heading("Timeline");
        page.timeline(report.entries(), Codes.CARD);
        page.write(file);
    }

    @Override
    public void handleEvent(int code, String message) {
        lastState = Codes.cardName(code);
        if (current != null) {
            current.decision = code + " " + lastState;
        }
        report.report(frameIndex, "event", code, lastState, null);
    }

    @Override
    public void handleUpdate(State state, Attr attr) {
        if (current != null && attr != null && attr.points != null && attr.points.length >= 8) {
            current.corners = attr.points.clone();
        }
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
            captured = img;
            cardFile = file.getPath();
            report.report(frameIndex, "finish", code, "CARD_CAPTURED",
                    f.width + "x" + f.height + " " + formatCorners(info.attr.points) + " -> " + cardFile);
        } catch (IOException | RuntimeException e) {
            finishError = "could not write the card image: " + e.getMessage();
            report.report(frameIndex, "finish", code, "CARD_CAPTURED", finishError);
        }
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
