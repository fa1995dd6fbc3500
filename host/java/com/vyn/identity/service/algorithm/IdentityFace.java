package com.vyn.identity.service.algorithm;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IIdentityDelegate;
import com.vyn.identity.base.algorithm.IdentityAlgConfig;

/**
 * The face liveness API of libvynEngine. Call config, then loadModelPath, then
 * processImage for each frame; reset starts another run, release ends it. The
 * natives must not be called concurrently.
 */
public final class IdentityFace {
    static {
        System.loadLibrary("vynEngine");
    }

    private IdentityFace() {
    }

    /** The loader the engine uses to build IDFrame objects on its worker threads. */
    private static volatile ClassLoader frameClassLoader = IdentityFace.class.getClassLoader();

    /** Called by the engine on the frame thread; must be able to load IDFrame. */
    public static ClassLoader getClassLoader() {
        return frameClassLoader;
    }

    /** Replaces the loader handed to the engine (null makes image delivery impossible). */
    public static void setFrameClassLoader(ClassLoader loader) {
        frameClassLoader = loader;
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
