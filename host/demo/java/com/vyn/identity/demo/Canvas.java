package com.vyn.identity.demo;

import java.util.Arrays;

/** A packed RGB image to paint flat shapes on. */
final class Canvas {
    final int width;
    final int height;
    final int[] pixels;

    Canvas(int width, int height, int background) {
        this.width = width;
        this.height = height;
        this.pixels = new int[width * height];
        Arrays.fill(pixels, background);
    }

    /** Fills the rectangle [x0, x1) x [y0, y1), clipped to the canvas. */
    Canvas rect(double x0, double y0, double x1, double y1, int colour) {
        int l = (int) Math.max(0, Math.round(x0));
        int t = (int) Math.max(0, Math.round(y0));
        int r = (int) Math.min(width, Math.round(x1));
        int b = (int) Math.min(height, Math.round(y1));
        for (int y = t; y < b; y++) {
            Arrays.fill(pixels, y * width + l, Math.max(l, y * width + r), colour);
        }
        return this;
    }

    /** Fills the convex quadrilateral with corners in order around it. */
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
            if (lo <= hi) {
                int l = (int) Math.max(0, Math.round(lo));
                int r = (int) Math.min(width, Math.round(hi));
                if (r > l) {
                    Arrays.fill(pixels, y * width + l, y * width + r, colour);
                }
            }
        }
        return this;
    }

    static int rgb(int r, int g, int b) {
        return (r << 16) | (g << 8) | b;
    }
}
