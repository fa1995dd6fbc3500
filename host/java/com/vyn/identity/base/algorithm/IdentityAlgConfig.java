package com.vyn.identity.base.algorithm;

/** The host's liveness configuration, read by the engine's config native. */
public class IdentityAlgConfig {
    /** Quality checks: the quality model runs and the occlusion gate is on. */
    public boolean isOpenQualityCheck;
    public boolean isOpenDegrade;
    /** Face-size bounds (face width over frame width) of the distance actions. */
    public float maxFarThreshold = 0.18f;
    public float minFarThreshold = 0.15f;
    public float maxNearThreshold = 0.5f;
    public float minNearThreshold = 0.48f;
    /** Pixel format index 0..4 (NV21, BGRA, BGR, RGB, RGB). */
    public int detectImageFormat = 3;
    /** Number of actions drawn in random mode. */
    public int randomCount;
    /** Action names separated by '#', in the order they are to be asked for. */
    public String livenessCombinations;
    public boolean isRandomLiveness;
    public boolean isNeedMultiFaceCheck;
    public String allLivenessCombinations;
}
