package com.vyn.identity.base.algorithm.doc;

/** Passed with every update as constructed; the engine sets nothing in it. */
public class State {
    public State() {
    }
}
