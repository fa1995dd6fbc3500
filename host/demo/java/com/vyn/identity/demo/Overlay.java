package com.vyn.identity.demo;

import java.awt.BasicStroke;
import java.awt.Color;
import java.awt.Font;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.geom.Ellipse2D;
import java.awt.geom.Line2D;
import java.awt.geom.Rectangle2D;
import java.awt.image.BufferedImage;
import java.util.List;
import java.util.Locale;

/**
 * Draws what the engine saw on the upright frame it analysed, from that
 * frame's analysis document: every face box with its probability, the 98
 * landmark points (and the PFLD set when present), the two eye squares the
 * eye-state stage crops (green open, red closed) and the head pose.
 */
final class Overlay {
    private Overlay() {
    }

    static final Color BOX = new Color(0xffd600);
    static final Color POINTS = new Color(0x00e676);
    static final Color PFLD = new Color(0xe040fb);
    static final Color OPEN = new Color(0x00e676);
    static final Color CLOSED = new Color(0xff1744);

    /** A copy of the frame with the document drawn on it; caption goes in a band at the top. */
    static BufferedImage face(BufferedImage frame, Object doc, String caption) {
        BufferedImage img = copy(frame);
        Graphics2D g = img.createGraphics();
        try {
            g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
            float unit = Math.max(1f, Math.min(img.getWidth(), img.getHeight()) / 320f);
            Object faces = Json.at(doc, "face_list");
            if (faces instanceof List) {
                for (Object face : (List<?>) faces) {
                    drawFace(g, face, unit);
                }
            }
            caption(g, img, caption, unit);
        } finally {
            g.dispose();
        }
        return img;
    }

    private static void drawFace(Graphics2D g, Object face, float unit) {
        double left = Json.number(face, "location", "left");
        double top = Json.number(face, "location", "top");
        double w = Json.number(face, "location", "width");
        double h = Json.number(face, "location", "height");
        if (!Double.isNaN(left + top + w + h)) {
            g.setColor(BOX);
            g.setStroke(new BasicStroke(2 * unit));
            g.draw(new Rectangle2D.Double(left, top, w, h));
            g.setFont(new Font(Font.SANS_SERIF, Font.BOLD, Math.round(11 * unit)));
            g.drawString(String.format(Locale.ROOT, "prob %.2f  ratio %.2f", Json.number(face, "face_probability"),
                    Json.number(face, "face_ratio")), (float) left, (float) (top - 4 * unit));
        }
        points(g, Json.at(face, "landmarkPFLD"), PFLD, 1.2f * unit);
        Object lm = Json.at(face, "landmark72");
        points(g, lm, POINTS, 1.5f * unit);
        eyeSquare(g, lm, 60, Json.at(face, "righteyeopen"), unit);
        eyeSquare(g, lm, 68, Json.at(face, "lefteyeopen"), unit);
        double pitch = Json.number(face, "pose", "pitch");
        double yaw = Json.number(face, "pose", "yaw");
        double roll = Json.number(face, "pose", "roll");
        if (!Double.isNaN(pitch + yaw + roll) && !Double.isNaN(left + top + w + h)) {
            // The facing direction from the nose (point 54, else the box centre), as a head would point it.
            double nx = Json.number(lm, 54, 0);
            double ny = Json.number(lm, 54, 1);
            if (Double.isNaN(nx + ny)) {
                nx = left + w / 2;
                ny = top + h / 2;
            }
            double len = Math.max(w, h) * 0.6;
            double ex = nx + len * Math.sin(Math.toRadians(yaw));
            double ey = ny - len * Math.sin(Math.toRadians(pitch));
            g.setColor(new Color(0x40c4ff));
            g.setStroke(new BasicStroke(2.5f * unit));
            g.draw(new Line2D.Double(nx, ny, ex, ey));
            g.fill(new Ellipse2D.Double(ex - 3 * unit, ey - 3 * unit, 6 * unit, 6 * unit));
            g.setFont(new Font(Font.SANS_SERIF, Font.BOLD, Math.round(11 * unit)));
            g.drawString(String.format(Locale.ROOT, "pitch %.1f  yaw %.1f  roll %.1f", pitch, yaw, roll),
                    (float) left, (float) (top + h + 14 * unit));
        }
    }

    /** The square the eye-state stage crops around an eye: corners a (x of p), c (x of p+4), lids b (y of p+2), d (y of p+6). */
    static double[] eyeSquare(Object lm, int first) {
        double a = Json.number(lm, first, 0);
        double b = Json.number(lm, first + 2, 1);
        double c = Json.number(lm, first + 4, 0);
        double d = Json.number(lm, first + 6, 1);
        if (Double.isNaN(a + b + c + d)) {
            return null;
        }
        int dx = (int) (c - a);
        float side = (float) Math.sqrt((float) (dx * dx * 1.15));
        int cy = ((int) b + (int) d) / 2;
        int x0 = (int) (a - (side - dx) * 0.5f);
        int y0 = (int) (cy - side * 0.5f);
        int x1 = (int) (side + x0);
        int y1 = (int) (side + y0);
        return new double[] {x0, y0, x1, y1};
    }

    private static void eyeSquare(Graphics2D g, Object lm, int first, Object open, float unit) {
        double[] sq = eyeSquare(lm, first);
        if (sq == null) {
            return;
        }
        g.setColor(Boolean.FALSE.equals(open) ? CLOSED : OPEN);
        g.setStroke(new BasicStroke(1.5f * unit));
        g.draw(new Rectangle2D.Double(sq[0], sq[1], sq[2] - sq[0], sq[3] - sq[1]));
    }

    private static void points(Graphics2D g, Object list, Color colour, float r) {
        if (!(list instanceof List)) {
            return;
        }
        g.setColor(colour);
        for (Object p : (List<?>) list) {
            double x = Json.number(p, 0);
            double y = Json.number(p, 1);
            if (!Double.isNaN(x + y)) {
                g.fill(new Ellipse2D.Double(x - r, y - r, 2 * r, 2 * r));
            }
        }
    }

    /** A copy of the frame with the guide and the corners drawn as the card image has them. */
    static BufferedImage card(BufferedImage frame, float[] guide, float[] corners, String caption) {
        BufferedImage img = copy(frame);
        Images.drawGuide(img, guide);
        if (corners != null && corners.length >= 8) {
            Images.drawCorners(img, corners);
        }
        Graphics2D g = img.createGraphics();
        try {
            g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
            caption(g, img, caption, Math.max(1f, Math.min(img.getWidth(), img.getHeight()) / 320f));
        } finally {
            g.dispose();
        }
        return img;
    }

    private static void caption(Graphics2D g, BufferedImage img, String text, float unit) {
        if (text == null || text.isEmpty()) {
            return;
        }
        g.setFont(new Font(Font.SANS_SERIF, Font.BOLD, Math.round(12 * unit)));
        int band = Math.round(18 * unit);
        g.setColor(new Color(0, 0, 0, 160));
        g.fillRect(0, 0, img.getWidth(), band);
        g.setColor(Color.WHITE);
        g.drawString(text, 4 * unit, band - 5 * unit);
    }

    static BufferedImage copy(BufferedImage src) {
        BufferedImage img = new BufferedImage(src.getWidth(), src.getHeight(), BufferedImage.TYPE_INT_RGB);
        Graphics2D g = img.createGraphics();
        g.drawImage(src, 0, 0, null);
        g.dispose();
        return img;
    }

    /** The image scaled to the width, for thumbnails. */
    static BufferedImage scaled(BufferedImage src, int width) {
        int height = Math.max(1, Math.round((float) src.getHeight() * width / src.getWidth()));
        BufferedImage img = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
        Graphics2D g = img.createGraphics();
        g.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BILINEAR);
        g.setRenderingHint(RenderingHints.KEY_RENDERING, RenderingHints.VALUE_RENDER_QUALITY);
        g.drawImage(src, 0, 0, width, height, null);
        g.dispose();
        return img;
    }
}
