"""Still faces and what a camera does to them from frame to frame, for the
eye-state model's training (eyestate.py) and its stability test
(tests/realmodels/eye_stability.py).

A still face is a frame that does not move: a photograph or a printout held
to the camera, or a person who keeps still. A camera never gives the same
frame twice, though: sensor noise, compression, a pixel or two of shake,
auto-exposure and white balance drift. An eye-state decision that flips on
such frames completes the blink on a photograph.

Image changes (every function takes and returns H x W x 3 float32 0..255
unless it says otherwise, and draws its randomness from the numpy Generator
it is given):
    noise(img, rng, sigma)            sensor noise, grain as large as `grain` pixels
    jpeg(img, quality)                a JPEG round trip
    blur(img, sigma)                  Gaussian blur
    light(img, gain, gamma, wb)       exposure, gamma, per-channel white balance
    printout(img, rng)                the face printed and photographed again:
                                      gamma, paper tone and texture, halftone or
                                      moire, glare
    glasses(img, rng, eyes, dark)     spectacles drawn over the eyes (rims, bridge,
                                      tinted or dark lenses, a reflection)
    dim(img, rng)                     a dim room: less light, shadows sunk

Still faces and frame sequences:
    sources(split)                    the base frames: [(name, RGB uint8 frame)]
    GROUPS                            plain, glasses, small, printout, dim
    still_face(group, frame, eyes, rng) -> the group's version of a base frame
    frames(still, count, rng)         count frames of a still face, each with its
                                      own noise, JPEG, shift, scale, light and blur
"""
import math

import numpy as np

try:
    import cv2
except ImportError:  # pragma: no cover - python3-opencv is in ./run's package list
    cv2 = None

GROUPS = ["plain", "glasses", "small", "printout", "dim"]
FRAME = (360, 480)  # the still faces' frame (w, h): a phone's preview, upright
# Sensor noise levels (grey levels, standard deviation) of the still faces.
NOISE_LEVELS = [1.0, 2.5, 4.0, 6.0]


def to_uint8(img):
    return np.clip(img + 0.5, 0, 255).astype(np.uint8)


def noise(img, rng, sigma, grain=1.0):
    """Gaussian noise of sigma grey levels; grain > 1 makes it coarser (noise
    made at 1/grain of the size and enlarged, as a small face's noise is
    once the stage has enlarged the eye)."""
    h, w = img.shape[:2]
    if grain <= 1.0:
        n = rng.standard_normal(img.shape, dtype=np.float32) * np.float32(sigma)
    else:
        sh, sw = max(int(h / grain), 2), max(int(w / grain), 2)
        n = cv2.resize(rng.normal(0, sigma, (sh, sw, 3)).astype(np.float32), (w, h),
                       interpolation=cv2.INTER_LINEAR) * math.sqrt(min(grain, 3.0))
    return np.clip(img + n, 0, 255).astype(np.float32)


def jpeg(img, quality):
    ok, buf = cv2.imencode(".jpg", to_uint8(img)[:, :, ::-1], [cv2.IMWRITE_JPEG_QUALITY, int(quality)])
    return cv2.imdecode(buf, cv2.IMREAD_COLOR)[:, :, ::-1].astype(np.float32)


def blur(img, sigma):
    if sigma <= 0.05:
        return img
    return cv2.GaussianBlur(img.astype(np.float32), (0, 0), sigma)


def light(img, gain=1.0, gamma=1.0, wb=(1.0, 1.0, 1.0)):
    out = 255.0 * np.clip(img * np.float32(gain) / 255.0, 0, 1) ** np.float32(gamma)
    return np.clip(out * np.asarray(wb, np.float32), 0, 255).astype(np.float32)


def _blob(h, w, cx, cy, r):
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    return np.exp(-((xx - cx) ** 2 + (yy - cy) ** 2) / (2.0 * r * r))


def printout(img, rng, period=None):
    """The image printed on paper and photographed again: the printer's
    gamma and its limited black, the paper's tone and fibre, a halftone dot
    screen (or the moire of one against the camera's pixels) and a glare."""
    h, w = img.shape[:2]
    out = light(img, 1.0, rng.uniform(0.75, 1.4))
    paper = np.array([rng.uniform(225, 250), rng.uniform(215, 245), rng.uniform(195, 235)], np.float32)
    black = rng.uniform(20, 55)
    out = black + out * (paper - black) / 255.0
    fibre = cv2.resize(rng.normal(0, 1, (max(h // 4, 2), max(w // 4, 2))).astype(np.float32), (w, h))
    out = out + fibre[..., None] * rng.uniform(1.0, 5.0)
    period = period or rng.uniform(2.5, 6.0)
    a = rng.uniform(0, math.pi)
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    u = (xx * math.cos(a) + yy * math.sin(a)) * (2 * math.pi / period)
    v = (-xx * math.sin(a) + yy * math.cos(a)) * (2 * math.pi / period)
    screen = 0.5 * (np.cos(u) + np.cos(v))
    out = out * (1.0 + rng.uniform(0.04, 0.15) * screen[..., None])
    if rng.random() < 0.7:
        g = _blob(h, w, rng.uniform(0, w), rng.uniform(0, h), rng.uniform(0.1, 0.4) * max(h, w))
        out = out + g[..., None] * rng.uniform(30, 110)
    return np.clip(out, 0, 255).astype(np.float32)


def dim(img, rng):
    """A dim room: a third to a fifth of the light, the shadows sunk."""
    return light(img, rng.uniform(0.2, 0.38), rng.uniform(1.05, 1.35),
                 (rng.uniform(0.95, 1.1), 1.0, rng.uniform(0.8, 0.95)))


def glasses(img, rng, eyes, dark=None):
    """Spectacles over two eyes. eyes: ((x, y) of each eye's middle, eye
    width in pixels). Rims of 1 to 4 % of the eye distance, a bridge, and
    lenses clear, tinted or (dark True, or at random one time in four) dark
    sunglass lenses; a reflection on a lens now and then."""
    (c0, c1), width = eyes
    c0, c1 = np.asarray(c0, np.float64), np.asarray(c1, np.float64)
    h, w = img.shape[:2]
    dist = float(np.linalg.norm(c1 - c0))
    rw = width * rng.uniform(0.75, 0.95)
    rh = rw * rng.uniform(0.6, 0.85)
    thick = max(int(round(dist * rng.uniform(0.012, 0.045))), 1)
    rim = tuple(float(v) for v in (rng.uniform(10, 70),) * 3) if rng.random() < 0.7 else \
        tuple(float(v) for v in rng.uniform(90, 200, 3))
    dark = (rng.random() < 0.25) if dark is None else dark
    out = img.astype(np.float32).copy()
    lens = np.zeros((h, w), np.float32)
    off = rng.uniform(-0.08, 0.08) * rh
    for c in (c0, c1):
        cv2.ellipse(lens, (int(round(c[0])), int(round(c[1] + off))), (int(rw), int(rh)), 0, 0, 360, 1.0, -1,
                    cv2.LINE_AA)
    if dark:
        shade = np.array(rng.uniform(5, 45, 3), np.float32)
        alpha = rng.uniform(0.8, 0.95)
    else:
        shade = np.array(rng.uniform(60, 220, 3), np.float32)
        alpha = rng.uniform(0.0, 0.25)
    out = out * (1 - alpha * lens[..., None]) + shade * (alpha * lens[..., None])
    if rng.random() < 0.5:
        c = (c0, c1)[int(rng.integers(2))]
        g = _blob(h, w, c[0] + rng.uniform(-0.5, 0.5) * rw, c[1] + rng.uniform(-0.5, 0.5) * rh, rw * 0.3)
        out = out + (g * lens)[..., None] * rng.uniform(20, 90)
    for c in (c0, c1):
        cv2.ellipse(out, (int(round(c[0])), int(round(c[1] + off))), (int(rw), int(rh)), 0, 0, 360, rim, thick,
                    cv2.LINE_AA)
    mid = (c0 + c1) / 2
    cv2.line(out, (int(c0[0] + rw), int(mid[1] + off - rh * 0.3)), (int(c1[0] - rw), int(mid[1] + off - rh * 0.3)),
             rim, thick, cv2.LINE_AA)
    for c, sign in ((c0, -1), (c1, 1)):  # the temples, towards the ears
        x = c[0] + sign * rw
        cv2.line(out, (int(x), int(c[1] + off - rh * 0.2)), (int(x + sign * rw * 0.6), int(c[1] + off - rh * 0.4)),
                 rim, thick, cv2.LINE_AA)
    return np.clip(out, 0, 255).astype(np.float32)


# -- still faces -----------------------------------------------------------

def _portrait(img, box_w, out=FRAME, face_px=150, centre=None):
    """img scaled so that a face box_w wide spans face_px, centred (or at
    `centre`, in img pixels) in an out (w, h) frame of the image's mean
    colour."""
    s = face_px / float(box_w)
    ow, oh = out
    cx, cy = centre if centre is not None else (img.shape[1] / 2.0, img.shape[0] / 2.0)
    m = np.array([[s, 0, ow / 2.0 - s * cx], [0, s, oh * 0.42 - s * cy]], np.float64)
    border = tuple(float(v) for v in img.reshape(-1, 3).mean(0))
    return cv2.warpAffine(img, m, (ow, oh), flags=cv2.INTER_AREA if s < 1 else cv2.INTER_CUBIC,
                          borderMode=cv2.BORDER_CONSTANT, borderValue=border)


def lfw_frame(i, face_px=160, background=128):
    """LFW face crop i (25 x 25 grey) enlarged into a FRAME."""
    import realimages
    return realimages.frame_with_face(i, size=FRAME, face_px=face_px, background=background)[0]


def astronaut_frames(rng, count):
    """The astronaut held to the camera at count placements: scale, turn,
    mirror and position drawn from rng."""
    import realimages
    img = realimages.photo("astronaut")
    x1, y1, x2, y2 = realimages.FACE_PHOTOS["astronaut"]
    out = []
    for k in range(count):
        src = img[:, ::-1] if k % 2 else img
        cx = (img.shape[1] - (x1 + x2) / 2.0) if k % 2 else (x1 + x2) / 2.0
        frame = _portrait(src, x2 - x1, face_px=int(rng.uniform(110, 180)),
                          centre=(cx + rng.uniform(-25, 25), (y1 + y2) / 2.0 + rng.uniform(-20, 20)))
        angle = rng.uniform(-8, 8)
        m = cv2.getRotationMatrix2D((FRAME[0] / 2.0, FRAME[1] * 0.42), angle, 1.0)
        out.append(np.ascontiguousarray(cv2.warpAffine(frame, m, FRAME, borderMode=cv2.BORDER_REPLICATE)))
    return out


def sources(split, video_frames=None):
    """Base frames of still faces with open eyes: [(name, RGB uint8)].
    split "fit" (the eye-state model learns from these) or "test" (held
    out): the even LFW faces and the astronaut placements of one seed fit,
    the odd LFW faces, the astronaut placements of another seed and the
    camera man test. video_frames: [(name, frame)] of webcam frames to add
    (eyestate.py and the test pick them from the two videos)."""
    import realimages
    part = 0 if split == "fit" else 1
    rng = np.random.default_rng(4401 + part)
    out = [(f"lfw{i}", lfw_frame(i, face_px=int(rng.uniform(140, 200)), background=int(rng.integers(70, 200))))
           for i in range(part, 100, 2)]
    out += [(f"astronaut{k}", f) for k, f in enumerate(astronaut_frames(rng, 12))]
    if part == 1:
        cam = realimages.photo("camera")
        x1, y1, x2, y2 = realimages.FACE_PHOTOS["camera"]
        out.append(("camera", _portrait(cam, x2 - x1, face_px=150, centre=((x1 + x2) / 2.0, (y1 + y2) / 2.0))))
    return out + list(video_frames or [])


def small(img, rng, face_px, box_w):
    """The frame shrunk so that a face box_w wide spans face_px (80 to 120
    pixels across), in the middle of a frame of the same size; a face
    already that small stays as it is."""
    h, w = img.shape[:2]
    s = min(face_px / float(box_w), 1.0)
    small_img = cv2.resize(img, (max(int(w * s), 1), max(int(h * s), 1)), interpolation=cv2.INTER_AREA)
    out = np.empty_like(img)
    out[:] = img.reshape(-1, 3).mean(0).astype(img.dtype)
    sh, sw = small_img.shape[:2]
    y0, x0 = (h - sh) // 2 + int(rng.integers(-20, 21)), (w - sw) // 2 + int(rng.integers(-20, 21))
    y0, x0 = min(max(y0, 0), h - sh), min(max(x0, 0), w - sw)
    out[y0:y0 + sh, x0:x0 + sw] = small_img
    return out


def still_face(group, frame, eyes, box_w, rng):
    """The group's still face made from a base frame (RGB uint8). eyes and
    box_w: where the eyes are (see glasses) and the face box's width in the
    base frame. Returns RGB uint8."""
    img = frame.astype(np.float32)
    if group == "plain":
        out = img
    elif group == "glasses":
        out = glasses(img, rng, eyes)
    elif group == "small":
        return small(frame, rng, rng.uniform(80, 120), box_w)
    elif group == "printout":
        out = printout(img, rng)
    elif group == "dim":
        out = dim(img, rng)
    else:
        raise ValueError(f"no group '{group}' (groups: {', '.join(GROUPS)})")
    return to_uint8(out)


def frames(still, count, rng, noise_sigma=None):
    """count camera frames of one still face (RGB uint8): each frame moved by
    a sub-pixel shift (and now and then 2 pixels), scaled by up to 3 %,
    with drifting exposure and white balance, sometimes slightly blurred,
    with sensor noise of the face's level and a JPEG round trip. Yields
    RGB uint8 frames."""
    h, w = still.shape[:2]
    sigma = noise_sigma if noise_sigma is not None else NOISE_LEVELS[int(rng.integers(len(NOISE_LEVELS)))]
    gain, wb = 1.0, np.ones(3)
    base = still.astype(np.float32)
    for _ in range(count):
        dx, dy = rng.uniform(-0.7, 0.7, 2)
        if rng.random() < 0.15:
            dx, dy = dx + rng.choice([-2, 2]), dy + rng.choice([-2, 2])
        s = 1.0 + rng.uniform(-0.03, 0.03)
        m = np.array([[s, 0, (1 - s) * w / 2 + dx], [0, s, (1 - s) * h / 2 + dy]], np.float64)
        img = cv2.warpAffine(base, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
        gain = float(np.clip(gain + rng.normal(0, 0.02), 0.85, 1.15))
        wb = np.clip(wb + rng.normal(0, 0.01, 3), 0.92, 1.08)
        img = light(img, gain, 1.0, wb)
        if rng.random() < 0.3:
            img = blur(img, rng.uniform(0.3, 0.8))
        img = noise(img, rng, sigma)
        yield to_uint8(jpeg(img, int(rng.integers(70, 96))))
