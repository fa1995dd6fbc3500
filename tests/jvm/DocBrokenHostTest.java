import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.doc.Config;
import com.vyn.identity.service.ocr.IdentityDoc;
import java.util.ArrayList;
import java.util.List;
import org.junit.Test;

/**
 * Runs a capture against host classes that lack what the engine needs (the
 * overrides given to each JVM test) and compares the callbacks with those
 * the property vyn.doc.expect lists: "event 1,update" and so on, one entry
 * per frame separated by '|'.
 */
public class DocBrokenHostTest {
    @Test
    public void callbacksThatMissHostMembersEndSilently() {
        assertTrue(IdentityDoc.init(null, System.getProperty("vyn.doc.models") + "/steer", null));
        DocRecorder rec = new DocRecorder();
        // The overridden Config may lack the thresholds; this one takes points only.
        assertTrue(IdentityDoc.config(rec, new Config(DocFrames.GUIDE.clone())));
        IdentityDoc.reset();
        List<String> got = new ArrayList<>();
        for (int i = 0; i < 5; ++i) {
            rec.log.clear();
            assertTrue(IdentityDoc.processImage(DocFrames.frame(DocFrames.WHITE)));
            got.add(String.join(",", rec.log));
        }
        assertEquals(System.getProperty("vyn.doc.expect"), String.join("|", got));
        IdentityDoc.release();
    }
}
