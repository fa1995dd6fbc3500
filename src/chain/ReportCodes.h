#pragma once
#include <cstdint>

// Codes of the state and event reports the face path sends to the host.
// Many steps send an event and a state with the same code, event first.
namespace ReportCode {

// Distance actions.
constexpr int32_t DIST_NEAR_START = 1;      // near phase begins: move closer
constexpr int32_t DIST_NEAR_TOO_FAR = 2;    // near phase: face still too small
constexpr int32_t DIST_NEAR_DONE = 3;       // near phase complete
constexpr int32_t DIST_FAR_START = 4;       // far phase begins: move away
constexpr int32_t DIST_FAR_TOO_CLOSE = 5;   // far phase: face still too large
constexpr int32_t DIST_FAR_DONE = 6;        // far phase complete
constexpr int32_t DIST_DONE = 7;            // far-then-near action complete
constexpr int32_t DIST_FAR_TOO_FAR = 8;     // far phase: face too small
constexpr int32_t DIST_NEAR_TOO_CLOSE = 9;  // near phase: face too large

// Sent by the host through updateState: the colour-light sequence ended.
constexpr int32_t LIGHT_FINISHED = 99;

// Face gate and quality.
constexpr int32_t FACE_OK = 100;
constexpr int32_t FACE_OCCLUDED = 101;
constexpr int32_t FACE_NONE = 103;
constexpr int32_t FACE_MULTIPLE = 104;
constexpr int32_t FACE_TOO_CLOSE = 106;
constexpr int32_t FACE_TOO_FAR = 107;
constexpr int32_t FACE_OUT_OF_FRAME = 108;
constexpr int32_t FACE_HOLD = 109;
constexpr int32_t DIST_HOLD = 110;
constexpr int32_t FACE_POSE_BAD = 111;
constexpr int32_t FACE_QUALITY_LOW = 112;

// Blink.
constexpr int32_t BLINK_WAIT = 201;
constexpr int32_t BLINK_DONE = 202;

// Colour light.
constexpr int32_t LIGHT_START = 300;
constexpr int32_t LIGHT_RUNNING = 301;
constexpr int32_t LIGHT_DONE = 302;

// The run is complete; the best frame was handed over just before.
constexpr int32_t CAPTURE_DONE = 400;

// Head turns.
constexpr int32_t SHAKE_TURN_LEFT = 500;
constexpr int32_t SHAKE_TURN_RIGHT = 501;
constexpr int32_t SHAKE_LEFT_DONE = 502;
constexpr int32_t SHAKE_RIGHT_DONE = 503;

// Mouth.
constexpr int32_t MOUTH_WAIT = 600;
constexpr int32_t MOUTH_DONE = 601;

}  // namespace ReportCode
