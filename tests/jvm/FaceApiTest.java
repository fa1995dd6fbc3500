import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IdentityAlgConfig;
import com.vyn.identity.service.algorithm.IdentityFace;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import org.junit.After;
import org.junit.Test;

/**
 * The face API without working models: the service is built from a folder
 * without model files, so every frame that reaches the analysis is dropped
 * there, and what is tested is what the natives and the bridge do.
 */
public class FaceApiTest {
    private static final String NO_MODELS = "/nonexistent-model-folder";
    private static final String THREE = "faceBlinkLiveness#OpenMouthLiveness#shakeHeadLiveness";

    @After
    public void tearDown() {
        IdentityFace.release();
        IdentityFace.setFrameClassLoader(IdentityFace.class.getClassLoader());
    }

    private static IdentityAlgConfig random(String actions, int count) {
        IdentityAlgConfig config = Frames.config(actions);
        config.isRandomLiveness = true;
        config.randomCount = count;
        return config;
    }

    @Test
    public void framesAreCheckedBeforeAnythingIsAllocated() {
        IdentityFace.config(new RecordingDelegate(), Frames.config("faceBlinkLiveness"));
        assertTrue(IdentityFace.loadModelPath(NO_MODELS, 3));
        // width, height, rotation, data length, expected result
        int[][] cases = {
            {6, 4, 0, 36, 1},
            {6, 4, 90, 36, 1},
            {6, 4, 45, 36, 1},          // unsupported angle: processed unrotated
            {6, 4, 0, 35, -1},          // one byte short
            {6, 4, 0, 37, -1},          // one byte too many
            {0, 4, 0, 0, -1},
            {-6, 4, 0, 36, -1},
            {6, -4, 0, 36, -1},
            {40000, 40000, 0, 16, -1},  // width * height * 3 beyond 32 bits
        };
        for (int[] c : cases) {
            IDFrame frame = new IDFrame(new byte[c[3]], c[0], c[1], c[2], 7);
            assertEquals(Arrays.toString(c), c[4], IdentityFace.processImage(frame));
        }
        IDFrame noData = new IDFrame(null, 6, 4, 0, 7);
        assertEquals(-1, IdentityFace.processImage(noData));
    }

    @Test
    public void randomModeTellsTheHostTheDrawnSequence() {
        // actions, randomCount, expected number of names
        Object[][] cases = {
            {THREE, 2, 2},
            {THREE, 3, 3},
            {THREE, 5, 3},   // more than configured: all of them
            {"faceBlinkLiveness", 1, 1},
            {THREE, 0, 0},
            {THREE, -1, 0},
        };
        List<String> configured = Arrays.asList(THREE.split("#"));
        for (Object[] c : cases) {
            RecordingDelegate delegate = new RecordingDelegate();
            IdentityFace.config(delegate, random((String) c[0], (Integer) c[1]));
            assertTrue(IdentityFace.loadModelPath(NO_MODELS, 3));
            List<RecordingDelegate.Call> seq = delegate.calls("sequence");
            assertEquals(1, seq.size());
            assertSame(Thread.currentThread(), seq.get(0).thread);
            String text = seq.get(0).text;
            int expected = (Integer) c[2];
            if (expected == 0) {
                assertEquals("", text);
            } else {
                List<String> names = Arrays.asList(text.split("#", -1));
                assertEquals(text, expected, names.size());
                assertEquals(text, expected, new HashSet<>(names).size());
                assertTrue(text, configured.containsAll(names));
            }
            IdentityFace.release();
        }
    }

    @Test
    public void fixedOrderDoesNotDrawASequence() {
        RecordingDelegate delegate = new RecordingDelegate();
        IdentityFace.config(delegate, Frames.config(THREE));
        assertTrue(IdentityFace.loadModelPath(NO_MODELS, 0));
        IdentityFace.reset();
        assertEquals(0, delegate.calls("sequence").size());
    }

    @Test
    public void resetBeforeAnyFacePassedKeepsTheSequence() {
        RecordingDelegate delegate = new RecordingDelegate();
        IdentityFace.config(delegate, random(THREE, 2));
        assertTrue(IdentityFace.loadModelPath(NO_MODELS, 3));
        IdentityFace.processImage(Frames.uniform(64, 48, 0, 1, 0));
        IdentityFace.reset();
        IdentityFace.reset();
        assertEquals(1, delegate.calls("sequence").size());
    }

    @Test
    public void nullConfigurationKeepsTheConfiguredRun() {
        RecordingDelegate first = new RecordingDelegate();
        RecordingDelegate second = new RecordingDelegate();
        IdentityFace.config(first, random(THREE, 2));
        IdentityFace.config(second, null);
        assertTrue(IdentityFace.loadModelPath(NO_MODELS, 3));
        assertEquals(0, first.calls().size());
        assertEquals(1, second.calls("sequence").size());
    }

    @Test
    public void nullActionListKeepsTheConfiguredList() {
        RecordingDelegate delegate = new RecordingDelegate();
        IdentityFace.config(delegate, random("OpenMouthLiveness", 1));
        IdentityFace.config(delegate, random(null, 1));
        assertTrue(IdentityFace.loadModelPath(NO_MODELS, 3));
        assertEquals("OpenMouthLiveness", delegate.calls("sequence").get(0).text);
    }

    @Test
    public void releaseClearsTheRunSettings() {
        RecordingDelegate delegate = new RecordingDelegate();
        IdentityFace.config(delegate, random(THREE, 2));
        IdentityFace.release();
        // Random mode and the action list are gone; a null configuration keeps that.
        IdentityFace.config(delegate, null);
        assertTrue(IdentityFace.loadModelPath(NO_MODELS, 3));
        assertEquals(0, delegate.calls().size());
        IdentityFace.release();
        IdentityFace.release();
        assertEquals(-1, IdentityFace.processImage(Frames.uniform(8, 8, 0, 1, 0)));
    }

    @Test
    public void modelLessServiceIsLikeNoService() {
        IdentityFace.config(new RecordingDelegate(), Frames.config("faceBlinkLiveness"));
        assertTrue(IdentityFace.loadModel(new byte[] {1, 2, 3}, 0));
        assertEquals(-1, IdentityFace.processImage(Frames.uniform(8, 8, 0, 1, 0)));
        IdentityFace.updateState("", 99);
        IdentityFace.reset();
        IdentityFace.release();
        assertFalse(IdentityFace.loadModel(null, 0));
        assertEquals(-1, IdentityFace.processImage(Frames.uniform(8, 8, 0, 1, 0)));
    }

    @Test
    public void hostExceptionsAreClearedByTheEngine() {
        RecordingDelegate delegate = new RecordingDelegate();
        delegate.throwing = true;
        IdentityFace.config(delegate, random(THREE, 2));
        // The delegate throws from handleLivenessActionSeq; the native returns normally.
        assertTrue(IdentityFace.loadModelPath(NO_MODELS, 3));
        assertEquals(1, delegate.calls("sequence").size());
        assertEquals(1, IdentityFace.processImage(Frames.uniform(8, 8, 0, 1, 0)));
    }

    @Test
    public void configWithoutDelegateChangesNothing() {
        RecordingDelegate delegate = new RecordingDelegate();
        IdentityFace.config(delegate, random("faceBlinkLiveness", 1));
        IdentityFace.config(null, random(THREE, 0));
        assertTrue(IdentityFace.loadModelPath(NO_MODELS, 3));
        assertEquals("faceBlinkLiveness", delegate.calls("sequence").get(0).text);
    }

    @Test
    public void nullClassLoaderIsSkipped() {
        IdentityFace.setFrameClassLoader(null);
        IdentityFace.config(new RecordingDelegate(), Frames.config("faceBlinkLiveness"));
        assertTrue(IdentityFace.loadModelPath(NO_MODELS, 3));
        assertEquals(1, IdentityFace.processImage(Frames.uniform(8, 8, 0, 1, 0)));
        assertNotEquals(-1, IdentityFace.processImage(Frames.uniform(8, 8, 0, 2, 0)));
    }
}
