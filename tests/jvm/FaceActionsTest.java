import static org.junit.Assert.assertEquals;

import com.vyn.identity.base.algorithm.IdentityAlgConfig;
import com.vyn.identity.service.algorithm.IdentityFace;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import org.junit.After;
import org.junit.Test;
import org.junit.runner.RunWith;
import org.junit.runners.Parameterized;
import org.junit.runners.Parameterized.Parameters;

/**
 * Whole liveness runs of each action, driven through the real library by an
 * app-shaped host, frame by frame.
 *
 * Each row gives the configuration and, for every frame, the scene painted
 * and the reports the frame must produce on the frame thread (in order), and
 * the still images it must hand to worker threads. A run checks every frame's
 * reports as it goes, then that exactly the expected worker images arrived,
 * each on a thread other than the frame thread and carrying the bytes of the
 * frame named.
 *
 * Shared reasoning of the rows: the quality check is on, so frames 1 to 3 of
 * a run hold at the gate (109) and from frame 4 on every frame passes it
 * (100) and reaches the first unfinished action. The best frame is the first
 * frame that scored highest; the quality model scores brighter faces higher
 * and every gesture below is painted darker than the neutral face, so it is
 * the brightest grey face that passed the gate, the first of its kind (and,
 * with the blink configured, one with open eyes; never one reached while the
 * colour light runs). It is handed over on the frame thread ("i1@n") just
 * before the completion notice, on the first frame after the last action
 * completed.
 */
@RunWith(Parameterized.class)
public class FaceActionsTest {
    // Neutral face: grey 136, face_ratio 0.16, box 112..367 square, so the
    // landmark square is x 125..355, y 148..378, the PFLD square 87..394
    // and the eye squares x 186..227 and 251..292, y 203..244.
    static final FaceActionsPainter NEUTRAL = new FaceActionsPainter("neutral", 136);
    /** Blue over red and green across the PFLD square: the lips part. */
    static final FaceActionsPainter MOUTH_OPEN =
        new FaceActionsPainter("mouth open", 136).rect(80, 80, 401, 401, 106, 106, 166);
    /** Green over red across the landmark square: shake_head 2. */
    static final FaceActionsPainter TURNED_LEFT =
        new FaceActionsPainter("turned left", 136).rect(119, 142, 361, 384, 96, 166, 126);
    /** Red over green across the landmark square: shake_head 1. */
    static final FaceActionsPainter TURNED_RIGHT =
        new FaceActionsPainter("turned right", 136).rect(119, 142, 361, 384, 166, 96, 126);
    /** Green eye squares: both eyes closed. */
    static final FaceActionsPainter EYES_CLOSED = new FaceActionsPainter("eyes closed", 136)
        .rect(180, 197, 234, 251, 70, 230, 70).rect(245, 197, 299, 251, 70, 230, 70);
    /** A brighter neutral face (face_ratio 0.19), as under the colour light. */
    static final FaceActionsPainter LIT = new FaceActionsPainter("lit", 150);

    // Distances, for the bands configured below (far 0.18..0.24, near
    // 0.36..0.42, the far-then-near action's near band from 0.28); the
    // gate refuses none of them (too far below 0.08, too close above 0.67).
    static final FaceActionsPainter SMALL = new FaceActionsPainter("face_ratio 0.14", 127);
    static final FaceActionsPainter FAR = new FaceActionsPainter("face_ratio 0.21", 156);
    static final FaceActionsPainter LARGE = new FaceActionsPainter("face_ratio 0.30", 186);
    static final FaceActionsPainter NEAR = new FaceActionsPainter("face_ratio 0.39", 212);
    static final FaceActionsPainter NEARER = new FaceActionsPainter("face_ratio 0.46", 231);

    /** A frame, a host call or a reset, with what the frame must produce. */
    static final class Step {
        final FaceActionsPainter scene;  // null for host calls
        final String reports;
        final String[] images;
        final int hostCode;              // updateState code, or 0
        final boolean reset;

        Step(FaceActionsPainter scene, String reports, String[] images, int hostCode, boolean reset) {
            this.scene = scene;
            this.reports = reports;
            this.images = images;
            this.hostCode = hostCode;
            this.reset = reset;
        }
    }

    /**
     * A frame of the scene. reports: the frame-thread reports, space
     * separated, kind letter and code ("s100 e600 s600"); "@n" is added for
     * the frame itself unless the entry names its frame (the best frame,
     * "i1@4"). images: the worker images of this frame, by kind ("i4").
     */
    static Step f(FaceActionsPainter scene, String reports, String... images) {
        return new Step(scene, reports, images, 0, false);
    }

    /** Three frames that the gate holds (109). */
    static Step[] hold(FaceActionsPainter scene) {
        return new Step[] {f(scene, "s109"), f(scene, "s109"), f(scene, "s109")};
    }

    /** The host calls updateState with the code. */
    static Step host(int code) {
        return new Step(null, null, new String[0], code, false);
    }

    /** The host restarts the run. */
    static Step reset() {
        return new Step(null, null, new String[0], 0, true);
    }

    static Step[] times(int n, Step step) {
        Step[] out = new Step[n];
        Arrays.fill(out, step);
        return out;
    }

    static IdentityAlgConfig config(String actions) {
        IdentityAlgConfig config = new IdentityAlgConfig();
        config.isOpenQualityCheck = true;
        config.livenessCombinations = actions;
        return config;
    }

    /** Bands unlike the defaults, so that the runs show the host's values are the ones used. */
    static IdentityAlgConfig distanceConfig(String actions) {
        IdentityAlgConfig config = config(actions);
        config.minFarThreshold = 0.18f;
        config.maxFarThreshold = 0.24f;
        config.minNearThreshold = 0.36f;
        config.maxNearThreshold = 0.42f;
        return config;
    }

    static Object[] row(String name, IdentityAlgConfig config, Object... parts) {
        List<Step> steps = new ArrayList<>();
        for (Object p : parts) {
            if (p instanceof Step) {
                steps.add((Step) p);
            } else {
                steps.addAll(Arrays.asList((Step[]) p));
            }
        }
        return new Object[] {name, config, steps};
    }

    @Parameters(name = "{0}")
    public static List<Object[]> rows() {
        return Arrays.asList(
            // open_mouth false, false, true: 600, 600, then 601 with the
            // image of the opening frame; the next frame completes the run.
            row("mouth opens", config("OpenMouthLiveness"),
                hold(NEUTRAL),
                f(NEUTRAL, "s100 e600 s600"),
                f(NEUTRAL, "s100 e600 s600"),
                f(MOUTH_OPEN, "s100 e601 s601", "i4"),
                f(NEUTRAL, "s100 i1@4 c400"),
                f(NEUTRAL, "")),
            // Open from the start: closing it counts. The neutral frame 6 is
            // brighter than the open-mouth frames, so it replaces frame 4
            // as the best frame.
            row("mouth closes", config("OpenMouthLiveness"),
                hold(NEUTRAL),
                f(MOUTH_OPEN, "s100 e600 s600"),
                f(MOUTH_OPEN, "s100 e600 s600"),
                f(NEUTRAL, "s100 e601 s601", "i4"),
                f(NEUTRAL, "s100 i1@6 c400")),
            // shake_head 0, 1, 2, 2, 1: a right turn first does not count;
            // the left turn prompts for the right one (501) and hands over
            // kind 5; the right turn completes silently with kind 6.
            row("shake left then right", config("shakeHeadLiveness"),
                hold(NEUTRAL),
                f(NEUTRAL, "s100 e500 s500"),
                f(TURNED_RIGHT, "s100 e500 s500"),
                f(TURNED_LEFT, "s100 e501 s501", "i5"),
                f(TURNED_LEFT, "s100 e501 s501"),
                f(TURNED_RIGHT, "s100", "i6"),
                f(NEUTRAL, "s100 i1@4 c400"),
                f(NEUTRAL, "")),
            row("turn left only", config("shakeHeadLeftLiveness"),
                hold(NEUTRAL),
                f(NEUTRAL, "s100 e500 s500"),
                f(TURNED_RIGHT, "s100 e500 s500"),
                f(TURNED_LEFT, "s100 s502", "i5"),
                f(NEUTRAL, "s100 i1@4 c400")),
            row("turn right only", config("shakeHeadRightLiveness"),
                hold(NEUTRAL),
                f(NEUTRAL, "s100 e501 s501"),
                f(TURNED_LEFT, "s100 e501 s501"),
                f(TURNED_RIGHT, "s100 s503", "i6"),
                f(NEUTRAL, "s100 i1@4 c400")),
            // Far phase: prompt 4 with the first guidance, too small (8),
            // in band (110), too large (5, the count restarts), then six
            // in-band frames, the sixth completing with kind 2. Near phase:
            // prompt 1 with too large (9), too small (2, below 0.36 - 0.08),
            // then four in-band frames (0.30 counts thanks to the 0.08
            // allowance); the fourth, at 0.39, hands over kind 3 and ends
            // with event 7. Best frame: the largest, brightest face, frame 13.
            row("far then near", distanceConfig("faceFarNearLiveness"),
                hold(FAR),
                f(SMALL, "s100 e4 s4 s8"),
                f(FAR, "s100 s110"),
                f(LARGE, "s100 s5"),
                times(5, f(FAR, "s100 s110")),
                f(FAR, "s100 e6 s6", "i2"),
                f(NEARER, "s100 e1 s1 s9"),
                f(FAR, "s100 s2"),
                f(LARGE, "s100 s110"),
                f(NEAR, "s100 s110"),
                f(NEAR, "s100 s110"),
                f(NEAR, "s100 e3 s3 e7", "i3"),
                f(NEAR, "s100 i1@13 c400"),
                f(NEAR, "")),
            // The near phase completes at 0.30, inside the allowance but
            // outside the near band: no near image.
            row("far then near, near phase within the allowance", distanceConfig("faceFarNearLiveness"),
                hold(FAR),
                f(FAR, "s100 e4 s4 s110"),
                times(4, f(FAR, "s100 s110")),
                f(FAR, "s100 e6 s6", "i2"),
                f(LARGE, "s100 e1 s1 s110"),
                times(2, f(LARGE, "s100 s110")),
                f(LARGE, "s100 e3 s3 e7"),
                f(LARGE, "s100 i1@10 c400")),
            row("far only", distanceConfig("faceFarAwayLiveness"),
                hold(FAR),
                f(LARGE, "s100 e4 s4 s5"),
                f(SMALL, "s100 s8"),
                times(5, f(FAR, "s100 s110")),
                f(FAR, "s100 e6 s6", "i2"),
                f(FAR, "s100 i1@4 c400"),
                f(FAR, "")),
            // Near only: 0.30 is too small here (no allowance); completion
            // sends event 3 alone.
            row("near only", distanceConfig("faceCloseAwayLiveness"),
                hold(FAR),
                f(LARGE, "s100 e1 s1 s2"),
                f(NEARER, "s100 s9"),
                times(3, f(NEAR, "s100 s110")),
                f(NEAR, "s100 e3", "i3"),
                f(NEAR, "s100 i1@5 c400"),
                f(NEAR, "")),
            // Actions that share done flags. The turn right also completes
            // the two-phase shake that follows it.
            row("turn right, then the two-phase shake", config("shakeHeadRightLiveness#shakeHeadLiveness"),
                hold(NEUTRAL),
                f(NEUTRAL, "s100 e501 s501"),
                f(TURNED_RIGHT, "s100 s503", "i6"),
                f(NEUTRAL, "s100 i1@4 c400")),
            // The far-only action leaves the far phase of the far-then-near
            // one done; its near phase starts without the prompt, which
            // follows only a far phase of its own.
            row("far only, then far then near", distanceConfig("faceFarAwayLiveness#faceFarNearLiveness"),
                hold(FAR),
                f(FAR, "s100 e4 s4 s110"),
                times(4, f(FAR, "s100 s110")),
                f(FAR, "s100 e6 s6", "i2"),
                times(3, f(NEAR, "s100 s110")),
                f(NEAR, "s100 e3 s3 e7", "i3"),
                f(NEAR, "s100 i1@10 c400")),
            // A near-only action after the far-only one prompts again.
            row("far only, then near only", distanceConfig("faceFarAwayLiveness#faceCloseAwayLiveness"),
                hold(FAR),
                f(FAR, "s100 e4 s4 s110"),
                times(4, f(FAR, "s100 s110")),
                f(FAR, "s100 e6 s6", "i2"),
                f(NEAR, "s100 e1 s1 s110"),
                times(2, f(NEAR, "s100 s110")),
                f(NEAR, "s100 e3", "i3"),
                f(NEAR, "s100 i1@10 c400")),
            // The near-only action completes the whole far-then-near one.
            row("near only, then far then near", distanceConfig("faceCloseAwayLiveness#faceFarNearLiveness"),
                hold(FAR),
                f(NEAR, "s100 e1 s1 s110"),
                times(2, f(NEAR, "s100 s110")),
                f(NEAR, "s100 e3", "i3"),
                f(NEAR, "s100 i1@4 c400")),
            // The light starts (300) on frame 4, which is scored before the
            // action sets it running; the brighter lit frames after it are
            // not scored. Code 98 changes nothing; after 99 the next frame
            // reports 302 and the run completes on that same frame. A new
            // run after reset waits for the host again.
            row("colour light, finished while running", config("LucivelLiveness"),
                hold(NEUTRAL),
                f(NEUTRAL, "s100 e300 s300"),
                f(LIT, "s100 e301 s301"),
                host(98),
                f(LIT, "s100 e301 s301"),
                host(99),
                f(LIT, "s100 e302 s302 i1@4 c400"),
                f(LIT, ""),
                reset(),
                hold(NEUTRAL),
                f(NEUTRAL, "s100 e300 s300"),
                f(NEUTRAL, "s100 e301 s301")),
            row("colour light, finished before it starts", config("LucivelLiveness"),
                host(99),
                hold(NEUTRAL),
                f(NEUTRAL, "s100 e302 s302 i1@4 c400"),
                f(NEUTRAL, "")),
            // Five actions in the configured order, each starting on the
            // frame after the previous one completed: mouth (4-5), the
            // two-phase shake (6-8), blink (9-10), near (11-15), colour
            // light (16-18). The best frame is frame 12, the first of the
            // brightest faces scored: the nearer faces of frames 17 and 18
            // come while the light runs.
            row("all actions in the configured order",
                distanceConfig("OpenMouthLiveness#shakeHeadLiveness#faceBlinkLiveness"
                               + "#faceCloseAwayLiveness#LucivelLiveness"),
                hold(NEUTRAL),
                f(NEUTRAL, "s100 e600 s600"),
                f(MOUTH_OPEN, "s100 e601 s601", "i4"),
                f(NEUTRAL, "s100 e500 s500"),
                f(TURNED_LEFT, "s100 e501 s501", "i5"),
                f(TURNED_RIGHT, "s100", "i6"),
                f(NEUTRAL, "s100 e201 s201"),
                f(EYES_CLOSED, "s100 e202 s202", "i7"),
                f(LARGE, "s100 e1 s1 s2"),
                times(3, f(NEAR, "s100 s110")),
                f(NEAR, "s100 e3", "i3"),
                f(NEAR, "s100 e300 s300"),
                f(NEARER, "s100 e301 s301"),
                host(99),
                f(NEARER, "s100 e302 s302 i1@12 c400"),
                f(NEUTRAL, "")));
    }

    private final String name;
    private final IdentityAlgConfig config;
    private final List<Step> steps;

    public FaceActionsTest(String name, IdentityAlgConfig config, List<Step> steps) {
        this.name = name;
        this.config = config;
        this.steps = steps;
    }

    @After
    public void tearDown() {
        IdentityFace.release();
    }

    private static List<String> expand(String reports, int frame) {
        List<String> out = new ArrayList<>();
        for (String t : reports.trim().split("\\s+")) {
            if (!t.isEmpty()) {
                out.add(t.contains("@") ? t : t + "@" + frame);
            }
        }
        return out;
    }

    @Test
    public void run() throws Exception {
        FaceActionsHost host = new FaceActionsHost();
        host.start(config);
        List<String> expectedImages = new ArrayList<>();
        int index = 0;
        for (Step step : steps) {
            if (step.reset) {
                IdentityFace.reset();
                continue;
            }
            if (step.scene == null) {
                IdentityFace.updateState("", step.hostCode);
                continue;
            }
            index++;
            int mark = host.mark();
            host.send(step.scene.frame(index));
            List<String> got = new ArrayList<>();
            String document = "";
            for (FaceActionsHost.Report r : host.frameThreadReportsSince(mark)) {
                got.add(r.text);
                if (r.message != null) {
                    document = r.message;
                }
            }
            assertEquals(name + ", frame " + index + " (" + step.scene + "), analysis " + document,
                         expand(step.reports, index), got);
            for (String image : step.images) {
                expectedImages.add(image + "@" + index);
            }
        }
        host.awaitWorkerReports(expectedImages.size(), 10000);
        // Workers start while their frame is processed; give any stray one a
        // moment to show itself before the list is compared.
        Thread.sleep(100);
        List<String> workers = new ArrayList<>();
        for (FaceActionsHost.Report r : host.workerReports()) {
            workers.add(r.text);
        }
        Collections.sort(workers);
        Collections.sort(expectedImages);
        assertEquals(name + ": images from worker threads", expectedImages, workers);
    }
}
