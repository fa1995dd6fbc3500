"""Card designs and card scenes (see the package docstring).

Everything is drawn from a numpy Generator, so a seed fixes every image.
The sources are split: SPLITS names, for "train" and "test", the
background photographs and the face images a scene may use, so that test
scenes show backgrounds and faces no training scene contains.

Conventions of the labels:
- corners: a (4, 2) float array of (x, y) in pixels of the rendered image
  (pixel i spans [i, i + 1)), in image order: p1 the top-left corner as
  the card lies in the image, p2 top-right, p3 bottom-right, p4
  bottom-left. p1 -> p2 runs along the edge that is horizontal in the
  image, p1 -> p4 along the vertical one.
- cls: the orientation class, the card's content turned k * 90 degrees
  clockwise: 0 upright, 1 the top of the text to the right, 2 upside down,
  3 the top to the left. Classes 0 and 2 show the card in landscape,
  1 and 3 standing on its short edge.
"""
import io
import os

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
FONTS = ["DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansCondensed.ttf",
         "DejaVuSansCondensed-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf",
         "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"]
MONO = "DejaVuSansMono.ttf"

# Card design size (ID-1 aspect, 85.6 x 54 mm).
CW, CH = 428, 270

# skimage.data photographs and textures by split; no image is in both.
SPLITS = {
    "train": {
        "backgrounds": ["coffee", "chelsea", "rocket", "hubble_deep_field", "immunohistochemistry",
                        "retina", "camera", "brick", "grass", "moon", "cell", "colorwheel", "text",
                        "page", "astronaut", "horse"],
        "faces": (0, 75),  # lfw_subset indices (0-99 are faces, 100-199 are not)
        "astronaut_face": True,
    },
    "test": {
        "backgrounds": ["stereo_motorcycle", "clock", "gravel", "coins"],
        "faces": (75, 100),
        "astronaut_face": False,
    },
}

TITLES = ["IDENTITY CARD", "CARTE D'IDENTITE", "PERSONALAUSWEIS", "DOCUMENTO", "RESIDENCE PERMIT",
          "NATIONAL ID", "DRIVING LICENCE", "TARJETA", "ID", "CARTA D'IDENTITA", "KIMLIK"]
LABELS = ["SURNAME", "GIVEN NAMES", "DATE OF BIRTH", "SEX", "NATIONALITY", "DOCUMENT NO",
          "EXPIRY", "PLACE OF BIRTH", "ISSUED", "NAME", "CAN"]
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"


class Sources:
    """The images of one split, loaded once."""

    def __init__(self, split):
        from skimage import data
        split_set = SPLITS[split]
        self.backgrounds = []
        for name in split_set["backgrounds"]:
            img = getattr(data, name)()
            if isinstance(img, tuple):  # stereo pairs
                imgs = list(img)
            else:
                imgs = [img]
            for im in imgs:
                im = np.asarray(im)
                if im.dtype == bool:
                    im = im.astype(np.uint8) * 255
                if im.dtype != np.uint8:
                    im = np.clip(im * 255 if im.max() <= 1.0 else im, 0, 255).astype(np.uint8)
                if im.ndim == 2:
                    im = np.stack([im] * 3, axis=-1)
                im = im[..., :3]
                if max(im.shape[:2]) > 400:  # scenes never need more
                    f = 400 / max(im.shape[:2])
                    im = np.asarray(Image.fromarray(im).resize(
                        (int(im.shape[1] * f), int(im.shape[0] * f)), Image.BILINEAR))
                self.backgrounds.append(im)
        lfw = data.lfw_subset()
        lo, hi = split_set["faces"]
        self.faces = []
        for f in lfw[lo:hi]:
            g = np.clip(f * 255, 0, 255).astype(np.uint8)
            self.faces.append(np.stack([g] * 3, axis=-1))
        if split_set["astronaut_face"]:
            self.faces.append(np.asarray(data.astronaut())[45:205, 165:290])
        self.fonts = {}

    def font(self, name, size):
        key = (name, size)
        if key not in self.fonts:
            self.fonts[key] = ImageFont.truetype(os.path.join(FONT_DIR, name), size)
        return self.fonts[key]


def _colour(rng, lo, hi):
    return tuple(int(v) for v in rng.integers(lo, hi, size=3))


def _word(rng, n_lo, n_hi, alphabet=LETTERS):
    n = int(rng.integers(n_lo, n_hi))
    return "".join(alphabet[int(i)] for i in rng.integers(0, len(alphabet), size=n))


def card_design(rng, src):
    """One card face, CW x CH RGB, and its alpha mask with rounded corners."""
    base = np.array(_colour(rng, 150, 250), dtype=np.float32)
    yy, xx = np.mgrid[0:CH, 0:CW].astype(np.float32)
    tint = np.array(_colour(rng, 0, 60), dtype=np.float32) - 30
    ramp = (xx / CW * rng.uniform(-1, 1) + yy / CH * rng.uniform(-1, 1))[..., None]
    img = np.clip(base + ramp * tint, 0, 255)
    # Fine guilloche waves
    if rng.random() < 0.8:
        f1, f2 = rng.uniform(0.02, 0.08), rng.uniform(0.01, 0.05)
        wave = np.sin(xx * f1 + 6 * np.sin(yy * f2 + rng.uniform(0, 6)))
        img -= (wave[..., None] > 0.9) * rng.uniform(10, 40) * np.array(_colour(rng, 0, 3)) / 2
    card = Image.fromarray(np.clip(img, 0, 255).astype(np.uint8))
    d = ImageDraw.Draw(card)
    font_name = FONTS[int(rng.integers(0, len(FONTS)))]
    ink = _colour(rng, 0, 90)

    top = 0
    if rng.random() < 0.75:  # header band with a title
        bh = int(CH * rng.uniform(0.13, 0.22))
        d.rectangle([0, 0, CW, bh], fill=_colour(rng, 20, 200))
        size = int(bh * rng.uniform(0.5, 0.75))
        d.text((int(CW * rng.uniform(0.04, 0.3)), int(bh * 0.15)), TITLES[int(rng.integers(0, len(TITLES)))],
               fill=_colour(rng, 200, 256) if rng.random() < 0.7 else ink,
               font=src.font(FONTS[int(rng.integers(0, len(FONTS)))], max(size, 8)))
        top = bh
    elif rng.random() < 0.6:
        d.text((int(CW * 0.05), 8), TITLES[int(rng.integers(0, len(TITLES)))], fill=ink,
               font=src.font(font_name, int(rng.integers(18, 30))))
        top = 40

    portrait_left = rng.random() < 0.7
    has_chip = rng.random() < 0.45
    pw = int(CW * rng.uniform(0.22, 0.3))
    ph = int(pw * rng.uniform(1.2, 1.35))
    py = min(top + int(rng.integers(8, 25)), CH - ph - 8)
    px = int(CW * rng.uniform(0.03, 0.07)) if portrait_left else CW - pw - int(CW * rng.uniform(0.03, 0.07))
    face = src.faces[int(rng.integers(0, len(src.faces)))]
    fimg = Image.fromarray(face).resize((pw, ph), Image.BILINEAR)
    farr = np.asarray(fimg).astype(np.float32)
    farr = farr * rng.uniform(0.7, 1.1, size=3) + rng.uniform(-20, 30)
    card.paste(Image.fromarray(np.clip(farr, 0, 255).astype(np.uint8)), (px, py))
    if rng.random() < 0.5:
        d.rectangle([px - 1, py - 1, px + pw, py + ph], outline=ink)

    if has_chip:
        cw_, ch_ = int(CW * 0.12), int(CH * 0.15)
        cx = CW - cw_ - int(CW * 0.08) if portrait_left else int(CW * 0.08)
        cy = int(CH * rng.uniform(0.35, 0.5))
        gold = _colour(rng, 170, 230)
        gold = (gold[0], int(gold[1] * 0.85), int(gold[2] * 0.45))
        d.rounded_rectangle([cx, cy, cx + cw_, cy + ch_], radius=6, fill=gold, outline=(120, 100, 40))
        for t in (0.33, 0.66):
            d.line([cx, cy + int(ch_ * t), cx + cw_, cy + int(ch_ * t)], fill=(120, 100, 40))
        d.line([cx + cw_ // 2, cy, cx + cw_ // 2, cy + ch_], fill=(120, 100, 40))

    # Text lines beside the portrait
    tx0 = px + pw + int(CW * 0.04) if portrait_left else int(CW * 0.05)
    tx1 = (CW - 10) if portrait_left else px - 10
    if has_chip and portrait_left:
        tx1 = min(tx1, CW - int(CW * 0.22))
    if has_chip and not portrait_left:
        tx0 = max(tx0, int(CW * 0.25))
    y = py
    mrz = rng.random() < 0.35
    bottom = CH - (58 if mrz else 12)
    while y < bottom - 14:
        if rng.random() < 0.7:
            d.text((tx0, y), LABELS[int(rng.integers(0, len(LABELS)))], fill=ink,
                   font=src.font(font_name, int(rng.integers(9, 13))))
            y += 13
        size = int(rng.integers(13, 22))
        if y + size > bottom:
            break
        alphabet = LETTERS if rng.random() < 0.6 else "0123456789.-/ "
        text = _word(rng, 4, max(5, (tx1 - tx0) // (size // 2 + 2)), alphabet)
        d.text((tx0, y), text, fill=ink, font=src.font(font_name, size))
        y += size + int(rng.integers(4, 10))
    if mrz:
        f = src.font(MONO, 15)
        for row in range(2):
            line = "".join(rng.choice(list(LETTERS + "0123456789<<<<<<<<"), size=30))
            d.text((14, CH - 50 + row * 20), line, fill=(30, 30, 30), font=f)
    if rng.random() < 0.4:  # signature scribble
        pts = [(tx0 + 10 * i, bottom - 8 - int(8 * np.sin(i * rng.uniform(0.5, 1.5)))) for i in range(12)]
        d.line(pts, fill=(20, 20, 90), width=2)

    radius = int(CW * rng.uniform(0.03, 0.055))
    mask = Image.new("L", (CW, CH), 0)
    ImageDraw.Draw(mask).rounded_rectangle([0, 0, CW - 1, CH - 1], radius=radius, fill=255)
    if rng.random() < 0.6:  # a thin edge line
        ImageDraw.Draw(card).rounded_rectangle([0, 0, CW - 1, CH - 1], radius=radius,
                                               outline=_colour(rng, 90, 200), width=2)
    return card, mask


def _homography(src_pts, dst_pts):
    """H with dst ~ H src, from four point pairs."""
    a = []
    b = []
    for (x, y), (u, v) in zip(src_pts, dst_pts):
        a.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        b.append(u)
        a.append([0, 0, 0, x, y, 1, -v * x, -v * y])
        b.append(v)
    h = np.linalg.solve(np.array(a, dtype=np.float64), np.array(b, dtype=np.float64))
    return np.append(h, 1.0).reshape(3, 3)


_ROT = {1: Image.ROTATE_270, 2: Image.ROTATE_180, 3: Image.ROTATE_90}  # k quarter turns clockwise


def background(rng, src, width, height):
    kind = rng.random()
    if kind < 0.7:
        im = src.backgrounds[int(rng.integers(0, len(src.backgrounds)))]
        h, w = im.shape[:2]
        zoom = rng.uniform(0.25, 1.0)
        cw_, ch_ = max(16, int(w * zoom)), max(16, int(h * zoom))
        x0, y0 = int(rng.integers(0, w - cw_ + 1)), int(rng.integers(0, h - ch_ + 1))
        crop = Image.fromarray(im[y0:y0 + ch_, x0:x0 + cw_])
        if rng.random() < 0.5:
            crop = crop.transpose(Image.FLIP_LEFT_RIGHT)
        if rng.random() < 0.3:
            crop = crop.transpose(Image.ROTATE_90)
        arr = np.asarray(crop.resize((width, height), Image.BILINEAR)).astype(np.float32)
        arr = arr * rng.uniform(0.5, 1.2, size=3) + rng.uniform(-40, 30)
    elif kind < 0.85:  # a plain desk with a gradient
        yy, xx = np.mgrid[0:height, 0:width].astype(np.float32)
        base = np.array(_colour(rng, 10, 240), dtype=np.float32)
        arr = base + ((xx / width - 0.5) * rng.uniform(-80, 80) + (yy / height - 0.5) * rng.uniform(-80, 80))[..., None]
        arr = np.broadcast_to(arr, (height, width, 3)).copy()
    else:  # wood-like or noise texture
        small = rng.normal(0, 1, size=(max(2, height // int(rng.integers(4, 40))), max(2, width // int(rng.integers(4, 40))), 1))
        tex = np.asarray(Image.fromarray(((small[..., 0] + 3) * 40).clip(0, 255).astype(np.uint8))
                         .resize((width, height), Image.BICUBIC)).astype(np.float32)
        arr = tex[..., None] * rng.uniform(0.3, 1.0, size=3) + np.array(_colour(rng, 0, 120))
    return np.clip(arr, 0, 255).astype(np.uint8)


def _distractor(rng, canvas, src):
    """A flat or textured shape that is not a card (paper, a box, a patch)."""
    w, h = canvas.size
    d = ImageDraw.Draw(canvas)
    x0, y0 = int(rng.integers(-w // 4, w)), int(rng.integers(-h // 4, h))
    x1, y1 = x0 + int(rng.integers(w // 8, w // 2)), y0 + int(rng.integers(h // 8, h // 2))
    r = rng.random()
    if r < 0.4:
        d.rectangle([x0, y0, x1, y1], fill=_colour(rng, 0, 256))
    elif r < 0.7:
        d.ellipse([x0, y0, x1, y1], fill=_colour(rng, 0, 256))
    else:  # a sheet of paper with text lines, square corners
        d.rectangle([x0, y0, x1, y1], fill=_colour(rng, 215, 256))
        f = src.font(FONTS[int(rng.integers(0, len(FONTS)))], max(6, int((y1 - y0) / 14)))
        yy = y0 + 4
        while yy < y1 - 8:
            d.text((x0 + 4, yy), _word(rng, 5, 30, LETTERS + "    "), fill=(40, 40, 40), font=f)
            yy += max(8, int((y1 - y0) / 10))


def place_card(rng, width, height, size_lo, size_hi, overhang, tilt):
    """The card's quad in the image for a card of long side size*min(w, h)."""
    k = int(rng.integers(0, 4))
    s = rng.uniform(size_lo, size_hi) * min(width, height)
    if k % 2 == 1 and width > height:  # standing card in a landscape frame: room is the height
        s = min(s, 0.95 * height)
    cw_, ch_ = (s, s * CH / CW) if k % 2 == 0 else (s * CH / CW, s)
    ang = np.deg2rad(rng.uniform(-tilt, tilt) if rng.random() < 0.7 else rng.uniform(-4, 4))
    rot = np.array([[np.cos(ang), -np.sin(ang)], [np.sin(ang), np.cos(ang)]])
    half = np.array([[-cw_ / 2, -ch_ / 2], [cw_ / 2, -ch_ / 2], [cw_ / 2, ch_ / 2], [-cw_ / 2, ch_ / 2]])
    quad = half @ rot.T
    quad += rng.normal(0, 0.035 * s, size=(4, 2)).clip(-0.08 * s, 0.08 * s)
    lo = quad.min(axis=0)
    hi = quad.max(axis=0)
    span = hi - lo
    slack = overhang * span
    cx = rng.uniform(-lo[0] - slack[0], width - hi[0] + slack[0]) if width - span[0] + 2 * slack[0] > 0 else width / 2
    cy = rng.uniform(-lo[1] - slack[1], height - hi[1] + slack[1]) if height - span[1] + 2 * slack[1] > 0 else height / 2
    return quad + np.array([cx, cy]), k


def _boxes_overlap(a, b, pad):
    al, ah = a.min(axis=0) - pad, a.max(axis=0) + pad
    bl, bh = b.min(axis=0), b.max(axis=0)
    return not (ah[0] < bl[0] or bh[0] < al[0] or ah[1] < bl[1] or bh[1] < al[1])


def draw_card(canvas, rng, src, quad, k, designs=None):
    if designs:
        card, mask = designs[int(rng.integers(0, len(designs)))]
    else:
        card, mask = card_design(rng, src)
    if k:
        card = card.transpose(_ROT[k])
        mask = mask.transpose(_ROT[k])
    tw, th = card.size
    rect = [(0, 0), (tw, 0), (tw, th), (0, th)]
    hinv = _homography(quad, rect)  # image -> card texture
    coeffs = (hinv / hinv[2, 2]).ravel()[:8]
    size = canvas.size
    warped = card.transform(size, Image.PERSPECTIVE, coeffs, Image.BILINEAR)
    wmask = mask.transform(size, Image.PERSPECTIVE, coeffs, Image.BILINEAR)
    if rng.random() < 0.6:  # drop shadow
        off = rng.normal(0, 0.01 * max(size), size=2)
        sh = wmask.transform(size, Image.AFFINE, (1, 0, -off[0], 0, 1, -off[1])).filter(
            ImageFilter.GaussianBlur(max(1.0, 0.01 * max(size))))
        dark = Image.new("RGB", size, (0, 0, 0))
        canvas.paste(dark, (0, 0), sh.point(lambda v: int(v * 0.45)))
    canvas.paste(warped, (0, 0), wmask)


def photometric(rng, arr):
    """Lighting, glare, blur, noise and compression on an RGB uint8 image."""
    h, w = arr.shape[:2]
    x = arr.astype(np.float32)
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    light = 1 + (xx / w - 0.5) * rng.uniform(-0.6, 0.6) + (yy / h - 0.5) * rng.uniform(-0.6, 0.6)
    x = x * light[..., None] * rng.uniform(0.5, 1.3) * rng.uniform(0.85, 1.15, size=3)
    if rng.random() < 0.25:  # glare spot
        gx, gy, gr = rng.uniform(0, w), rng.uniform(0, h), rng.uniform(0.05, 0.3) * max(w, h)
        x += (np.exp(-((xx - gx) ** 2 + (yy - gy) ** 2) / (2 * gr * gr)) * rng.uniform(40, 160))[..., None]
    x = np.clip(x, 0, 255)
    if rng.random() < 0.3:
        x = 255 * (x / 255) ** rng.uniform(0.7, 1.5)
    img = Image.fromarray(x.astype(np.uint8))
    if rng.random() < 0.5:
        img = img.filter(ImageFilter.GaussianBlur(rng.uniform(0.3, 1.6) * max(w, h) / 320))
    x = np.asarray(img).astype(np.float32)
    x += rng.normal(0, rng.uniform(0, 9), size=x.shape)
    img = Image.fromarray(np.clip(x, 0, 255).astype(np.uint8))
    if rng.random() < 0.3:
        buf = io.BytesIO()
        img.save(buf, format="JPEG", quality=int(rng.integers(30, 90)))
        img = Image.open(io.BytesIO(buf.getvalue())).convert("RGB")
    return np.asarray(img)


def render_scene(rng, src, width, height, n_cards=None, inside=False, designs=None):
    """An RGB scene of width x height with zero, one or two cards.

    n_cards: None draws it (15 % none, 10 % two, else one). inside: every
    card lies wholly inside the image (test scenes); otherwise a card may
    stand over the border by up to a tenth of its size. designs: a list of
    card_design results to draw the cards from (a new design per card when
    None).
    Returns (image uint8 (h, w, 3), [ {"corners": (4, 2), "cls": k}, ... ]).
    """
    if n_cards is None:
        r = rng.random()
        n_cards = 0 if r < 0.15 else (2 if r < 0.25 else 1)
    canvas = Image.fromarray(background(rng, src, width, height))
    for _ in range(int(rng.integers(0, 3))):
        if rng.random() < 0.5:
            _distractor(rng, canvas, src)
    cards = []
    tries = 0
    while len(cards) < n_cards and tries < 50:
        tries += 1
        if n_cards == 1:
            quad, k = place_card(rng, width, height, 0.3, 1.0, 0.0 if inside else 0.1, 25)
        else:
            quad, k = place_card(rng, width, height, 0.28, 0.5, 0.0, 20)
        if inside and (quad.min() < 1 or quad[:, 0].max() > width - 1 or quad[:, 1].max() > height - 1):
            continue
        if any(_boxes_overlap(quad, c["corners"], 0.05 * min(width, height)) for c in cards):
            continue
        cards.append({"corners": quad, "cls": k})
    for c in cards:
        draw_card(canvas, rng, src, c["corners"], c["cls"], designs)
    return photometric(rng, np.asarray(canvas)), cards


def held_card_sequence(rng, src, width, height, quad, k, frames, jitter=1.0):
    """A card held still: one background and one card design, placed at
    quad (image order, see the module docstring) in orientation class k,
    shown in `frames` frames that differ by a hand's tremor (up to jitter
    pixels) and by fresh lighting noise. Returns ([image], [corners])."""
    bg = background(rng, src, width, height)
    design = card_design(rng, src)
    images, corners = [], []
    for _ in range(frames):
        q = quad + rng.uniform(-jitter, jitter, size=2)
        canvas = Image.fromarray(bg.copy())
        draw_card(canvas, rng, src, q, k, designs=[design])
        x = np.asarray(canvas).astype(np.float32) * rng.uniform(0.95, 1.05)
        x += rng.normal(0, 3, size=x.shape)
        images.append(np.clip(x, 0, 255).astype(np.uint8))
        corners.append(q)
    return images, corners
