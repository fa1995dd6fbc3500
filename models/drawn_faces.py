"""Drawn faces: pictures of a face that are not a person (line drawings,
pencil sketches, paintings, cartoon faces in flat colour, masks), rendered
procedurally with OpenCV from seeded random shapes: an oval head, two
eyes, brows, a nose, a mouth, sometimes ears. Nothing is downloaded. The
face detector of the pack should refuse every one; paint filters over
photographs are not among them (those are still a person).

    drawn_set(split, count)   [Sample]: realimages.Sample objects with
                              face=False, split "fit" or "test" (seeded
                              apart), `count` of each kind
    scores(net, split, count) the detector's highest objectness on each
    KINDS                     the kinds, in order

    python3 drawn_faces.py FACEDET_YOLO_TRX    prints the table by kind
"""
import numpy as np

import realimages

KINDS = ["line", "sketch", "cartoon", "painting", "mask"]
SIZES = [(480, 640), (640, 480), (512, 512)]

SKIN = [(224, 172, 105), (198, 134, 66), (141, 85, 36), (255, 219, 172), (250, 200, 160), (120, 200, 90),
        (250, 230, 60), (200, 200, 255)]
PAPER = [(250, 250, 245), (235, 225, 200), (255, 255, 255), (220, 230, 240)]
INK = [(20, 20, 20), (40, 30, 90), (90, 40, 20), (60, 60, 60)]


def _pt(x, y):
    return int(round(x)), int(round(y))


def _features(draw, rng, cx, cy, w, h):
    """Calls draw(kind, args) for the parts of one face of half-width w and
    half-height h centred at (cx, cy)."""
    draw("head", (cx, cy, w, h))
    ey = cy - h * rng.uniform(0.1, 0.25)
    ex = w * rng.uniform(0.35, 0.5)
    er = w * rng.uniform(0.12, 0.22)
    for side in (-1, 1):
        draw("eye", (cx + side * ex, ey, er, er * rng.uniform(0.5, 1.0)))
        draw("brow", (cx + side * ex, ey - er * rng.uniform(1.4, 2.2), er * 1.3, side))
    draw("nose", (cx, cy + h * rng.uniform(0.05, 0.2), w * 0.12))
    draw("mouth", (cx, cy + h * rng.uniform(0.4, 0.55), w * rng.uniform(0.3, 0.5), rng.uniform(-0.6, 1.0)))
    if rng.random() < 0.5:
        draw("ears", (cx, ey, w))


def _render(kind, rng, size):
    import cv2
    ow, oh = size
    paper = PAPER[int(rng.integers(len(PAPER)))]
    img = np.full((oh, ow, 3), paper, np.uint8)
    if kind in ("painting", "cartoon") and rng.random() < 0.6:
        img[:] = tuple(int(v) for v in rng.integers(40, 230, 3))
    w = rng.uniform(0.14, 0.3) * ow
    h = w * rng.uniform(1.2, 1.45)
    cx, cy = ow * rng.uniform(0.35, 0.65), oh * rng.uniform(0.35, 0.6)
    ink = INK[int(rng.integers(len(INK)))]
    skin = SKIN[int(rng.integers(len(SKIN)))]
    t = max(2, int(w / rng.uniform(25, 60)))
    line = cv2.LINE_AA
    # The pencil's hatching and the brush work draw from a generator of their
    # own, seeded from the frame's shapes, so that the other kinds' frames do
    # not depend on how these two are textured.
    tex = np.random.default_rng([int(ow), int(oh), int(w * 1000), int(cx * 1000), int(cy * 1000)])

    def stroke(poly, colour, width):
        if kind == "sketch":
            # Several light, jittered passes of a pencil.
            for _ in range(3):
                jit = poly + rng.normal(0, width * 0.6, poly.shape)
                cv2.polylines(img, [np.round(jit).astype(np.int32)], False, tuple(int(c * 0.6 + 90) for c in colour),
                              max(1, width // 2), line)
        else:
            cv2.polylines(img, [np.round(poly).astype(np.int32)], False, colour, width, line)

    def ellipse_poly(x, y, a, b, start=0, end=360):
        return np.array(cv2.ellipse2Poly(_pt(x, y), (max(1, int(a)), max(1, int(b))), 0, int(start), int(end), 5),
                        np.float64)

    def draw(part, args):
        if part == "head":
            x, y, a, b = args
            if kind in ("cartoon", "painting"):
                cv2.ellipse(img, _pt(x, y), (int(a), int(b)), 0, 0, 360, skin, -1, line)
            if kind == "mask":
                m = tuple(int(v) for v in rng.integers(150, 255, 3))
                cv2.ellipse(img, _pt(x, y), (int(a), int(b)), 0, 0, 360, m, -1, line)
                cv2.ellipse(img, _pt(x, y), (int(a), int(b)), 0, 0, 360, ink, t, line)
            else:
                stroke(ellipse_poly(x, y, a, b), ink, t)
        elif part == "eye":
            x, y, a, b = args
            if kind == "mask":
                cv2.ellipse(img, _pt(x, y), (int(a), int(b)), 0, 0, 360, (15, 15, 15), -1, line)
                return
            if kind in ("cartoon", "painting"):
                cv2.ellipse(img, _pt(x, y), (int(a), int(b)), 0, 0, 360, (250, 250, 250), -1, line)
            stroke(ellipse_poly(x, y, a, b), ink, max(1, t - 1))
            cv2.circle(img, _pt(x + a * rng.uniform(-0.3, 0.3), y), max(1, int(b * 0.55)), ink, -1, line)
        elif part == "brow":
            x, y, a, side = args
            stroke(ellipse_poly(x, y + a * 0.5, a, a * 0.4, 200, 340), ink, t)
        elif part == "nose":
            x, y, a = args
            stroke(np.array([[x, y - a * 2.5], [x - a * 0.6, y + a], [x + a * 0.4, y + a * 1.2]]), ink, max(1, t - 1))
        elif part == "mouth":
            x, y, a, smile = args
            if kind in ("cartoon", "painting") and rng.random() < 0.6:
                cv2.ellipse(img, _pt(x, y), (int(a), int(a * 0.35)), 0, 0, 180, (170, 30, 40), -1, line)
            if smile >= 0:
                stroke(ellipse_poly(x, y - a * 0.3 * smile, a, a * 0.5 * max(smile, 0.05), 10, 170), ink, t)
            else:
                stroke(ellipse_poly(x, y + a * 0.3, a, a * 0.4 * -smile, 190, 350), ink, t)
        elif part == "ears":
            x, y, a = args
            for side in (-1, 1):
                stroke(ellipse_poly(x + side * a * 1.02, y + a * 0.15, a * 0.15, a * 0.3), ink, t)

    _features(draw, rng, cx, cy, w, h)
    if kind == "sketch":
        img = _pencil(img, tex, cx, cy, w, h, ink)
    if kind == "painting":
        img = _brushwork(img, tex, cx, cy, w, h, skin)
    if kind in ("sketch", "painting"):
        # The sheet's or the canvas's finest grain, from the frame's generator.
        grain = rng.normal(0, 4 if kind == "sketch" else 6, img.shape[:2])[..., None]
        img = np.clip(img.astype(np.float64) + grain, 0, 255).astype(np.uint8)
    box = (cx - w, cy - h, cx + w, cy + h)
    return img, box


def _hatch(img, tex, mask, angle, spacing, colour, width, jitter):
    """Parallel pencil strokes at `angle` (degrees), `spacing` pixels apart,
    drawn where mask (H x W bool) is set, each broken and wavering."""
    import cv2
    h, w = mask.shape
    ys, xs = np.nonzero(mask)
    if len(xs) == 0:
        return
    x0, x1, y0, y1 = xs.min(), xs.max(), ys.min(), ys.max()
    c, s = np.cos(np.radians(angle)), np.sin(np.radians(angle))
    mx, my = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    reach = np.hypot(x1 - x0, y1 - y0) / 2.0 + 2
    layer = np.zeros((h, w), np.uint8)
    for off in np.arange(-reach, reach, spacing):
        t = np.linspace(-reach, reach, 24)
        px = mx + c * t - s * (off + tex.normal(0, jitter, t.shape))
        py = my + s * t + c * (off + tex.normal(0, jitter, t.shape))
        pts = np.round(np.stack([px, py], 1)).astype(np.int32)
        # Lifted now and then: a stroke in pieces.
        cut = np.sort(tex.choice(np.arange(2, 22), 2, replace=False))
        for seg in (pts[:cut[0]], pts[cut[0] + 1:cut[1]], pts[cut[1] + 1:]):
            if len(seg) > 1:
                cv2.polylines(layer, [seg], False, int(tex.integers(90, 255)), width, cv2.LINE_AA)
    a = (layer.astype(np.float64) / 255.0) * mask
    img[:] = np.clip(img * (1 - a[..., None]) + np.array(colour, np.float64) * a[..., None], 0, 255)


def _paper(shape, tex, grain):
    """A sheet's texture: a slow mottle and a fine grain (fibres along one
    direction now and then), in grey levels about 0."""
    import cv2
    h, w = shape
    mottle = cv2.GaussianBlur(tex.normal(0, 1, (h, w)), (0, 0), tex.uniform(8, 30))
    mottle *= tex.uniform(1, 5) / (mottle.std() + 1e-9)
    fine = tex.normal(0, 1, (h, w))
    if tex.random() < 0.5:
        k = int(tex.integers(3, 9))
        fine = cv2.blur(fine, (k, 1) if tex.random() < 0.5 else (1, k)) * np.sqrt(k)
    return mottle + fine * grain


def _pencil(img, tex, cx, cy, w, h, ink):
    """A pencil sketch's shading and paper: hatched shadow on one side of
    the head, under the brows and nose and at the jaw, a hair mass in
    scribbles or hatching, graphite smudged here and there, on a paper of
    its own tone and tooth."""
    import cv2
    oh, ow = img.shape[:2]
    f = img.astype(np.float64)
    yy, xx = np.mgrid[0:oh, 0:ow]
    u, v = (xx - cx) / w, (yy - cy) / h
    head = u ** 2 + v ** 2 <= 1.0
    lead = tuple(int(c * 0.5 + 70) for c in ink)
    side = tex.choice([-1, 1])
    spacing = tex.uniform(3, 8)
    width = int(tex.integers(1, 3))
    angle = tex.uniform(20, 70) * side
    # The shadow side of the face, and the jaw.
    shade = head & (u * side > tex.uniform(0.2, 0.55))
    _hatch(f, tex, shade, angle, spacing, lead, width, spacing * 0.15)
    if tex.random() < 0.6:
        _hatch(f, tex, shade & (u * side > 0.6), angle + 90, spacing, lead, width, spacing * 0.15)
    jaw = head & (v > tex.uniform(0.7, 0.85))
    _hatch(f, tex, jaw, -angle, spacing, lead, width, spacing * 0.15)
    # Hair: a cap over the top of the head, hatched along or scribbled.
    if tex.random() < 0.8:
        top = tex.uniform(-0.75, -0.35)
        hair = ((u / 1.08) ** 2 + ((v + 0.08) / 1.1) ** 2 <= 1.0) & (v < top + 0.25 * u ** 2)
        if tex.random() < 0.5:
            _hatch(f, tex, hair, tex.uniform(60, 120), spacing * 0.7, lead, width, spacing * 0.3)
        else:
            for _ in range(int(tex.integers(20, 60))):
                a0 = tex.uniform(np.pi * 1.05, np.pi * 1.95)
                r = tex.uniform(0.7, 1.05)
                pts = [(cx + np.cos(a0 + k * 0.06) * w * r * tex.uniform(0.95, 1.05),
                        cy + np.sin(a0 + k * 0.06) * h * r * tex.uniform(0.95, 1.05)) for k in range(8)]
                cv2.polylines(f, [np.round(np.array(pts)).astype(np.int32)], False, lead, width, cv2.LINE_AA)
    # Under the brows and beside the nose.
    for dx in (-0.42, 0.42):
        socket = ((u - dx) / 0.3) ** 2 + ((v + 0.2) / 0.12) ** 2 <= 1.0
        _hatch(f, tex, socket, -angle, spacing * 0.8, lead, width, spacing * 0.1)
    nose = ((u + side * 0.1) / 0.1) ** 2 + ((v - 0.12) / 0.15) ** 2 <= 1.0
    _hatch(f, tex, nose, angle, spacing * 0.7, lead, width, spacing * 0.1)
    # Graphite smudged with a finger: soft grey patches.
    for _ in range(int(tex.integers(0, 4))):
        blob = np.zeros((oh, ow), np.float64)
        cv2.ellipse(blob, (int(cx + tex.uniform(-1, 1) * w), int(cy + tex.uniform(-1, 1) * h)),
                    (int(w * tex.uniform(0.1, 0.4)), int(h * tex.uniform(0.1, 0.3))), tex.uniform(0, 180), 0, 360,
                    1.0, -1)
        blob = cv2.GaussianBlur(blob, (0, 0), w * 0.08) * tex.uniform(0.1, 0.35)
        f = f * (1 - blob[..., None]) + np.array(lead, np.float64) * blob[..., None]
    f += _paper((oh, ow), tex, tex.uniform(1.5, 8))[..., None]
    return np.clip(f, 0, 255).astype(np.uint8)


def _brushwork(img, tex, cx, cy, w, h, skin):
    """A painting's paint: light and shade over the head, the picture laid
    on in short brush strokes that take the colour under them (jittered, in
    one direction or following the head), a knife-smoothed blur, and the
    canvas's tooth."""
    import cv2
    oh, ow = img.shape[:2]
    f = img.astype(np.float64)
    yy, xx = np.mgrid[0:oh, 0:ow]
    u, v = (xx - cx) / w, (yy - cy) / h
    head = (u ** 2 + v ** 2 <= 1.0).astype(np.float64)
    lx, ly = tex.uniform(-1, 1, 2)
    light = np.clip(1.0 + 0.35 * (u * lx + v * ly) * head, 0.5, 1.4)
    f = f * light[..., None]
    base = np.clip(f, 0, 255)
    out = base.copy()
    strokes = int(tex.integers(800, 2500) * ow * oh / (640 * 480))
    size = tex.uniform(0.02, 0.07) * w
    along = tex.random() < 0.5
    direction = tex.uniform(0, np.pi)
    for _ in range(strokes):
        x, y = tex.uniform(0, ow), tex.uniform(0, oh)
        c = base[int(min(y, oh - 1)), int(min(x, ow - 1))] + tex.normal(0, 12, 3)
        a = (np.arctan2(y - cy, x - cx) + np.pi / 2) if along else direction + tex.normal(0, 0.3)
        length = size * tex.uniform(2, 5)
        p0 = (int(x - np.cos(a) * length / 2), int(y - np.sin(a) * length / 2))
        p1 = (int(x + np.cos(a) * length / 2), int(y + np.sin(a) * length / 2))
        cv2.line(out, p0, p1, tuple(float(t) for t in np.clip(c, 0, 255)), max(1, int(size * tex.uniform(0.5, 1.2))),
                 cv2.LINE_AA)
    # The strokes over the features leave them legible: blend back a part of the drawing.
    keep = tex.uniform(0.3, 0.6)
    out = out * (1 - keep) + base * keep
    k = int(max(3, w / tex.uniform(10, 30))) | 1
    out = cv2.GaussianBlur(out, (k, k), 0)
    out += _paper((oh, ow), tex, tex.uniform(1, 6))[..., None]
    return np.clip(out, 0, 255).astype(np.uint8)


def drawn_set(split="test", count=10):
    """[realimages.Sample] of drawn faces: `count` of each kind, each in a
    frame of one of SIZES, some turned up to 15 degrees."""
    import cv2
    if split not in ("fit", "test"):
        raise ValueError("split is 'fit' or 'test'")
    rng = np.random.default_rng(2311 + (0 if split == "fit" else 1))
    out = []
    for kind in KINDS:
        for k in range(count):
            size = SIZES[k % len(SIZES)]
            img, box = _render(kind, rng, size)
            angle = rng.uniform(-15, 15)
            cx, cy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
            m = cv2.getRotationMatrix2D((cx, cy), angle, 1.0)
            img = cv2.warpAffine(img, m, size, borderMode=cv2.BORDER_REPLICATE)
            out.append(realimages.Sample(f"drawn-{kind}:{k}", img, False))
    return out


def scores(net, split, count=10):
    """{kind: [the highest objectness of any row of the detector (a
    wrap_facedet.Net) on each drawn face of the half]}."""
    import wrap_facedet as wf
    by = {kind: [] for kind in KINDS}
    for smp in drawn_set(split, count):
        by[smp.name.split(":")[0][len("drawn-"):]].append(float(net.run(wf.letterbox(smp.image))[0][0][:, 4].max()))
    return by


def table(detector_path, count=10):
    """Per kind and half: the highest objectness of any row of the
    detector file on each drawn face (lowest, median, highest) and how
    many pass the keep threshold and the face gate."""
    import wrap_facedet as wf
    net = wf.Net(detector_path)
    print(f"{'half':5s} {'kind':9s} {'frames':>6s} {'min':>6s} {'median':>6s} {'max':>6s} {'>0.25':>6s} {'>=0.65':>6s}")
    for split in ("fit", "test"):
        by = scores(net, split, count)
        for kind in KINDS:
            v = np.array(by[kind])
            print(f"{split:5s} {kind:9s} {len(v):6d} {v.min():6.3f} {np.median(v):6.3f} {v.max():6.3f} "
                  f"{int((v > wf.KEEP).sum()):6d} {int((v >= wf.GATE).sum()):6d}")


if __name__ == "__main__":
    import sys
    if len(sys.argv) != 2:
        raise SystemExit("usage: drawn_faces.py FACEDET_YOLO_TRX   (prints the detector's scores on the drawn faces)")
    table(sys.argv[1])
