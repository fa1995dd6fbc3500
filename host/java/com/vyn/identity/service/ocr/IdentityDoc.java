package com.vyn.identity.service.ocr;

import android.content.Context;
import com.vyn.identity.base.algorithm.doc.Config;
import com.vyn.identity.base.algorithm.doc.Frame;
import com.vyn.identity.base.algorithm.doc.IDocDelegate;
import java.util.Map;

/**
 * The identity-card capture API of libvynEngine. Call config and init (either
 * order), then processImage for each camera frame; the delegate gets
 * handleEvent with one of the state codes below, handleUpdate with the card's
 * corners and, from the fourth consecutive frame with a valid card on,
 * handleFinish with the upright frame. reset starts a new capture; release
 * drops the delegate. The natives must not be called concurrently.
 */
public final class IdentityDoc {
    static {
        System.loadLibrary("vynEngine");
    }

    public static final int NO_CARD = -1;
    public static final int VALID_CARD = 1;
    public static final int MULTIPLE_CARDS = 2;
    public static final int CARDS_NOT_CORRECT = 3;
    public static final int CARDS_HOR_TILT_INVALID = 4;
    public static final int CARDS_VER_TILT_INVALID = 5;
    public static final int CARDS_OUTSIDE_GUIDE = 6;
    public static final int CARDS_TOO_SMALL = 7;

    private IdentityDoc() {
    }

    /** Stores the delegate and the guide; false for a null delegate or a config without points. */
    public static native boolean config(IDocDelegate delegate, Config config);

    /** Loads the card model from modelDir; false for an empty path or a model that cannot be loaded. */
    public static native boolean init(Context context, String modelDir, Map<String, String> options);

    /** Analyses one frame; false only for a frame without data. */
    public static native boolean processImage(Frame frame);

    public static native void reset();

    public static native void release();
}
