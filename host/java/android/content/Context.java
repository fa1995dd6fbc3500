package android.content;

/** Minimal stand-in for the platform context; the engine never reads it. */
public class Context {
}
