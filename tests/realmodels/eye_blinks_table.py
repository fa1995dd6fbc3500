"""The real blinks of the pinned webcam videos (models/realvideos.py),
labelled by looking at every frame's eye crops as the eye-state stage
takes them (25 frames a second, video frame numbers).

    (video, first, last, shut_first, shut_last, step)

first..last: the lids are lowered (from the first frame on which they move
down to the last before the eye is open again); shut_first..shut_last: the
lids are together, no iris or white to be seen. Every other frame of both
videos shows open eyes: he speaks, looks down now and then (cap13 56-61 and
cap12 728-741, 876-994: the lids low over a lowered gaze, the iris still
seen) and opens his mouth wide; those stretches are no blink.

cap13 97-119 is one long closing (almost a second, the lids shut from 98 to
117); the others are quick blinks of 4 to 8 frames.

eyestate.py learns shut eyes from the cap12 blinks only: the cap13 blinks
are held out.
"""

BLINKS = [
    ("cap13", 54, 62, 57, 58, 1),
    ("cap13", 93, 120, 98, 117, 2),
    ("cap13", 425, 430, 426, 429, 2),
    ("cap12", 638, 646, 640, 643, 2),
    ("cap12", 772, 780, 774, 777, 2),
]

# Stretches with no blink, each run through the blink rule from its first
# frame to its last: none may complete. (video, first, last)
NO_BLINK = [
    ("cap13", 0, 53),
    ("cap13", 63, 92),
    ("cap13", 121, 424),
    ("cap13", 431, 764),
    ("cap12", 0, 637),
    ("cap12", 647, 771),
    ("cap12", 781, 1336),
]


def windows(video):
    """The (first, last) of every blink of a video."""
    return [(a, b) for v, a, b, _, _, _ in BLINKS if v == video]


def shut(video):
    """The frames of a video whose eyes are shut."""
    return {f for v, _, _, a, b, _ in BLINKS if v == video for f in range(a, b + 1)}
