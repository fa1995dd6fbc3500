package com.vyn.identity.base.algorithm;

/** A host configuration class that lacks allLivenessCombinations, the last field the engine reads. */
public class IdentityAlgConfig {
    public boolean isOpenQualityCheck = true;
    public boolean isOpenDegrade;
    public float maxFarThreshold = 0.18f;
    public float minFarThreshold = 0.15f;
    public float maxNearThreshold = 0.5f;
    public float minNearThreshold = 0.48f;
    public int detectImageFormat = 3;
    public int randomCount = 1;
    public String livenessCombinations = "faceBlinkLiveness";
    public boolean isRandomLiveness = true;
    public boolean isNeedMultiFaceCheck;
}
