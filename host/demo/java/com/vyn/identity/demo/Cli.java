package com.vyn.identity.demo;

import java.io.PrintWriter;
import java.util.List;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.ITypeConverter;
import picocli.CommandLine.Model.ArgSpec;
import picocli.CommandLine.Model.OptionSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.ParameterException;
import picocli.CommandLine.TypeConversionException;

/**
 * The host's command line, parsed by picocli: the three subcommands, their
 * typed options and their help. Parse errors become the host's one-line
 * messages ("face: --frames needs a value"), exit status 2.
 */
final class Cli {
    private Cli() {
    }

    static final String JAVA = "java -Djava.library.path=build/lib -jar build/java/vyndemo.jar";

    @Command(name = "vyndemo.jar", usageHelpWidth = 110,
            synopsisHeading = "Usage: ",
            customSynopsis = "java -Djava.library.path=<lib dir> -jar vyndemo.jar (face | doc | gen-frames) [OPTIONS]",
            description = {"", "Drives libvynEngine the way an app does, on recorded frames, and prints what it reports."},
            commandListHeading = "%nCommands:%n",
            subcommands = {Face.class, Doc.class, GenFrames.class},
            footerHeading = "%nExamples:%n",
            footer = {
                "  " + JAVA + " face --help",
                "  " + JAVA + " face --models build/demo/models \\",
                "      --frames build/demo/out/frames/face --rotation 270 --quality-check",
                "  " + JAVA + " doc --models build/demo/models \\",
                "      --frames build/demo/out/frames/doc --rotation 90"})
    static final class Top {
        @Option(names = {"-h", "--help"}, usageHelp = true, description = "Show this help.")
        boolean help;
    }

    /** Options both jobs share. */
    static class Common {
        @Option(order = 1, names = "--models", required = true, paramLabel = "DIR",
                description = "Folder holding the model files (*.trx) the run needs.")
        String models;

        @Option(order = 2, names = "--frames", required = true, paramLabel = "PATH",
                description = "PNG/JPEG frames: a folder (name order) or one image, upright; raw NV21 with --size.")
        String frames;

        @Option(order = 10, names = "--rotation", paramLabel = "DEG", converter = RotationConverter.class,
                description = "Clockwise turn (0, 90, 180, 270) that makes a captured frame upright; default 0.")
        int rotation;

        @Option(order = 11, names = "--size", paramLabel = "WxH", converter = SizeConverter.class,
                description = "The frames are raw NV21 of this size (.nv21/.yuv files, frames back to back).")
        Size size;

        @Option(order = 12, names = "--out", paramLabel = "DIR", defaultValue = "out",
                description = "Output folder: images, overlays, report.html, engine.log; default ./out.")
        String out;

        @Option(order = 13, names = "--engine-log",
                description = "Also show the engine's own lines (pose solver, stage errors) in the timeline.")
        boolean engineLog;

        @Option(order = 14, names = "--no-report", description = "Write no report.html and no overlay pictures.")
        boolean noReport;

        @Option(order = 20, names = {"-h", "--help"}, usageHelp = true, description = "Show this help.")
        boolean help;
    }

    @Command(name = "face", usageHelpWidth = 110, sortOptions = false,
            description = "One face liveness verification run over recorded frames.",
            footerHeading = "%nExamples:%n",
            footer = {
                "  " + JAVA + " face --models build/demo/models \\",
                "      --frames build/demo/out/frames/face --rotation 270 --quality-check --out /tmp/face",
                "  " + JAVA + " face --models build/models/real \\",
                "      --frames photo.png --actions faceBlinkLiveness --engine-log",
                "Exit status: 0 run complete, 3 frames ran out first, 1 unusable input, 2 bad arguments."})
    static final class Face extends Common {
        @Option(order = 3, names = "--actions", paramLabel = "NAMES", defaultValue = Actions.DEFAULT,
                description = "Liveness actions in order, ','-separated; default blink, open mouth, shake (README).")
        String actions;

        @Option(order = 4, names = "--random", paramLabel = "N", converter = WholeNumber.class,
                description = "The engine draws N of the actions in random order.")
        Integer random;

        @Option(order = 5, names = "--quality-check", description = "Occlusion check and FACE_HOLD guidance on.")
        boolean qualityCheck;

        @Option(order = 6, names = "--multi-face", description = "Refuse frames with more than one face.")
        boolean multiFace;
    }

    @Command(name = "doc", usageHelpWidth = 110, sortOptions = false,
            description = "One identity-card capture over recorded frames.",
            footerHeading = "%nExamples:%n",
            footer = {
                "  " + JAVA + " doc --models build/demo/models \\",
                "      --frames build/demo/out/frames/doc --rotation 90 --out /tmp/card",
                "Exit status: 0 card captured, 3 frames ran out first, 1 unusable input, 2 bad arguments."})
    static final class Doc extends Common {
        @Option(order = 3, names = "--guide", paramLabel = "GUIDE", converter = GuideConverter.class,
                description = "Guide: 8 fractions x1,y1,...,y4 of the upright frame; default card-shaped (README).")
        Guide guide;
    }

    @Command(name = "gen-frames", usageHelpWidth = 110,
            description = "Writes the demo's synthetic recording (the frames the stand-in models respond to).",
            footerHeading = "%nExample:%n",
            footer = {"  " + JAVA + " gen-frames face --out /tmp/frames/face"})
    static final class GenFrames {
        @Parameters(index = "0", arity = "0..1", paramLabel = "face|doc", description = "Which sequence.")
        String which;

        @Option(names = "--out", paramLabel = "DIR", description = "Folder for the PNG frames (required).")
        String out;

        @Option(names = {"-h", "--help"}, usageHelp = true, description = "Show this help.")
        boolean help;
    }

    /** A parsed command line: the subcommand's options, or help to print. */
    static final class Parsed {
        final Object options;
        final String help;

        Parsed(Object options, String help) {
            this.options = options;
            this.help = help;
        }
    }

    /** Parses argv; a bad word becomes a DemoError with the host's one-line wording. */
    static Parsed parse(String[] argv) throws DemoError {
        CommandLine top = new CommandLine(new Top());
        List<CommandLine> chain;
        try {
            chain = top.parseArgs(argv).asCommandLineList();
        } catch (ParameterException e) {
            throw translate(e);
        }
        for (CommandLine c : chain) {
            if (c.isUsageHelpRequested()) {
                return new Parsed(null, c.getUsageMessage());
            }
        }
        if (chain.size() < 2) {
            throw DemoError.usage("say what to run: face, doc or gen-frames (--help lists the options)");
        }
        return new Parsed(chain.get(chain.size() - 1).getCommand(), null);
    }

    static String usage() {
        return new CommandLine(new Top()).getUsageMessage();
    }

    private static DemoError translate(ParameterException e) {
        String command = e.getCommandLine().getCommandName();
        boolean atTop = e.getCommandLine().getCommand() instanceof Top;
        String prefix = atTop ? "" : command + ": ";
        if (e instanceof CommandLine.UnmatchedArgumentException) {
            List<String> words = ((CommandLine.UnmatchedArgumentException) e).getUnmatched();
            String word = words.isEmpty() ? "?" : words.get(0);
            if (atTop) {
                return DemoError.usage("unknown command '" + word + "' (face, doc or gen-frames)");
            }
            return DemoError.usage(prefix + (word.startsWith("-") ? "unknown option " + word
                    : "unexpected argument '" + word + "'"));
        }
        if (e instanceof CommandLine.OverwrittenOptionException) {
            ArgSpec option = ((CommandLine.OverwrittenOptionException) e).getOverwritten();
            return DemoError.usage(prefix + name(option) + " given twice");
        }
        if (e instanceof CommandLine.MissingParameterException) {
            List<ArgSpec> missing = ((CommandLine.MissingParameterException) e).getMissing();
            String which = missing.isEmpty() ? "an option" : name(missing.get(0));
            boolean valueMissing = e.getMessage().startsWith("Missing required parameter for option")
                    || e.getMessage().startsWith("Expected parameter for option");
            return DemoError.usage(prefix + which + (valueMissing ? " needs a value" : " is required"));
        }
        if (e.getCause() instanceof TypeConversionException && e.getArgSpec() != null) {
            return DemoError.usage(prefix + name(e.getArgSpec()) + " " + e.getValue() + ": " + e.getCause().getMessage());
        }
        return DemoError.usage(prefix + e.getMessage());
    }

    private static String name(ArgSpec arg) {
        return arg instanceof OptionSpec ? ((OptionSpec) arg).longestName() : arg.paramLabel();
    }

    /** Writes help text as picocli formats it. */
    static void printHelp(String text, PrintWriter out) {
        out.print(text);
        out.flush();
    }

    static final class WholeNumber implements ITypeConverter<Integer> {
        @Override
        public Integer convert(String value) {
            try {
                return Integer.parseInt(value.trim());
            } catch (NumberFormatException e) {
                throw new TypeConversionException("not a whole number");
            }
        }
    }

    static final class RotationConverter implements ITypeConverter<Integer> {
        @Override
        public Integer convert(String value) {
            int r;
            try {
                r = Integer.parseInt(value.trim());
            } catch (NumberFormatException e) {
                r = -1;
            }
            if (r != 0 && r != 90 && r != 180 && r != 270) {
                throw new TypeConversionException("must be 0, 90, 180 or 270");
            }
            return r;
        }
    }

    /** --size: one frame's width and height. */
    static final class Size {
        final int width;
        final int height;

        Size(int width, int height) {
            this.width = width;
            this.height = height;
        }

        int[] pair() {
            return new int[] {width, height};
        }
    }

    /** --guide: eight fractions of the upright frame. */
    static final class Guide {
        final float[] values;

        Guide(float[] values) {
            this.values = values;
        }
    }

    static final class SizeConverter implements ITypeConverter<Size> {
        @Override
        public Size convert(String value) {
            String[] parts = value.split("x", -1);
            int w;
            int h;
            try {
                if (parts.length != 2) {
                    throw new NumberFormatException();
                }
                w = Integer.parseInt(parts[0]);
                h = Integer.parseInt(parts[1]);
            } catch (NumberFormatException e) {
                throw new TypeConversionException("expected WIDTHxHEIGHT, e.g. 640x480");
            }
            if (w <= 0 || h <= 0 || (w & 1) != 0 || (h & 1) != 0) {
                throw new TypeConversionException("width and height must be even and positive");
            }
            if ((long) w * h > (1L << 26)) {
                throw new TypeConversionException("too large for a camera frame");
            }
            return new Size(w, h);
        }
    }

    static final class GuideConverter implements ITypeConverter<Guide> {
        @Override
        public Guide convert(String value) {
            String[] parts = value.split(",", -1);
            if (parts.length != 8) {
                throw new TypeConversionException("expected 8 numbers x1,y1,x2,y2,x3,y3,x4,y4, got " + parts.length);
            }
            float[] g = new float[8];
            for (int k = 0; k < 8; k++) {
                try {
                    g[k] = Float.parseFloat(parts[k].trim());
                } catch (NumberFormatException e) {
                    throw new TypeConversionException("value " + (k + 1) + " '" + parts[k] + "' is not a number");
                }
                if (!(g[k] >= 0f && g[k] <= 1f)) {
                    throw new TypeConversionException("value " + (k + 1) + " (" + parts[k].trim()
                            + ") is not a fraction of the frame between 0 and 1");
                }
            }
            if (g[0] == g[4] || g[1] == g[5]) {
                throw new TypeConversionException("points 1 and 3 must be opposite corners of the guide, not on one line");
            }
            return new Guide(g);
        }
    }
}
