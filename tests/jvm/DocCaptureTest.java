import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.doc.Config;
import com.vyn.identity.base.algorithm.doc.Frame;
import com.vyn.identity.service.ocr.IdentityDoc;
import java.util.ArrayList;
import java.util.List;
import org.junit.After;
import org.junit.Before;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * Document capture through the real library and the steered card model:
 * white frames hold one valid card, black frames none, blue frames two and
 * red frames an upside-down card. A 640 x 480 frame's card has its corners
 * near (34, 34) and (454, 454) in either orientation, inside the guide below.
 */
public class DocCaptureTest {
    static final String MODELS = System.getProperty("vyn.doc.models");
    static final String STEER = MODELS + "/steer";
    static final float[] GUIDE = DocFrames.GUIDE;
    static final List<String> VALID = List.of("event 1", "update");
    static final List<String> FINISH = List.of("event 1", "finish", "update");

    private DocRecorder rec;

    @BeforeClass
    public static void loadModel() {
        assertTrue(IdentityDoc.init(null, STEER, null));
    }

    @Before
    public void setUp() {
        rec = new DocRecorder();
        assertTrue(IdentityDoc.config(rec, new Config(GUIDE.clone(), 10.0f, 0.5f)));
        IdentityDoc.reset();
    }

    @After
    public void tearDown() {
        IdentityDoc.release();
        assertTrue(IdentityDoc.init(null, STEER, null));
    }

    private List<String> run(Frame frame) {
        rec.log.clear();
        assertTrue(IdentityDoc.processImage(frame));
        return new ArrayList<>(rec.log);
    }

    private List<String> white() {
        return run(DocFrames.frame(DocFrames.WHITE));
    }

    private void threeValid() {
        for (int i = 0; i < 3; ++i) {
            assertEquals(VALID, white());
        }
    }

    @Test
    public void theFourthValidFrameFinishesAndEachLaterOneAgain() {
        threeValid();
        assertEquals(FINISH, white());
        assertEquals(FINISH, white());
        assertEquals("Event Message", rec.lastMessage);
        IdentityDoc.reset();
        threeValid();
        assertEquals(FINISH, white());
    }

    @Test
    public void anInvalidFrameRestartsTheCount() {
        // No card; two cards (no update); an upside-down card (with its corners).
        Object[][] cases = {
            {DocFrames.BLACK, List.of("event -1")},
            {DocFrames.BLUE, List.of("event 2")},
            {DocFrames.RED, List.of("event 3", "update")},
        };
        for (Object[] c : cases) {
            IdentityDoc.reset();
            assertEquals(VALID, white());
            assertEquals(c[1], run(DocFrames.frame((int[]) c[0])));
            threeValid();
            assertEquals(FINISH, white());
        }
    }

    @Test
    public void aRotatedFrameFinishesWithTheUprightImage() {
        for (int i = 0; i < 3; ++i) {
            assertEquals(VALID, run(DocFrames.marked(640, 480, 90, 40)));
        }
        assertEquals(FINISH, run(DocFrames.marked(640, 480, 90, 40)));
        Frame f = rec.lastInfo.frame;
        assertNotNull(f);
        assertEquals(480, f.width);
        assertEquals(640, f.height);
        assertEquals(921600, f.data.length);
        assertEquals(0, f.rotation);
        assertEquals(4, f.format);
        // The black block of the captured top-left corner is now top-right.
        assertEquals(0, f.data[(10 * 480 + 470) * 3]);
        assertEquals((byte) 255, f.data[(10 * 480 + 10) * 3]);
        assertEquals((byte) 255, f.data[(630 * 480 + 470) * 3 + 2]);
        float[] corners = {34, 34, 454, 34, 454, 454, 34, 454};
        assertArrayEquals(corners, rec.lastInfo.attr.points, 1.0f);
        assertArrayEquals(corners, rec.lastUpdate, 1.0f);
    }

    @Test
    public void anUnsupportedRotationIsAnalysedAsCaptured() {
        for (int i = 0; i < 3; ++i) {
            assertEquals(VALID, run(DocFrames.frame(640, 480, 45, DocFrames.WHITE)));
        }
        assertEquals(FINISH, run(DocFrames.frame(640, 480, 45, DocFrames.WHITE)));
        assertEquals(640, rec.lastInfo.frame.width);
        assertEquals(480, rec.lastInfo.frame.height);
    }

    @Test
    public void afterReleaseFramesAreCountedWithoutCallbacks() {
        IdentityDoc.release();
        for (int i = 0; i < 3; ++i) {
            assertEquals(List.of(), white());
        }
        assertTrue(IdentityDoc.config(rec, new Config(GUIDE.clone())));
        assertEquals(FINISH, white());
        IdentityDoc.release();
        IdentityDoc.release();
        assertEquals(List.of(), white());
    }

    @Test
    public void configKeepsOrChangesTheGuide() {
        // A null delegate changes nothing: the old delegate still hears.
        assertFalse(IdentityDoc.config(null, new Config(new float[] {0.5f, 0.5f})));
        assertEquals(VALID, white());
        // Four values move guide points 1 and 2 only: the card is now outside.
        assertTrue(IdentityDoc.config(rec, new Config(new float[] {0.5f, 0.5f, 0.95f, 0.5f})));
        assertEquals(List.of("event 6", "update"), white());
        // Nine values change nothing.
        assertTrue(IdentityDoc.config(rec, new Config(new float[9])));
        assertEquals(List.of("event 6", "update"), white());
        assertTrue(IdentityDoc.config(rec, new Config(GUIDE.clone())));
        assertEquals(VALID, white());
        // The thresholds come with every Config.
        assertTrue(IdentityDoc.config(rec, new Config(GUIDE.clone(), 10.0f, 0.8f)));
        assertEquals(List.of("event 7", "update"), white());
        // No points, no Config: false, after the delegate was stored.
        DocRecorder other = new DocRecorder();
        assertFalse(IdentityDoc.config(other, new Config(null)));
        assertFalse(IdentityDoc.config(other, null));
        rec = other;
        assertEquals(List.of("event 7", "update"), white());
    }

    @Test
    public void hostExceptionsEndTheFrame() {
        rec.throwIn = "event";
        rec.log.clear();
        assertThrows(IllegalStateException.class,
                () -> IdentityDoc.processImage(DocFrames.frame(DocFrames.WHITE)));
        assertEquals(List.of("event 1"), rec.log);
        rec.throwIn = "update";
        rec.log.clear();
        assertThrows(IllegalStateException.class,
                () -> IdentityDoc.processImage(DocFrames.frame(DocFrames.WHITE)));
        assertEquals(VALID, rec.log);
        rec.throwIn = null;
        assertEquals(VALID, white());
        rec.throwIn = "finish";
        rec.log.clear();
        assertThrows(IllegalStateException.class,
                () -> IdentityDoc.processImage(DocFrames.frame(DocFrames.WHITE)));
        assertEquals(List.of("event 1", "finish"), rec.log);
        rec.throwIn = null;
        assertEquals(FINISH, white());
    }

    @Test
    public void framesThatDoNotFitAreSkipped() {
        threeValid();
        assertFalse(IdentityDoc.processImage(null));
        assertFalse(IdentityDoc.processImage(new Frame(null, 640, 480, 0)));
        byte[] good = DocFrames.nv21(640, 480, DocFrames.WHITE);
        Frame[] skipped = {
            new Frame(java.util.Arrays.copyOf(good, good.length - 1), 640, 480, 0),
            new Frame(java.util.Arrays.copyOf(good, good.length + 1), 640, 480, 0),
            new Frame(good, 0, 480, 0),
            new Frame(good, 640, -480, 90),
            new Frame(new byte[6], 100000, 100000, 0),
            new Frame(new byte[6], 65536, 65536, 0),  // 2^32 pixels: the product wraps to 0
            new Frame(DocFrames.nv21(641, 480, DocFrames.WHITE), 641, 480, 0),
            new Frame(new byte[0], 0, 0, 0),
        };
        for (Frame f : skipped) {
            assertEquals(List.of(), run(f));
        }
        // Skipped frames leave the count alone.
        assertEquals(FINISH, white());
    }

    @Test
    public void withoutAUsableModelFramesGetNoDecision() {
        assertFalse(IdentityDoc.init(null, "", null));
        assertFalse(IdentityDoc.init(null, null, null));
        assertEquals(VALID, white());  // the loaded model stays
        assertFalse(IdentityDoc.init(null, MODELS + "/nowhere", null));
        assertEquals(List.of(), white());
        assertEquals(List.of(), white());
        assertTrue(IdentityDoc.init(null, MODELS + "/noheads", null));
        assertEquals(List.of(), white());
        assertTrue(IdentityDoc.init(null, STEER, null));
        assertEquals(VALID, white());
    }
}
