package com.vyn.identity.demo;

import java.io.File;
import java.util.regex.Pattern;

/**
 * The output folder of one run. It may hold an earlier run's results; the
 * host removes the files it writes itself (still images, the card, the
 * overlay pictures, the report and the engine's log) before the run starts,
 * so that the folder shows this run only. Anything else in it is left alone.
 */
final class RunFolder {
    private RunFolder() {
    }

    static final String OVERLAYS = "overlays";
    static final String REPORT = "report.html";
    static final String ENGINE_LOG = "engine.log";

    /** The names the host gives its images: the kinds of Codes.IMAGE_KINDS, repeats as NAME-2.png, the card. */
    private static final Pattern OWN_IMAGE = Pattern.compile(
            "(best-frame|far|near|open-mouth|turn-left|turn-right|blink|image-\\d+|card)(-\\d+)?\\.png(\\.part)?");
    private static final Pattern OWN_OVERLAY = Pattern.compile("frame-\\d+\\.png(\\.part)?");

    /** Makes the folder (or checks it) and clears the host's files of an earlier run; returns how many went. */
    static int prepare(String command, File dir) throws DemoError {
        Images.outputDir(command, dir.getPath());
        int removed = clear(dir, OWN_IMAGE);
        File own = new File(dir, REPORT);
        removed += own.isFile() && own.delete() ? 1 : 0;
        own = new File(dir, ENGINE_LOG);
        removed += own.isFile() && own.delete() ? 1 : 0;
        File overlays = new File(dir, OVERLAYS);
        if (overlays.isDirectory()) {
            removed += clear(overlays, OWN_OVERLAY);
            String[] left = overlays.list();
            if (left != null && left.length == 0) {
                overlays.delete();
            }
        }
        return removed;
    }

    /** The overlay folder, made on first use. */
    static File overlays(File dir) throws DemoError {
        File f = new File(dir, OVERLAYS);
        if (!f.isDirectory() && !f.mkdirs()) {
            throw DemoError.input("cannot create " + f.getPath());
        }
        return f;
    }

    private static int clear(File dir, Pattern own) throws DemoError {
        File[] entries = dir.listFiles();
        int n = 0;
        if (entries == null) {
            return 0;
        }
        for (File f : entries) {
            if (f.isFile() && own.matcher(f.getName()).matches()) {
                if (!f.delete()) {
                    throw DemoError.input("cannot remove " + f.getPath() + " of an earlier run");
                }
                n++;
            }
        }
        return n;
    }
}
