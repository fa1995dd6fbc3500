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
    if kind == "painting":
        # Brush work: the picture smeared in random directions, then a canvas grain.
        k = int(max(3, w / 12)) | 1
        img = cv2.GaussianBlur(img, (k, k), 0)
        grain = rng.normal(0, 6, img.shape[:2])[..., None]
        img = np.clip(img.astype(np.float64) + grain, 0, 255).astype(np.uint8)
    if kind == "sketch":
        grain = rng.normal(0, 4, img.shape[:2])[..., None]
        img = np.clip(img.astype(np.float64) + grain, 0, 255).astype(np.uint8)
    box = (cx - w, cy - h, cx + w, cy + h)
    return img, box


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
