package com.vyn.identity.demo;

import java.io.PrintStream;

/**
 * The command-line host: runs a face liveness verification or a card capture
 * on recorded frames and prints what the engine reports.
 */
public final class Main {
    private Main() {
    }

    public static void main(String[] argv) {
        System.exit(run(argv, System.out, System.err, System.console() != null));
    }

    static int run(String[] argv, PrintStream out, PrintStream err, boolean onTerminal) {
        try {
            Cli.Parsed parsed = Cli.parse(argv);
            if (parsed.help != null) {
                out.print(parsed.help);
                out.flush();
                return 0;
            }
            Object o = parsed.options;
            if (o instanceof Cli.Face) {
                return FaceJob.run((Cli.Face) o, out, onTerminal);
            }
            if (o instanceof Cli.Doc) {
                return DocJob.run((Cli.Doc) o, out, onTerminal);
            }
            return FrameGenerator.run((Cli.GenFrames) o, out);
        } catch (DemoError e) {
            err.println("vyndemo: " + e.getMessage());
            return e.exitStatus;
        }
    }
}
