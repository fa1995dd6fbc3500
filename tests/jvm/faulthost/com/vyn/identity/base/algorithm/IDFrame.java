package com.vyn.identity.base.algorithm;

/** A host's IDFrame with only the constructor for frames it sends: the engine cannot build still images. */
public class IDFrame {
    public int rotation;
    public int width;
    public int height;
    public int index;
    public byte[] data;
    public int format;
    public int imageTag;

    public IDFrame(byte[] data, int width, int height, int rotation, int index) {
        this.data = data;
        this.width = width;
        this.height = height;
        this.rotation = rotation;
        this.index = index;
    }
}
