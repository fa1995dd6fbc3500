import com.vyn.identity.base.algorithm.doc.Attr;
import com.vyn.identity.base.algorithm.doc.IDocDelegate;
import com.vyn.identity.base.algorithm.doc.Info;
import com.vyn.identity.base.algorithm.doc.State;
import java.util.ArrayList;
import java.util.List;

/** The soak's document delegate: counts the callbacks and checks what they carry. */
public class SoakDocDelegate implements IDocDelegate {
    private int events;
    private int updates;
    private int finishes;
    private final List<String> problems = new ArrayList<>();

    private void problem(String what) {
        if (problems.size() < 20) {
            problems.add(what);
        }
    }

    @Override
    public void handleUpdate(State state, Attr attr) {
        updates++;
        if (state == null || attr == null || attr.points == null || attr.points.length != 8) {
            problem("update without its corners");
        }
    }

    @Override
    public void handleEvent(int code, String message) {
        events++;
        if (!"Event Message".equals(message)) {
            problem("event " + code + " with " + message);
        }
    }

    @Override
    public void handleFinish(int code, Info info) {
        finishes++;
        if (code != 0 || info == null || info.frame == null || info.attr == null
            || info.frame.data.length != info.frame.width * info.frame.height * 3) {
            problem("finish without the whole frame");
        }
    }

    public int events() {
        return events;
    }

    public int updates() {
        return updates;
    }

    public int finishes() {
        return finishes;
    }

    public List<String> problems() {
        return new ArrayList<>(problems);
    }
}
