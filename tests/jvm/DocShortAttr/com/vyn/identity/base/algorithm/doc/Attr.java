package com.vyn.identity.base.algorithm.doc;

/** A host Attr whose constructor leaves too short an array for 8 corners. */
public class Attr {
    public float[] points;

    public Attr() {
        points = new float[4];
    }
}
