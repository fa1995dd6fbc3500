package com.vyn.identity.demo;

import java.awt.BasicStroke;
import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.geom.Path2D;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import javax.imageio.ImageIO;

/** PNG output: still images from the engine and the annotated card frame. */
final class Images {
    private Images() {
    }

    static BufferedImage toImage(int[] rgb, int width, int height) {
        BufferedImage img = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
        img.setRGB(0, 0, width, height, rgb, 0, width);
        return img;
    }

    static void writePng(BufferedImage img, File file) throws IOException {
        File tmp = new File(file.getPath() + ".part");
        if (!ImageIO.write(img, "png", tmp)) {
            throw new IOException("no PNG writer");
        }
        if (!tmp.renameTo(file)) {
            throw new IOException("cannot rename " + tmp + " to " + file);
        }
    }

    /**
     * Draws the card's outline p1-p2-p3-p4 and marks p1 (where the card's
     * top edge starts) so the corner order can be checked by eye.
     */
    static void drawCorners(BufferedImage img, float[] points) {
        Graphics2D g = img.createGraphics();
        try {
            g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
            float stroke = Math.max(2f, Math.min(img.getWidth(), img.getHeight()) / 160f);
            g.setStroke(new BasicStroke(stroke));
            g.setColor(new Color(0x00e676));
            Path2D.Float outline = new Path2D.Float();
            outline.moveTo(points[0], points[1]);
            for (int k = 1; k < 4; k++) {
                outline.lineTo(points[2 * k], points[2 * k + 1]);
            }
            outline.closePath();
            g.draw(outline);
            float r = stroke * 3;
            for (int k = 0; k < 4; k++) {
                g.setColor(k == 0 ? new Color(0xff1744) : new Color(0x00e676));
                g.fill(new java.awt.geom.Ellipse2D.Float(points[2 * k] - r, points[2 * k + 1] - r, 2 * r, 2 * r));
            }
        } finally {
            g.dispose();
        }
    }

    /**
     * Draws the guide rectangle the engine tests the corners against (points
     * 1 and 3 of the guide, fractions of the frame) as a thin dashed line.
     */
    static void drawGuide(BufferedImage img, float[] guide) {
        Graphics2D g = img.createGraphics();
        try {
            float w = img.getWidth();
            float h = img.getHeight();
            float x0 = Math.min(guide[0], guide[4]) * w;
            float x1 = Math.max(guide[0], guide[4]) * w;
            float y0 = Math.min(guide[1], guide[5]) * h;
            float y1 = Math.max(guide[1], guide[5]) * h;
            g.setColor(new Color(0xffffff));
            g.setStroke(new BasicStroke(1.5f, BasicStroke.CAP_BUTT, BasicStroke.JOIN_MITER, 10f,
                    new float[] {8f, 6f}, 0f));
            g.draw(new java.awt.geom.Rectangle2D.Float(x0, y0, x1 - x0, y1 - y0));
        } finally {
            g.dispose();
        }
    }

    /** Makes the output folder, or says why it cannot be used. */
    static File outputDir(String command, String path) throws DemoError {
        File dir = new File(path);
        if (dir.exists() && !dir.isDirectory()) {
            throw DemoError.input(command + ": --out " + path + ": exists and is not a folder");
        }
        if (!dir.exists() && !dir.mkdirs()) {
            throw DemoError.input(command + ": --out " + path + ": cannot create the folder");
        }
        if (!dir.canWrite()) {
            throw DemoError.input(command + ": --out " + path + ": folder is not writable");
        }
        return dir;
    }
}
