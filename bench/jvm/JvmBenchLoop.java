import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IIdentityDelegate;
import com.vyn.identity.base.algorithm.IdentityAlgConfig;
import com.vyn.identity.base.algorithm.IdentityFaceAttr;
import com.vyn.identity.service.algorithm.IdentityFace;
import java.util.Map;

/** The Java side of bench_jvm: a host that feeds one frame again and again. */
public final class JvmBenchLoop {
    private static IDFrame frame;
    private static int reports;

    private JvmBenchLoop() {
    }

    /** Configures a blink run on the models in modelDir; the frame is the NV21 bytes given. */
    public static boolean setUp(String modelDir, byte[] nv21, int width, int height, int rotation) {
        IdentityAlgConfig config = new IdentityAlgConfig();
        config.isOpenQualityCheck = true;
        config.livenessCombinations = "faceBlinkLiveness";
        IdentityFace.config(new IIdentityDelegate() {
            public void handleStateUpdated(int state, IdentityFaceAttr attr) { reports++; }
            public void handleEventStated(int event) { reports++; }
            public void handleCaptureCompleted(int code, Map<String, Object> images) { reports++; }
            public void handleLivenessActionSeq(String sequence) { }
            public void handleInfoReady(IDFrame f) { }
        }, config);
        frame = new IDFrame(nv21, width, height, rotation, 0);
        return IdentityFace.loadModelPath(modelDir, 3);
    }

    /** Processes the frame n times; nanoseconds taken. */
    public static long run(int n) {
        long start = System.nanoTime();
        for (int i = 0; i < n; i++) {
            frame.index = i;
            IdentityFace.processImage(frame);
        }
        return System.nanoTime() - start;
    }

    public static int reports() {
        return reports;
    }

    public static void tearDown() {
        IdentityFace.release();
    }
}
