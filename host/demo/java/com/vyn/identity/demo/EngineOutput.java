package com.vyn.identity.demo;

import java.io.File;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * What the engine writes on the process's standard output and error (the
 * pose solver's line per analysed face, a stage's exception text) goes to a
 * log file in the output folder instead of into the host's timeline. The JVM
 * cannot move descriptors 1 and 2, so a small native helper (libvynhostio.so,
 * beside libvynEngine.so) points them at the log before the engine is loaded,
 * and the host's own lines go to copies of the original descriptors. The log
 * is a file rather than a pipe read by a thread: if the engine takes the
 * process down, what it and the JVM said last is still there.
 *
 * The host reads the log after each call into the engine (every engine line
 * ends with a flush) to recognise reports it acts on, and with --engine-log
 * copies the lines into the timeline as they come.
 */
final class EngineOutput implements AutoCloseable {
    private final File log;
    private final int savedOut;
    private final int savedErr;
    private final FdStream outStream;
    private final FdStream errStream;
    private final PrintStream out;
    private final PrintStream err;
    private final PrintStream originalOut;
    private final PrintStream originalErr;
    private long readTo;
    private final StringBuilder partial = new StringBuilder();
    private int lines;

    private EngineOutput(File log, int[] saved) {
        this.log = log;
        this.savedOut = saved[0];
        this.savedErr = saved[1];
        this.originalOut = System.out;
        this.originalErr = System.err;
        this.outStream = new FdStream(savedOut);
        this.errStream = new FdStream(savedErr);
        this.out = new PrintStream(outStream, true, StandardCharsets.UTF_8);
        this.err = new PrintStream(errStream, true, StandardCharsets.UTF_8);
        System.setOut(out);
        System.setErr(err);
    }

    /**
     * Sends descriptors 1 and 2 into log (emptied first). Fails with a
     * message when the helper library cannot be loaded or the log opened.
     */
    static EngineOutput capture(File log) throws DemoError {
        try {
            System.loadLibrary("vynhostio");
        } catch (UnsatisfiedLinkError e) {
            throw DemoError.input("cannot load libvynhostio.so (" + e.getMessage()
                    + "); keep it beside libvynEngine.so on -Djava.library.path, or give --engine-log");
        }
        System.out.flush();
        System.err.flush();
        try {
            return new EngineOutput(log, redirect(log.getPath()));
        } catch (IOException e) {
            throw DemoError.input("cannot send the engine's output to " + log.getPath() + ": " + e.getMessage());
        }
    }

    /** System.out as it was before the capture (it now writes into the log). */
    PrintStream original() {
        return originalOut;
    }

    File log() {
        return log;
    }

    /** The host's standard output (the terminal or whatever the user redirected it to). */
    PrintStream out() {
        return out;
    }

    PrintStream err() {
        return err;
    }

    /** Lines written so far. */
    int lineCount() {
        return lines;
    }

    /** The complete lines the engine wrote since the last call. */
    List<String> newLines() {
        flush();
        List<String> got = new ArrayList<>();
        try (RandomAccessFile in = new RandomAccessFile(log, "r")) {
            long length = in.length();
            if (length > readTo) {
                byte[] bytes = new byte[(int) Math.min(length - readTo, 1 << 24)];
                in.seek(readTo);
                in.readFully(bytes);
                readTo += bytes.length;
                partial.append(new String(bytes, StandardCharsets.UTF_8));
                int start = 0;
                for (int nl = partial.indexOf("\n"); nl >= 0; nl = partial.indexOf("\n", start)) {
                    got.add(partial.substring(start, nl));
                    start = nl + 1;
                }
                partial.delete(0, start);
            }
        } catch (IOException e) {
            got.add("(the engine's log " + log.getPath() + " cannot be read: " + e.getMessage() + ")");
        }
        lines += got.size();
        return got;
    }

    /**
     * Puts the original descriptors back; later engine lines reach them
     * directly. The host's streams then write to 1 and 2 themselves, so that
     * a line from a late image worker never lands on a closed (or reused)
     * descriptor: the copies are closed only after the switch.
     */
    @Override
    public void close() {
        out.flush();
        err.flush();
        System.setOut(originalOut);
        System.setErr(originalErr);
        restore(savedOut, savedErr);
        outStream.switchTo(1);
        errStream.switchTo(2);
        closeCopy(savedOut);
        closeCopy(savedErr);
    }

    private static native int[] redirect(String path) throws IOException;

    private static native void write(int fd, byte[] bytes, int off, int len) throws IOException;

    private static native void flush();

    private static native void restore(int out, int err);

    private static native void closeCopy(int fd);

    /** An output stream on a raw descriptor. */
    private static final class FdStream extends OutputStream {
        private int fd;

        FdStream(int fd) {
            this.fd = fd;
        }

        synchronized void switchTo(int other) {
            fd = other;
        }

        @Override
        public synchronized void write(int b) throws IOException {
            EngineOutput.write(fd, new byte[] {(byte) b}, 0, 1);
        }

        @Override
        public synchronized void write(byte[] b, int off, int len) throws IOException {
            EngineOutput.write(fd, b, off, len);
        }
    }
}
