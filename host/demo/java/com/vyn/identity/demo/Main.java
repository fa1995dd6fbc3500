package com.vyn.identity.demo;

import java.io.PrintStream;

/**
 * The command-line host: runs a face liveness verification or a card capture
 * on recorded frames and prints what the engine reports.
 */
public final class Main {
    private Main() {
    }

    static final String USAGE = String.join("\n",
            "usage: java -Djava.library.path=<lib dir> -jar vyndemo.jar <command> [options]",
            "",
            "  face --models DIR --frames PATH [--actions NAMES] [--random N] [--quality-check]",
            "       [--multi-face] [--rotation DEG] [--size WxH] [--out DIR]",
            "      one liveness verification run; NAMES separated by ',' (default "
                    + Actions.DEFAULT + ")",
            "  doc  --models DIR --frames PATH [--guide x1,y1,x2,y2,x3,y3,x4,y4] [--rotation DEG]",
            "       [--size WxH] [--out DIR]",
            "      one identity-card capture; the guide in fractions of the upright frame",
            "  gen-frames face|doc --out DIR",
            "      writes the synthetic frame sequence the stand-in models respond to",
            "",
            "PATH is a folder of PNG or JPEG images (sorted by name, upright), one image, or with",
            "--size raw NV21 frames as captured (.nv21 or .yuv files). --rotation is the angle the",
            "engine turns each frame clockwise to make it upright. Images go to --out (default ./out).");

    public static void main(String[] argv) {
        System.exit(run(argv, System.out, System.err, System.console() != null));
    }

    static int run(String[] argv, PrintStream out, PrintStream err, boolean onTerminal) {
        if (argv.length == 0) {
            err.println("vyndemo: say what to run: face, doc or gen-frames (--help lists the options)");
            return DemoError.USAGE;
        }
        if (argv[0].equals("--help") || argv[0].equals("-h") || argv[0].equals("help")) {
            out.println(USAGE);
            return 0;
        }
        try {
            switch (argv[0]) {
                case "face":
                    return FaceJob.run(argv, out, onTerminal);
                case "doc":
                    return DocJob.run(argv, out, onTerminal);
                case "gen-frames":
                    return FrameGenerator.run(argv, out);
                default:
                    throw DemoError.usage("unknown command '" + argv[0] + "' (face, doc or gen-frames)");
            }
        } catch (DemoError e) {
            err.println("vyndemo: " + e.getMessage());
            return e.exitStatus;
        }
    }
}
