import com.vyn.identity.base.algorithm.doc.Attr;
import com.vyn.identity.base.algorithm.doc.IDocDelegate;
import com.vyn.identity.base.algorithm.doc.Info;
import com.vyn.identity.base.algorithm.doc.State;
import java.util.ArrayList;
import java.util.List;

/** Records the document callbacks in order; may throw from one of them. */
public class DocRecorder implements IDocDelegate {
    public final List<String> log = new ArrayList<>();
    public float[] lastUpdate;
    public Info lastInfo;
    public String lastMessage;
    /** "event", "update" or "finish": that callback throws after recording. */
    public String throwIn;

    @Override
    public void handleUpdate(State state, Attr attr) {
        log.add("update");
        if (state == null || attr == null) {
            throw new AssertionError("update without state or attr");
        }
        lastUpdate = attr.points.clone();
        fault("update");
    }

    @Override
    public void handleEvent(int code, String message) {
        log.add("event " + code);
        lastMessage = message;
        fault("event");
    }

    @Override
    public void handleFinish(int code, Info info) {
        log.add(code == 0 ? "finish" : "finish " + code);
        lastInfo = info;
        fault("finish");
    }

    private void fault(String where) {
        if (where.equals(throwIn)) {
            throw new IllegalStateException("host fault in " + where);
        }
    }
}
