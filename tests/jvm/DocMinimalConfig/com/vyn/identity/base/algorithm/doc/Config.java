package com.vyn.identity.base.algorithm.doc;

/** A host Config with only the guide points: no maxAngleDeg, no minAreaRatio. */
public class Config {
    public float[] points;

    public Config(float[] points) {
        this.points = points;
    }
}
