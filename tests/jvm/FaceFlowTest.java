import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotSame;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IdentityAlgConfig;
import com.vyn.identity.base.algorithm.IdentityFaceAttr;
import com.vyn.identity.service.algorithm.IdentityFace;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.After;
import org.junit.Test;

/**
 * Whole liveness runs through the real library and the stand-in models.
 * A steady face: background (200, 100, 150) over the whole frame (the
 * detector sizes the face by green, trusts it by red; blue keeps the
 * occlusion model quiet). Closed eyes: a green band over the eyes.
 */
public class FaceFlowTest {
    static final int W = 640;
    static final int H = 480;

    static Painter open(int w, int h, int rotation) {
        return new Painter(w, h, rotation, 200, 100, 150);
    }

    /** The eyes closed, in a 480 x 640 upright image. */
    static Painter closed() {
        return open(W, H, 90).rect(150, 180, 330, 260, 40, 220, 40);
    }

    @After
    public void tearDown() {
        IdentityFace.release();
    }

    private static RecordingDelegate start(IdentityAlgConfig config) {
        RecordingDelegate delegate = new RecordingDelegate();
        IdentityFace.config(delegate, config);
        assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
        return delegate;
    }

    /** Calls made on this thread while one frame was processed. */
    private static List<String> frameReports(RecordingDelegate delegate, IDFrame frame) {
        int before = delegate.calls().size();
        assertEquals(1, IdentityFace.processImage(frame));
        List<RecordingDelegate.Call> calls = delegate.calls();
        List<String> out = new ArrayList<>();
        for (RecordingDelegate.Call c : calls.subList(before, calls.size())) {
            if (c.thread == Thread.currentThread()) {
                out.add(c.toString());
            }
        }
        return out;
    }

    private static RecordingDelegate.Call image(RecordingDelegate delegate, int tag) {
        for (RecordingDelegate.Call c : delegate.calls("image")) {
            if (c.code == tag) return c;
        }
        throw new AssertionError("no image of kind " + tag);
    }

    @Test
    public void blinkRunEndToEnd() throws Exception {
        RecordingDelegate delegate = start(Frames.config("faceBlinkLiveness"));
        IDFrame[] frames = new IDFrame[8];
        for (int i = 1; i <= 7; i++) {
            frames[i] = (i == 5 ? closed() : open(W, H, 90)).frame(i);
        }
        String[][] expected = {
            {},
            {"state 109"},
            {"state 109"},
            {"state 109"},
            {"state 100", "event 201", "state 201"},
            {"state 100", "event 202", "state 202"},
            {"state 100", "image 1", "completed 400"},
            {},
        };
        for (int i = 1; i <= 7; i++) {
            assertEquals("frame " + i, Arrays.asList(expected[i]), frameReports(delegate, frames[i]));
        }
        assertEquals(2, delegate.awaitImages(2, 5000).size());
        // The blink image (frame 5) came on a worker thread, the best frame
        // (frame 4) on this one; both as the host sent them, unrotated.
        RecordingDelegate.Call blink = image(delegate, 7);
        RecordingDelegate.Call best = image(delegate, 1);
        assertNotSame(Thread.currentThread(), blink.thread);
        assertSame(Thread.currentThread(), best.thread);
        for (Object[] c : new Object[][] {{blink, frames[5]}, {best, frames[4]}}) {
            IDFrame got = ((RecordingDelegate.Call) c[0]).frame;
            IDFrame sent = (IDFrame) c[1];
            assertEquals(W, got.width);
            assertEquals(H, got.height);
            assertEquals(90, got.rotation);
            assertEquals(0, got.format);
            assertEquals(460800, got.data.length);
            assertArrayEquals(sent.data, got.data);
        }
        assertTrue(delegate.calls("completed").get(0).map.isEmpty());

        // Finished: silence until reset, then a new run from the gate.
        assertEquals(Arrays.asList(), frameReports(delegate, open(W, H, 90).frame(8)));
        assertEquals(Arrays.asList(), frameReports(delegate, open(W, H, 90).frame(9)));
        IdentityFace.reset();
        assertEquals(Arrays.asList("state 109"), frameReports(delegate, open(W, H, 90).frame(10)));
    }

    private static final Pattern LOCATION = Pattern.compile(
        "\"location\":\\{\"height\":([-0-9.e]+),\"left\":([-0-9.e]+),\"top\":([-0-9.e]+),\"width\":([-0-9.e]+)\\}");

    @Test
    public void stateUpdatesDescribeTheUprightFrame() {
        // rotation, captured width, height, expected upright width, height
        int[][] cases = {{90, 640, 480, 480, 640}, {270, 640, 480, 480, 640}, {0, 640, 480, 640, 480}};
        for (int[] c : cases) {
            RecordingDelegate delegate = start(Frames.config("faceBlinkLiveness"));
            assertEquals(1, IdentityFace.processImage(open(c[1], c[2], c[0]).frame(41)));
            RecordingDelegate.Call call = delegate.calls("state").get(0);
            IdentityFaceAttr attr = call.attr;
            assertEquals(109, call.code);
            assertEquals(41, attr.frameIndex);
            assertEquals(1, attr.faceCount);
            assertEquals(1, attr.leftEyeOpen);
            assertEquals(1, attr.rightEyeOpen);
            assertTrue(attr.message, attr.message.startsWith("{") && attr.message.contains("\"face_num\":1"));
            Matcher m = LOCATION.matcher(attr.message);
            assertTrue(attr.message, m.find());
            float height = Float.parseFloat(m.group(1));
            float left = Float.parseFloat(m.group(2));
            float top = Float.parseFloat(m.group(3));
            float width = Float.parseFloat(m.group(4));
            assertEquals(left, attr.rect.left, 0f);
            assertEquals(top, attr.rect.top, 0f);
            assertEquals(left + width, attr.rect.right, 0f);
            assertEquals(top + height, attr.rect.bottom, 0f);
            // The stand-in detector centres its box at (96, 96) of its
            // 256-pixel input, which spans the longer upright side.
            float scale = Math.max(c[3], c[4]) / 256f;
            assertEquals(Arrays.toString(c), 96 * scale, left + width / 2, 2f);
            assertEquals(Arrays.toString(c), 96 * scale, top + height / 2, 2f);
            assertTrue(Arrays.toString(c), attr.rect.right <= c[3] && attr.rect.bottom <= c[4]);
            IdentityFace.release();
        }
    }

    @Test
    public void randomResetRedrawsOnlyAfterAFacePassed() {
        IdentityAlgConfig config = Frames.config("faceBlinkLiveness#OpenMouthLiveness");
        config.isRandomLiveness = true;
        config.randomCount = 1;
        RecordingDelegate delegate = start(config);
        assertEquals(1, delegate.calls("sequence").size());
        IdentityFace.reset();
        assertEquals(1, delegate.calls("sequence").size());
        for (int i = 1; i <= 4; i++) {
            IdentityFace.processImage(open(W, H, 90).frame(i));
        }
        assertTrue(delegate.frameThreadReports().contains("state 100"));
        IdentityFace.reset();
        assertEquals(2, delegate.calls("sequence").size());
        IdentityFace.reset();
        assertEquals(2, delegate.calls("sequence").size());
    }

    @Test
    public void throwingHostGetsTheSameRun() throws Exception {
        RecordingDelegate delegate = start(Frames.config("faceBlinkLiveness"));
        delegate.throwing = true;
        for (int i = 1; i <= 7; i++) {
            assertEquals(1, IdentityFace.processImage((i == 5 ? closed() : open(W, H, 90)).frame(i)));
        }
        delegate.awaitImages(2, 5000);
        List<String> reports = delegate.frameThreadReports();
        assertEquals(Arrays.asList("state 109", "state 109", "state 109", "state 100", "event 201", "state 201",
                                   "state 100", "event 202", "state 202", "state 100", "completed 400"), reports);
        assertEquals(2, delegate.calls("image").size());
    }
}
