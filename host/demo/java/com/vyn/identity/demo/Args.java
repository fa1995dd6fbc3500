package com.vyn.identity.demo;

import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * The options of one subcommand: "--name value" pairs and bare "--flag"
 * switches. Every option may appear once; anything else is an error that
 * names the offending word.
 */
final class Args {
    private final String command;
    private final Map<String, String> values = new HashMap<>();

    private Args(String command) {
        this.command = command;
    }

    /**
     * Parses words[from..] for the subcommand. valued and flags list the
     * option names without their leading "--".
     */
    static Args parse(String command, String[] words, int from, List<String> valued, List<String> flags)
            throws DemoError {
        Args args = new Args(command);
        for (int i = from; i < words.length; i++) {
            String word = words[i];
            if (!word.startsWith("--") || word.length() == 2) {
                throw DemoError.usage(command + ": unexpected argument '" + word + "'");
            }
            String name = word.substring(2);
            boolean isValued = valued.contains(name);
            if (!isValued && !flags.contains(name)) {
                throw DemoError.usage(command + ": unknown option " + word);
            }
            if (args.values.containsKey(name)) {
                throw DemoError.usage(command + ": " + word + " given twice");
            }
            if (isValued) {
                if (i + 1 >= words.length || words[i + 1].startsWith("--")) {
                    throw DemoError.usage(command + ": " + word + " needs a value");
                }
                args.values.put(name, words[++i]);
            } else {
                args.values.put(name, "");
            }
        }
        return args;
    }

    String command() {
        return command;
    }

    boolean has(String name) {
        return values.containsKey(name);
    }

    String get(String name, String fallback) {
        return values.getOrDefault(name, fallback);
    }

    String required(String name) throws DemoError {
        String v = values.get(name);
        if (v == null) {
            throw DemoError.usage(command + ": --" + name + " is required");
        }
        return v;
    }

    /** An integer option; absent gives the fallback. */
    int integer(String name, int fallback) throws DemoError {
        String v = values.get(name);
        if (v == null) {
            return fallback;
        }
        try {
            return Integer.parseInt(v);
        } catch (NumberFormatException e) {
            throw DemoError.usage(command + ": --" + name + " " + v + ": not a whole number");
        }
    }

    /** --rotation: the degrees the engine turns each frame clockwise to make it upright. */
    int rotation() throws DemoError {
        int r = integer("rotation", 0);
        if (r != 0 && r != 90 && r != 180 && r != 270) {
            throw DemoError.usage(command + ": --rotation " + get("rotation", "") + ": must be 0, 90, 180 or 270");
        }
        return r;
    }
}
