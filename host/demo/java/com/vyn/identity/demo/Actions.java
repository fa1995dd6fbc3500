package com.vyn.identity.demo;

import java.io.File;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

/** The liveness actions the engine knows and the model files each one needs. */
final class Actions {
    private Actions() {
    }

    static final String BLINK = "faceBlinkLiveness";
    static final String MOUTH = "OpenMouthLiveness";
    static final String SHAKE = "shakeHeadLiveness";
    static final String TURN_LEFT = "shakeHeadLeftLiveness";
    static final String TURN_RIGHT = "shakeHeadRightLiveness";
    static final String FAR_NEAR = "faceFarNearLiveness";
    static final String FAR = "faceFarAwayLiveness";
    static final String NEAR = "faceCloseAwayLiveness";
    static final String LIGHT = "LucivelLiveness";

    static final List<String> ALL = List.of(BLINK, MOUTH, SHAKE, TURN_LEFT, TURN_RIGHT, FAR_NEAR, FAR, NEAR, LIGHT);

    /** What the host asks for when --actions is not given: blink, open the mouth, turn left then right. */
    static final String DEFAULT = BLINK + "," + MOUTH + "," + SHAKE;

    static final String CARD_MODEL = "CardDetection.trx";

    /**
     * Parses a list of action names separated by ',' or '#'. The engine would
     * silently drop a name it does not know; the host says so instead.
     */
    static List<String> parse(String command, String text) throws DemoError {
        List<String> names = new ArrayList<>();
        for (String piece : text.split("[,#]")) {
            String name = piece.trim();
            if (name.isEmpty()) {
                continue;
            }
            if (!ALL.contains(name)) {
                throw DemoError.usage(command + ": --actions: unknown action '" + name + "' (known: "
                        + String.join(", ", ALL) + ")");
            }
            names.add(name);
        }
        if (names.isEmpty()) {
            throw DemoError.usage(command + ": --actions '" + text + "': no action named");
        }
        return names;
    }

    /** The face model files the engine loads for these actions (it decides the same way). */
    static Set<String> faceModels(List<String> actions, boolean qualityCheck) {
        Set<String> files = new LinkedHashSet<>();
        files.add("facedet_yolo.trx");
        files.add("face_qualityscore.trx");
        if (actions.contains(BLINK) || actions.contains(SHAKE) || actions.contains(TURN_LEFT)
                || actions.contains(TURN_RIGHT)) {
            files.add("landmark.trx");
        }
        if (actions.contains(BLINK)) {
            files.add("blink.trx");
        }
        if (actions.contains(MOUTH)) {
            files.add("PFLD_landmark.trx");
        }
        if (qualityCheck) {
            files.add("face_occ.trx");
        }
        return files;
    }

    /** Fails unless dir is a directory holding every one of the files. */
    static void requireModels(String command, String dir, Set<String> files) throws DemoError {
        File d = new File(dir);
        if (!d.isDirectory()) {
            throw DemoError.input(command + ": --models " + dir + ": no such directory");
        }
        List<String> missing = new ArrayList<>();
        for (String f : files) {
            File file = new File(d, f);
            if (!file.isFile() || !file.canRead()) {
                missing.add(f);
            }
        }
        if (!missing.isEmpty()) {
            throw DemoError.input(command + ": --models " + dir + ": missing " + String.join(", ", missing)
                    + " (" + missing.size() + " of the " + files.size() + " model files this run needs)");
        }
    }

    /**
     * The model directory as the engine wants it: the file names it appends
     * begin with '/', so no trailing separator.
     */
    static String engineDir(String dir) {
        String abs = new File(dir).getAbsolutePath();
        while (abs.length() > 1 && abs.endsWith("/")) {
            abs = abs.substring(0, abs.length() - 1);
        }
        return abs;
    }
}
