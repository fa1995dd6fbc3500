"""Turning a face crop upright inside an ONNX graph, with only the operators
both of libVYNTRX's paths run (constant MatMuls, elementwise arithmetic,
Floor, Sqrt, Abs, Relu, Softmax, Slice, Concat, Reshape, Transpose).

The face mesh was trained on crops that MediaPipe had turned upright with
the detector's eye key points; on a face turned in the picture plane it
keeps drawing an upright face (on the astronaut turned by 30 degrees its
eye line reads 15). So the landmark file measures the turn first and
turns the crop back before the mesh runs:

    eye_direction   BlazeFace (the detector's network) on the crop placed
                    small in its 128 x 128 input: the two eye key points,
                    averaged over the anchors weighted by softmax(3 logit),
                    give the eye line as a unit vector (cos t, sin t) and
                    the eyes' distance
    ramp, partial_turn
                    how much of the turn to use (wrap_landmark.py: none
                    for a nearly level face or one in profile)
    rotate          the crop turned by -t about its centre: three shears
                    (x by tan(t / 2), y by -sin t, x again), each a shift of
                    every row by its own amount, done in the frequency
                    domain: a constant DFT matrix, a phase per row and
                    frequency (cos and sin from a polynomial after a Floor
                    range reduction), the constant inverse DFT. The crop is
                    first grown by edge pixels, since a shift in the
                    frequency domain wraps around: what a shear pushes out
                    of one side comes back on the other.
    turn_points     the mesh's points turned back by t about the same
                    centre.

Angles are never formed: every turn is a unit vector (cos, sin), halved
by the half-angle formulas where a fraction of a turn is needed.
"""
import math

import numpy as np

import onnxwrap

BLAZE_SIZE = 128  # BlazeFace's own input; the eye key points are given in its pixels
BLAZE_SCALE = 0.6  # the crop's side in BlazeFace's input, as a fraction of it
SOFT = 3.0  # softmax(SOFT * logit) weights of the anchors (sharper than the logits)


# -- small pieces -----------------------------------------------------------

def scalar_const(g, value, rank, hint):
    return g.const(np.full([1] * rank, value, np.float32), hint)


def spread(g, v, shape, hint):
    """A computed scalar v [1, 1, 1, 1] repeated into `shape`: OpenCV's
    importer broadcasts a constant, never a computed tensor, so two
    computed tensors meet only with equal shapes."""
    flat = g.node("Reshape", [v, g.const_i64([1, 1])], hint + "_flat")
    wide = g.node("MatMul", [flat, g.const(np.ones((1, int(np.prod(shape)))), hint + "_ones")], hint + "_wide")
    return g.node("Reshape", [wide, g.const_i64(list(shape))], hint + "_shaped")


def split2(g, v, axis, hint):
    """v with 2 along `axis` -> its two halves (each 1 long there)."""
    a = g.node("Slice", [v, g.const_i64([0]), g.const_i64([1]), g.const_i64([axis])], hint + "_a")
    b = g.node("Slice", [v, g.const_i64([1]), g.const_i64([2]), g.const_i64([axis])], hint + "_b")
    return a, b


def half_turn(g, c, s, rank, hint):
    """(cos t/2, sin t/2) of (cos t, sin t), |t| < 180 degrees."""
    one = scalar_const(g, 1.0, rank, hint + "_one")
    half = scalar_const(g, 0.5, rank, hint + "_half")
    c2 = g.node("Sqrt", [g.node("Mul", [g.node("Add", [c, one], hint + "_1c"), half], hint + "_h")], hint + "_c")
    s2 = g.node("Div", [g.node("Mul", [s, half], hint + "_sh"), c2], hint + "_s")
    return c2, s2


def cos_sin(g, phase, rank, hint):
    """(cos, sin) of `phase` (radians, any size) elementwise: reduced to
    [-pi, pi) by a Floor, then a quarter of it through Taylor series (error
    below 1e-7 there) and two doublings."""
    inv = scalar_const(g, 1.0 / (2 * math.pi), rank, hint + "_inv2pi")
    t = g.node("Mul", [phase, inv], hint + "_turns")
    r = g.node("Sub", [t, g.node("Floor", [g.node("Add", [t, scalar_const(g, 0.5, rank, hint + "_h")], hint + "_t5")],
                                 hint + "_fl")], hint + "_red")
    a = g.node("Mul", [r, scalar_const(g, 2 * math.pi / 4, rank, hint + "_q")], hint + "_a")  # |a| <= pi / 4
    a2 = g.node("Mul", [a, a], hint + "_a2")

    def poly(coeffs, h):
        acc = scalar_const(g, coeffs[-1], rank, h + "_c")
        for k, co in enumerate(reversed(coeffs[:-1])):
            acc = g.node("Add", [g.node("Mul", [acc, a2], f"{h}_m{k}"), scalar_const(g, co, rank, f"{h}_k{k}")],
                         f"{h}_p{k}")
        return acc

    c = poly([1.0, -1 / 2, 1 / 24, -1 / 720, 1 / 40320, -1 / 3628800], hint + "_cos")
    s = g.node("Mul", [poly([1.0, -1 / 6, 1 / 120, -1 / 5040, 1 / 362880], hint + "_sin"), a], hint + "_sa")
    one = scalar_const(g, 1.0, rank, hint + "_one")
    two = scalar_const(g, 2.0, rank, hint + "_two")
    for k in range(2):  # cos 2a = 2 cos^2 a - 1, sin 2a = 2 sin a cos a
        c, s = (g.node("Sub", [g.node("Mul", [g.node("Mul", [c, c], f"{hint}_cc{k}"), two], f"{hint}_2cc{k}"), one],
                       f"{hint}_c{k}"),
                g.node("Mul", [g.node("Mul", [s, c], f"{hint}_sc{k}"), two], f"{hint}_s{k}"))
    return c, s


def ramp(g, v, start, full, hint):
    """0 below start, 1 from full on, linear between; v [1, 1, 1, 1]."""
    z = g.node("Mul", [g.node("Add", [v, scalar_const(g, -start, 4, hint + "_lo")], hint + "_over"),
                       scalar_const(g, 1.0 / (full - start), 4, hint + "_k")], hint + "_z")
    # clip(z, 0, 1) = relu(z) - relu(z - 1)
    return g.node("Sub", [g.node("Relu", [z], hint + "_r0"),
                          g.node("Relu", [g.node("Add", [z, scalar_const(g, -1.0, 4, hint + "_m1")], hint + "_z1")],
                                 hint + "_r1")], hint + "_w")


def partial_turn(g, c, s, w, hint):
    """The direction of (1 - w) (1, 0) + w (c, s): no turn at w = 0, the
    whole turn (c, s) at w = 1; each [1, 1, 1, 1]."""
    keep = g.node("Add", [g.node("Mul", [w, scalar_const(g, -1.0, 4, hint + "_neg")], hint + "_nw"),
                          scalar_const(g, 1.0, 4, hint + "_one")], hint + "_keep")
    vc = g.node("Add", [keep, g.node("Mul", [w, c], hint + "_wc")], hint + "_vc")
    vs = g.node("Mul", [w, s], hint + "_vs")
    v = g.node("Reshape", [g.node("Concat", [vc, vs], hint + "_v", axis=3), g.const_i64([1, 2])], hint + "_v2")
    return unit(g, v, hint + "_unit")


# -- the shear --------------------------------------------------------------

def dft_matrices(n):
    """Forward ([n, m] cos and -sin parts, m = n // 2 + 1 frequencies) and
    inverse ([m, n] weights of the real and imaginary parts) real DFT."""
    m = n // 2 + 1
    x = np.arange(n)[:, None]
    k = np.arange(m)[None, :]
    w = 2 * math.pi * x * k / n
    fwd_re, fwd_im = np.cos(w), -np.sin(w)
    scale = np.full(m, 2.0 / n)
    scale[0] = 1.0 / n
    if n % 2 == 0:
        scale[-1] = 1.0 / n
    inv_re = (np.cos(w) * scale).T
    inv_im = (-np.sin(w) * scale).T
    return fwd_re, fwd_im, inv_re, inv_im


def shear_phase(g, n, amount, hint, channels=3):
    """(cos, sin), each [1, C, n, n // 2 + 1], of the phase that moves row y
    by amount * (y - (n - 1) / 2) at frequency k: -2 pi k / n * shift."""
    m = n // 2 + 1
    omega = 2 * math.pi * np.arange(m)[None, :] / n
    y = (np.arange(n) - (n - 1) / 2.0)[:, None]
    base = (-omega * y).reshape(1, 1, n, m)
    phase = g.node("Mul", [g.const(base, hint + "_base"), spread(g, amount, base.shape, hint + "_amount")],
                   hint + "_phase")
    c, s = cos_sin(g, phase, 4, hint + "_cs")
    if channels == 1:
        return c, s
    # OpenCV multiplies two computed tensors only when their shapes agree.
    return (g.node("Concat", [c] * channels, hint + "_c3", axis=1),
            g.node("Concat", [s] * channels, hint + "_s3", axis=1))


def shear_rows(g, x, n, phase, hint):
    """x [1, C, n, n] with every row moved along the last axis by its own
    amount (out(x) = in(x - shift)), `phase` from shear_phase."""
    fr, fi, ir, ii = dft_matrices(n)
    c, s = phase
    re = g.node("MatMul", [x, g.const(fr, hint + "_fre")], hint + "_re")
    im = g.node("MatMul", [x, g.const(fi, hint + "_fim")], hint + "_im")
    # (re + i im)(c + i s)
    re2 = g.node("Sub", [g.node("Mul", [re, c], hint + "_rc"), g.node("Mul", [im, s], hint + "_is")], hint + "_re2")
    im2 = g.node("Add", [g.node("Mul", [re, s], hint + "_rs"), g.node("Mul", [im, c], hint + "_ic")], hint + "_im2")
    return g.node("Add", [g.node("MatMul", [re2, g.const(ir, hint + "_ire")], hint + "_ore"),
                          g.node("MatMul", [im2, g.const(ii, hint + "_iim")], hint + "_oim")], hint + "_out")


def rotate(g, x, n, c, s, hint, pad=0, channels=3):
    """x [1, channels, n, n] turned by the angle t of (c, s) [1, 1, 1, 1] about its
    centre, so that a line at angle t in x (atan2 of its rise over its run,
    rows going down) comes out level. Three shears (Paeth): x by
    tan(t / 2), y by -sin t, x again. With pad, x is first grown by pad
    pixels on every side (its edge pixels repeated), so that what a shear
    pushes out comes back as edge pixels, and cut back after."""
    size = n + 2 * pad
    if pad:
        grow = onnxwrap.placement_matrix(size, n, 1.0, pad, "edge")
        x = g.resample(x, channels, (n, n), grow, grow, hint + "_pad")
    one = scalar_const(g, 1.0, 4, hint + "_one")
    tan_half = g.node("Div", [s, g.node("Add", [one, c], hint + "_1c")], hint + "_tan")
    neg_s = g.node("Mul", [s, scalar_const(g, -1.0, 4, hint + "_m1")], hint + "_ns")
    along_x = shear_phase(g, size, tan_half, hint + "_px", channels)  # both x shears move by the same amounts
    a = shear_rows(g, x, size, along_x, hint + "_sx1")
    t = g.node("Transpose", [a], hint + "_t1", perm=[0, 1, 3, 2])
    b = shear_rows(g, t, size, shear_phase(g, size, neg_s, hint + "_py", channels), hint + "_sy")
    b = g.node("Transpose", [b], hint + "_t2", perm=[0, 1, 3, 2])
    out = shear_rows(g, b, size, along_x, hint + "_sx2")
    if pad:
        out = g.node("Slice", [out, g.const_i64([pad, pad]), g.const_i64([pad + n, pad + n]), g.const_i64([2, 3])],
                     hint + "_cut")
    return out


# Luma and two colour differences (Cb = B - Y, Cr = R - Y) of RGB, and back.
TO_YCC = np.array([[0.299, 0.587, 0.114], [-0.299, -0.587, 0.886], [0.701, -0.587, -0.114]], np.float64)


def rotate_ycc(g, x, n, c, s, hint, pad, chroma_pad):
    """rotate() of x [1, 3, n, n] (n even) with the colour at half the
    resolution: luma turned at n (grown by pad), the two colour differences
    averaged over 2 x 2 blocks, turned at n / 2 (grown by chroma_pad) and
    scaled back up (bilinear). The shears' matrices grow with the cube of
    the grid, so this costs about 0.4 of three channels at n; the mesh sees
    the same luma, and colour that a camera's own chroma subsampling would
    give it. Both grids turn about the same point, pixel (n - 1) / 2."""
    fwd = TO_YCC.reshape(3, 3, 1, 1)
    ycc = g.node("Conv", [x, g.const(fwd, hint + "_ycc_w")], hint + "_ycc", kernel_shape=[1, 1])
    y = g.node("Slice", [ycc, g.const_i64([0]), g.const_i64([1]), g.const_i64([1])], hint + "_y")
    cc = g.node("Slice", [ycc, g.const_i64([1]), g.const_i64([3]), g.const_i64([1])], hint + "_cc")
    h = n // 2
    down = onnxwrap.placement_matrix(h, n, 0.5, 0.0)
    cc = g.resample(cc, 2, (n, n), down, down, hint + "_half")
    y = rotate(g, y, n, c, s, hint + "_luma", pad, channels=1)
    cc = rotate(g, cc, h, c, s, hint + "_chroma", chroma_pad, channels=2)
    up = onnxwrap.placement_matrix(n, h, 2.0, 0.0, "edge")
    cc = g.resample(cc, 2, (h, h), up, up, hint + "_full")
    both = g.node("Concat", [y, cc], hint + "_yc", axis=1)
    back = np.linalg.inv(TO_YCC).reshape(3, 3, 1, 1)
    return g.node("Conv", [both, g.const(back, hint + "_rgb_w")], hint + "_rgb", kernel_shape=[1, 1])


def blaze_anchors(size):
    """[N, 2] anchor centres of BlazeFace (front) on a size x size input, in
    its pixels and its row order: 2 per cell at stride 8, 6 at stride 16."""
    out = []
    for stride, per_cell in ((8, 2), (16, 6)):
        grid = size // stride
        for y in range(grid):
            for x in range(grid):
                out.extend([((x + 0.5) * stride, (y + 0.5) * stride)] * per_cell)
    return np.array(out, np.float32)


def scaled_network(blaze, size):
    """A copy of BlazeFace (ModelProto) for a size x size input instead of
    BLAZE_SIZE: the network is convolutional, only the shapes of its
    channel padding (ConstantOfShape) and of its flattened heads (Reshape)
    are written for its own input, and both scale with the area."""
    import onnx
    from onnx import numpy_helper
    if size == BLAZE_SIZE:
        return blaze
    assert size % 16 == 0, "the last anchor layer has stride 16"

    def scaled(v, area):
        w = v * size * size // (BLAZE_SIZE * BLAZE_SIZE) if area else v * size // BLAZE_SIZE
        assert (w * (BLAZE_SIZE * BLAZE_SIZE if area else BLAZE_SIZE) == v * (size * size if area else size)).all()
        return w

    out = onnx.ModelProto()
    out.CopyFrom(blaze)
    shapes = {}
    for nd in out.graph.node:
        if nd.op_type == "ConstantOfShape":
            shapes[nd.input[0]] = "spatial"
        elif nd.op_type == "Reshape":
            shapes[nd.input[1]] = "rows"
    for init in out.graph.initializer:
        kind = shapes.get(init.name)
        if kind is None:
            continue
        v = numpy_helper.to_array(init).copy()
        if kind == "spatial":
            assert v.shape == (4,), (init.name, v)
            v[2:] = scaled(v[2:], False)
        else:
            assert v.shape == (3,), (init.name, v)
            v[1:2] = scaled(v[1:2], True)
        init.CopyFrom(numpy_helper.from_array(v, init.name))
    for vi in list(out.graph.input) + list(out.graph.output):
        dims = vi.type.tensor_type.shape.dim
        if len(dims) == 4:
            dims[1].dim_value = int(scaled(np.array(dims[1].dim_value), False))
            dims[2].dim_value = int(scaled(np.array(dims[2].dim_value), False))
        elif len(dims) == 3:
            dims[1].dim_value = int(scaled(np.array(dims[1].dim_value), True))
    return out


# -- the eye line -------------------------------------------------------------

def eye_direction(g, x, blaze, anchors, n, hint, size=BLAZE_SIZE, scale=BLAZE_SCALE):
    """(cos t, sin t), each [1, 1, 1, 1], of the eye line (first eye key point
    to the second, in the picture's axes) of the face in x [1, 3, n, n]
    (RGB 0..1), from BlazeFace `blaze` (ModelProto, NHWC input -1..1, four
    outputs: two score maps, two regressor maps, for a size x size input:
    scaled_network); anchors [N, 2] in pixels of that input (blaze_anchors);
    the crop spans `scale` of it, edge pixels around. The eyes' distance is
    given in pixels of the crop at BLAZE_SCALE of a BLAZE_SIZE input
    whatever the size and scale, so that thresholds on it keep their
    meaning."""
    side = scale * size
    off = (size - side) / 2.0
    mat = onnxwrap.placement_matrix(size, n, side / n, off, "edge")
    v = g.resample(x, 3, (n, n), mat, mat, hint + "_place")
    v = g.node("Add", [g.node("Mul", [v, scalar_const(g, 2.0, 4, hint + "_two")], hint + "_x2"),
                       scalar_const(g, -1.0, 4, hint + "_m1")], hint + "_signed")
    v = g.node("Transpose", [v], hint + "_nhwc", perm=[0, 2, 3, 1])
    outs = [o.name for o in blaze.graph.output]
    sa, sb, ba, bb = g.inline(blaze, v, outs, hint + "/")
    nanch = anchors.shape[0]
    logit = g.node("Concat", [sa, sb], hint + "_logits", axis=1)  # [1, 896, 1]
    logit = g.node("Reshape", [logit, g.const_i64([1, nanch])], hint + "_l2")
    if SOFT != 1.0:
        logit = g.node("Mul", [logit, scalar_const(g, SOFT, 2, hint + "_soft")], hint + "_ls")
    w = g.node("Softmax", [logit], hint + "_w", axis=1)
    w = g.node("Reshape", [w, g.const_i64([1, nanch, 1])], hint + "_w3")
    reg = g.node("Concat", [ba, bb], hint + "_regs", axis=1)  # [1, 896, 16]
    eyes = g.node("Slice", [reg, g.const_i64([4]), g.const_i64([8]), g.const_i64([2])], hint + "_eyes")
    eyes = g.node("Add", [eyes, g.const(np.tile(anchors, 2)[None], hint + "_anchors")], hint + "_eyes_at")
    eyes = g.node("Mul", [eyes, w], hint + "_eyes_w")
    eyes = g.node("Transpose", [eyes], hint + "_eyes_t", perm=[0, 2, 1])  # [1, 4, 896]
    # Weighted sum over the anchors, then second eye - first eye.
    diff = np.array([[-1, 0], [0, -1], [1, 0], [0, 1]], np.float64)  # [4, 2]
    mean = g.node("MatMul", [eyes, g.const(np.ones((nanch, 1)), hint + "_ones")], hint + "_mean")  # [1, 4, 1]
    mean = g.node("Reshape", [mean, g.const_i64([1, 4])], hint + "_m2")
    # In pixels of the crop at BLAZE_SCALE of a BLAZE_SIZE input, whatever the size and scale.
    unit_px = (BLAZE_SIZE / size) * (BLAZE_SCALE / scale)
    d = g.node("MatMul", [mean, g.const(diff * unit_px, hint + "_diff")], hint + "_d")  # [1, 2]
    c, s = unit(g, d, hint + "_unit")
    return c, s, length(g, d, hint + "_len")


def length(g, d, hint):
    """|d| of d [1, 2], as [1, 1, 1, 1]."""
    return g.node("Reshape", [norm_of(g, d, hint), g.const_i64([1, 1, 1, 1])], hint + "_4")


def norm_of(g, d, hint):
    sq = g.node("Mul", [d, d], hint + "_sq")
    return g.node("Sqrt", [g.node("Add", [g.node("MatMul", [sq, g.const(np.ones((2, 1)), hint + "_ones")], hint + "_n2"),
                                          g.const(np.full((1, 1), 1e-12), hint + "_eps")], hint + "_n2e")],
                  hint + "_norm")


def unit(g, d, hint):
    """d [1, 2] -> (cos, sin) of its direction, each [1, 1, 1, 1]."""
    norm = norm_of(g, d, hint)
    norm = g.node("MatMul", [norm, g.const(np.ones((1, 2)), hint + "_pair")], hint + "_norm2")
    u = g.node("Div", [d, norm], hint + "_u")
    u = g.node("Reshape", [u, g.const_i64([1, 1, 1, 2])], hint + "_u4")
    return split2(g, u, 3, hint + "_cs")


def turn_points(g, px, py, c, s, centre, hint):
    """Points as columns px, py [1, 1, P, 1] turned by (c, s), each
    [1, 1, P, 1], about centre (cx, cy): floats, or [1, 1, P, 1] values:
    x' = cx + c dx - s dy, y' = cy + s dx + c dy. Returns (x', y')."""
    def at(v, h):
        return scalar_const(g, v, 4, h) if isinstance(v, float) else v
    cx, cy = at(centre[0], hint + "_cx0"), at(centre[1], hint + "_cy0")
    dx = g.node("Sub", [px, cx], hint + "_dx")
    dy = g.node("Sub", [py, cy], hint + "_dy")
    nx = g.node("Sub", [g.node("Mul", [dx, c], hint + "_xc"), g.node("Mul", [dy, s], hint + "_ys")], hint + "_nx")
    ny = g.node("Add", [g.node("Mul", [dx, s], hint + "_xs"), g.node("Mul", [dy, c], hint + "_yc")], hint + "_ny")
    return g.node("Add", [nx, cx], hint + "_x"), g.node("Add", [ny, cy], hint + "_y")
