import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.doc.Config;
import com.vyn.identity.service.ocr.IdentityDoc;
import java.util.List;
import org.junit.Test;

/** A JVM whose document core never got a model. */
public class DocNoModelTest {
    @Test
    public void framesBeforeASuccessfulInitGetNoCallback() {
        DocRecorder rec = new DocRecorder();
        assertTrue(IdentityDoc.config(rec, new Config(DocFrames.GUIDE.clone())));
        for (int i = 0; i < 5; ++i) {
            assertTrue(IdentityDoc.processImage(DocFrames.frame(DocFrames.WHITE)));
        }
        assertFalse(IdentityDoc.init(null, "", null));
        assertFalse(IdentityDoc.init(null, System.getProperty("vyn.doc.models") + "/nowhere", null));
        assertTrue(IdentityDoc.processImage(DocFrames.frame(DocFrames.WHITE)));
        assertFalse(IdentityDoc.processImage(null));
        assertEquals(List.of(), rec.log);
        IdentityDoc.reset();
        IdentityDoc.release();
    }
}
