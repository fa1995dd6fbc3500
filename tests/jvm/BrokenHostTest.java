import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IdentityAlgConfig;
import com.vyn.identity.service.algorithm.IdentityFace;
import org.junit.After;
import org.junit.Test;

/**
 * A host whose classes lack what the engine looks up (run with the classes
 * of brokenhost/ ahead of the real host): IdentityAlgConfig without
 * allLivenessCombinations, IDFrame without index, IdentityFace without
 * getClassLoader. The engine refuses cleanly and leaves no exception pending
 * (one left pending would be thrown here when the native returns).
 */
public class BrokenHostTest {
    @After
    public void tearDown() {
        IdentityFace.release();
    }

    @Test
    public void configurationClassWithoutAFieldLeavesTheConfigurationUnchanged() {
        RecordingDelegate delegate = new RecordingDelegate();
        // Asks for random mode with one action; none of it may be taken.
        IdentityFace.config(delegate, new IdentityAlgConfig());
        assertTrue(IdentityFace.loadModelPath("/nonexistent-model-folder", 3));
        assertEquals(0, delegate.calls("sequence").size());
    }

    @Test
    public void frameClassWithoutIndexIsRefused() {
        IdentityFace.config(new RecordingDelegate(), new IdentityAlgConfig());
        assertTrue(IdentityFace.loadModelPath("/nonexistent-model-folder", 3));
        // The loader capture (no getClassLoader here) runs first, then the field lookup fails.
        for (int i = 0; i < 3; i++) {
            assertEquals(-1, IdentityFace.processImage(new IDFrame(new byte[96], 8, 8, 0, i)));
        }
    }
}
