/*
 * libvynhostio: the command-line host's hold on its own standard output and
 * error descriptors. The engine writes its diagnostic lines (the pose
 * solver's line per face, stage exceptions) straight to descriptors 1 and 2;
 * a JVM cannot move those. The host calls redirect before it loads the
 * engine: descriptors 1 and 2 then write to a log file, and the host keeps
 * writing its own lines to copies of the original descriptors.
 */
#include <errno.h>
#include <fcntl.h>
#include <jni.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void throwIo(JNIEnv* env, const char* what, int err) {
  char text[256];
  snprintf(text, sizeof text, "%s: %s", what, strerror(err));
  jclass io = (*env)->FindClass(env, "java/io/IOException");
  if (io != NULL) {
    (*env)->ThrowNew(env, io, text);
  }
}

/* Points descriptors 1 and 2 at the file (created or emptied) and returns
 * {copy of the old 1, copy of the old 2}; on failure nothing has changed. */
JNIEXPORT jintArray JNICALL Java_com_vyn_identity_demo_EngineOutput_redirect(JNIEnv* env, jclass cls,
                                                                             jstring path) {
  (void)cls;
  if (path == NULL) {
    throwIo(env, "no log file", EINVAL);
    return NULL;
  }
  const char* p = (*env)->GetStringUTFChars(env, path, NULL);
  if (p == NULL) {
    return NULL;
  }
  fflush(NULL);
  int fd = open(p, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  int err = errno;
  (*env)->ReleaseStringUTFChars(env, path, p);
  if (fd < 0) {
    throwIo(env, "cannot open the engine's log", err);
    return NULL;
  }
  int out = fcntl(1, F_DUPFD_CLOEXEC, 3);
  int errCopy = out < 0 ? -1 : fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (out < 0 || errCopy < 0) {
    err = errno;
    if (out >= 0) close(out);
    close(fd);
    throwIo(env, "cannot copy the standard descriptors", err);
    return NULL;
  }
  if (dup2(fd, 1) < 0 || dup2(fd, 2) < 0) {
    err = errno;
    dup2(out, 1);
    dup2(errCopy, 2);
    close(out);
    close(errCopy);
    close(fd);
    throwIo(env, "cannot redirect the standard descriptors", err);
    return NULL;
  }
  close(fd);
  jintArray result = (*env)->NewIntArray(env, 2);
  if (result != NULL) {
    jint fds[2] = {out, errCopy};
    (*env)->SetIntArrayRegion(env, result, 0, 2, fds);
  }
  return result;
}

/* Writes all of bytes[off, off + len) to the descriptor. */
JNIEXPORT void JNICALL Java_com_vyn_identity_demo_EngineOutput_write(JNIEnv* env, jclass cls, jint fd,
                                                                     jbyteArray bytes, jint off, jint len) {
  (void)cls;
  jsize n = bytes == NULL ? 0 : (*env)->GetArrayLength(env, bytes);
  if (bytes == NULL || off < 0 || len < 0 || off > n - len) {
    throwIo(env, "write outside the buffer", EINVAL);
    return;
  }
  char chunk[8192];
  while (len > 0) {
    jint part = len < (jint)sizeof chunk ? len : (jint)sizeof chunk;
    (*env)->GetByteArrayRegion(env, bytes, off, part, (jbyte*)chunk);
    const char* at = chunk;
    jint left = part;
    while (left > 0) {
      ssize_t w = write(fd, at, (size_t)left);
      if (w < 0) {
        if (errno == EINTR) continue;
        throwIo(env, "write", errno);
        return;
      }
      at += w;
      left -= (jint)w;
    }
    off += part;
    len -= part;
  }
}

/* Flushes the C streams, so that the log holds every line written so far. */
JNIEXPORT void JNICALL Java_com_vyn_identity_demo_EngineOutput_flush(JNIEnv* env, jclass cls) {
  (void)env;
  (void)cls;
  fflush(NULL);
}

/* Puts the saved descriptors back on 1 and 2 (the copies stay open until closeCopy). */
JNIEXPORT void JNICALL Java_com_vyn_identity_demo_EngineOutput_restore(JNIEnv* env, jclass cls, jint out,
                                                                       jint errCopy) {
  (void)env;
  (void)cls;
  fflush(NULL);
  if (out >= 0) {
    dup2(out, 1);
  }
  if (errCopy >= 0) {
    dup2(errCopy, 2);
  }
}

JNIEXPORT void JNICALL Java_com_vyn_identity_demo_EngineOutput_closeCopy(JNIEnv* env, jclass cls, jint fd) {
  (void)env;
  (void)cls;
  if (fd > 2) {
    close(fd);
  }
}
