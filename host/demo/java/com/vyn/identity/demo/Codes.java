package com.vyn.identity.demo;

import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;

/** Names and meanings of the codes the engine reports, for the report lines. */
final class Codes {
    private Codes() {
    }

    /** A report code with its name and what it tells the user. */
    static final class Code {
        final int value;
        final String name;
        final String meaning;

        Code(int value, String name, String meaning) {
            this.value = value;
            this.name = name;
            this.meaning = meaning;
        }
    }

    /** Face states and events, in code order. */
    static final Map<Integer, Code> FACE = table(
            new Code(1, "DIST_NEAR_START", "near phase begins: move closer"),
            new Code(2, "DIST_NEAR_TOO_FAR", "near phase: the face is still too small"),
            new Code(3, "DIST_NEAR_DONE", "near phase complete"),
            new Code(4, "DIST_FAR_START", "far phase begins: move away"),
            new Code(5, "DIST_FAR_TOO_CLOSE", "far phase: the face is still too large"),
            new Code(6, "DIST_FAR_DONE", "far phase complete"),
            new Code(7, "DIST_DONE", "the far-then-near action is complete"),
            new Code(8, "DIST_FAR_TOO_FAR", "far phase: the face is too small"),
            new Code(9, "DIST_NEAR_TOO_CLOSE", "near phase: the face is too large"),
            new Code(100, "FACE_OK", "the frame passed the face gate"),
            new Code(101, "FACE_OCCLUDED", "the face is occluded"),
            new Code(103, "FACE_NONE", "no face"),
            new Code(104, "FACE_MULTIPLE", "more than one face (multi-face check on)"),
            new Code(106, "FACE_TOO_CLOSE", "the face is too close"),
            new Code(107, "FACE_TOO_FAR", "the face is too far"),
            new Code(108, "FACE_OUT_OF_FRAME", "the face touches the frame border"),
            new Code(109, "FACE_HOLD", "good face: hold still (quality check on)"),
            new Code(110, "DIST_HOLD", "inside the distance band: hold still"),
            new Code(111, "FACE_POSE_BAD", "the head is not facing the camera"),
            new Code(112, "FACE_QUALITY_LOW", "all actions done, but no frame was good enough yet"),
            new Code(201, "BLINK_WAIT", "blink"),
            new Code(202, "BLINK_DONE", "blink seen"),
            new Code(300, "LIGHT_START", "start the colour-light sequence"),
            new Code(301, "LIGHT_RUNNING", "colour-light sequence running"),
            new Code(302, "LIGHT_DONE", "colour-light sequence finished"),
            new Code(400, "CAPTURE_DONE", "the verification run is complete"),
            new Code(500, "SHAKE_TURN_LEFT", "turn the head to the left"),
            new Code(501, "SHAKE_TURN_RIGHT", "turn the head to the right"),
            new Code(502, "SHAKE_LEFT_DONE", "turn to the left seen"),
            new Code(503, "SHAKE_RIGHT_DONE", "turn to the right seen"),
            new Code(600, "MOUTH_WAIT", "open the mouth"),
            new Code(601, "MOUTH_DONE", "mouth movement seen"));

    /** The code the host sends through updateState when the colour-light sequence has ended. */
    static final int LIGHT_FINISHED = 99;

    /** Card states, sent with handleEvent. */
    static final Map<Integer, Code> CARD = table(
            new Code(-1, "NO_CARD", "no card in view"),
            new Code(1, "VALID_CARD", "one card inside the guide, straight and large enough"),
            new Code(2, "MULTIPLE_CARDS", "more than one card"),
            new Code(3, "CARDS_NOT_CORRECT", "the card is turned sideways"),
            new Code(4, "CARDS_HOR_TILT_INVALID", "the card's horizontal edge is tilted"),
            new Code(5, "CARDS_VER_TILT_INVALID", "the card's vertical edge is tilted"),
            new Code(6, "CARDS_OUTSIDE_GUIDE", "a corner lies outside the guide"),
            new Code(7, "CARDS_TOO_SMALL", "the card covers too little of the guide"));

    /** Kinds of still image (IDFrame.imageTag), named as their files are. */
    static final Map<Integer, String> IMAGE_KINDS;

    static {
        Map<Integer, String> kinds = new LinkedHashMap<>();
        kinds.put(1, "best-frame");
        kinds.put(2, "far");
        kinds.put(3, "near");
        kinds.put(4, "open-mouth");
        kinds.put(5, "turn-left");
        kinds.put(6, "turn-right");
        kinds.put(7, "blink");
        IMAGE_KINDS = Collections.unmodifiableMap(kinds);
    }

    static String faceName(int code) {
        Code c = FACE.get(code);
        return c == null ? "UNKNOWN" : c.name;
    }

    static String cardName(int code) {
        Code c = CARD.get(code);
        return c == null ? "UNKNOWN" : c.name;
    }

    static String imageKind(int tag) {
        return IMAGE_KINDS.getOrDefault(tag, "image-" + tag);
    }

    private static Map<Integer, Code> table(Code... codes) {
        Map<Integer, Code> m = new LinkedHashMap<>();
        for (Code c : codes) {
            m.put(c.value, c);
        }
        return Collections.unmodifiableMap(m);
    }
}
