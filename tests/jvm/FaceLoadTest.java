import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.service.algorithm.IdentityFace;
import org.junit.After;
import org.junit.Test;

/** The library loads, registers the face natives and survives calls made out of order. */
public class FaceLoadTest {
    @After
    public void tearDown() {
        IdentityFace.release();
    }

    @Test
    public void nativesBeforeLoadModelPathAreHarmless() {
        IdentityFace.reset();
        IdentityFace.updateState("", 99);
        IdentityFace.setFarNeatAction(true);
        assertEquals(-1, IdentityFace.processImage(new IDFrame(new byte[6 * 4 * 3 / 2], 6, 4, 0, 1)));
        assertEquals(-1, IdentityFace.processImage(null));
    }

    @Test
    public void releaseTwiceIsHarmless() {
        IdentityFace.release();
        IdentityFace.release();
    }

    @Test
    public void emptyModelDirectoryBuildsNothing() {
        assertFalse(IdentityFace.loadModelPath("", 0));
        assertEquals(-1, IdentityFace.processImage(new IDFrame(new byte[6], 2, 2, 0, 1)));
    }
}
