"""face_occ.trx: a small classifier, trained here, that tells whether the
eyes, nose or mouth of a face crop are covered.

The engine feeds the face box letterboxed into 1 x 3 x 112 x 112 (longer
side spanning the input, top-left aligned, the rest black), RGB, each
channel as (v - 127.5) / 128, and reads "output" [1, 2] as two logits:
occlusion = softmax(output)[1], and the occlusion gate stops a face whose
occlusion is above 0.5. So output[0] is the logit of "clear" and output[1]
the logit of "occluded".

Graph: a fixed Gaussian smoothing of each channel (sigma 1.5 pixels of the
112 input, 7 x 7, zero padding of the normalised input), then luma averaged
over 4 x 4 blocks (one fixed convolution of stride 4,
weights 0.299, 0.587, 0.114 over 16), giving 28 x 28, then Conv 3x3 (12) - ReLU - MaxPool 2 -
Conv 3x3 (24) - ReLU - MaxPool 2 - Conv 3x3 (24) - ReLU - Flatten -
Gemm (48) - ReLU - Gemm (2), batch normalisation after each convolution
while training (the export folds it into the convolutions). The network
sees only a 28 x 28 grey face, the resolution of the LFW faces it learns
from. The smoothing matters for faces larger than the input: the engine
samples a face box of 200 pixels down to 112 bilinearly, and the detail
and aliasing that leaves were read as an occluder (a sharp, clear face at
selfie distance scored 0.99) until the network saw every face as smooth as
the upscaled LFW faces it learns from.

Training data (face_views.py): the LFW faces lfw0..lfw79 of
python3-skimage, each view a face box placed as the pack's detector places
it, with a spread (face_views.jittered_box), turned up to 11 degrees,
mirrored, letterboxed as the engine does, with
random gain, offset, gamma, blur and noise. Half the views are occluded:
a patch of a training occluder kind (face_views.TRAIN_KINDS: brick and
grass textures, coffee, cat and rocket photographs, flat ellipses,
rectangles and face masks) pasted over one eye, both eyes, the nose, the
mouth or nose and mouth, covering the region with a margin. The other half
are clear, a third of them with a distractor patch beside the face (above
the brows, below the chin, beyond a cheek) so that "something pasted" is
not what the network learns.

Held out, for the figures: the faces lfw80..lfw99 and the colour portrait
astronaut, and the occluder kinds face_views.HELD_OUT_KINDS (gravel
texture, deep-field and coins photographs, hand and sunglasses shapes).

Fixed seeds; the CI schedule (default) and the full one (ctx.train) differ
only in the number of views and epochs. The report is written to
SCRATCH/occlusion_report.json and printed.
"""
import json
import os
import time
from multiprocessing import get_context

import numpy as np

import face_views as fv
import onnxwrap

DEPENDS = ["face_views.py", "onnxwrap.py"]
OUTPUT = "face_occ.trx"
OPSET = 11
LUMA = (0.299, 0.587, 0.114)
POOL = 4
SMOOTH_SIGMA = 1.5
SMOOTH_RADIUS = 3


def smoothing_kernel():
    """The fixed 2-D Gaussian (SMOOTH_SIGMA, 2 * SMOOTH_RADIUS + 1 square), summing to 1."""
    t = np.arange(-SMOOTH_RADIUS, SMOOTH_RADIUS + 1, dtype=np.float64)
    k = np.exp(-t * t / (2 * SMOOTH_SIGMA * SMOOTH_SIGMA))
    k /= k.sum()
    return np.outer(k, k).astype(np.float32)
SEED = 20261220

# (training views, epochs)
SCHEDULE_CI = (12000, 15)
SCHEDULE_FULL = (50000, 30)
EVAL_VIEWS = 1200
ALLOWED_OPS = {"BatchNormalization", "Conv", "Relu", "MaxPool", "AveragePool", "Flatten", "Gemm", "Reshape"}

_FACES = None


def faces():
    global _FACES
    if _FACES is None:
        lfw = [fv.luma_face(f) for f in fv.lfw_faces()]
        _FACES = {"train": lfw[:80], "held_out": lfw[80:] + [fv.luma_face(fv.astronaut_face())]}
    return _FACES


def _to_input(luma):
    """The network's 28 x 28 input for a 112 x 112 luma view: the luma of
    the engine's normalised channels, (v - 127.5) / 128 (the weights sum to
    1), averaged over 4 x 4 blocks."""
    from scipy import ndimage
    x = (luma - 127.5) / 128.0
    # As the graph's smoothing: zero beyond the edges of the normalised input.
    x = ndimage.convolve(x.astype(np.float64), smoothing_kernel().astype(np.float64), mode="constant", cval=0.0)
    n = fv.SIDE // POOL
    return x.reshape(n, POOL, n, POOL).mean(axis=(1, 3)).astype(np.float32)


def render(face, kind, label, rng):
    """One view of a face (its image as luma): (image, face box, turn,
    mirror, what was pasted: a target of face_views.TARGETS, "beside" or
    None)."""
    what = None
    if label == 1:
        img, what = fv.occlude(face, kind, rng)
    elif rng.random() < 1 / 3:
        img, what = fv.distract(face, kind, rng), "beside"
    else:
        img = face[1]
    return img, fv.jittered_box(face, rng), rng.uniform(-0.2, 0.2), rng.random() < 0.5, what


def _chunk(args):
    split, kinds, count, seed = args
    rng = np.random.default_rng(seed)
    pool = faces()[split]
    xs = np.zeros((count, fv.SIDE // POOL, fv.SIDE // POOL), np.float32)
    ys = np.zeros(count, np.int64)
    meta = []
    for i in range(count):
        face = pool[rng.integers(len(pool))]
        kind = kinds[rng.integers(len(kinds))]
        label = int(rng.random() < 0.5)
        img, box, angle, flip, what = render(face, kind, label, rng)
        view = fv.letterbox(img, box, angle, flip)
        luma = fv.photometric(view, rng)
        xs[i] = _to_input(luma)
        ys[i] = label
        meta.append((face[0], kind if what else None, what))
    return xs, ys, meta


def make_set(split, kinds, count, seed, workers=2, with_meta=False):
    """count views of the faces of split ("train" or "held_out") with
    occluders of kinds, half occluded; deterministic for a seed. With
    with_meta also, per view, (face, kind or None, what was pasted)."""
    per = 500
    jobs = [(split, kinds, min(per, count - k), seed * 1000 + k // per) for k in range(0, count, per)]
    if workers > 1:
        with get_context("fork").Pool(workers) as p:
            parts = p.map(_chunk, jobs)
    else:
        parts = [_chunk(j) for j in jobs]
    x = np.concatenate([p[0] for p in parts])[:, None]
    y = np.concatenate([p[1] for p in parts])
    if with_meta:
        return x, y, [m for p in parts for m in p[2]]
    return x, y


def network():
    import torch
    from torch import nn

    class OccNet(nn.Module):
        def __init__(self):
            super().__init__()
            # The fixed smoothing of each channel.
            side = 2 * SMOOTH_RADIUS + 1
            self.smooth = nn.Conv2d(3, 3, side, padding=SMOOTH_RADIUS, groups=3, bias=False)
            with torch.no_grad():
                self.smooth.weight.copy_(torch.from_numpy(smoothing_kernel()).reshape(1, 1, side, side)
                                         .expand(3, 1, side, side))
            self.smooth.weight.requires_grad_(False)
            # Luma and the 4 x 4 average in one fixed convolution of stride 4.
            self.luma = nn.Conv2d(3, 1, POOL, stride=POOL, bias=False)
            with torch.no_grad():
                self.luma.weight.copy_(torch.tensor(LUMA).reshape(1, 3, 1, 1).expand(1, 3, POOL, POOL)
                                       / (POOL * POOL))
            self.luma.weight.requires_grad_(False)
            self.body = nn.Sequential(
                nn.Conv2d(1, 12, 3, padding=1), nn.BatchNorm2d(12), nn.ReLU(), nn.MaxPool2d(2),
                nn.Conv2d(12, 24, 3, padding=1), nn.BatchNorm2d(24), nn.ReLU(), nn.MaxPool2d(2),
                nn.Conv2d(24, 24, 3, padding=1), nn.BatchNorm2d(24), nn.ReLU(),
                nn.Flatten(), nn.Linear(24 * 7 * 7, 48), nn.ReLU(), nn.Dropout(0.3), nn.Linear(48, 2))

        def forward(self, x):  # the engine's 1 x 3 x 112 x 112 input
            return self.body(self.luma(self.smooth(x)))

        def forward_pooled(self, x):  # the 28 x 28 luma the sets hold
            return self.body(x)

    return OccNet()


def train(x, y, epochs, seed, log=print):
    import torch
    torch.manual_seed(seed)
    # One thread: a second one mostly waits at barriers when the machine is
    # shared, and the network is small.
    torch.set_num_threads(1)
    net = network()
    params = [p for p in net.parameters() if p.requires_grad]
    opt = torch.optim.Adam(params, lr=2e-3, weight_decay=1e-4)
    steps = epochs * ((len(x) + 127) // 128)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=3e-3, total_steps=steps)
    xt, yt = torch.from_numpy(x), torch.from_numpy(y)
    gen = torch.Generator().manual_seed(seed)
    loss_fn = torch.nn.CrossEntropyLoss()
    for epoch in range(epochs):
        net.train()
        order = torch.randperm(len(x), generator=gen)
        total, right = 0.0, 0
        for k in range(0, len(x), 128):
            idx = order[k:k + 128]
            xb, yb = xt[idx], yt[idx]
            logits = net.forward_pooled(xb)
            loss = loss_fn(logits, yb)
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            total += loss.item() * len(idx)
            right += (logits.argmax(1) == yb).sum().item()
        log(f"occlusion: epoch {epoch + 1}/{epochs} loss {total / len(x):.4f} train accuracy {right / len(x):.3f}")
    net.eval()
    return net


def scores(net, x):
    """Occlusion probabilities as the engine computes them."""
    import torch
    with torch.no_grad():
        return torch.softmax(net.forward_pooled(torch.from_numpy(x)), dim=1)[:, 1].numpy()


def figures(p, y):
    pred = p > 0.5
    return {"accuracy": float((pred == (y == 1)).mean()),
            "occluded_found": float(pred[y == 1].mean()),
            "clear_passed": float((~pred[y == 0]).mean()),
            "views": int(len(y))}


# The held-out evaluations: (name, faces, occluder kinds, seed).
EVALS = [
    ("held-out faces, training kinds", "held_out", fv.TRAIN_KINDS, 11),
    ("training faces, held-out kinds", "train", fv.HELD_OUT_KINDS, 12),
    ("held-out faces, held-out kinds", "held_out", fv.HELD_OUT_KINDS, 13),
]


def export(net, path):
    import onnx
    import torch
    dummy = torch.zeros(1, 3, fv.SIDE, fv.SIDE)
    torch.onnx.export(net, dummy, path, input_names=["input"], output_names=["output"],
                      opset_version=OPSET, do_constant_folding=True)
    model = onnx.load(path)
    onnx.checker.check_model(model)
    ops = {n.op_type for n in model.graph.node}
    if not ops <= ALLOWED_OPS:
        raise RuntimeError(f"face_occ: operators outside the runtime's set: {sorted(ops - ALLOWED_OPS)}")
    onnxwrap.check_loads(model, (1, 3, fv.SIDE, fv.SIDE), 2)


def build(out_dir, ctx):
    count, epochs = SCHEDULE_FULL if ctx.train else SCHEDULE_CI
    started = time.time()
    x, y = make_set("train", fv.TRAIN_KINDS, count, SEED)
    made = time.time()
    net = train(x, y, epochs, SEED)
    trained = time.time()
    report = {"schedule": "full" if ctx.train else "ci", "training_views": count, "epochs": epochs,
              "seconds_views": round(made - started, 1), "seconds_training": round(trained - made, 1),
              "held_out": {}}
    for name, split, kinds, seed in EVALS:
        xe, ye = make_set(split, kinds, EVAL_VIEWS, SEED + seed)
        report["held_out"][name] = figures(scores(net, xe), ye)
    export(net, os.path.join(out_dir, OUTPUT))
    with open(os.path.join(ctx.scratch, "occlusion_report.json"), "w") as f:
        json.dump(report, f, indent=1)
    print(f"occlusion: {count} views in {report['seconds_views']} s, {epochs} epochs in "
          f"{report['seconds_training']} s")
    for name, fig in report["held_out"].items():
        print(f"occlusion: {name}: accuracy {fig['accuracy']:.3f}, occluded found {fig['occluded_found']:.3f}, "
              f"clear passed {fig['clear_passed']:.3f} ({fig['views']} views)")
