// The soak's view of the C library's heap: the bytes malloc has handed out
// and not had back, counted by the allocator itself (every arena, and the
// blocks it mapped on its own), so that neither the pages it keeps free nor
// the process's other mappings are in it. Loaded by HeapProbe.java with
// System.load; nothing of the engine's is linked in.
#include <jni.h>
#include <malloc.h>

extern "C" JNIEXPORT jlong JNICALL Java_HeapProbe_inUse(JNIEnv*, jclass) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    struct mallinfo2 m = mallinfo2();
    return static_cast<jlong>(m.uordblks + m.hblkhd);
#else
    return -1;
#endif
}
