import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.camera.CameraFrames;
import com.vyn.identity.service.algorithm.IdentityFace;
import java.util.ArrayList;
import java.util.List;
import org.junit.After;
import org.junit.Test;

/**
 * Frames packed by CameraFrames from camera planes analyse exactly as the NV21
 * frames they were split from: the same reports, the same analysis
 * documents, the same still images, in every plane layout.
 */
public class CameraFramesEngineTest {
    static final int W = 640;
    static final int H = 480;

    @After
    public void tearDown() {
        IdentityFace.release();
    }

    /** A blink run: open eyes, closed on the fifth frame, open again. */
    static byte[][] recording() {
        byte[][] frames = new byte[8][];
        for (int i = 1; i <= 7; i++) {
            Painter p = new Painter(W, H, 90, 200, 100, 150);
            if (i == 5) {
                p.rect(150, 180, 330, 260, 40, 220, 40);
            }
            frames[i] = p.nv21();
        }
        return frames;
    }

    /** Every report of a run as text: kind, code, and for states the analysis document. */
    static List<String> run(byte[][] frames) throws Exception {
        RecordingDelegate delegate = new RecordingDelegate();
        IdentityFace.config(delegate, Frames.config("faceBlinkLiveness"));
        assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
        for (int i = 1; i < frames.length; i++) {
            assertEquals(1, IdentityFace.processImage(new IDFrame(frames[i], W, H, 90, i)));
        }
        delegate.awaitImages(2, 5000);
        IdentityFace.release();
        List<String> out = new ArrayList<>();
        for (RecordingDelegate.Call c : delegate.calls()) {
            String line = c.kind + " " + c.code;
            if (c.attr != null) {
                line += " " + c.attr.frameIndex + " " + c.attr.message;
            }
            if (c.frame != null) {
                line += " " + java.util.Arrays.hashCode(c.frame.data);
            }
            out.add(line);
        }
        java.util.Collections.sort(out);  // worker images arrive in no set order
        return out;
    }

    @Test
    public void packedFramesAnalyseLikeTheirSource() throws Exception {
        byte[][] source = recording();
        List<String> expected = run(source);
        assertTrue(expected.toString(), expected.stream().anyMatch(s -> s.startsWith("completed 400")));
        assertTrue(expected.toString(), expected.stream().filter(s -> s.startsWith("image")).count() == 2);
        Object[][] layouts = {
            {Yuv420Planes.Layout.PLANAR, 0, 0}, {Yuv420Planes.Layout.PLANAR, 64, 32},
            {Yuv420Planes.Layout.INTERLEAVED_VU, 128, 128}, {Yuv420Planes.Layout.INTERLEAVED_UV, 0, 0},
        };
        byte[] reused = new byte[CameraFrames.nv21Size(W, H)];
        for (Object[] l : layouts) {
            byte[][] packed = new byte[source.length][];
            for (int i = 1; i < source.length; i++) {
                Yuv420Planes p = Yuv420Planes.fromNv21(source[i], W, H, (Yuv420Planes.Layout) l[0],
                                                       (Integer) l[1], (Integer) l[2], true);
                CameraFrames.toNv21(W, H, 0, 0, W, H, p.y, p.yRowStride, 1, p.u, p.uvRowStride, p.uvPixelStride,
                                    p.v, p.uvRowStride, p.uvPixelStride, reused);
                packed[i] = reused.clone();
                assertArrayEquals(p.description + " frame " + i, source[i], packed[i]);
            }
            assertEquals(java.util.Arrays.toString(l), expected, run(packed));
        }
    }
}
