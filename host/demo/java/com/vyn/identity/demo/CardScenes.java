package com.vyn.identity.demo;

import java.util.ArrayList;
import java.util.List;

/**
 * The card sequence of the demo, as upright 480x640 frames: an empty desk,
 * then a card that comes in from the right tilted, lies inside the guide
 * still tilted, straightens and holds. The guide is the doc run's default,
 * 0.05..0.95 across and 0.26..0.74 down the frame.
 *
 * The stand-in card model answers from the channel means of its 320x320
 * input (the frame shrunk into its top-left corner, the rest reading as
 * black), normalised per channel as the engine normalises them. With R, G, B
 * those means and lum their average (tests/models):
 *  - the card's centre cell is (30 + 12 (R - G + 0.075), 40 + 12 (B - G - 0.12))
 *    on the 80x80 grid, 8 frame pixels per cell;
 *  - the card is found when the peak beats the threshold, which needs
 *    lum above about -0.7: a dark frame holds no card;
 *  - the demo's card model (host/demo/CMakeLists.txt) also turns the card by
 *    atan(lum), so a frame at lum 0 shows it straight and brighter frames
 *    tilt it.
 * Each frame asks for a centre and a tilt, draws the card where the model
 * will report it, and then gives the background the one colour that brings
 * the frame's means to the wanted values.
 */
final class CardScenes {
    private CardScenes() {
    }

    static final int WIDTH = 480;
    static final int HEIGHT = 640;

    // The card model's input normalisation, channel by channel (R, G, B).
    private static final double[] MEAN = {119.85, 113.985, 104.04};
    private static final double[] NORMAL = {0.0141064, 0.0143123, 0.013569};
    private static final int INPUT = 320;
    private static final int GRID = 80;
    private static final double HALF_W = 20 * (INPUT / GRID);
    private static final double HALF_H = 13.5 * (INPUT / GRID);

    static final int CARD = Canvas.rgb(236, 240, 232);
    static final int CARD_BAND = Canvas.rgb(40, 90, 160);
    static final int PHOTO = Canvas.rgb(150, 120, 110);
    static final int TEXT = Canvas.rgb(70, 70, 80);

    static List<FrameGenerator.Scene> sequence() {
        List<FrameGenerator.Scene> out = new ArrayList<>();
        for (int i = 0; i < 2; i++) {
            out.add(new FrameGenerator.Scene("empty", WIDTH, HEIGHT, CardScenes::empty));
        }
        addCard(out, "entering", 5, 0, 20, 2);
        addCard(out, "tilted", 0, 0, 12, 2);
        addCard(out, "straightening", 0, 0, 6, 1);
        addCard(out, "straight", 0, 0, 0, 6);
        return out;
    }

    private static void addCard(List<FrameGenerator.Scene> out, String label, int dx, int dy, double degrees,
                                int frames) {
        for (int i = 0; i < frames; i++) {
            out.add(new FrameGenerator.Scene(label, WIDTH, HEIGHT, () -> card(30 + dx, 40 + dy, degrees)));
        }
    }

    /** A dark, empty desk. */
    static int[] empty() {
        Canvas c = new Canvas(WIDTH, HEIGHT);
        return c.fillBackground(new double[] {24, 22, 20}).pixels;
    }

    /** The card centred on grid cell (cellX, cellY), turned clockwise by the angle. */
    static int[] card(int cellX, int cellY, double degrees) {
        double scale = Math.max(WIDTH, HEIGHT) / (double) INPUT;
        double stretch = Math.sqrt(1 + Math.pow(Math.tan(Math.toRadians(degrees)), 2));
        double cx = (cellX + 0.5) * (INPUT / GRID) * scale;
        double cy = (cellY + 0.5) * (INPUT / GRID) * scale;
        double angle = Math.atan(Math.tan(Math.toRadians(degrees)));
        Canvas c = new Canvas(WIDTH, HEIGHT);
        Placement at = new Placement(cx, cy, angle, stretch * scale);
        c.quad(at.quad(-HALF_W, -HALF_H, HALF_W, HALF_H), CARD);
        c.quad(at.quad(-HALF_W, -HALF_H, HALF_W, -HALF_H + 34), CARD_BAND);
        c.quad(at.quad(-HALF_W + 14, -HALF_H + 46, -HALF_W + 64, HALF_H - 14), PHOTO);
        for (int line = 0; line < 4; line++) {
            double y = -HALF_H + 52 + line * 14;
            c.quad(at.quad(-HALF_W + 78, y, HALF_W - 16 - 20 * (line % 2), y + 6), TEXT);
        }
        double lum = Math.tan(Math.toRadians(degrees));
        return c.fillBackground(frameMeans(cellX - 30, cellY - 40, lum)).pixels;
    }

    /**
     * The frame's channel means (0..255, R, G, B) that put the card's centre
     * px cells right and py cells down of the neutral cell and give the mean
     * normalised brightness lum, counting the black quarter of the input
     * beside a portrait frame.
     */
    static double[] frameMeans(double px, double py, double lum) {
        double covered = Math.min(WIDTH, HEIGHT) / (double) Math.max(WIDTH, HEIGHT);
        double[] pad = new double[3];
        for (int k = 0; k < 3; k++) {
            pad[k] = -MEAN[k] * NORMAL[k];
        }
        // Whole-input means: m = covered * frame + (1 - covered) * pad.
        double rg = (px / 12 - 0.075 - (1 - covered) * (pad[0] - pad[1])) / covered;
        double bg = (py / 12 + 0.12 - (1 - covered) * (pad[2] - pad[1])) / covered;
        double level = (lum - (1 - covered) * (pad[0] + pad[1] + pad[2]) / 3) / covered;
        double g = level - (rg + bg) / 3;
        double[] n = {g + rg, g, g + bg};
        double[] out = new double[3];
        for (int k = 0; k < 3; k++) {
            out[k] = MEAN[k] + n[k] / NORMAL[k];
        }
        return out;
    }

    /** Card coordinates (pixels of the model's input, centred) to frame pixels. */
    private static final class Placement {
        final double cx;
        final double cy;
        final double cos;
        final double sin;
        final double scale;

        Placement(double cx, double cy, double angle, double scale) {
            this.cx = cx;
            this.cy = cy;
            this.cos = Math.cos(angle);
            this.sin = Math.sin(angle);
            this.scale = scale;
        }

        double[] quad(double x0, double y0, double x1, double y1) {
            double[] xs = {x0, x1, x1, x0};
            double[] ys = {y0, y0, y1, y1};
            double[] out = new double[8];
            for (int k = 0; k < 4; k++) {
                out[2 * k] = cx + scale * (xs[k] * cos - ys[k] * sin);
                out[2 * k + 1] = cy + scale * (xs[k] * sin + ys[k] * cos);
            }
            return out;
        }
    }
}
