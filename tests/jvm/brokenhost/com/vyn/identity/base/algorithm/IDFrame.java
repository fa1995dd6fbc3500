package com.vyn.identity.base.algorithm;

/** A host frame class without the index field. */
public class IDFrame {
    public int rotation;
    public int width;
    public int height;
    public byte[] data;
    public int imageTag;

    public IDFrame(byte[] data, int width, int height, int rotation, int index) {
        this.data = data;
        this.width = width;
        this.height = height;
        this.rotation = rotation;
    }

    public IDFrame(byte[] data, int width, int height, int rotation, int format, int imageTag) {
        this(data, width, height, rotation, 0);
        this.imageTag = imageTag;
    }
}
