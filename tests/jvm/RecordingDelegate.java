import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IIdentityDelegate;
import com.vyn.identity.base.algorithm.IdentityFaceAttr;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * Records every report the engine makes, in order, with the thread it came on.
 * Images may arrive from worker threads, so all access is synchronised.
 */
public class RecordingDelegate implements IIdentityDelegate {
    /** One delegate call. */
    public static final class Call {
        public final String kind;  // "state", "event", "completed", "sequence", "image"
        public final int code;     // state or event code; image tag for "image"
        public final Thread thread;
        public final IdentityFaceAttr attr;
        public final IDFrame frame;
        public final Map<String, Object> map;
        public final String text;

        Call(String kind, int code, IdentityFaceAttr attr, IDFrame frame, Map<String, Object> map, String text) {
            this.kind = kind;
            this.code = code;
            this.thread = Thread.currentThread();
            this.attr = attr;
            this.frame = frame;
            this.map = map;
            this.text = text;
        }

        @Override
        public String toString() {
            return kind + " " + code;
        }
    }

    private final List<Call> calls = new ArrayList<>();
    /** Set to make every delegate method throw after recording its call. */
    public volatile boolean throwing;

    private synchronized void add(Call call) {
        calls.add(call);
        notifyAll();
        if (throwing) {
            throw new IllegalStateException("host failure in " + call);
        }
    }

    @Override
    public void handleStateUpdated(int state, IdentityFaceAttr attr) {
        add(new Call("state", state, attr, null, null, null));
    }

    @Override
    public void handleEventStated(int event) {
        add(new Call("event", event, null, null, null, null));
    }

    @Override
    public void handleCaptureCompleted(int code, Map<String, Object> images) {
        add(new Call("completed", code, null, null, images, null));
    }

    @Override
    public void handleLivenessActionSeq(String sequence) {
        add(new Call("sequence", 0, null, null, null, sequence));
    }

    @Override
    public void handleInfoReady(IDFrame frame) {
        add(new Call("image", frame.imageTag, null, frame, null, null));
    }

    public synchronized List<Call> calls() {
        return new ArrayList<>(calls);
    }

    public synchronized List<Call> calls(String kind) {
        List<Call> out = new ArrayList<>();
        for (Call c : calls) {
            if (c.kind.equals(kind)) {
                out.add(c);
            }
        }
        return out;
    }

    /** Calls of the frame thread other than images, as "kind code" lines. */
    public synchronized List<String> frameThreadReports() {
        List<String> out = new ArrayList<>();
        for (Call c : calls) {
            if (!c.kind.equals("image")) {
                out.add(c.toString());
            }
        }
        return out;
    }

    public synchronized void clear() {
        calls.clear();
    }

    /** Waits until at least n images arrived or the timeout passed; the images so far. */
    public synchronized List<Call> awaitImages(int n, long timeoutMs) throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMs);
        while (calls("image").size() < n) {
            long left = TimeUnit.NANOSECONDS.toMillis(end - System.nanoTime());
            if (left <= 0) {
                break;
            }
            wait(left);
        }
        return calls("image");
    }
}
