package com.vyn.identity.base.algorithm.doc;

/** A card's corners in pixels of the upright frame. */
public class Attr {
    /** x1, y1, x2, y2, x3, y3, x4, y4: p1 to p2 runs along a horizontal edge, p1 to p4 along a vertical one. */
    public float[] points;

    /** The engine fills the 8 floats of the array this constructor leaves in points. */
    public Attr() {
        points = new float[8];
    }
}
