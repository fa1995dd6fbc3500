"""CardDetection.trx: a small centre-point card detector trained here.

No open card model exists, so this step trains one with python3-torch on
the CPU, on synthetic card scenes (cardgen/render.py, "train" split), and
exports it with torch.onnx. The engine feeds it a 1 x 3 x 320 x 320 tensor:
the upright frame shrunk so that its longer side spans 320 pixels, anchored
at the top-left corner, the rest black; BGR, each channel as
(value - mean) x normal with mean (104.04, 113.985, 119.85) and normal
(0.013569, 0.0143123, 0.0141064). It reads three heads on a 40 x 40 grid
(8 input pixels per cell):
- "hm"  (1, 1, 40, 40): logit of "a card's centre lies in this cell";
- "cls" (1, 4, 40, 40): logits of the orientation class (render.py: 0
  upright, 1 turned a quarter clockwise, 2 upside down, 3 a quarter
  anticlockwise);
- "wh"  (1, 8, 40, 40): for corners p1..p4 (top-left, top-right,
  bottom-right, bottom-left as the card lies in the image) the offsets
  (dx, dy) in cells with corner = (cell + 0.5 - d) x 8.
The corners are the card's own; the engine widens every card by 5 % about
its centre after decoding.

The network sees the input through a fixed 2 x 2 mean (a grouped convolution), so it is
trained on 160 x 160 scenes (four times cheaper) and runs unchanged on the
engine's 320 x 320 input.

Schedules (one seed, so a rerun gives the same file on the same machine):
"short" is what ./run models and CI train; "full" is ./run models --train.
The schedule name and seed are written into the model's metadata, where the
tests read which bar to hold it to. After training, calibrate() moves the
heat-map bias so that the engine's fixed 0.65 is the model's operating point
(chosen on new scenes of the training split); the point is in the metadata
too. The trained state (before folding) is kept in the scratch folder as
card_net.pt.
"""
import json
import math
import os
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

DEPENDS = ["cardgen/__init__.py", "cardgen/render.py"]

SEED = 1412
INPUT = 320      # the engine's input side
NET_INPUT = 160  # the side the network itself works at, after the 2 x 2 pool
GRID = 40
CELL = NET_INPUT // GRID  # 4 pixels of the 160 scene, 8 of the engine's input
MEAN_BGR = np.array([104.04, 113.985, 119.85], dtype=np.float32)
NORMAL_BGR = np.array([0.013569, 0.0143123, 0.0141064], dtype=np.float32)

SCHEDULES = {
    "short": {"steps": 1500, "batch": 16, "designs": 150, "lr": 3e-3, "wh_weight": 0.3},
    "full": {"steps": 6000, "batch": 16, "designs": 300, "lr": 3e-3, "wh_weight": 0.3},
}
WH_SCALE = 4.0
WH_MEAN = [7.0, 7.0, -7.0, 7.0, -7.0, -7.0, 7.0, -7.0]
OPS = {"Conv", "Relu", "Resize", "Add", "Constant"}

# Scene shapes (content width, height at 160), with weights: the engine's
# frames are mostly 480 x 640 portraits (120 x 160 here).
SHAPES = [((120, 160), 0.55), ((160, 120), 0.2), ((160, 160), 0.1), ((90, 160), 0.075),
          ((160, 90), 0.075)]


def normalise(rgb):
    """RGB uint8 (h, w, 3) -> the engine's normalised BGR planes (3, h, w)."""
    bgr = rgb[..., ::-1].astype(np.float32)
    return ((bgr - MEAN_BGR) * NORMAL_BGR).transpose(2, 0, 1)


def letterbox(rgb, side):
    """The image at the top-left of a black side x side square."""
    out = np.zeros((side, side, 3), dtype=np.uint8)
    h, w = rgb.shape[:2]
    out[:h, :w] = rgb
    return out


def targets(cards, grid=GRID, cell=CELL):
    """Training targets of one scene: heat map (grid, grid), offsets (8,
    grid, grid), class (grid, grid; -1 where unlabelled) and the weight of
    each cell's offsets and class (grid, grid)."""
    hm = np.zeros((grid, grid), dtype=np.float32)
    off = np.zeros((8, grid, grid), dtype=np.float32)
    cls = np.full((grid, grid), -1, dtype=np.int64)
    wt = np.zeros((grid, grid), dtype=np.float32)
    ys, xs = np.mgrid[0:grid, 0:grid]
    for c in cards:
        p = c["corners"] / cell  # in cells
        centre = p.mean(axis=0)
        cx, cy = int(math.floor(centre[0])), int(math.floor(centre[1]))
        if not (0 <= cx < grid and 0 <= cy < grid):
            continue
        side = min(np.linalg.norm(p[1] - p[0]), np.linalg.norm(p[3] - p[0]))
        sigma = float(np.clip(0.1 * side, 0.8, 2.5))
        g = np.exp(-((xs - cx) ** 2 + (ys - cy) ** 2) / (2 * sigma * sigma))
        hm = np.maximum(hm, g)
        hm[cy, cx] = 1.0
        for jy in range(cy - 1, cy + 2):
            for jx in range(cx - 1, cx + 2):
                if not (0 <= jx < grid and 0 <= jy < grid):
                    continue
                w = 1.0 if (jx, jy) == (cx, cy) else 0.5
                if w <= wt[jy, jx]:
                    continue
                wt[jy, jx] = w
                cls[jy, jx] = c["cls"]
                for k in range(4):
                    off[2 * k, jy, jx] = jx + 0.5 - p[k, 0]
                    off[2 * k + 1, jy, jx] = jy + 0.5 - p[k, 1]
    return hm, off, cls, wt


def make_net():
    import torch
    from torch import nn

    def block(cin, cout, stride):
        return nn.Sequential(nn.Conv2d(cin, cout, 3, stride, 1, bias=False), nn.BatchNorm2d(cout),
                             nn.ReLU(inplace=True))

    class CardNet(nn.Module):
        """Four stride-2 stages down to 1/32, a top-down path back to 1/4 of
        the 160 input (the 40 x 40 grid), and three 1 x 1 heads."""

        def __init__(self):
            super().__init__()
            self.s4 = nn.Sequential(block(3, 16, 2), block(16, 32, 2))                    # 40
            self.s8 = nn.Sequential(block(32, 48, 2), block(48, 48, 1))                   # 20
            self.s16 = nn.Sequential(block(48, 64, 2), block(64, 64, 1))                  # 10
            self.s32 = nn.Sequential(block(64, 96, 2), block(96, 96, 1), block(96, 96, 1))  # 5
            self.l16 = nn.Conv2d(96, 64, 1)
            self.l8 = nn.Conv2d(64, 48, 1)
            self.l4 = nn.Conv2d(48, 32, 1)
            self.up = nn.Upsample(scale_factor=2, mode="nearest")
            self.m16 = block(64, 64, 1)
            self.m8 = block(48, 48, 1)
            self.m4 = block(32, 32, 1)
            self.hm = nn.Conv2d(32, 1, 1)
            self.cls = nn.Conv2d(32, 4, 1)
            self.wh = nn.Conv2d(32, 8, 1)
            nn.init.constant_(self.hm.bias, -2.19)
            # The offsets are learnt as WH_SCALE x the head plus a mean card
            # (corners about 7 cells from the centre); fold() bakes both
            # into the head for export.
            self.register_buffer("wh_mean", torch.tensor(WH_MEAN, dtype=torch.float32).view(1, 8, 1, 1))
            self.folded = False

        def fold(self):
            with torch.no_grad():
                self.wh.weight.mul_(WH_SCALE)
                self.wh.bias.mul_(WH_SCALE).add_(self.wh_mean.view(8))
            self.folded = True

        def forward(self, x):
            f4 = self.s4(x)
            f8 = self.s8(f4)
            f16 = self.s16(f8)
            f32 = self.s32(f16)
            t = self.m16(f16 + self.up(self.l16(f32)))
            t = self.m8(f8 + self.up(self.l8(t)))
            t = self.m4(f4 + self.up(self.l4(t)))
            wh = self.wh(t)
            if not self.folded:
                wh = wh * WH_SCALE + self.wh_mean
            return self.hm(t), self.cls(t), wh

    class Exported(nn.Module):
        """The engine's 320 x 320 input, pooled to the network's 160."""

        def __init__(self, net):
            super().__init__()
            # A 2 x 2 mean per channel, as a fixed grouped convolution.
            self.pool = nn.Conv2d(3, 3, 2, 2, groups=3, bias=False)
            nn.init.constant_(self.pool.weight, 0.25)
            self.pool.weight.requires_grad_(False)
            self.net = net

        def forward(self, x):
            return self.net(self.pool(x))

    torch.manual_seed(SEED)
    return CardNet(), Exported


def _iterable_base():
    import torch
    return torch.utils.data.IterableDataset


class SceneStream(_iterable_base()):
    """Endless training scenes of one data-loader worker, from its own
    seed; a fixed worker count makes the stream the same on every run."""

    def __init__(self, seed, designs):
        super().__init__()
        self.seed = seed
        self.designs = designs

    def __iter__(self):
        import torch
        from cardgen import render
        info = torch.utils.data.get_worker_info()
        wid = info.id if info is not None else 0
        rng = np.random.default_rng([self.seed, wid])
        src = render.Sources("train")
        pool = [render.card_design(rng, src) for _ in range(self.designs)]
        shapes = [s for s, _ in SHAPES]
        weights = np.array([w for _, w in SHAPES])
        while True:
            w, h = shapes[int(rng.choice(len(shapes), p=weights / weights.sum()))]
            img, cards = render.render_scene(rng, src, w, h, designs=pool)
            x = normalise(letterbox(img, NET_INPUT))
            hm, off, cls, wt = targets(cards)
            yield (torch.from_numpy(x), torch.from_numpy(hm[None]), torch.from_numpy(off),
                   torch.from_numpy(cls), torch.from_numpy(wt))


def losses(out, batch):
    import torch
    import torch.nn.functional as F
    hm_logit, cls_logit, off = out
    _, hm_t, off_t, cls_t, wt = batch
    # Penalty-reduced focal loss on the heat map
    p = torch.sigmoid(hm_logit).clamp(1e-4, 1 - 1e-4)
    pos = (hm_t >= 1.0).float()
    neg = 1 - pos
    # Positives without the focal factor, so that peaks rise quickly past
    # the engine's threshold (0.65).
    l_pos = -(torch.log(p) * pos).sum()
    l_neg = -(torch.log(1 - p) * p ** 2 * (1 - hm_t) ** 4 * neg).sum()
    npos = pos.sum().clamp(min=1.0)
    l_hm = (l_pos + l_neg) / npos
    wsum = wt.sum().clamp(min=1.0)
    l_off = (F.smooth_l1_loss(off, off_t, reduction="none", beta=0.5).sum(1) * wt).sum() / wsum
    ce = F.cross_entropy(cls_logit, cls_t.clamp(min=0), reduction="none")
    l_cls = (ce * wt).sum() / wsum
    return l_hm, l_off, l_cls


def train(schedule_name, log):
    import torch
    sch = SCHEDULES[schedule_name]
    torch.manual_seed(SEED)
    torch.set_num_threads(2)
    net, Exported = make_net()
    stream = SceneStream(SEED, sch["designs"])
    loader = torch.utils.data.DataLoader(stream, batch_size=sch["batch"], num_workers=2,
                                         worker_init_fn=None, prefetch_factor=4)
    opt = torch.optim.AdamW(net.parameters(), lr=sch["lr"], weight_decay=1e-4)
    steps = sch["steps"]
    warm = max(1, steps // 30)
    sched = torch.optim.lr_scheduler.LambdaLR(
        opt, lambda s: min(1.0, (s + 1) / warm) * 0.5 * (1 + math.cos(math.pi * min(s, steps) / steps)))
    net.train()
    started = time.time()
    it = iter(loader)
    run = None
    for step in range(steps):
        batch = next(it)
        out = net(batch[0])
        l_hm, l_off, l_cls = losses(out, batch)
        loss = l_hm + sch["wh_weight"] * l_off + 0.5 * l_cls
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        vals = np.array([loss.item(), l_hm.item(), l_off.item(), l_cls.item()])
        run = vals if run is None else 0.95 * run + 0.05 * vals
        if step % 50 == 0 or step == steps - 1:
            log(f"card: step {step}/{steps} loss {run[0]:.3f} (hm {run[1]:.3f} wh {run[2]:.3f} "
                f"cls {run[3]:.3f}) {time.time() - started:.0f} s")
    net.eval()
    return net, Exported, time.time() - started


def _inline_identities(m):
    """The exporter shares equal folded weights through Identity nodes on
    initializers, which OpenCV 4.6 cannot parse: give each its own copy."""
    import onnx
    inits = {t.name: t for t in m.graph.initializer}
    keep = []
    for n in m.graph.node:
        if n.op_type == "Identity" and n.input[0] in inits:
            t = onnx.TensorProto()
            t.CopyFrom(inits[n.input[0]])
            t.name = n.output[0]
            m.graph.initializer.append(t)
        else:
            keep.append(n)
    del m.graph.node[:]
    m.graph.node.extend(keep)


def export(model, path, meta):
    import onnx
    import torch
    dummy = torch.zeros(1, 3, INPUT, INPUT)
    tmp = path + ".tmp"
    with torch.no_grad():
        torch.onnx.export(model, dummy, tmp, input_names=["input"], output_names=["hm", "cls", "wh"],
                          opset_version=11, do_constant_folding=True)
    m = onnx.load(tmp)
    _inline_identities(m)
    ops = {n.op_type for n in m.graph.node}
    if not ops <= OPS:
        os.unlink(tmp)
        raise RuntimeError(f"card: the exported graph uses operators outside {sorted(OPS)}: {sorted(ops - OPS)}")
    for k, v in meta.items():
        e = m.metadata_props.add()
        e.key, e.value = k, str(v)
    onnx.checker.check_model(m)
    onnx.save(m, tmp)
    os.replace(tmp, path)
    return sorted(ops)


CALIB_FRAMES = 60  # of each kind: no card, one card
THRESHOLD = 0.65  # the engine's heat-map threshold


def calibrate(model, net, log):
    """Move the heat map so that the engine's fixed threshold (0.65) is the
    model's own operating point. The point is chosen on CALIB_FRAMES new
    card-free and as many one-card scenes of the training split (the test
    split stays unseen), at the size they have in the engine's input (a
    480 x 640 frame: 240 x 320): of the frames' highest centre scores, the
    cut that best separates the two kinds (most cards above it less most
    card-free frames above it; ties: the middle of the widest gap).
    Returns (operating point, logit shift, share of the calibration cards
    above it, share of the card-free frames above it)."""
    import torch
    from cardgen import render
    rng = np.random.default_rng([SEED, 99])
    src = render.Sources("train")
    peaks = {0: [], 1: []}
    for n in (0, 1):
        for _ in range(CALIB_FRAMES):
            size = (240, 320) if rng.random() < 0.7 else (320, 240)
            img, _ = render.render_scene(rng, src, size[0], size[1], n_cards=n, inside=True)
            x = torch.from_numpy(normalise(letterbox(img, INPUT))[None].copy())
            with torch.no_grad():
                hm = torch.sigmoid(model(x)[0])[0, 0, 1:-1, 1:-1]
            peaks[n].append(float(hm.max()))
    free, cards = np.array(peaks[0]), np.array(peaks[1])
    values = np.unique(np.concatenate([free, cards, [0.01, 0.99]]))
    best = None
    for lo, hi in zip(values[:-1], values[1:]):
        cut = 0.5 * (lo + hi)
        j = np.mean(cards > cut) - np.mean(free > cut)
        key = (round(float(j), 6), hi - lo)
        if best is None or key > best[0]:
            best = (key, cut)
    point = float(np.clip(best[1], 0.02, 0.95))
    shift = math.log(THRESHOLD / (1 - THRESHOLD)) - math.log(point / (1 - point))
    with torch.no_grad():
        net.hm.bias.add_(shift)
    above, false = float(np.mean(cards > point)), float(np.mean(free > point))
    log(f"card: operating point {point:.3f}: {above:.2f} of the calibration cards and {false:.2f} of the "
        f"card-free frames above it; heat-map logits shifted by {shift:+.3f}")
    return point, shift, above, false


def build(out_dir, ctx):
    schedule = "full" if ctx.train else "short"
    log = lambda s: print(s, flush=True)  # noqa: E731
    log(f"card: training schedule {schedule} {SCHEDULES[schedule]} seed {SEED}")
    net, Exported, seconds = train(schedule, log)
    import torch
    torch.save(net.state_dict(), os.path.join(ctx.scratch, "card_net.pt"))
    net.fold()
    model = Exported(net).eval()
    point, shift, above, false = calibrate(model, net, log)
    meta = {"producer": "models/card.py", "schedule": schedule, "seed": SEED,
            "train_seconds": round(seconds, 1), "grid": GRID, "operating_point": round(point, 4),
            "heatmap_shift": round(shift, 4), "calibration_cards_above": round(above, 3),
            "calibration_free_above": round(false, 3)}
    ops = export(model, os.path.join(out_dir, "CardDetection.trx"), meta)
    with open(os.path.join(ctx.scratch, "card_train.json"), "w") as f:
        json.dump(dict(meta, ops=ops, settings=SCHEDULES[schedule]), f, indent=1)
    log(f"card: trained in {seconds:.0f} s, operators {', '.join(ops)}")
