import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IdentityAlgConfig;
import com.vyn.identity.base.algorithm.doc.Config;
import com.vyn.identity.base.algorithm.doc.Frame;
import com.vyn.identity.service.algorithm.IdentityFace;
import com.vyn.identity.service.ocr.IdentityDoc;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.management.MBeanServer;
import javax.management.ObjectName;
import org.junit.Test;

/**
 * Many face and document frames in one JVM, cycling through
 * configurations, resets, releases and reconfigurations. A cycle is 50 face
 * frames and 10 document frames; vyn.soak.cycles says how many (2000 for
 * ./run soak: 100,000 face and 20,000 document frames). The sanitizer
 * build runs it with -Xcheck:jni, the native build with the resident check
 * (soak.cmake says why not both).
 *
 * It holds that
 * - every image hand-off was delivered once or dropped, never twice, and
 *   dropped only when the run was released while its worker was in flight;
 *   every delivered image is the frame the host sent for that run;
 * - the document callbacks are exactly those of the frames sent;
 * - no thread the engine started is left when the soak ends;
 * - memory does not grow once the soak is warm, measured after every cycle
 *   and each tenth of the cycles summed up by its floor, the smallest of its
 *   samples (what the process holds with nothing in flight, which a leak
 *   raises and a passing peak does not), from the second tenth to the last:
 *   - the C library's heap in use (HeapProbe: every block malloc has handed
 *     out and not had back) less the JVM's own blocks (its native memory
 *     tracking counts them), which is the engine's, grows by less than
 *     256 KiB: a leak of some 64 bytes a frame;
 *   - resident anonymous memory (RssAnon, after the allocator has handed its
 *     free pages back) grows by less than 4 MiB: a leak outside malloc (a
 *     mapping, a thread's stack). The JVM's compilers move it by up to about
 *     2 MiB on a loaded machine (their threads, arenas and code come and go
 *     as the compile queue does), so this bound is the coarse one;
 *   vyn.soak.rss turns both off (sanitizer builds, whose allocator keeps
 *   freed memory in quarantine); vyn.soak.samples prints every sample;
 * and the build's ctest fails on any JNI warning (under -Xcheck:jni).
 */
public class SoakTest {
    static final int CYCLES = Integer.getInteger("vyn.soak.cycles", 100);
    static final boolean CHECK_RSS = Boolean.parseBoolean(System.getProperty("vyn.soak.rss", "true"));
    static final long HEAP_GROWTH_LIMIT = 256L << 10;
    static final long RSS_GROWTH_LIMIT = 4L << 20;
    static final int FACE_FRAMES_PER_CYCLE = 50;
    static final int DOC_FRAMES_PER_CYCLE = 10;

    // Face frames: 160 x 120, upright 120 x 160 (see FaceStressTest).
    static final int W = 160;
    static final int H = 120;
    static final byte[] OPEN = new Painter(W, H, 90, 200, 100, 150).nv21();
    static final byte[] CLOSED = new Painter(W, H, 90, 200, 100, 150).rect(37, 45, 83, 65, 40, 220, 40).nv21();

    // Document frames on the steered card model (see DocCaptureTest).
    static final String CARD_MODEL = System.getProperty("vyn.doc.models") + "/steer";
    static final Frame WHITE = DocFrames.frame(DocFrames.WHITE);
    static final Frame BLACK = DocFrames.frame(DocFrames.BLACK);
    static final Frame BLUE = DocFrames.frame(DocFrames.BLUE);
    static final Frame RED = DocFrames.frame(DocFrames.RED);

    private final SoakDelegate face = new SoakDelegate(OPEN, CLOSED, W, H);
    private final SoakDocDelegate doc = new SoakDocDelegate();
    private int run;  // the face run being fed; 0 before the first
    private int docEvents;
    private int docUpdates;
    private int docFinishes;

    @Test
    public void soak() throws Exception {
        if (CHECK_RSS) {
            assertTrue("vyn.heapprobe names the heap probe library", HeapProbe.load());
            assertTrue("the C library counts its heap", HeapProbe.inUse() > 0);
        }
        assertTrue(IdentityDoc.init(null, CARD_MODEL, null));
        Set<Thread> threadsBefore = new HashSet<>(Thread.getAllStackTraces().keySet());
        int nativeBefore = nativeFrameThreads();
        // Memory after every cycle; a tenth is summed up by its floor.
        long[] heap = new long[CYCLES];
        long[] resident = new long[CYCLES];
        long start = System.nanoTime();
        for (int c = 0; c < CYCLES; c++) {
            int faceFrames = faceCycle(c);
            assertEquals("face frames of cycle " + c, FACE_FRAMES_PER_CYCLE, faceFrames);
            docCycle(c);
            if (CHECK_RSS) {
                trimNativeHeap();
                String summary = nativeMemorySummary();
                heap[c] = HeapProbe.inUse() - jvmHeapBytes(summary);
                resident[c] = resident() - arenaChunkBytes(summary);
            }
        }
        IdentityFace.release();
        IdentityDoc.release();
        settle();
        double seconds = (System.nanoTime() - start) / 1e9;

        // Hand-offs.
        List<String> problems = face.problems();
        assertEquals(problems.toString(), 0, problems.size());
        int released = 0;
        int releasedAfterBlink = 0;
        int blinks = 0;
        int completions = 0;
        for (int r = 1; r <= run; r++) {
            int blinkImages = face.images(r, 7);
            int bestImages = face.images(r, 1);
            boolean blinkDone = face.blinkDone(r);
            boolean completed = face.completed(r);
            blinks += blinkDone ? 1 : 0;
            completions += completed ? 1 : 0;
            assertTrue("run " + r + ": blink image twice or without a blink", blinkImages <= (blinkDone ? 1 : 0));
            assertEquals("run " + r + ": best frame", completed ? 1 : 0, bestImages);
            if (face.releasedInFlight(r)) {
                released++;
                releasedAfterBlink += blinkDone ? 1 : 0;
            } else {
                assertEquals("run " + r + ": blink image dropped", blinkDone ? 1 : 0, blinkImages);
            }
            for (int tag = 0; tag < 8; tag++) {
                if (tag != 1 && tag != 7) {
                    assertEquals("run " + r + ": image of kind " + tag, 0, face.images(r, tag));
                }
            }
        }
        assertTrue("some runs completed", completions > CYCLES);
        if (CYCLES >= 4) {
            assertTrue("no run was released after its blink image was handed off", releasedAfterBlink > 0);
        }

        // Document callbacks.
        assertEquals("document events", docEvents, doc.events());
        assertEquals("document updates", docUpdates, doc.updates());
        assertEquals("document finishes", docFinishes, doc.finishes());
        assertEquals("document problems", List.of(), doc.problems());

        // Threads.
        Set<Thread> left = new HashSet<>(Thread.getAllStackTraces().keySet());
        left.removeAll(threadsBefore);
        left.removeIf(t -> !t.isAlive());
        assertEquals("Java threads left: " + left, 0, left.size());
        assertEquals("native frame-thread children left", nativeBefore, nativeFrameThreads());

        System.out.printf("soak: %d cycles, %d face frames, %d document frames in %.1f s; %d face runs, "
                              + "%d blinks, %d completed, %d released in flight; %d images delivered; "
                              + "%d document finishes%n",
                          CYCLES, CYCLES * FACE_FRAMES_PER_CYCLE, CYCLES * DOC_FRAMES_PER_CYCLE, seconds, run,
                          blinks, completions, released, face.imageCount(), docFinishes);
        if (CHECK_RSS) {
            long heapGrowth = growth("engine heap", heap);
            long residentGrowth = growth("resident", resident);
            assertTrue("the engine's heap grew by " + (heapGrowth >> 10) + " KiB after warm-up",
                       heapGrowth < HEAP_GROWTH_LIMIT);
            assertTrue("resident memory grew by " + (residentGrowth >> 10) + " KiB after warm-up",
                       residentGrowth < RSS_GROWTH_LIMIT);
        }
    }

    /** Prints the floor of each tenth of the samples (and every sample if asked); returns the growth from the second tenth to the last. */
    private static long growth(String what, long[] samples) {
        long[] tenth = new long[11];
        StringBuilder line = new StringBuilder("soak: " + what + " floor KiB of each tenth:");
        for (int t = 1; t <= 10; t++) {
            tenth[t] = floor(samples, (t - 1) * CYCLES / 10, t * CYCLES / 10);
            line.append(' ').append(tenth[t] >> 10);
        }
        System.out.println(line);
        if (System.getProperty("vyn.soak.samples") != null) {
            StringBuilder all = new StringBuilder("soak: " + what + " samples KiB:");
            for (long v : samples) {
                all.append(' ').append(v >> 10);
            }
            System.out.println(all);
        }
        long growth = tenth[10] - tenth[2];
        System.out.printf("soak: %s growth from the second to the last tenth: %d KiB%n", what, growth >> 10);
        return growth;
    }

    // ---- face ----

    private static IdentityAlgConfig blinkConfig() {
        return Frames.config("faceBlinkLiveness");
    }

    /** One frame of the current run, its step counted from 1; step 5 closes the eyes. */
    private int frame(int step) {
        face.currentRun = run;
        byte[] data = (step == 5 ? CLOSED : OPEN).clone();
        SoakDelegate.stamp(data, run);
        return IdentityFace.processImage(new IDFrame(data, W, H, 90, step));
    }

    /** A new run (the caller has just built a service or reset the last run). */
    private void newRun() {
        run++;
    }

    /** Eight frames: the blink completes on the fifth, the run on the sixth. */
    private void blinkRun() {
        newRun();
        for (int step = 1; step <= 8; step++) {
            assertEquals(1, frame(step));
        }
    }

    private void load() {
        assertTrue(IdentityFace.loadModelPath(Frames.models(), 3));
    }

    /** Sends the cycle's 50 face frames; returns how many were sent. */
    private int faceCycle(int c) {
        int sent = 0;
        switch (c % 5) {
            case 0: {  // six runs with resets, then frames with no service
                IdentityFace.config(face, blinkConfig());
                load();
                for (int i = 0; i < 6; i++) {
                    blinkRun();
                    IdentityFace.reset();
                }
                sent += 48;
                IdentityFace.release();
                assertEquals(-1, frame(1));
                assertEquals(-1, frame(2));
                sent += 2;
                break;
            }
            case 1: {  // config twice, loadModelPath twice
                IdentityFace.config(face, blinkConfig());
                IdentityFace.config(face, blinkConfig());
                load();
                load();
                for (int i = 0; i < 6; i++) {
                    blinkRun();
                    IdentityFace.reset();
                }
                newRun();
                assertEquals(1, frame(1));
                assertEquals(1, frame(2));
                sent += 50;
                IdentityFace.release();
                break;
            }
            case 2: {  // random draws from two actions, redrawn on reset
                IdentityAlgConfig config = Frames.config("faceBlinkLiveness#OpenMouthLiveness");
                config.isRandomLiveness = true;
                config.randomCount = 1;
                IdentityFace.config(face, config);
                load();
                for (int i = 0; i < 6; i++) {
                    blinkRun();
                    IdentityFace.reset();
                }
                newRun();
                assertEquals(1, frame(1));
                assertEquals(1, frame(2));
                sent += 50;
                IdentityFace.release();
                break;
            }
            case 3: {  // release while the blink image's worker runs; other actions
                for (int i = 0; i < 6; i++) {
                    IdentityFace.config(face, blinkConfig());
                    load();
                    newRun();
                    for (int step = 1; step <= 5; step++) {
                        assertEquals(1, frame(step));
                    }
                    face.markReleasedInFlight(run);
                    IdentityFace.release();
                }
                sent += 30;
                IdentityAlgConfig other = Frames.config("shakeHeadLiveness#OpenMouthLiveness");
                other.isOpenQualityCheck = false;
                other.isNeedMultiFaceCheck = true;
                IdentityFace.config(face, other);
                load();
                newRun();
                for (int step = 1; step <= 20; step++) {
                    assertEquals(1, frame(step == 5 ? 6 : step));
                }
                sent += 20;
                IdentityFace.release();
                break;
            }
            default: {  // a service built before any config, then a config without its object
                IdentityFace.release();
                load();
                newRun();
                for (int step = 1; step <= 8; step++) {
                    assertEquals(1, frame(step));  // no bridge: every report dropped
                }
                IdentityFace.config(face, null);
                load();
                for (int i = 0; i < 5; i++) {
                    newRun();
                    for (int step = 1; step <= 8; step++) {
                        assertEquals(1, frame(step == 5 ? 6 : step));
                    }
                    IdentityFace.reset();
                }
                newRun();
                assertEquals(1, frame(1));
                assertEquals(1, frame(2));
                sent += 50;
                IdentityFace.release();
                break;
            }
        }
        return sent;
    }

    // ---- document ----

    private void docFrame(Frame frame, int events, int updates, int finishes) {
        assertTrue(IdentityDoc.processImage(frame));
        docEvents += events;
        docUpdates += updates;
        docFinishes += finishes;
    }

    /** n valid frames after a count of `before` valid frames; each from the fourth on finishes. */
    private int valid(int n, int before) {
        for (int i = 0; i < n; i++) {
            docFrame(WHITE, 1, 1, before + i >= 3 ? 1 : 0);
        }
        return before + n;
    }

    private void docCycle(int c) {
        float[] guide = DocFrames.GUIDE.clone();
        switch (c % 4) {
            case 0:
                assertTrue(IdentityDoc.config(doc, new Config(guide, 10.0f, 0.5f)));
                IdentityDoc.reset();
                valid(5, 0);
                docFrame(BLACK, 1, 0, 0);
                valid(4, 0);
                break;
            case 1:
                assertTrue(IdentityDoc.config(doc, new Config(guide, 10.0f, 0.5f)));
                assertTrue(IdentityDoc.config(doc, new Config(guide.clone(), 12.0f, 0.4f)));
                assertTrue(IdentityDoc.init(null, CARD_MODEL, null));
                IdentityDoc.reset();
                valid(4, 0);
                docFrame(RED, 1, 1, 0);
                valid(5, 0);
                break;
            case 2:
                IdentityDoc.release();
                for (int i = 0; i < DOC_FRAMES_PER_CYCLE; i++) {
                    docFrame(i % 2 == 0 ? WHITE : BLUE, 0, 0, 0);
                }
                break;
            default:
                assertTrue(IdentityDoc.config(doc, new Config(guide, 10.0f, 0.5f)));
                assertFalse(IdentityDoc.config(null, new Config(guide)));
                IdentityDoc.reset();
                for (int i = 0; i < 3; i++) {
                    docFrame(BLUE, 1, 0, 0);
                }
                valid(7, 0);
                break;
        }
    }

    // ---- measurements ----

    /** Waits until no image worker is still delivering, then collects. */
    private void settle() throws InterruptedException {
        int last = -1;
        for (int i = 0; i < 200; i++) {
            int now = face.imageCount();
            if (now == last && nativeFrameThreads() <= nativeBaseline()) {
                break;
            }
            last = now;
            Thread.sleep(20);
        }
        System.gc();
        Thread.sleep(50);
    }

    private int baseline = -1;

    private int nativeBaseline() {
        return baseline;
    }

    /**
     * Threads of this process named like the thread that feeds the frames:
     * the image workers inherit that name, the JVM's own threads carry
     * names of their own.
     */
    private int nativeFrameThreads() {
        String name = threadName("self");
        int n = 0;
        try (DirectoryStream<Path> tasks = Files.newDirectoryStream(Paths.get("/proc/self/task"))) {
            for (Path task : tasks) {
                if (name.equals(threadName("self/task/" + task.getFileName()))) {
                    n++;
                }
            }
        } catch (IOException e) {
            fail("cannot list the process's threads: " + e);
        }
        if (baseline < 0) {
            baseline = n;
        }
        return n;
    }

    private static String threadName(String proc) {
        try {
            return Files.readString(Paths.get("/proc/" + proc + "/comm")).trim();
        } catch (IOException e) {
            return "";  // the thread has just ended
        }
    }

    private static long floor(long[] values, int from, int to) {
        long least = Long.MAX_VALUE;
        for (int i = from; i < Math.max(to, from + 1); i++) {
            least = Math.min(least, values[i]);
        }
        return least;
    }

    /**
     * Hands the C library allocator's free memory back to the system (the
     * JVM's System.trim_native_heap), so that what stays resident is memory
     * in use: a leak shows, memory the allocator merely kept does not.
     */
    private static void trimNativeHeap() throws Exception {
        diagnosticCommand("systemTrimNativeHeap");
    }

    /** The JVM's native memory tracking, summed up by category. */
    private static String nativeMemorySummary() throws Exception {
        return (String) diagnosticCommand("vmNativeMemory", "summary");
    }

    /** Runs one of the JVM's diagnostic commands (as jcmd would) in this JVM. */
    private static Object diagnosticCommand(String name, String... args) throws Exception {
        MBeanServer server = ManagementFactory.getPlatformMBeanServer();
        ObjectName commands = new ObjectName("com.sun.management:type=DiagnosticCommand");
        return server.invoke(commands, name, new Object[] {args}, new String[] {String[].class.getName()});
    }

    private static final Pattern MALLOC = Pattern.compile("\\(malloc=(\\d+)KB #(\\d+)");
    private static final Pattern TRACKING = Pattern.compile("\\(tracking overhead=(\\d+)KB\\)");
    private static final Pattern ARENA_CHUNKS =
        Pattern.compile("Arena Chunk \\(reserved=\\d+KB, committed=(\\d+)KB\\)");

    /** What the C library spends on a block beyond its size: its header and the rounding to 16 bytes. */
    static final long BLOCK_OVERHEAD = 16;

    /**
     * The JVM's own blocks on the C library's heap, from its native memory
     * tracking: each category's blocks (the chunks its arenas are cut from
     * among them), the tracking's header on each, and the allocator's own
     * overhead on each. The summary's total is not used: it counts the
     * arenas a second time, by their use, and a compile's arena swings by
     * megabytes.
     */
    private static long jvmHeapBytes(String summary) {
        long bytes = 0;
        long blocks = 0;
        Matcher m = MALLOC.matcher(summary);
        while (m.find()) {
            bytes += Long.parseLong(m.group(1)) << 10;
            blocks += Long.parseLong(m.group(2));
        }
        Matcher t = TRACKING.matcher(summary);
        assertTrue("native memory tracking is on (-XX:NativeMemoryTracking=summary)", t.find());
        return bytes + (Long.parseLong(t.group(1)) << 10) + blocks * BLOCK_OVERHEAD;
    }

    /**
     * The pool of arena chunks the JVM's compilers keep (which the JVM
     * empties every five seconds): resident, but the JIT's, not the engine's.
     */
    private static long arenaChunkBytes(String summary) {
        Matcher m = ARENA_CHUNKS.matcher(summary);
        return m.find() ? Long.parseLong(m.group(1)) << 10 : 0;
    }

    /** Resident anonymous memory (RssAnon), in bytes. */
    private static long resident() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("RssAnon:")) {
                String[] f = line.trim().split("\\s+");
                return Long.parseLong(f[1]) * 1024;
            }
        }
        fail("no RssAnon in /proc/self/status");
        return 0;
    }
}
