/**
 * The C library's heap in use (libvynheapprobe.so, a test library of its
 * own): what malloc has handed out and not had back, in bytes, or -1 when
 * the library cannot tell.
 */
final class HeapProbe {
    private HeapProbe() {}

    /** Loads the probe from vyn.heapprobe; false when that is not given. */
    static boolean load() {
        String path = System.getProperty("vyn.heapprobe");
        if (path == null || path.isEmpty()) {
            return false;
        }
        System.load(path);
        return true;
    }

    static native long inUse();
}
