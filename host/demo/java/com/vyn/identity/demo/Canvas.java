package com.vyn.identity.demo;

import java.util.Arrays;

/**
 * A packed RGB image to paint flat shapes on. Pixels not yet painted hold
 * UNPAINTED, so that the background can be chosen last (see fillBackground).
 */
final class Canvas {
    /** Marks pixels no shape has covered; no real colour has bit 24 set. */
    static final int UNPAINTED = 0x1000000;

    final int width;
    final int height;
    final int[] pixels;

    Canvas(int width, int height) {
        this.width = width;
        this.height = height;
        this.pixels = new int[width * height];
        Arrays.fill(pixels, UNPAINTED);
    }

    /** Fills the rectangle [x0, x1) x [y0, y1), clipped to the canvas. */
    Canvas rect(double x0, double y0, double x1, double y1, int colour) {
        int l = (int) Math.max(0, Math.round(x0));
        int t = (int) Math.max(0, Math.round(y0));
        int r = (int) Math.min(width, Math.round(x1));
        int b = (int) Math.min(height, Math.round(y1));
        for (int y = t; y < b; y++) {
            if (r > l) {
                Arrays.fill(pixels, y * width + l, y * width + r, colour);
            }
        }
        return this;
    }

    /** Fills the rectangle [x0, x1) x [y0, y1) with its corners rounded by the radius. */
    Canvas roundRect(double x0, double y0, double x1, double y1, double radius, int colour) {
        rect(x0 + radius, y0, x1 - radius, y1, colour);
        rect(x0, y0 + radius, x1, y1 - radius, colour);
        ellipse(x0 + radius, y0 + radius, radius, radius, colour);
        ellipse(x1 - radius, y0 + radius, radius, radius, colour);
        ellipse(x0 + radius, y1 - radius, radius, radius, colour);
        ellipse(x1 - radius, y1 - radius, radius, radius, colour);
        return this;
    }

    /** Fills the ellipse with centre (cx, cy) and radii rx, ry. */
    Canvas ellipse(double cx, double cy, double rx, double ry, int colour) {
        for (int y = (int) Math.max(0, Math.floor(cy - ry)); y < Math.min(height, Math.ceil(cy + ry)); y++) {
            double dy = (y + 0.5 - cy) / ry;
            if (Math.abs(dy) >= 1) {
                continue;
            }
            double half = rx * Math.sqrt(1 - dy * dy);
            int l = (int) Math.max(0, Math.round(cx - half));
            int r = (int) Math.min(width, Math.round(cx + half));
            if (r > l) {
                Arrays.fill(pixels, y * width + l, y * width + r, colour);
            }
        }
        return this;
    }

    /** Fills the convex quadrilateral whose corners x1, y1 .. x4, y4 follow each other around it. */
    Canvas quad(double[] xy, int colour) {
        double minY = Double.MAX_VALUE;
        double maxY = -Double.MAX_VALUE;
        for (int k = 0; k < 4; k++) {
            minY = Math.min(minY, xy[2 * k + 1]);
            maxY = Math.max(maxY, xy[2 * k + 1]);
        }
        for (int y = (int) Math.max(0, Math.floor(minY)); y < Math.min(height, Math.ceil(maxY)); y++) {
            double sy = y + 0.5;
            double lo = Double.MAX_VALUE;
            double hi = -Double.MAX_VALUE;
            for (int k = 0; k < 4; k++) {
                double ax = xy[2 * k];
                double ay = xy[2 * k + 1];
                double bx = xy[(2 * k + 2) % 8];
                double by = xy[(2 * k + 3) % 8];
                if ((ay <= sy && by > sy) || (by <= sy && ay > sy)) {
                    double x = ax + (sy - ay) / (by - ay) * (bx - ax);
                    lo = Math.min(lo, x);
                    hi = Math.max(hi, x);
                }
            }
            int l = (int) Math.max(0, Math.round(lo));
            int r = (int) Math.min(width, Math.round(hi));
            if (lo <= hi && r > l) {
                Arrays.fill(pixels, y * width + l, y * width + r, colour);
            }
        }
        return this;
    }

    /**
     * Paints every unpainted pixel in the one colour that brings the image's
     * mean to the target (per channel, in 0..255), so that the stand-in
     * models, which read channel means, see the same whole-frame colour
     * whatever the shapes were. Fails if no background colour can do that.
     */
    Canvas fillBackground(double[] targetMean) {
        long[] sum = new long[3];
        int free = 0;
        for (int p : pixels) {
            if (p == UNPAINTED) {
                free++;
            } else {
                sum[0] += Nv21.red(p);
                sum[1] += Nv21.green(p);
                sum[2] += Nv21.blue(p);
            }
        }
        if (free == 0) {
            throw new IllegalStateException("no background left to balance the frame");
        }
        int[] bg = new int[3];
        for (int c = 0; c < 3; c++) {
            double v = (targetMean[c] * pixels.length - sum[c]) / free;
            if (v < -0.5 || v > 255.5) {
                throw new IllegalStateException("the shapes leave no background colour for a mean of " + targetMean[c]
                        + " in channel " + c + " (it would be " + v + ")");
            }
            bg[c] = (int) Math.round(Math.max(0, Math.min(255, v)));
        }
        int colour = rgb(bg[0], bg[1], bg[2]);
        for (int i = 0; i < pixels.length; i++) {
            if (pixels[i] == UNPAINTED) {
                pixels[i] = colour;
            }
        }
        return this;
    }

    static int rgb(int r, int g, int b) {
        return (r << 16) | (g << 8) | b;
    }
}
