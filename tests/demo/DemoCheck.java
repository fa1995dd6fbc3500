import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;

/**
 * Runs the demo driver (host/demo/demo.sh, as ./run demo does) on a built
 * tree and checks what it printed and the images it left.
 *
 *   java DemoCheck DEMO_SH BUILD_DIR OUT_DIR
 */
public final class DemoCheck {
    /** Image file of the face run -> label of the recorded frames it must show. */
    private static final Map<String, String> FACE_IMAGES = new LinkedHashMap<>();

    static {
        FACE_IMAGES.put("best-frame", "hold");
        FACE_IMAGES.put("blink", "eyes-closed");
        FACE_IMAGES.put("open-mouth", "mouth-open");
        FACE_IMAGES.put("turn-left", "turned-left");
        FACE_IMAGES.put("turn-right", "turned-right");
    }

    private final List<String> failures = new ArrayList<>();

    private DemoCheck() {
    }

    private boolean check(boolean condition, String message) {
        if (!condition) {
            failures.add(message);
        }
        return condition;
    }

    /** Every pattern matches a line, each after the previous one. */
    private void inOrder(String text, String what, String... patterns) {
        int at = 0;
        for (String p : patterns) {
            Matcher m = Pattern.compile(p, Pattern.MULTILINE).matcher(text);
            if (!check(m.find(at), what + ": no line matching /" + p + "/ after offset " + at)) {
                return;
            }
            at = m.end();
        }
    }

    /** Mean absolute channel difference of two images of one size. */
    private static double difference(BufferedImage a, BufferedImage b) {
        long total = 0;
        long n = 0;
        for (int y = 0; y < a.getHeight(); y += 2) {
            for (int x = 0; x < a.getWidth(); x += 2) {
                int p = a.getRGB(x, y);
                int q = b.getRGB(x, y);
                for (int s = 0; s <= 16; s += 8) {
                    total += Math.abs(((p >> s) & 0xff) - ((q >> s) & 0xff));
                    n++;
                }
            }
        }
        return (double) total / n;
    }

    private static BufferedImage read(File f) throws IOException {
        BufferedImage img = ImageIO.read(f);
        if (img == null) {
            throw new IOException(f + " is not an image");
        }
        return img;
    }

    private int run(String demoSh, String build, String out) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(demoSh, build, out).redirectErrorStream(true).start();
        ByteArrayOutputStream buf = new ByteArrayOutputStream();
        try (InputStream in = p.getInputStream()) {
            in.transferTo(buf);
        }
        if (!p.waitFor(300, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            check(false, "the demo did not end");
        }
        String text = buf.toString(StandardCharsets.UTF_8);
        check(p.exitValue() == 0, "demo exited with " + p.exitValue());
        int split = text.indexOf("== Identity card capture");
        check(split >= 0, "no card capture section");
        int photoAt = text.indexOf("== Real photograph");
        check(photoAt > split, "no real photograph section after the card capture");
        int printoutAt = text.indexOf("== A printed photograph moved by hand");
        check(printoutAt > photoAt, "no printout section after the real photograph");
        int webcamAt = text.indexOf("== A person in front of a webcam");
        check(webcamAt > printoutAt, "no webcam section after the printout");
        int whereAt = text.indexOf("== Where things are");
        check(whereAt > webcamAt, "no list of where things are after the webcam section");
        String face = split >= 0 ? text.substring(0, split) : text;
        int realCardAt = text.indexOf("== A rendered identity card with the real card model");
        check(realCardAt > split && realCardAt < photoAt, "no real card model section between the card capture"
                + " and the real photograph");
        int cardEnd = realCardAt > split ? realCardAt : photoAt > split ? photoAt : text.length();
        String card = split >= 0 ? text.substring(split, cardEnd) : "";
        String realCard = realCardAt >= 0 && photoAt > realCardAt ? text.substring(realCardAt, photoAt) : "";
        String photo = photoAt >= 0 ? text.substring(photoAt, printoutAt > photoAt ? printoutAt : text.length()) : "";
        String printout = printoutAt >= 0
                ? text.substring(printoutAt, webcamAt > printoutAt ? webcamAt : text.length()) : "";
        String webcam = webcamAt >= 0 ? text.substring(webcamAt, whereAt > webcamAt ? whereAt : text.length()) : "";
        String f = "^frame +\\d+  ";

        // The face run: each action completes in turn, then the best frame and the completion.
        inOrder(face, "face run", f + "state +109 FACE_HOLD", f + "state +100 FACE_OK",
                f + "event +202 BLINK_DONE", f + "event +601 MOUTH_DONE", f + "event +500 SHAKE_TURN_LEFT",
                f + "event +501 SHAKE_TURN_RIGHT", f + "image +1 best-frame +480x640 ->",
                f + "event +400 CAPTURE_DONE", "^outcome: CAPTURE_DONE at frame \\d+");
        check(!text.contains("solvePnP"), "the pose solver's lines reached the timeline");
        inOrder(face, "face run's engine lines", "^engine: \\d+ pose solver lines, 0 other .* in "
                + Pattern.quote(new File(out, "face/engine.log").getPath()));
        checkReport(text, "face run report", new File(out, "face/report.html"));
        checkReport(text, "card run report", new File(out, "doc/report.html"));
        checkOverlays(face, new File(out, "face/overlays"));
        checkRealCard(realCard, new File(out, "card/card.png"));
        checkPhoto(photo, new File(out, "photo"));
        checkPrintout(printout, new File(out, "printout"), new File(out, "printout-run.txt"));
        checkWebcam(webcam, new File(out, "webcam"), new File(out, "webcam-run.txt"));
        Map<String, BufferedImage> recorded = new TreeMap<>();
        File[] frames = new File(out, "frames/face").listFiles();
        check(frames != null && frames.length > 0, "no recorded face frames");
        if (frames != null) {
            Arrays.sort(frames);
            for (File r : frames) {
                String label = r.getName().replaceAll("^\\d+-|\\.png$", "");
                if (!recorded.containsKey(label)) {
                    recorded.put(label, read(r));
                }
            }
        }
        for (Map.Entry<String, String> e : FACE_IMAGES.entrySet()) {
            File img = new File(out, "face/" + e.getKey() + ".png");
            if (!check(img.isFile(), "no " + img)) {
                continue;
            }
            check(Pattern.compile("image +\\d+ " + e.getKey() + " +480x640 -> " + Pattern.quote(img.getPath()) + "$",
                    Pattern.MULTILINE).matcher(face).find(), "no report line for " + img);
            BufferedImage got = read(img);
            if (!check(got.getWidth() == 480 && got.getHeight() == 640,
                    img + " is " + got.getWidth() + "x" + got.getHeight() + ", not upright 480x640")
                    || !check(recorded.containsKey(e.getValue()), "no recorded " + e.getValue() + " frame")) {
                continue;
            }
            // The engine hands back the frame as captured; turned upright it is
            // the recorded frame up to the NV21 round trip, and unlike the others.
            double own = difference(got, recorded.get(e.getValue()));
            check(own < 2, String.format("%s differs from a %s frame by %.2f", img, e.getValue(), own));
            for (Map.Entry<String, BufferedImage> other : recorded.entrySet()) {
                if (!other.getKey().equals(e.getValue())) {
                    double d = difference(got, other.getValue());
                    check(d > own + 1.5, String.format("%s is as close to a %s frame (%.2f) as to a %s one (%.2f)",
                            img, other.getKey(), d, e.getValue(), own));
                }
            }
        }

        // The card run: no card, outside the guide, tilted, then valid until the finish.
        inOrder(card, "card run", f + "event +-1 NO_CARD", f + "event +6 CARDS_OUTSIDE_GUIDE",
                f + "event +4 CARDS_HOR_TILT_INVALID", f + "event +1 VALID_CARD", f + "event +1 VALID_CARD",
                f + "event +1 VALID_CARD", f + "event +1 VALID_CARD", f + "finish +0 CARD_CAPTURED",
                "^outcome: finished at frame \\d+");
        File cardPng = new File(out, "doc/card.png");
        Matcher fin = Pattern.compile(f + "finish +0 CARD_CAPTURED +480x640 \\((-?\\d+),(-?\\d+)\\)", Pattern.MULTILINE)
                .matcher(card);
        if (check(cardPng.isFile(), "no " + cardPng) && check(fin.find(), "no finish line with corners")) {
            BufferedImage got = read(cardPng);
            if (check(got.getWidth() == 480 && got.getHeight() == 640, cardPng + " is not 480x640")) {
                // The first corner is marked in red where the engine reported it.
                int x = Integer.parseInt(fin.group(1));
                int y = Integer.parseInt(fin.group(2));
                int p1 = got.getRGB(x, y);
                check(((p1 >> 16) & 0xff) > 200 && ((p1 >> 8) & 0xff) < 80,
                        String.format("%s: corner p1 at (%d, %d) is not marked: %06x", cardPng, x, y, p1 & 0xffffff));
            }
        }
        check(text.contains("stand-ins") && text.contains("--models"), "the demo does not say the models are stand-ins");

        if (!failures.isEmpty()) {
            System.out.print(text);
            // What the engine (or a sanitizer) said went to the runs' logs, not to the output above.
            for (String run : new String[] {"face", "doc", "photo", "webcam"}) {
                File log = new File(out, run + "/engine.log");
                if (log.isFile()) {
                    List<String> lines = java.nio.file.Files.readAllLines(log.toPath());
                    System.out.println("--- last lines of " + log);
                    lines.subList(Math.max(0, lines.size() - 40), lines.size()).forEach(System.out::println);
                }
            }
            failures.forEach(m -> System.out.println("FAIL: " + m));
            return 1;
        }
        System.out.println("demo output and images as expected");
        return 0;
    }

    /** The demo names the report, the file is there and is one page with its pictures inline. */
    private void checkReport(String text, String label, File report) throws IOException {
        check(Pattern.compile("^ +" + label + ": +" + Pattern.quote(report.getPath()) + "$", Pattern.MULTILINE)
                .matcher(text).find(), "the demo does not print the " + label + " path " + report);
        if (check(report.isFile(), "no " + report)) {
            String page = java.nio.file.Files.readString(report.toPath());
            check(page.contains("data:image/jpeg;base64,") && !page.contains("src=\"http")
                    && !page.contains("src=\"file"), report + " does not hold its pictures inline");
        }
    }

    /**
     * One overlay per frame with a report, and the overlay of the first
     * FACE_OK frame shows the face box where the stand-in detector puts it:
     * a 301-pixel square about (240, 240) of the upright frame (FaceScenes).
     */
    private void checkOverlays(String face, File dir) throws IOException {
        Matcher n = Pattern.compile("^report: .*[(](\\d+) overlay pictures in " + Pattern.quote(dir.getPath()) + "[)]$",
                Pattern.MULTILINE).matcher(face);
        String[] files = dir.list();
        if (!check(n.find() && files != null, "no overlay pictures reported in " + dir)) {
            return;
        }
        java.util.Set<String> framesWithReport = new java.util.TreeSet<>();
        Matcher m = Pattern.compile("^frame +(\\d+)  (state|event) ", Pattern.MULTILINE).matcher(face);
        while (m.find()) {
            framesWithReport.add(String.format("frame-%04d.png", Integer.parseInt(m.group(1))));
        }
        check(new java.util.TreeSet<>(Arrays.asList(files)).equals(framesWithReport),
                dir + " holds " + Arrays.toString(files) + ", not one overlay per reported frame " + framesWithReport);
        check(Integer.parseInt(n.group(1)) == files.length, "the overlay count printed differs from " + dir);
        Matcher ok = Pattern.compile("^frame +(\\d+)  state +100 FACE_OK", Pattern.MULTILINE).matcher(face);
        if (!ok.find()) {
            return;
        }
        File first = new File(dir, String.format("frame-%04d.png", Integer.parseInt(ok.group(1))));
        if (!check(first.isFile(), "no overlay " + first)) {
            return;
        }
        BufferedImage img = read(first);
        boolean boxLeft = false;
        for (int y = 230; y < 250; y++) {
            for (int x = 80; x < 100; x++) {
                int p = img.getRGB(x, y);
                boxLeft |= ((p >> 16) & 0xff) > 220 && ((p >> 8) & 0xff) > 180 && (p & 0xff) < 80;
            }
        }
        check(boxLeft, first + ": no yellow face box edge near (90, 240)");
    }

    /** Either the real card run was skipped for want of the pack's card model, or it captured the card. */
    private void checkRealCard(String section, File cardPng) throws IOException {
        if (section.contains("skipped:")) {
            check(section.contains("no CardDetection.trx"), "the real card run's skip gives no reason");
            return;
        }
        String f = "^frame +\\d+  ";
        inOrder(section, "real card run", f + "event +1 VALID_CARD", f + "finish +0 CARD_CAPTURED",
                "^outcome: finished at frame \\d+", "captured at frame \\d+: the corners lie");
        if (check(cardPng.isFile(), "no " + cardPng)) {
            BufferedImage got = read(cardPng);
            check(got.getWidth() == 480 && got.getHeight() == 640, cardPng + " is not 480x640");
        }
    }

    /** Either the photo run was skipped for want of the real pack, or it stopped at the blink. */
    private void checkPhoto(String photo, File dir) {
        if (photo.contains("skipped:")) {
            check(photo.contains("does not hold the real face models"), "the photo run's skip gives no reason");
            return;
        }
        String f = "^frame +\\d+  ";
        inOrder(photo, "photo run", f + "state +100 FACE_OK", f + "event +201 BLINK_WAIT",
                "^outcome: not complete: the frames ran out", "a\\s+photograph cannot blink");
        check(!photo.contains("CAPTURE_DONE"), "a photograph completed the run");
        String[] overlays = new File(dir, "overlays").list();
        check(overlays != null && overlays.length > 0, "no overlay pictures of the photo run in " + dir);
    }

    /**
     * Either the printout run was skipped for want of the real pack, or the
     * printed face moved by hand passed the face gate, was asked to blink on
     * every frame after and never completed: no BLINK_DONE, no CAPTURE_DONE,
     * the frames ran out. The whole timeline is kept in a file.
     */
    private void checkPrintout(String printout, File dir, File whole) throws IOException {
        if (printout.contains("skipped:")) {
            check(printout.contains("does not hold the real face models"), "the printout run's skip gives no reason");
            return;
        }
        String f = "^frame +\\d+  ";
        inOrder(printout, "printout run", "^photos.py: wrote \\d+ frames of a printout of astronaut moved by hand",
                "^face: \\d+ frames from .*printout, rotation 0, actions faceBlinkLiveness$",
                f + "state +100 FACE_OK", f + "event +201 BLINK_WAIT", "^outcome: not complete: the frames ran out",
                "never does: its eyes read open");
        check(!printout.contains("BLINK_DONE") && !printout.contains("CAPTURE_DONE"), "a printout passed the blink");
        if (!check(whole.isFile(), "no whole printout timeline " + whole)) {
            return;
        }
        String all = java.nio.file.Files.readString(whole.toPath());
        check(!all.contains("BLINK_DONE") && !all.contains("CAPTURE_DONE"), "the printout's whole timeline passes the blink");
        // From the first BLINK_WAIT on, every frame fed waits for the blink.
        Matcher first = Pattern.compile(f + "event +201 BLINK_WAIT", Pattern.MULTILINE).matcher(all);
        Matcher fed = Pattern.compile("^summary: (\\d+) of \\d+ frames fed", Pattern.MULTILINE).matcher(all);
        if (check(first.find() && fed.find(), "the printout timeline has no BLINK_WAIT or no summary")) {
            int from = Integer.parseInt(first.group().trim().split(" +")[1]);
            int frames = Integer.parseInt(fed.group(1));
            for (int n = from; n < frames; n++) {
                check(Pattern.compile("^frame +" + n + "  state +201 BLINK_WAIT", Pattern.MULTILINE).matcher(all).find(),
                        "printout frame " + n + " does not wait for the blink");
            }
            check(frames - from >= 30, "the printout waited on only " + (frames - from) + " frames");
        }
        String[] overlays = new File(dir, "overlays").list();
        check(overlays != null && overlays.length > 0, "no overlay pictures of the printout run in " + dir);
    }

    /**
     * Either the webcam run was skipped, with its reason, or a live person
     * blinked and opened his mouth to the end of the run. The demo prints
     * the timeline condensed (no line with the kind and code of the line
     * before it; each gap shown once as "...") and keeps the whole in a file.
     */
    private void checkWebcam(String webcam, File dir, File whole) throws IOException {
        if (webcam.contains("skipped:")) {
            check(webcam.contains("does not hold the real face models") || webcam.contains("could not be had"),
                    "the webcam run's skip gives no reason");
            return;
        }
        String f = "^frame +\\d+  ";
        inOrder(webcam, "webcam run", "^face: \\d+ frames from .*webcam, rotation 0, actions faceBlinkLiveness,"
                + " OpenMouthLiveness, quality check$", f + "state +100 FACE_OK", f + "event +202 BLINK_DONE",
                f + "event +600 MOUTH_WAIT", f + "event +601 MOUTH_DONE", f + "image +\\d+ best-frame +400x300 ->",
                f + "event +400 CAPTURE_DONE", "^outcome: CAPTURE_DONE at frame \\d+", "a live person completes");
        for (String image : new String[] {"blink", "open-mouth", "best-frame"}) {
            File png = new File(dir, image + ".png");
            if (check(png.isFile(), "no " + png)) {
                BufferedImage img = read(png);
                check(img.getWidth() == 400 && img.getHeight() == 300,
                        png + " is " + img.getWidth() + "x" + img.getHeight() + ", not the webcam's upright 400x300");
            }
        }
        if (!check(whole.isFile(), "no whole webcam timeline " + whole)) {
            return;
        }
        // Every line shown is in the whole timeline, in order; a frame shown does not repeat
        // the kinds and codes of the frame shown before it, with or without "..." between.
        List<String> all = java.nio.file.Files.readAllLines(whole.toPath());
        List<String> groups = new ArrayList<>(); // a frame's kinds and codes, "..." or "" for any other line
        int at = 0;
        int shown = 0;
        String frame = null;
        for (String line : webcam.split("\n")) {
            String[] w = line.trim().split(" +");
            if (!line.startsWith("frame ") || w.length < 4) {
                groups.add(line.equals("...") ? line : "");
                frame = null;
                continue;
            }
            if (!w[1].equals(frame)) {
                groups.add("frame");
                frame = w[1];
            }
            groups.set(groups.size() - 1, groups.get(groups.size() - 1) + " | " + w[2] + " " + w[3]);
            shown++;
            while (at < all.size() && !all.get(at).equals(line)) {
                at++;
            }
            check(at++ < all.size(), "the condensed webcam timeline's line is not in " + whole + " in order: " + line);
        }
        String previous = "";
        List<String> repeats = new ArrayList<>();
        for (String g : groups) {
            if (!g.isEmpty() && g.equals(previous)) {
                repeats.add(g);
            }
            if (!g.equals("...")) {
                previous = g;
            }
        }
        check(repeats.isEmpty(), "the condensed webcam timeline shows " + repeats.size()
                + " frames that repeat the frame before, the first: " + (repeats.isEmpty() ? "" : repeats.get(0)));
        long frameLines = all.stream().filter(l -> l.startsWith("frame ")).count();
        check(shown > 0 && shown < frameLines && webcam.contains("\n...\n"),
                "the webcam timeline shows " + shown + " of " + frameLines + " lines, not condensed");
    }

    public static void main(String[] args) throws IOException, InterruptedException {
        if (args.length != 3) {
            System.err.println("usage: java DemoCheck DEMO_SH BUILD_DIR OUT_DIR");
            System.exit(2);
        }
        System.exit(new DemoCheck().run(args[0], args[1], args[2]));
    }
}
