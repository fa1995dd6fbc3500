package com.vyn.identity.demo;

/**
 * A problem with what the user gave us: bad arguments (exit status 2) or
 * unusable input files (exit status 1). The message is one line, printed as is.
 */
final class DemoError extends Exception {
    private static final long serialVersionUID = 1L;

    static final int USAGE = 2;
    static final int INPUT = 1;

    final int exitStatus;

    private DemoError(int exitStatus, String message) {
        super(message);
        this.exitStatus = exitStatus;
    }

    static DemoError usage(String message) {
        return new DemoError(USAGE, message);
    }

    static DemoError input(String message) {
        return new DemoError(INPUT, message);
    }
}
