import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IIdentityDelegate;
import com.vyn.identity.base.algorithm.IdentityAlgConfig;
import com.vyn.identity.base.algorithm.IdentityFaceAttr;
import com.vyn.identity.service.algorithm.IdentityFace;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * A host shaped like the app's liveness screen: it configures the engine,
 * feeds camera frames one after the other, passes the colour-light end on,
 * and records what the engine tells it.
 *
 * Every report is written as kind, code and the frame it belongs to:
 * "s100@4" a state report whose face attributes name frame 4, "e600@4" an
 * event and "c400@7" the completion notice made while frame 4 (7) was being
 * processed, "i5@7" a still image of kind 5 whose bytes are those of frame 7.
 * A report that does not fit (a state naming another frame than the one in
 * progress, an image whose bytes or geometry match no frame sent, a
 * completion with images in its map) is written with a "!" so that it can
 * never equal an expected entry.
 */
final class FaceActionsHost implements IIdentityDelegate {
    /** One delegate call. */
    static final class Report {
        final String text;
        final Thread thread;
        final String message;  // analysis document of a state report

        Report(String text, Thread thread, String message) {
            this.text = text;
            this.thread = thread;
            this.message = message;
        }
    }

    private final List<Report> reports = new ArrayList<>();
    private final Map<Integer, IDFrame> sent = new HashMap<>();
    private final List<String> sequences = new ArrayList<>();
    private volatile int current;  // index of the frame being processed, 0 between frames
    private Thread frameThread;

    void start(IdentityAlgConfig config) {
        frameThread = Thread.currentThread();
        IdentityFace.config(this, config);
        assertTrue("loadModelPath", IdentityFace.loadModelPath(System.getProperty("vyn.models"), 3));
    }

    Thread frameThread() {
        return frameThread;
    }

    /** Hands one frame to the engine, as the camera callback does. */
    void send(IDFrame frame) {
        synchronized (this) {
            sent.put(frame.index, frame);
        }
        current = frame.index;
        int result = IdentityFace.processImage(frame);
        current = 0;
        assertEquals("processImage of frame " + frame.index, 1, result);
    }

    private synchronized void add(String text, String message) {
        reports.add(new Report(text, Thread.currentThread(), message));
        notifyAll();
    }

    @Override
    public void handleStateUpdated(int state, IdentityFaceAttr attr) {
        String mark = attr.frameIndex == current ? "" : "!";
        add("s" + state + "@" + attr.frameIndex + mark, attr.message);
    }

    @Override
    public void handleEventStated(int event) {
        add("e" + event + "@" + current, null);
    }

    @Override
    public void handleCaptureCompleted(int code, Map<String, Object> images) {
        add("c" + code + "@" + current + (images != null && images.isEmpty() ? "" : "!"), null);
    }

    @Override
    public synchronized void handleLivenessActionSeq(String sequence) {
        sequences.add(sequence);
    }

    @Override
    public void handleInfoReady(IDFrame frame) {
        add("i" + frame.imageTag + "@" + sourceOf(frame), null);
    }

    /** Index of the frame sent whose bytes and geometry the image carries, or "!". */
    private synchronized String sourceOf(IDFrame image) {
        if (image.width != FaceActionsPainter.CAPTURED_WIDTH || image.height != FaceActionsPainter.CAPTURED_HEIGHT
                || image.rotation != FaceActionsPainter.ROTATION || image.format != 0 || image.data == null) {
            return "!geometry";
        }
        String found = "!unknown";
        int matches = 0;
        for (IDFrame f : sent.values()) {
            if (Arrays.equals(f.data, image.data)) {
                found = Integer.toString(f.index);
                matches++;
            }
        }
        return matches == 1 ? found : found + (matches > 1 ? "!ambiguous" : "");
    }

    /** Number of reports so far; a mark for reportsSince. */
    synchronized int mark() {
        return reports.size();
    }

    /** Reports made on the frame thread since the mark. */
    synchronized List<Report> frameThreadReportsSince(int mark) {
        List<Report> out = new ArrayList<>();
        for (Report r : reports.subList(mark, reports.size())) {
            if (r.thread == frameThread) {
                out.add(r);
            }
        }
        return out;
    }

    /** Reports made on other threads, in arrival order. */
    synchronized List<Report> workerReports() {
        List<Report> out = new ArrayList<>();
        for (Report r : reports) {
            if (r.thread != frameThread) {
                out.add(r);
            }
        }
        return out;
    }

    /** Waits until at least n reports came from other threads, or the timeout passed. */
    synchronized void awaitWorkerReports(int n, long timeoutMs) throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMs);
        while (workerReports().size() < n) {
            long left = TimeUnit.NANOSECONDS.toMillis(end - System.nanoTime());
            if (left <= 0) {
                return;
            }
            wait(left);
        }
    }

    synchronized List<String> sequences() {
        return new ArrayList<>(sequences);
    }
}
