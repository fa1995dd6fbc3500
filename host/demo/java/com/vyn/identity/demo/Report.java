package com.vyn.identity.demo;

import java.io.PrintStream;

/**
 * The run's timeline on standard output, one line per report. On a terminal
 * a long run also keeps a progress line at the bottom; redirected output gets
 * only the report lines. Lines may come from the engine's worker threads, so
 * every write is synchronised.
 */
final class Report {
    /** Runs with fewer frames finish too quickly to need a progress line. */
    static final int PROGRESS_MIN_FRAMES = 100;

    private final PrintStream out;
    private final boolean progress;
    private final int total;
    private volatile int frame = -1;
    private boolean progressShown;
    private long lastProgressNanos;

    Report(PrintStream out, boolean onTerminal, int total) {
        this.out = out;
        this.total = total;
        this.progress = onTerminal && total >= PROGRESS_MIN_FRAMES;
    }

    /** The frame now being processed; reports without their own index are tagged with it. */
    void setFrame(int index) {
        frame = index;
        if (progress) {
            long now = System.nanoTime();
            if (now - lastProgressNanos > 100_000_000L || index == total - 1) {
                lastProgressNanos = now;
                synchronized (this) {
                    drawProgress();
                }
            }
        }
    }

    int frame() {
        return frame;
    }

    /** One report line: "frame N  kind  code NAME  detail". */
    void report(int frameIndex, String kind, int code, String name, String detail) {
        report(frameIndex, kind, Integer.toString(code), name, detail);
    }

    /** A report line for a report that carries no code. */
    void report(int frameIndex, String kind, String name, String detail) {
        report(frameIndex, kind, "", name, detail);
    }

    /** One report as the run report lists it. */
    static final class Entry {
        final int frame;
        final String kind;
        final String code;
        final String name;
        final String detail;

        Entry(int frame, String kind, String code, String name, String detail) {
            this.frame = frame;
            this.kind = kind;
            this.code = code;
            this.name = name;
            this.detail = detail == null ? "" : detail;
        }
    }

    private final java.util.List<Entry> entries = new java.util.ArrayList<>();

    /** Every report so far, in the order the lines were printed. */
    synchronized java.util.List<Entry> entries() {
        return new java.util.ArrayList<>(entries);
    }

    private synchronized void report(int frameIndex, String kind, String code, String name, String detail) {
        entries.add(new Entry(frameIndex, kind, code, name, detail));
        StringBuilder sb = new StringBuilder();
        sb.append(String.format("frame %4d  %-6s %4s %-22s", frameIndex, kind, code, name));
        if (detail != null && !detail.isEmpty()) {
            sb.append(' ').append(detail);
        }
        line(sb.toString().stripTrailing());
    }

    /** A free-form line (images written, notes). */
    synchronized void line(String text) {
        clearProgress();
        out.println(text);
        if (progress && progressShown) {
            drawProgress();
        }
    }

    /** Removes the progress line before the summary. */
    synchronized void finish() {
        clearProgress();
        progressShown = false;
        out.flush();
    }

    private void drawProgress() {
        out.print("\r\033[K[frame " + (frame + 1) + " of " + total + "]");
        out.flush();
        progressShown = true;
    }

    private void clearProgress() {
        if (progress && progressShown) {
            out.print("\r\033[K");
        }
    }
}
