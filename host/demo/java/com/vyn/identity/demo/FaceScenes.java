package com.vyn.identity.demo;

import java.util.ArrayList;
import java.util.List;

/**
 * The face sequence of the demo: a face that holds still, blinks, opens the
 * mouth, turns left, turns right and holds again, as upright 480x640 frames.
 *
 * The stand-in models answer from the channel means of what the engine
 * crops for them (tests/models/README.md), so each gesture is a colour
 * change in that region:
 *  - whole frame: green sets the face box (480 x mean green / 255 pixels
 *    square, centred at (240, 240)), red its probability; blue stays below
 *    the mean of red and green, else a second face appears. The background
 *    is painted last in the colour that holds the whole-frame mean fixed, so
 *    the box stays put whatever the face does.
 *  - eye squares (from the landmark layout): an eye is closed when green
 *    exceeds red there by more than 32 levels.
 *  - landmark square (0.9 x the box): red over green turns the head right,
 *    green over red left.
 *  - PFLD square (1.2 x the box): blue over red and green parts the lips.
 *  - face box: yellow would occlude it; brighter scores better, so the
 *    neutral face, the brightest, becomes the best frame.
 * The head covers the PFLD square, so every crop but the whole frame sees
 * only the painted face.
 */
final class FaceScenes {
    private FaceScenes() {
    }

    static final int WIDTH = 480;
    static final int HEIGHT = 640;

    /** Whole-frame mean: green 160 gives a 301-pixel face box, 0.22 of the frame's square. */
    static final double[] FRAME_MEAN = {150, 160, 120};

    // Face box: the detector's centre (96, 96) of its 256 input, scaled to the frame.
    static final double SCALE = Math.max(WIDTH, HEIGHT) / 256.0;
    static final double BOX_CX = 96 * SCALE;
    static final double BOX_CY = 96 * SCALE;
    static final double BOX_SIDE = 256 * SCALE * (WIDTH / SCALE / 256.0) * FRAME_MEAN[1] / 255.0;
    // The landmark square: 0.9 x the box, its top 0.4 of its side above the box centre.
    static final double LM_SIDE = Math.floor(0.9 * BOX_SIDE);
    static final double LM_X0 = BOX_CX - Math.floor(LM_SIDE / 2);
    static final double LM_Y0 = BOX_CY - Math.floor(0.4 * LM_SIDE);
    // Eye, nose and mouth positions of the stand-in landmark layout, in that square.
    static final double EYE_V = 0.33;
    static final double LEFT_EYE_U = 0.36;
    static final double RIGHT_EYE_U = 0.64;
    static final double EYE_SIDE = Math.sqrt(1.15) * 0.17 * LM_SIDE;
    static final double NOSE_V = 0.527;
    static final double MOUTH_V = 0.653;
    static final double MOUTH_HALF_U = 0.15;

    static final int SKIN = Canvas.rgb(225, 205, 170);
    static final int SKIN_MOUTH_OPEN = Canvas.rgb(175, 165, 230);
    static final int SKIN_TURNED_LEFT = Canvas.rgb(150, 235, 160);
    static final int SKIN_TURNED_RIGHT = Canvas.rgb(235, 150, 160);
    static final int EYE_OPEN = Canvas.rgb(240, 225, 215);
    static final int PUPIL = Canvas.rgb(90, 60, 60);
    static final int EYE_CLOSED = Canvas.rgb(140, 205, 140);
    static final int LIPS = Canvas.rgb(170, 70, 80);
    static final int MOUTH_INSIDE = Canvas.rgb(70, 40, 150);
    static final int NOSE = Canvas.rgb(170, 130, 110);
    static final int HAIR = Canvas.rgb(80, 55, 40);

    enum Pose { HOLD, EYES_CLOSED, MOUTH_OPEN, TURNED_LEFT, TURNED_RIGHT }

    static List<FrameGenerator.Scene> sequence() {
        List<FrameGenerator.Scene> out = new ArrayList<>();
        add(out, Pose.HOLD, 6);
        add(out, Pose.EYES_CLOSED, 2);
        add(out, Pose.HOLD, 3);
        add(out, Pose.MOUTH_OPEN, 3);
        add(out, Pose.HOLD, 2);
        add(out, Pose.TURNED_LEFT, 3);
        add(out, Pose.HOLD, 2);
        add(out, Pose.TURNED_RIGHT, 3);
        add(out, Pose.HOLD, 6);
        return out;
    }

    private static void add(List<FrameGenerator.Scene> out, Pose pose, int frames) {
        for (int i = 0; i < frames; i++) {
            out.add(new FrameGenerator.Scene(pose.name().toLowerCase(java.util.Locale.ROOT).replace('_', '-'),
                    WIDTH, HEIGHT, () -> paint(pose)));
        }
    }

    static int[] paint(Pose pose) {
        Canvas c = new Canvas(WIDTH, HEIGHT);
        int skin = pose == Pose.MOUTH_OPEN ? SKIN_MOUTH_OPEN
                : pose == Pose.TURNED_LEFT ? SKIN_TURNED_LEFT
                : pose == Pose.TURNED_RIGHT ? SKIN_TURNED_RIGHT : SKIN;
        // The head covers the face box and the landmark square; only the
        // corners of the PFLD square, rounded off, show background.
        double pfldHalf = Math.floor(1.2 * BOX_SIDE) / 2;
        double headHalf = pfldHalf + 12;
        double top = BOX_CY - headHalf;
        double bottom = BOX_CY + headHalf + 20;
        c.roundRect(BOX_CX - headHalf, top, BOX_CX + headHalf, bottom, 70, HAIR);
        c.roundRect(BOX_CX - headHalf, top + 44, BOX_CX + headHalf, bottom, 70, skin);
        // A turned head shows its nose and mouth off-centre (the engine judges
        // the turn from the colour alone; this is for the eye of the viewer).
        double shift = pose == Pose.TURNED_LEFT ? -0.08 : pose == Pose.TURNED_RIGHT ? 0.08 : 0;
        for (double u : new double[] {LEFT_EYE_U, RIGHT_EYE_U}) {
            double x = LM_X0 + u * LM_SIDE;
            double y = LM_Y0 + EYE_V * LM_SIDE;
            double half = EYE_SIDE / 2 + 4;
            if (pose == Pose.EYES_CLOSED) {
                c.rect(x - half, y - half, x + half, y + half, EYE_CLOSED);
            } else {
                c.rect(x - half, y - half, x + half, y + half, EYE_OPEN);
                c.ellipse(x + shift * LM_SIDE * 0.5, y, half * 0.35, half * 0.35, PUPIL);
            }
        }
        double noseX = LM_X0 + (0.5 + shift) * LM_SIDE;
        c.rect(noseX - 4, LM_Y0 + (EYE_V + 0.08) * LM_SIDE, noseX + 4, LM_Y0 + NOSE_V * LM_SIDE, NOSE);
        double mouthX = LM_X0 + (0.5 + shift) * LM_SIDE;
        double mouthY = LM_Y0 + MOUTH_V * LM_SIDE;
        double mouthHalf = MOUTH_HALF_U * LM_SIDE;
        if (pose == Pose.MOUTH_OPEN) {
            c.ellipse(mouthX, mouthY, mouthHalf, mouthHalf * 0.7, LIPS);
            c.ellipse(mouthX, mouthY, mouthHalf * 0.85, mouthHalf * 0.55, MOUTH_INSIDE);
        } else {
            c.rect(mouthX - mouthHalf, mouthY - 5, mouthX + mouthHalf, mouthY + 5, LIPS);
        }
        c.fillBackground(FRAME_MEAN);
        return c.pixels;
    }
}
