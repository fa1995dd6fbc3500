package com.vyn.identity.base.algorithm.doc;

/**
 * Receives the document capture's reports, on the thread that called
 * IdentityDoc.processImage and before that call returns.
 */
public interface IDocDelegate {
    /** The card seen in this frame; attr.points holds its corners x1, y1 .. x4, y4. */
    void handleUpdate(State state, Attr attr);

    /** A card state code of this frame (see IdentityDoc) and the text "Event Message". */
    void handleEvent(int code, String message);

    /** The accepted upright RGB frame and the card's corners in it; code is always 0. */
    void handleFinish(int code, Info info);
}
