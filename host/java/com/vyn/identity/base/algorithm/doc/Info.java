package com.vyn.identity.base.algorithm.doc;

/** The result of a finished capture. */
public class Info {
    /** The accepted upright RGB frame. */
    public Frame frame;
    /** The card's corners in that frame. */
    public Attr attr;

    public Info() {
    }
}
