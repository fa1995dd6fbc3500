import static org.junit.Assert.assertEquals;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.TimeUnit;
import org.junit.Test;

/**
 * The first use of IdentityFace and the first use of IdentityDoc at the
 * same moment, on two threads: each class loads the library from its static
 * initialiser, and the library's load must not wait for either class to be
 * initialised. Only a fresh JVM has both classes unused, so each try runs
 * in a child JVM of its own (with this JVM's options), which must finish in
 * time; vyn.firstuse.tries sets the tries (4).
 */
public class FaultFirstUseTest {
    static final int TRIES = Integer.getInteger("vyn.firstuse.tries", 4);

    /** The child: both first uses at once, from a common start. */
    public static void main(String[] args) throws Exception {
        CyclicBarrier start = new CyclicBarrier(2);
        Thread face = new Thread(() -> {
            await(start);
            com.vyn.identity.service.algorithm.IdentityFace.reset();
        });
        Thread doc = new Thread(() -> {
            await(start);
            com.vyn.identity.service.ocr.IdentityDoc.reset();
        });
        face.start();
        doc.start();
        face.join();
        doc.join();
        System.out.println("both APIs in use");
    }

    private static void await(CyclicBarrier barrier) {
        try {
            barrier.await();
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    @Test
    public void bothApisAtOnceFromAFreshJvm() throws Exception {
        String javaExe = System.getProperty("java.home") + "/bin/java";
        List<String> command = new ArrayList<>();
        command.add(javaExe);
        for (String arg : java.lang.management.ManagementFactory.getRuntimeMXBean().getInputArguments()) {
            command.add(arg);
        }
        command.add("-cp");
        command.add(System.getProperty("java.class.path"));
        command.add("FaultFirstUseTest");
        for (int i = 1; i <= TRIES; i++) {
            Process child = new ProcessBuilder(command).redirectErrorStream(true).start();
            String out;
            if (!child.waitFor(60, TimeUnit.SECONDS)) {
                child.destroyForcibly();
                throw new AssertionError("try " + i + ": the child JVM hung (both first uses waiting)");
            }
            out = new String(child.getInputStream().readAllBytes(), java.nio.charset.StandardCharsets.UTF_8);
            System.out.print(out);  // JNI warnings and sanitizer reports reach the test's own output
            assertEquals("try " + i + ": " + out, 0, child.exitValue());
            assertEquals("try " + i + ": " + out, true, out.contains("both APIs in use"));
        }
    }
}
