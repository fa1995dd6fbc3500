package com.vyn.identity.base.algorithm;

/**
 * One NV21 camera frame. The engine reads rotation, width, height, index and
 * data from frames the host passes in, and builds frames for still images
 * with the six-argument constructor.
 */
public class IDFrame {
    /** Rotation in degrees to apply to the frame: 0, 90, 180 or 270. */
    public int rotation;
    /** Width in pixels of the frame as captured. */
    public int width;
    /** Height in pixels of the frame as captured. */
    public int height;
    /** Frame number chosen by the host. */
    public int index;
    /** NV21 bytes, width * height * 3 / 2 of them. */
    public byte[] data;
    /** The fifth constructor argument; the engine always passes 0. */
    public int format;
    /**
     * Kind of still image for frames built by the engine: 1 best frame, 2 far,
     * 3 near, 4 open mouth, 5 turn left, 6 turn right, 7 blink; 0 otherwise.
     */
    public int imageTag;

    /** A camera frame as the host hands it to the engine. */
    public IDFrame(byte[] data, int width, int height, int rotation, int index) {
        this.data = data;
        this.width = width;
        this.height = height;
        this.rotation = rotation;
        this.index = index;
    }

    /** The constructor the engine calls for still images. */
    public IDFrame(byte[] data, int width, int height, int rotation, int format, int imageTag) {
        this.data = data;
        this.width = width;
        this.height = height;
        this.rotation = rotation;
        this.format = format;
        this.imageTag = imageTag;
    }
}
