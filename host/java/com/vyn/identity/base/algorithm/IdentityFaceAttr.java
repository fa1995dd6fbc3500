package com.vyn.identity.base.algorithm;

import android.graphics.RectF;

/** What the engine says about the face with every state update. */
public class IdentityFaceAttr {
    public final RectF rect;
    public final float faceRatio;
    public final float faceProbability;
    public final float occlusion;
    public final int leftEyeOpen;
    public final int rightEyeOpen;
    public final int faceCount;
    /** The frame's analysis document as compact JSON. */
    public final String message;
    public final int frameIndex;

    public IdentityFaceAttr(RectF rect, float faceRatio, float faceProbability, float occlusion,
                            int leftEyeOpen, int rightEyeOpen, int faceCount, String message,
                            int frameIndex) {
        this.rect = rect;
        this.faceRatio = faceRatio;
        this.faceProbability = faceProbability;
        this.occlusion = occlusion;
        this.leftEyeOpen = leftEyeOpen;
        this.rightEyeOpen = rightEyeOpen;
        this.faceCount = faceCount;
        this.message = message;
        this.frameIndex = frameIndex;
    }
}
