package com.vyn.identity.base.algorithm;

import java.util.Map;

/**
 * Receives the engine's face liveness reports. All methods but handleInfoReady
 * are called on the thread that called IdentityFace.processImage (or
 * loadModelPath and reset for handleLivenessActionSeq); handleInfoReady may be
 * called from any thread.
 */
public interface IIdentityDelegate {
    /** A state code with the face it concerns. */
    void handleStateUpdated(int state, IdentityFaceAttr attr);

    /** A face event code. */
    void handleEventStated(int event);

    /** The run is complete (code 400); the map is always empty. */
    void handleCaptureCompleted(int code, Map<String, Object> images);

    /** The randomly drawn action sequence, names separated by '#'. */
    void handleLivenessActionSeq(String sequence);

    /** A still image: the best frame or an action's frame (see IDFrame.imageTag). */
    void handleInfoReady(IDFrame frame);
}
