package com.vyn.identity.base.algorithm.doc;

/**
 * One image. Frames the host passes in are NV21 camera frames (width * height
 * * 3 / 2 bytes) with the rotation that makes them upright; the frame the
 * engine hands back in Info holds the upright RGB image (width * height * 3
 * bytes) with rotation 0.
 */
public class Frame {
    /** Rotation in degrees to apply: 0, 90, 180 or 270. */
    public int rotation;
    /** Width in pixels. */
    public int width;
    /** Height in pixels. */
    public int height;
    /** The pixel bytes. */
    public byte[] data;
    /** Pixel format code of frames built by the engine (4); 0 for host frames. */
    public int format;
    /** A number of the host's choosing; the engine passes 0. */
    public int index;

    /** A camera frame as the host hands it to the engine. */
    public Frame(byte[] data, int width, int height, int rotation) {
        this.data = data;
        this.width = width;
        this.height = height;
        this.rotation = rotation;
    }

    /** The constructor the engine calls for the accepted frame. */
    public Frame(byte[] data, int width, int height, int rotation, int format, int index) {
        this.data = data;
        this.width = width;
        this.height = height;
        this.rotation = rotation;
        this.format = format;
        this.index = index;
    }
}
