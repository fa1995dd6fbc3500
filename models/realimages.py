"""Real photographs for the model pack's calibration and tests, built from
the images python3-skimage ships inside its package (nothing is downloaded,
nothing is written to disk unless a caller does it).

Every image is a numpy array of shape (H, W, 3), dtype uint8, RGB. Face
boxes are (x1, y1, x2, y2) in pixels of the image they belong to.

Plain images:
    faces()            the photographs with one face: [(name, image, box)]
                       (astronaut: frontal; camera: a face in profile)
    non_faces()        photographs without a face: [(name, image)]
    lfw_faces()        the 100 LFW face crops (25 x 25, grey as RGB)
    lfw_non_faces()    the 100 LFW non-face crops (25 x 25)
    frame_with_face(i) LFW face crop i upscaled into a 480 x 640 portrait
                       frame on a plain background: (image, box)

Labelled frames (composed, cropped, rescaled, rotated, darkened):
    labelled_set(split) -> [Sample]   split "fit" or "test"

The two splits share no LFW crop and no non-face photograph: the even
crops and every other non-face photograph go to "fit", the rest to "test".
The two face photographs appear in both, under different random crops,
scales, turns and light (seeded, so a split is the same on every run).
"""
import math

import numpy as np

try:
    import cv2
except ImportError:  # pragma: no cover - python3-opencv is in ./run's package list
    cv2 = None

# Face boxes of the two face photographs (512 x 512), by eye.
FACE_PHOTOS = {
    "astronaut": (175, 70, 280, 180),
    "camera": (185, 110, 255, 200),
}

# Photographs without a face. Binary and 16-bit images are turned into
# 8-bit RGB by _as_rgb.
NON_FACE_PHOTOS = [
    "chelsea", "coffee", "rocket", "horse", "brick", "grass", "gravel", "moon",
    "page", "text", "clock", "coins", "hubble_deep_field", "immunohistochemistry",
    "logo", "microaneurysms", "motorcycle_left", "retina", "cell", "chessboard",
    "colorwheel", "checkerboard",
]


class Sample:
    """One labelled frame: name (where it came from and how it was made),
    image (H x W x 3 uint8 RGB), face (True/False), box (the face's box in
    the frame, or None)."""

    def __init__(self, name, image, face, box=None):
        self.name = name
        self.image = image
        self.face = face
        self.box = box
        self.group = name.split(":")[0]

    def __repr__(self):
        return f"Sample({self.name}, {self.image.shape[1]}x{self.image.shape[0]}, face={self.face})"


def _skdata():
    from skimage import data
    return data


def _as_rgb(img):
    img = np.asarray(img)
    if img.dtype == bool:
        img = img.astype(np.uint8) * 255
    elif img.dtype != np.uint8:
        f = img.astype(np.float64)
        lo, hi = float(f.min()), float(f.max())
        img = np.zeros(f.shape, np.uint8) if hi <= lo else ((f - lo) * (255.0 / (hi - lo))).astype(np.uint8)
    if img.ndim == 2:
        img = np.stack([img] * 3, -1)
    if img.shape[2] == 4:
        img = img[..., :3]
    return np.ascontiguousarray(img)


def photo(name):
    """A skimage photograph by its data function's name, as RGB uint8."""
    data = _skdata()
    fn = getattr(data, name, None)
    if fn is None:
        raise KeyError(f"python3-skimage has no image '{name}'")
    return _as_rgb(fn())


def faces():
    """The photographs with a face: [(name, RGB uint8 image, face box)]."""
    return [(name, photo(name), box) for name, box in FACE_PHOTOS.items()]


def _available_non_faces():
    data = _skdata()
    return [n for n in NON_FACE_PHOTOS if hasattr(data, n)]


def non_faces():
    """Photographs without a face: [(name, RGB uint8 image)]."""
    out = []
    for n in _available_non_faces():
        try:
            out.append((n, photo(n)))
        except Exception:  # an image the installed skimage would have to download
            continue
    return out


def _lfw():
    return (_skdata().lfw_subset() * 255.0 + 0.5).astype(np.uint8)


def lfw_faces():
    """The 100 LFW face crops, each 25 x 25 x 3 uint8 (grey as RGB)."""
    return [_as_rgb(c) for c in _lfw()[:100]]


def lfw_non_faces():
    """The 100 LFW non-face crops, each 25 x 25 x 3 uint8."""
    return [_as_rgb(c) for c in _lfw()[100:]]


# -- composing frames --------------------------------------------------------

def _need_cv2():
    if cv2 is None:
        raise RuntimeError("realimages needs python3-opencv (cv2) to compose frames")


def _box_through(m, box):
    x1, y1, x2, y2 = box
    pts = np.array([[x1, y1, 1], [x2, y1, 1], [x1, y2, 1], [x2, y2, 1]], np.float64) @ m.T
    return (float(pts[:, 0].min()), float(pts[:, 1].min()), float(pts[:, 0].max()), float(pts[:, 1].max()))


def _warp(img, m, size, border=(0, 0, 0)):
    _need_cv2()
    return cv2.warpAffine(img, m[:2], size, flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                          borderValue=border)


def _darken(img, factor, gamma):
    f = (img.astype(np.float32) / 255.0) ** gamma * factor
    return np.clip(f * 255.0 + 0.5, 0, 255).astype(np.uint8)


def _view(img, box, rng, out_size, face_frac, angle):
    """A crop of img around box (or anywhere, box None) at out_size (w, h),
    the box spanning about face_frac of the frame width, turned by angle
    degrees about the box centre. Returns (frame, box in the frame)."""
    H, W = img.shape[:2]
    ow, oh = out_size
    if box is None:
        # Any part of the photograph, at 1 to 2.5 times the frame's scale.
        scale = max(ow / W, oh / H) * rng.uniform(1.0, 2.5)
        cx, cy = rng.uniform(0.3, 0.7) * W, rng.uniform(0.3, 0.7) * H
    else:
        bw = box[2] - box[0]
        scale = face_frac * ow / bw
        cx, cy = (box[0] + box[2]) / 2.0, (box[1] + box[3]) / 2.0
    # The box centre goes to a random point of the middle of the frame.
    tx, ty = ow * rng.uniform(0.38, 0.62), oh * rng.uniform(0.35, 0.55)
    a = math.radians(angle)
    c, s = math.cos(a) * scale, math.sin(a) * scale
    m = np.array([[c, s, tx - c * cx - s * cy], [-s, c, ty + s * cx - c * cy], [0, 0, 1]])
    border = tuple(int(v) for v in img.reshape(-1, 3).mean(0))
    frame = _warp(img, m, (ow, oh), border)
    return frame, (_box_through(m, box) if box is not None else None)


def _background(rng, backgrounds, size):
    ow, oh = size
    if backgrounds and rng.random() < 0.6:
        img = backgrounds[int(rng.integers(len(backgrounds)))]
        frame, _ = _view(img, None, rng, size, 0, rng.uniform(-20, 20))
        # Soften it: the photograph is behind the face, out of focus.
        return cv2.GaussianBlur(frame, (0, 0), 3)
    level = int(rng.integers(40, 220))
    return np.full((oh, ow, 3), level, np.uint8)


def _place(frame, patch, x, y):
    h, w = patch.shape[:2]
    frame[y:y + h, x:x + w] = patch


def frame_with_face(i, size=(480, 640), face_px=200, background=128):
    """LFW face crop i (0..99) upscaled to face_px and placed in the middle
    of a size (w, h) frame of grey level `background`: (image, box)."""
    _need_cv2()
    crop = lfw_faces()[i]
    ow, oh = size
    patch = cv2.resize(crop, (face_px, face_px), interpolation=cv2.INTER_CUBIC)
    frame = np.full((oh, ow, 3), background, np.uint8)
    x, y = (ow - face_px) // 2, (oh - face_px) // 3
    _place(frame, patch, x, y)
    return frame, (x, y, x + face_px, y + face_px)


def _lfw_frame(crop, rng, backgrounds, size, face):
    ow, oh = size
    # Faces and non-faces alike span a third to a half of the frame width.
    px = int(rng.uniform(0.32, 0.55) * ow)
    patch = cv2.resize(crop, (px, px), interpolation=cv2.INTER_CUBIC)
    frame = _background(rng, backgrounds, size)
    x = int(rng.uniform(0.2, 0.8) * (ow - px))
    y = int(rng.uniform(0.15, 0.6) * (oh - px))
    _place(frame, patch, x, y)
    box = (x, y, x + px, y + px)
    angle = rng.uniform(-10, 10)
    cx, cy = x + px / 2.0, y + px / 2.0
    m = cv2.getRotationMatrix2D((cx, cy), angle, 1.0)
    m = np.vstack([m, [0, 0, 1]])
    frame = _warp(frame, m, (ow, oh), tuple(int(v) for v in frame[0, 0]))
    return frame, _box_through(m, box)


def _tiles(crops, rng, size):
    """Non-face crops tiled into a frame, 3 across."""
    ow, oh = size
    px = ow // 3
    frame = np.zeros((oh, ow, 3), np.uint8)
    k = 0
    for ty in range(0, oh - px + 1, px):
        for tx in range(0, ow - px + 1, px):
            crop = crops[int(rng.integers(len(crops)))] if k >= len(crops) else crops[k]
            _place(frame, cv2.resize(crop, (px, px), interpolation=cv2.INTER_CUBIC), tx, ty)
            k += 1
    return frame


SIZES = [(480, 640), (640, 480), (512, 512), (360, 640)]


def _light(rng, frame):
    # Half the frames keep their light; the rest are darkened down to half
    # of it, with a gamma that sinks the shadows (darker than that, the
    # engine's brightness check refuses the frame before detection matters).
    if rng.random() < 0.5:
        return frame, ""
    factor, gamma = rng.uniform(0.5, 0.9), rng.uniform(1.0, 1.4)
    return _darken(frame, factor, gamma), f" dark{factor:.2f}"


def labelled_set(split="fit"):
    """Labelled frames for the face detector: [Sample]. split "fit" (what
    a calibration may look at) or "test" (held out from it)."""
    _need_cv2()
    if split not in ("fit", "test"):
        raise ValueError("split is 'fit' or 'test'")
    part = 0 if split == "fit" else 1
    rng = np.random.default_rng(1301 + part)
    samples = []
    photos = faces()
    others = non_faces()
    held = [p for k, p in enumerate(others) if k % 2 == part]
    backgrounds = [img for _, img in held]

    # The face photographs: crops, scales, turns, light, mirror.
    for name, img, box in photos:
        for k in range(16):
            size = SIZES[k % len(SIZES)]
            frac = rng.uniform(0.22, 0.45)
            angle = rng.uniform(-12, 12)
            src = img[:, ::-1].copy() if k % 4 == 3 else img
            b = (img.shape[1] - box[2], box[1], img.shape[1] - box[0], box[3]) if k % 4 == 3 else box
            frame, fb = _view(src, b, rng, size, frac, angle)
            frame, dark = _light(rng, frame)
            samples.append(Sample(f"{name}:{k} {size[0]}x{size[1]} face{frac:.2f} rot{angle:+.0f}{dark}",
                                  frame, True, fb))
        samples.append(Sample(f"{name}:whole", img.copy(), True, box))

    # LFW faces composed into frames.
    crops = lfw_faces()
    for i in range(part, 100, 2):
        size = SIZES[(i // 2) % 2]
        frame, fb = _lfw_frame(crops[i], rng, backgrounds, size, True)
        frame, dark = _light(rng, frame)
        samples.append(Sample(f"lfw-face:{i}{dark}", frame, True, fb))

    # Photographs without a face: whole, cropped, turned, darkened.
    for name, img in held:
        samples.append(Sample(f"photo:{name} whole", img.copy(), False))
        for k in range(3):
            size = SIZES[k % len(SIZES)]
            frame, _ = _view(img, None, rng, size, 0, rng.uniform(-180, 180))
            frame, dark = _light(rng, frame)
            samples.append(Sample(f"photo:{name} {k}{dark}", frame, False))

    # LFW non-faces: single crops upscaled, and tiled.
    junk = lfw_non_faces()
    mine = [junk[i] for i in range(part, 100, 2)]
    for j, crop in enumerate(mine):
        size = SIZES[j % 2]
        frame, _ = _lfw_frame(crop, rng, backgrounds, size, False)
        frame, dark = _light(rng, frame)
        samples.append(Sample(f"lfw-nonface:{2 * j + part}{dark}", frame, False))
    for t in range(8):
        order = rng.permutation(len(mine))
        samples.append(Sample(f"lfw-tiles:{t}", _tiles([mine[o] for o in order], rng, SIZES[t % 2]), False))
    return samples
