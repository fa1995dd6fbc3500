package com.vyn.identity.demo;

import java.io.File;
import java.io.IOException;
import java.io.PrintStream;
import java.util.List;

/** Writes the synthetic frame sequences of the demo as upright PNG images. */
final class FrameGenerator {
    private FrameGenerator() {
    }

    static int run(Cli.GenFrames options, PrintStream out) throws DemoError {
        String which = options.which;
        if (which == null || !(which.equals("face") || which.equals("doc"))) {
            throw DemoError.usage("gen-frames: say which sequence: gen-frames face|doc --out DIR");
        }
        if (options.out == null) {
            throw DemoError.usage("gen-frames " + which + ": --out is required");
        }
        File dir = Images.outputDir("gen-frames " + which, options.out);
        List<Scene> scenes = which.equals("face") ? FaceScenes.sequence() : CardScenes.sequence();
        int n = 0;
        try {
            for (Scene s : scenes) {
                File f = new File(dir, String.format("%04d-%s.png", n++, s.label));
                Images.writePng(Images.toImage(s.paint(), s.width, s.height), f);
            }
        } catch (IOException e) {
            throw DemoError.input("gen-frames " + which + ": cannot write into " + dir.getPath() + ": " + e.getMessage());
        }
        out.println("gen-frames " + which + ": wrote " + scenes.size() + " frames to " + dir.getPath());
        return 0;
    }

    /** One frame of a sequence: a label for its file name and how to paint it. */
    static final class Scene {
        final String label;
        final int width;
        final int height;
        private final java.util.function.Supplier<int[]> painter;

        Scene(String label, int width, int height, java.util.function.Supplier<int[]> painter) {
            this.label = label;
            this.width = width;
            this.height = height;
            this.painter = painter;
        }

        int[] paint() {
            return painter.get();
        }
    }
}
