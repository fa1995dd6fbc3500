"""face_qualityscore.trx: a fixed graph that scores a face crop for
sharpness and exposure. Nothing is trained; every weight is written below.

The engine feeds the face box stretched to 1 x 3 x 112 x 112, RGB, each
channel as x = (v - 127.5) / 127.5 for a pixel value v of 0..255, and reads
the output "quality_score" [1, 1]. The best-frame scorer keeps the frame
with the highest score, and a run completes only once some frame scored at
least 0.5.

With y the luma of the crop on a 0..1 scale,

    y    = (0.299 R + 0.587 G + 0.114 B) / 255  = (0.299 x_R + 0.587 x_G + 0.114 x_B + 1) / 2
    h    = y averaged over 2 x 2 blocks                                   (56 x 56)
    lap  = h * [[0, 1, 0], [1, -4, 1], [0, 1, 0]]   (valid part only)     (54 x 54)
    s    = sqrt(mean(lap^2))                     sharpness: RMS of the Laplacian of h
    mu   = mean(y)                                exposure: mean luma
    sd   = sqrt(max(0, mean(y^2) - mu^2))         exposure: spread of the luma

    sharp    = s / (s + S0)                                   S0 = 0.04
    exposure = sigmoid((mu - MU_LO) / MU_W) * sigmoid((MU_HI - mu) / MU_W)
                                                   MU_LO = 0.2, MU_HI = 0.8, MU_W = 0.05
    spread   = sigmoid((sd - SD0) / SD_W)                     SD0 = 0.05, SD_W = 0.015
    quality_score = sharp * exposure * spread                 (0 < score < 1)

sharp is computed as sigmoid(ln s - ln S0), which equals s / (s + S0)
without a division. The Laplacian runs at half resolution so that pixel
noise weighs less than the detail of eyes, brows and mouth. A sharp,
well-lit face of 112 pixels or more scores about 0.8; a Gaussian blur of
2 pixels (of the 112 crop) about 0.55; mean luma below 0.2 or above 0.8
and a flat crop (sd under 0.05) pull the score towards 0. Within the
exposure band the score still falls with contrast, because s and sd are
measured in absolute luma: a darkened copy of a face always scores lower,
a brightened copy of an over-exposed one may score higher.
"""
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

import onnxwrap

DEPENDS = ["onnxwrap.py"]
OUTPUT = "face_qualityscore.trx"
OPSET = 11
SIDE = 112

LUMA = (0.299, 0.587, 0.114)
LAPLACIAN = ((0.0, 1.0, 0.0), (1.0, -4.0, 1.0), (0.0, 1.0, 0.0))
S0 = 0.04
MU_LO, MU_HI, MU_W = 0.2, 0.8, 0.05
SD0, SD_W = 0.05, 0.015


def graph():
    """The ONNX model (opset 11: Conv, AveragePool, Mul, Add, Sub,
    GlobalAveragePool, Relu, Sqrt, Log, Sigmoid, Flatten)."""
    inits = []

    def const(name, value):
        inits.append(numpy_helper.from_array(np.asarray(value, np.float32), name))
        return name

    # Luma on 0..1 from the normalised input: half the weighted sum plus 0.5.
    const("luma_w", np.array(LUMA, np.float32).reshape(1, 3, 1, 1) * 0.5)
    const("luma_b", [0.5])
    const("lap_w", np.array(LAPLACIAN, np.float32).reshape(1, 1, 3, 3))
    const("lap_b", [0.0])
    const("ln_s0", np.full((1, 1, 1, 1), -np.log(S0)))
    const("mu_lo", np.full((1, 1, 1, 1), -MU_LO / MU_W))
    const("inv_mu_w", np.full((1, 1, 1, 1), 1.0 / MU_W))
    const("neg_inv_mu_w", np.full((1, 1, 1, 1), -1.0 / MU_W))
    const("mu_hi", np.full((1, 1, 1, 1), MU_HI / MU_W))
    const("inv_sd_w", np.full((1, 1, 1, 1), 1.0 / SD_W))
    const("sd0", np.full((1, 1, 1, 1), -SD0 / SD_W))
    const("tiny", np.full((1, 1, 1, 1), 1e-12))

    n = helper.make_node
    nodes = [
        n("Conv", ["input", "luma_w", "luma_b"], ["y"], kernel_shape=[1, 1]),
        # Sharpness.
        n("AveragePool", ["y"], ["half"], kernel_shape=[2, 2], strides=[2, 2]),
        n("Conv", ["half", "lap_w", "lap_b"], ["lap"], kernel_shape=[3, 3]),
        n("Mul", ["lap", "lap"], ["lap_sq"]),
        n("GlobalAveragePool", ["lap_sq"], ["lap_energy"]),
        n("Add", ["lap_energy", "tiny"], ["lap_energy_pos"]),
        n("Sqrt", ["lap_energy_pos"], ["s"]),
        n("Log", ["s"], ["ln_s"]),
        n("Add", ["ln_s", "ln_s0"], ["sharp_logit"]),
        n("Sigmoid", ["sharp_logit"], ["sharp"]),
        # Exposure: mean luma inside a band.
        n("GlobalAveragePool", ["y"], ["mu"]),
        n("Mul", ["mu", "inv_mu_w"], ["mu_scaled"]),
        n("Add", ["mu_scaled", "mu_lo"], ["low_logit"]),
        n("Sigmoid", ["low_logit"], ["not_dark"]),
        n("Mul", ["mu", "neg_inv_mu_w"], ["mu_neg_scaled"]),
        n("Add", ["mu_neg_scaled", "mu_hi"], ["high_logit"]),
        n("Sigmoid", ["high_logit"], ["not_bright"]),
        n("Mul", ["not_dark", "not_bright"], ["exposure"]),
        # Spread of the luma.
        n("Mul", ["y", "y"], ["y_sq"]),
        n("GlobalAveragePool", ["y_sq"], ["mean_sq"]),
        n("Mul", ["mu", "mu"], ["mu_sq"]),
        n("Sub", ["mean_sq", "mu_sq"], ["variance_raw"]),
        n("Relu", ["variance_raw"], ["variance"]),
        n("Add", ["variance", "tiny"], ["variance_pos"]),
        n("Sqrt", ["variance_pos"], ["sd"]),
        n("Mul", ["sd", "inv_sd_w"], ["sd_scaled"]),
        n("Add", ["sd_scaled", "sd0"], ["spread_logit"]),
        n("Sigmoid", ["spread_logit"], ["spread"]),
        # Score.
        n("Mul", ["sharp", "exposure"], ["sharp_exposure"]),
        n("Mul", ["sharp_exposure", "spread"], ["score4"]),
        n("Flatten", ["score4"], ["quality_score"], axis=1),
    ]
    g = helper.make_graph(
        nodes, "face_quality",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, SIDE, SIDE])],
        [helper.make_tensor_value_info("quality_score", TensorProto.FLOAT, [1, 1])], inits)
    model = helper.make_model(g, producer_name="vyn-models-quality",
                              opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    return model


def _sigmoid(v):
    return 1.0 / (1.0 + np.exp(-v))


def terms(x):
    """The score and its terms for one normalised input x [3, 112, 112]
    (float64; the reference the tests hold the engine's answer to)."""
    x = np.asarray(x, np.float64)
    y = (LUMA[0] * x[0] + LUMA[1] * x[1] + LUMA[2] * x[2]) * 0.5 + 0.5
    h = y.reshape(SIDE // 2, 2, SIDE // 2, 2).mean(axis=(1, 3))
    lap = (h[:-2, 1:-1] + h[2:, 1:-1] + h[1:-1, :-2] + h[1:-1, 2:]) - 4.0 * h[1:-1, 1:-1]
    s = np.sqrt((lap ** 2).mean() + 1e-12)
    mu = y.mean()
    sd = np.sqrt(max(0.0, (y ** 2).mean() - mu ** 2) + 1e-12)
    sharp = s / (s + S0)
    exposure = _sigmoid((mu - MU_LO) / MU_W) * _sigmoid((MU_HI - mu) / MU_W)
    spread = _sigmoid((sd - SD0) / SD_W)
    return {"s": s, "mu": mu, "sd": sd, "sharp": sharp, "exposure": exposure, "spread": spread,
            "score": sharp * exposure * spread}


def build(out_dir, ctx):
    model = graph()
    onnxwrap.check_loads(model, (1, 3, SIDE, SIDE), 1)
    onnx.save(model, os.path.join(out_dir, OUTPUT))
