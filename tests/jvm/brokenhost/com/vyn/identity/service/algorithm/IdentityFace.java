package com.vyn.identity.service.algorithm;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IIdentityDelegate;
import com.vyn.identity.base.algorithm.IdentityAlgConfig;

/** The face API of a host that offers no getClassLoader. */
public final class IdentityFace {
    static {
        System.loadLibrary("vynEngine");
    }

    private IdentityFace() {
    }

    /** Kept so that tests compiled against the full host still link; never called by the engine. */
    public static void setFrameClassLoader(ClassLoader loader) {
    }

    public static native void setFarNeatAction(boolean farNear);

    public static native void updateState(String message, int state);

    public static native void release();

    public static native void reset();

    public static native boolean loadModel(byte[] model, int format);

    public static native boolean loadModelPath(String modelDir, int format);

    public static native int processImage(IDFrame frame);

    public static native void config(IIdentityDelegate delegate, IdentityAlgConfig config);
}
