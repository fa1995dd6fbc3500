import com.vyn.identity.base.algorithm.IDFrame;
import com.vyn.identity.base.algorithm.IdentityAlgConfig;

/** Small builders shared by the JVM tests. */
public final class Frames {
    private Frames() {
    }

    /** A uniform NV21 frame: luma y everywhere, chroma neutral. */
    public static IDFrame uniform(int width, int height, int rotation, int index, int y) {
        byte[] data = new byte[width * height * 3 / 2];
        java.util.Arrays.fill(data, 0, width * height, (byte) y);
        java.util.Arrays.fill(data, width * height, data.length, (byte) 128);
        return new IDFrame(data, width, height, rotation, index);
    }

    /** A configuration asking for the given actions, quality check on. */
    public static IdentityAlgConfig config(String actions) {
        IdentityAlgConfig config = new IdentityAlgConfig();
        config.isOpenQualityCheck = true;
        config.livenessCombinations = actions;
        return config;
    }

    /** The stand-in model directory of the build tree. */
    public static String models() {
        return System.getProperty("vyn.models");
    }
}
