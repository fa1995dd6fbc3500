package com.vyn.identity.base.algorithm.doc;

/** A host Info without the frame field. */
public class Info {
    public Attr attr;

    public Info() {
    }
}
