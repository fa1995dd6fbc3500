package com.vyn.identity.base.algorithm.doc;

/** Geometry of the on-screen guide the card is to be held in. */
public class Config {
    /**
     * The guide quadrilateral as fractions of the upright frame: x1, y1, x2, y2,
     * x3, y3, x4, y4, points 1 and 3 being opposite corners. An array of 1 to 8
     * values replaces that many leading values; any other length changes none.
     */
    public float[] points;
    /** Largest accepted tilt of the card's edges, in degrees. */
    public float maxAngleDeg = 10.0f;
    /** Smallest accepted card area as a fraction of the guide's area. */
    public float minAreaRatio = 0.5f;

    public Config() {
    }

    public Config(float[] points) {
        this.points = points;
    }

    public Config(float[] points, float maxAngleDeg, float minAreaRatio) {
        this.points = points;
        this.maxAngleDeg = maxAngleDeg;
        this.minAreaRatio = minAreaRatio;
    }
}
