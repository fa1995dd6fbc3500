import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IIdentityDelegate;
import com.vyn.identity.base.algorithm.IdentityFaceAttr;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The soak's face delegate: keeps counts, not calls, so that a long soak
 * holds no more memory at its end than at its start. Every frame the host
 * sends carries its run's number in its first four bytes (stamp); an image
 * handed back is counted against the run and kind it carries, and checked
 * against the frame that was sent.
 */
public class SoakDelegate implements IIdentityDelegate {
    private final byte[] open;
    private final byte[] closed;
    private final int width;
    private final int height;
    /** The run whose frame the frame thread is processing. */
    public volatile int currentRun;

    private final Map<Integer, Boolean> blinkDone = new ConcurrentHashMap<>();
    private final Map<Integer, Boolean> completed = new ConcurrentHashMap<>();
    private final Map<Integer, Boolean> releasedInFlight = new ConcurrentHashMap<>();
    private final Map<Long, AtomicInteger> images = new ConcurrentHashMap<>();
    private final AtomicInteger imageCount = new AtomicInteger();
    private final List<String> problems = new ArrayList<>();

    /** The two frames the host sends (the open-eyed and the closed-eyed one), captured width x height. */
    public SoakDelegate(byte[] open, byte[] closed, int width, int height) {
        this.open = open;
        this.closed = closed;
        this.width = width;
        this.height = height;
    }

    public static void stamp(byte[] data, int run) {
        for (int i = 0; i < 4; i++) {
            data[i] = (byte) (run >>> (8 * i));
        }
    }

    private static int stampOf(byte[] data) {
        int run = 0;
        for (int i = 0; i < 4; i++) {
            run |= (data[i] & 0xff) << (8 * i);
        }
        return run;
    }

    private synchronized void problem(String what) {
        if (problems.size() < 20) {
            problems.add(what);
        }
    }

    public synchronized List<String> problems() {
        return new ArrayList<>(problems);
    }

    @Override
    public void handleStateUpdated(int state, IdentityFaceAttr attr) {
        if (attr == null || attr.rect == null || attr.message == null || !attr.message.startsWith("{")) {
            problem("state " + state + " without a whole face description");
        }
    }

    @Override
    public void handleEventStated(int event) {
        if (event == 202) {
            blinkDone.put(currentRun, true);
        }
        if (event == 400) {
            problem("event 400 sent as a face event");
        }
    }

    @Override
    public void handleCaptureCompleted(int code, Map<String, Object> map) {
        if (code != 400 || map == null || !map.isEmpty()) {
            problem("capture completed with " + code + " and " + map);
        }
        if (completed.put(currentRun, true) != null) {
            problem("run " + currentRun + " completed twice");
        }
    }

    @Override
    public void handleLivenessActionSeq(String sequence) {
        if (!sequence.equals("faceBlinkLiveness") && !sequence.equals("OpenMouthLiveness")) {
            problem("drawn sequence " + sequence);
        }
    }

    @Override
    public void handleInfoReady(IDFrame frame) {
        imageCount.incrementAndGet();
        byte[] d = frame.data;
        if (d == null || d.length != open.length || frame.width != width || frame.height != height
            || frame.rotation != 90 || frame.format != 0) {
            problem("image of kind " + frame.imageTag + " not as sent: " + frame.width + "x" + frame.height);
            return;
        }
        int run = stampOf(d);
        boolean isClosed = Arrays.equals(d, 4, d.length, closed, 4, closed.length);
        boolean isOpen = Arrays.equals(d, 4, d.length, open, 4, open.length);
        if (frame.imageTag == 7 ? !isClosed : !(isOpen || isClosed)) {
            problem("image of kind " + frame.imageTag + " of run " + run + " is not a frame of that run");
        }
        images.computeIfAbsent(((long) run << 8) | (frame.imageTag & 0xff), k -> new AtomicInteger()).incrementAndGet();
    }

    public void markReleasedInFlight(int run) {
        releasedInFlight.put(run, true);
    }

    public boolean releasedInFlight(int run) {
        return releasedInFlight.containsKey(run);
    }

    public boolean blinkDone(int run) {
        return blinkDone.containsKey(run);
    }

    public boolean completed(int run) {
        return completed.containsKey(run);
    }

    public int images(int run, int tag) {
        AtomicInteger n = images.get(((long) run << 8) | tag);
        return n == null ? 0 : n.get();
    }

    public int imageCount() {
        return imageCount.get();
    }
}
