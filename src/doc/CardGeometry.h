#pragma once
#include <cstdint>

#include "doc/CardResult.h"
#include "doc/DocExport.h"

// Card state codes sent to the host's handleEvent.
extern "C" {
VYN_DOC_EXPORT extern const int32_t NO_CARD;                 // -1
VYN_DOC_EXPORT extern const int32_t VALID_CARD;              // 1
VYN_DOC_EXPORT extern const int32_t MULTIPLE_CARDS;          // 2
VYN_DOC_EXPORT extern const int32_t CARDS_NOT_CORRECT;       // 3: orientation class 1 or 3
VYN_DOC_EXPORT extern const int32_t CARDS_HOR_TILT_INVALID;  // 4
VYN_DOC_EXPORT extern const int32_t CARDS_VER_TILT_INVALID;  // 5
VYN_DOC_EXPORT extern const int32_t CARDS_OUTSIDE_GUIDE;     // 6
VYN_DOC_EXPORT extern const int32_t CARDS_TOO_SMALL;         // 7
// Kept for the host side; the engine does not read them.
VYN_DOC_EXPORT extern const int32_t SCANNING_SUC;  // 100
VYN_DOC_EXPORT extern const float HORIZONTAL_DEV;  // 50.0
VYN_DOC_EXPORT extern const float VERTICAL_DEV;    // 100.0
}

// Geometry tests on upright-frame pixels (x right, y down), all in single
// precision. Degenerate input (NaN, zero-area guide) fails the test.

// Every corner inside the rectangle spanned by guide points 1 and 3 (in
// either order), widened on each side by margin times its width / height.
VYN_DOC_EXPORT bool checkCardCornersInsideGuide(float x1, float y1, float x2, float y2, float x3,
                                                float y3, float x4, float y4, float guideX1,
                                                float guideY1, float guideX3, float guideY3,
                                                float margin);
// Tilt of the edge p1->p2 from the horizontal, in degrees, at most maxAngleDeg.
VYN_DOC_EXPORT bool checkHorizontalTilt(float x1, float y1, float x2, float y2, float maxAngleDeg);
// Tilt of the edge p1->p4 from the vertical, in degrees, at most maxAngleDeg.
VYN_DOC_EXPORT bool checkVerticalTilt(float x1, float y1, float x4, float y4, float maxAngleDeg);
// Card area / guide area (0 for a guide without area) at least minAreaRatio.
VYN_DOC_EXPORT bool checkCardAreaRatio(float x1, float y1, float x2, float y2, float x3, float y3,
                                       float x4, float y4, float guideX1, float guideY1,
                                       float guideX2, float guideY2, float guideX3, float guideY3,
                                       float guideX4, float guideY4, float minAreaRatio);

VYN_DOC_EXPORT bool isInRange(float value, float reference, float tolerance);
// Shoelace area of the quadrilateral p1..p4.
VYN_DOC_EXPORT float calculateQuadArea(float x1, float y1, float x2, float y2, float x3, float y3,
                                       float x4, float y4);
VYN_DOC_EXPORT bool isPointInsideRect(float px, float py, float left, float top, float right,
                                      float bottom, float margin);
VYN_DOC_EXPORT bool isPointInsideRectWithSeparateBuffer(float px, float py, float left, float top,
                                                        float right, float bottom, float marginX,
                                                        float marginY);

namespace doc {

// What one frame means for the capture.
enum class CardOutcome {
  NoCard,            // NO_CARD
  MultipleCards,     // MULTIPLE_CARDS
  WrongOrientation,  // CARDS_NOT_CORRECT
  UnknownClass,      // a class outside 0..3: no state code
  CheckFailed,       // code is the failed check's code
  Valid,             // VALID_CARD
};

struct CardDecision {
  CardOutcome outcome = CardOutcome::NoCard;
  int32_t code = -1;      // state code for handleEvent; meaningless for UnknownClass
  bool hasCode = true;    // false only for UnknownClass
};

// The on-screen guide: points as fractions of the upright frame (x1, y1 ...
// x4, y4; points 1 and 3 are opposite corners) and the two thresholds.
struct CardGuide {
  float points[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  float maxAngleDeg = 10.0f;
  float minAreaRatio = 0.5f;
};

// Decides the state of a frame of width x height upright pixels. A record
// claiming one card without listing it counts as no card.
CardDecision decideCard(const CardResult::CardInfo& info, int32_t width, int32_t height,
                        const CardGuide& guide);

}  // namespace doc
