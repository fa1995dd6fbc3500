package com.vyn.identity.demo;

/** Loading libvynEngine.so, with an error a user can act on. */
final class Engine {
    private Engine() {
    }

    /**
     * Loads the library through the face API class, whose initialiser calls
     * System.loadLibrary; the library registers the document natives too.
     */
    static void load() throws DemoError {
        try {
            Class.forName("com.vyn.identity.service.algorithm.IdentityFace", true, Engine.class.getClassLoader());
        } catch (UnsatisfiedLinkError e) {
            throw DemoError.input("cannot load libvynEngine.so (" + e.getMessage()
                    + "); run java with -Djava.library.path=<the folder holding libvynEngine.so>");
        } catch (ClassNotFoundException e) {
            throw DemoError.input("the host classes are missing (" + e.getMessage()
                    + "); keep vynhost.jar next to vyndemo.jar");
        }
    }
}
