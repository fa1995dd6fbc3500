package com.vyn.identity.base.algorithm;

/**
 * A host's IdentityFaceAttr of another shape: no constructor of the
 * signature the engine builds state updates with (the message argument is
 * missing).
 */
public class IdentityFaceAttr {
    public final int faceCount;
    public final int frameIndex;

    public IdentityFaceAttr(int faceCount, int frameIndex) {
        this.faceCount = faceCount;
        this.frameIndex = frameIndex;
    }
}
