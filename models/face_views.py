"""Real faces from python3-skimage and views of them as the engine's
face-box stages see them, with synthetic occluders pasted over the eyes,
nose or mouth. Used to train and test face_occ.trx and to test
face_qualityscore.trx.

Faces (every image ships inside python3-skimage):
- lfw0 .. lfw99: the 100 faces of data.lfw_subset(), 25 x 25 grey crops of
  Labeled Faces in the Wild, aligned alike (eyes at 35 % of the height,
  mouth at 72 %). Each is upsampled 4 times (bicubic) to a 100 x 100 source.
- astronaut: the colour portrait data.astronaut() (512 x 512), the face box
  as the same layout puts it (x 170, y 59, 122 x 122 of the portrait; the
  source is the portrait's columns 110..351 and rows 0..239).
- camera: the cameraman of data.camera(), a three-quarter profile whose
  far eye is hidden behind his nose and camera (for the quality tests only:
  whether it is occluded is not clear-cut).

A face is (image H x W x 3 float 0..255, box (x, y, w, h) in image pixels,
regions {name: (cx, cy, w, h) as fractions of the box}).

Occluder kinds: patches cut from skimage's texture images ("tex:*") and
photographs ("photo:*"), and flat shapes in hand-picked colours
("shape:*"). TRAIN_KINDS and HELD_OUT_KINDS split them.
"""
import numpy as np
from skimage import data, transform

SIDE = 112
LUMA = (0.299, 0.587, 0.114)

# Region centres and sizes as fractions of the face box (the LFW layout).
REGIONS = {
    "eye_l": (0.27, 0.35, 0.22, 0.14),
    "eye_r": (0.63, 0.35, 0.22, 0.14),
    "nose": (0.45, 0.55, 0.20, 0.20),
    "mouth": (0.45, 0.73, 0.34, 0.14),
}
# What an occluder is pasted over: one eye, both eyes, the nose, the mouth,
# nose and mouth together.
TARGETS = [("eye_l",), ("eye_r",), ("eye_l", "eye_r"), ("nose",), ("mouth",), ("nose", "mouth")]

TRAIN_KINDS = ["tex:brick", "tex:grass", "photo:coffee", "photo:chelsea", "photo:rocket",
               "shape:ellipse", "shape:rect", "shape:mask"]
HELD_OUT_KINDS = ["tex:gravel", "photo:hubble", "photo:coins", "shape:hand", "shape:glasses"]

# Flat colours of the shapes: skin tones, fabrics, black, white, plastics.
PALETTE = [(224, 172, 105), (198, 134, 66), (141, 85, 36), (255, 219, 172), (20, 20, 20),
           (240, 240, 240), (30, 60, 150), (160, 20, 30), (40, 120, 60), (120, 120, 120),
           (230, 200, 40), (90, 60, 120)]


def luma(img):
    """Luma of an RGB image (H x W x 3 floats)."""
    return img @ np.array(LUMA)


def luma_face(face):
    """The face with its image as luma (the occlusion network sees only
    luma, and bilinear sampling commutes with it)."""
    return (face[0], luma(face[1]), face[2], face[3])


def _rgb(img):
    img = np.asarray(img, np.float64)
    if img.ndim == 2:
        img = np.stack([img] * 3, axis=-1)
    return img[..., :3]


def lfw_faces():
    faces = []
    for i, f in enumerate(data.lfw_subset()[:100]):
        big = transform.resize(f, (100, 100), order=3, mode="edge", anti_aliasing=False)
        faces.append(("lfw%d" % i, _rgb(np.clip(big, 0, 1) * 255.0), (0.0, 0.0, 100.0, 100.0), REGIONS))
    return faces


def astronaut_face():
    # The portrait cut to the face and a margin of 60 pixels: views never
    # reach further, and copies stay small.
    return ("astronaut", _rgb(data.astronaut()[0:240, 110:352]), (60.0, 59.0, 122.0, 122.0), REGIONS)


def camera_face():
    return ("camera", _rgb(data.camera()), (182.0, 105.0, 95.0, 95.0), None)


def sample(img, xs, ys, outside=None):
    """Bilinear samples of img (H x W or H x W x C) at points (xs, ys);
    points outside read the nearest edge pixel, or `outside` when given."""
    h, w = img.shape[:2]
    x0 = np.floor(xs)
    y0 = np.floor(ys)
    fx = xs - x0
    fy = ys - y0
    if img.ndim == 3:
        fx, fy = fx[..., None], fy[..., None]
    x0 = x0.astype(np.int64)
    y0 = y0.astype(np.int64)
    xa, xb = np.clip(x0, 0, w - 1), np.clip(x0 + 1, 0, w - 1)
    ya, yb = np.clip(y0, 0, h - 1), np.clip(y0 + 1, 0, h - 1)
    out = (img[ya, xa] * (1 - fx) * (1 - fy) + img[ya, xb] * fx * (1 - fy) +
           img[yb, xa] * (1 - fx) * fy + img[yb, xb] * fx * fy)
    if outside is not None:
        bad = (xs < 0) | (ys < 0) | (xs > w - 1) | (ys > h - 1)
        out[bad] = outside
    return out


def letterbox(img, box, angle=0.0, flip=False):
    """The engine's occlusion input for face box `box` (x, y, w, h) of img:
    the box scaled so its longer side spans 112, in the top-left corner,
    the rest 0. angle (radians) turns the box about its centre, flip
    mirrors it. Returns 112 x 112 x 3 floats 0..255."""
    x, y, bw, bh = box
    m = max(bw, bh) / SIDE
    g = np.arange(SIDE, dtype=np.float64)
    px, py = np.meshgrid(g * m, g * m)
    inside = (px <= bw) & (py <= bh)
    if flip:
        px = bw - px
    cx, cy = bw / 2, bh / 2
    c, s = np.cos(angle), np.sin(angle)
    sx = x + cx + c * (px - cx) - s * (py - cy)
    sy = y + cy + s * (px - cx) + c * (py - cy)
    out = sample(img, sx, sy)
    out[~inside] = 0.0
    return out


# --- Occluders ----------------------------------------------------------

_SOURCES = {}


def _source(kind):
    if kind not in _SOURCES:
        name = kind.split(":", 1)[1]
        loaders = {"brick": data.brick, "grass": data.grass, "gravel": data.gravel,
                   "coffee": data.coffee, "chelsea": data.chelsea, "rocket": data.rocket,
                   "hubble": data.hubble_deep_field, "coins": data.coins}
        _SOURCES[kind] = _rgb(loaders[name]())
    return _SOURCES[kind]


def _ellipse(u, v):
    return (u - 0.5) ** 2 / 0.25 + (v - 0.5) ** 2 / 0.25 <= 1.0


def _shape_mask(kind, u, v, rng):
    """Mask of a shape over its unit bounding square (u right, v down)."""
    if kind == "shape:ellipse":
        return _ellipse(u, v)
    if kind == "shape:rect":
        return np.ones_like(u, dtype=bool)
    if kind == "shape:mask":  # a face mask: a rounded rectangle
        du = np.maximum(np.abs(u - 0.5) - 0.3, 0)
        dv = np.maximum(np.abs(v - 0.5) - 0.3, 0)
        return du ** 2 + dv ** 2 <= 0.04
    if kind == "shape:hand":  # a palm and four fingers upward
        palm = (u - 0.5) ** 2 / 0.16 + (v - 0.7) ** 2 / 0.09 <= 1.0
        fingers = np.zeros_like(palm)
        for k in range(4):
            c = 0.22 + 0.19 * k
            top = 0.05 + 0.12 * abs(k - 1.5) / 1.5
            fingers |= (np.abs(u - c) < 0.075) & (v > top) & (v < 0.7)
        return palm | fingers
    if kind == "shape:glasses":  # two lenses and a bridge
        left = (u - 0.25) ** 2 / 0.05 + (v - 0.5) ** 2 / 0.16 <= 1.0
        right = (u - 0.75) ** 2 / 0.05 + (v - 0.5) ** 2 / 0.16 <= 1.0
        bridge = (np.abs(v - 0.4) < 0.07) & (u > 0.25) & (u < 0.75)
        return left | right | bridge
    raise ValueError(kind)


def paste(img, kind, rect, rng):
    """Pastes an occluder of `kind` into img (RGB, or luma when 2-D; in
    place) over rect (x0, y0, x1, y1) in image pixels; returns its mask
    (H x W bool)."""
    h, w = img.shape[:2]
    x0, y0, x1, y1 = rect
    ix0, iy0 = max(int(np.floor(x0)), 0), max(int(np.floor(y0)), 0)
    ix1, iy1 = min(int(np.ceil(x1)), w), min(int(np.ceil(y1)), h)
    mask = np.zeros((h, w), bool)
    if ix1 <= ix0 or iy1 <= iy0:
        return mask
    gx, gy = np.meshgrid(np.arange(ix0, ix1) + 0.5, np.arange(iy0, iy1) + 0.5)
    u = (gx - x0) / (x1 - x0)
    v = (gy - y0) / (y1 - y0)
    if kind.startswith("shape:"):
        local = _shape_mask(kind, u, v, rng) & (u >= 0) & (u <= 1) & (v >= 0) & (v <= 1)
        colour = np.array(PALETTE[rng.integers(len(PALETTE))], np.float64)
        colour = np.clip(colour + rng.normal(0, 12, 3), 0, 255)
        shade = 1.0 + 0.15 * (v - 0.5) * rng.uniform(-1, 1)  # a little shading
        patch = colour[None, None, :] * shade[..., None]
    else:
        src = _source(kind)
        sh, sw = src.shape[:2]
        scale = rng.uniform(0.6, 2.0) * max(x1 - x0, y1 - y0) / min(sh, sw) * 2.0
        pw, ph = (x1 - x0) / scale, (y1 - y0) / scale
        ox = rng.uniform(0, max(sw - pw, 1))
        oy = rng.uniform(0, max(sh - ph, 1))
        patch = sample(src, ox + u * pw, oy + v * ph)
        local = (u >= 0) & (u <= 1) & (v >= 0) & (v <= 1)
        if rng.random() < 0.5:
            local &= _ellipse(u, v)
    if img.ndim == 2:  # a luma image: the patch's luma
        patch = patch @ np.array(LUMA)
    # Soften the patch by up to 2 pixels, so that it is not always sharper
    # than the face under it (the LFW faces are upsampled from 25 pixels).
    k = rng.uniform(0.0, 2.0)
    if k > 0.3:
        r = np.arange(-4, 5)
        g = np.exp(-r ** 2 / (2 * k * k))
        g /= g.sum()
        patch = _blur_axis(_blur_axis(patch, g, 0), g, 1)
    region = img[iy0:iy1, ix0:ix1]
    region[local] = patch[local]
    mask[iy0:iy1, ix0:ix1] = local
    return mask


def region_rect(face, name, grow=1.0):
    _, _, (bx, by, bw, bh), regions = face
    cx, cy, rw, rh = regions[name]
    return (bx + (cx - rw * grow / 2) * bw, by + (cy - rh * grow / 2) * bh,
            bx + (cx + rw * grow / 2) * bw, by + (cy + rh * grow / 2) * bh)


def _union(rects):
    return (min(r[0] for r in rects), min(r[1] for r in rects),
            max(r[2] for r in rects), max(r[3] for r in rects))


def occlude(face, kind, rng, target=None):
    """A copy of the face's image with an occluder over one target (random
    when None). Returns (image, target)."""
    if target is None:
        target = TARGETS[rng.integers(len(TARGETS))]
    if kind == "shape:glasses":
        target = ("eye_l", "eye_r")
    x0, y0, x1, y1 = _union([region_rect(face, r) for r in target])
    w, h = x1 - x0, y1 - y0
    gw, gh = rng.uniform(1.2, 1.9), rng.uniform(1.3, 2.2)
    if kind in ("shape:hand", "shape:mask"):
        gw, gh = gw * 1.2, gh * 1.4
    cx = (x0 + x1) / 2 + rng.uniform(-0.12, 0.12) * w
    cy = (y0 + y1) / 2 + rng.uniform(-0.12, 0.12) * h
    img = face[1].copy()
    paste(img, kind, (cx - gw * w / 2, cy - gh * h / 2, cx + gw * w / 2, cy + gh * h / 2), rng)
    return img, target


def distract(face, kind, rng):
    """A copy of the face's image with an occluder that leaves the eyes,
    nose and mouth free: over the top of the forehead, the chin's edge or
    beyond a cheek, at most a little inside the box."""
    bx, by, bw, bh = face[2]
    side = rng.integers(4)
    size = rng.uniform(0.15, 0.3) * bw
    if side == 0:  # above the brows
        cx, cy = bx + rng.uniform(0.2, 0.8) * bw, by + rng.uniform(-0.1, 0.2) * bh - size / 2
    elif side == 1:  # below the chin
        cx, cy = bx + rng.uniform(0.2, 0.8) * bw, by + rng.uniform(0.92, 1.05) * bh + size / 2
    elif side == 2:  # left of the face
        cx, cy = bx + rng.uniform(-0.1, 0.08) * bw - size / 2, by + rng.uniform(0.3, 0.9) * bh
    else:  # right of the face
        cx, cy = bx + rng.uniform(0.92, 1.1) * bw + size / 2, by + rng.uniform(0.3, 0.9) * bh
    img = face[1].copy()
    paste(img, kind if kind != "shape:glasses" else "shape:ellipse",
          (cx - size / 2, cy - size / 2, cx + size / 2, cy + size / 2), rng)
    return img


def jittered_box(face, rng):
    """The face box as the pack's detector gives it, with a spread. On the
    LFW faces (upsampled, padded) facedet_yolo.trx boxes are 0.80 of the
    layout's box (sd 0.06), their corner at (0.06, 0.13) of it (sd 0.04,
    0.06); on the astronaut 0.78 at (0.05, 0.19). Views take a side of
    0.68..1.0, the centre moved -0.1..0.06 across and -0.04..0.14 down,
    aspect ratio 0.85..1.18."""
    bx, by, bw, bh = face[2]
    s = rng.uniform(0.68, 1.0)
    a = np.exp(rng.uniform(np.log(0.85), np.log(1.18)))
    w, h = bw * s * np.sqrt(a), bh * s / np.sqrt(a)
    cx = bx + bw / 2 + rng.uniform(-0.1, 0.06) * bw
    cy = by + bh / 2 + rng.uniform(-0.04, 0.14) * bh
    return (cx - w / 2, cy - h / 2, w, h)


def photometric(view, rng):
    """Lighting and camera changes on a 112 x 112 (x 3) view (floats
    0..255); the letterbox padding stays 0."""
    pad = (view == 0) if view.ndim == 2 else (view.sum(axis=-1) == 0)
    out = view * rng.uniform(0.55, 1.35) + rng.uniform(-20, 20)
    out = 255.0 * (np.clip(out, 0, 255) / 255.0) ** rng.uniform(0.7, 1.4)
    if rng.random() < 0.4:
        k = rng.uniform(0.3, 1.2)
        r = np.arange(-3, 4)
        g = np.exp(-r ** 2 / (2 * k * k))
        g /= g.sum()
        for axis in (0, 1):
            out = _blur_axis(out, g, axis)
    out = out + rng.normal(0, rng.uniform(0, 6), out.shape)
    out = np.clip(out, 0, 255)
    out[pad] = 0.0
    return out


def _blur_axis(img, g, axis):
    r = len(g) // 2
    padded = np.pad(img, [(r, r) if a == axis else (0, 0) for a in range(img.ndim)], mode="edge")
    out = np.zeros_like(img)
    n = img.shape[axis]
    for k, wgt in enumerate(g):
        out += wgt * np.take(padded, np.arange(k, k + n), axis=axis)
    return out
