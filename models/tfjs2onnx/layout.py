"""Layout and padding rules shared by the op handlers.

TensorFlow keeps images as NHWC and kernels as HWIO (depthwise: H W C M);
the ONNX graph keeps every rank-4 tensor as NCHW and kernels as OIHW. A
value's `shape` is always its TensorFlow shape; only its ONNX tensor is
re-laid.
"""
import math

import numpy as np

NHWC_TO_NCHW = (0, 3, 1, 2)
NCHW_TO_NHWC = (0, 2, 3, 1)


def onnx_shape(shape):
    """The ONNX shape of a tensor of TensorFlow shape `shape`."""
    shape = list(shape)
    return [shape[i] for i in NHWC_TO_NCHW] if len(shape) == 4 else shape


def onnx_axis(axis, rank):
    """The ONNX axis of TensorFlow axis `axis` of a rank-`rank` tensor."""
    axis = axis + rank if axis < 0 else axis
    return NHWC_TO_NCHW.index(axis) if rank == 4 else axis


def nchw_perm_of(values_in_nhwc_order):
    """A per-axis list given in NHWC order, re-ordered for NCHW."""
    return [values_in_nhwc_order[i] for i in NHWC_TO_NCHW]


def conv_kernel(hwio):
    """Conv2D kernel H W I O -> O I H W."""
    return np.ascontiguousarray(hwio.transpose(3, 2, 0, 1))


def depthwise_kernel(hwcm):
    """Depthwise kernel H W C M -> (C*M) 1 H W; output channel c*M + m, as TF."""
    h, w, c, m = hwcm.shape
    return np.ascontiguousarray(hwcm.reshape(h, w, c * m).transpose(2, 0, 1)[:, None])


def broadcast_const(array, other_rank):
    """A constant that broadcasts against a tensor of rank `other_rank` in
    TensorFlow, laid out to broadcast the same way against its ONNX form."""
    array = np.asarray(array)
    if other_rank != 4 or array.ndim == 0:
        return array
    if array.ndim > 4:
        raise ValueError(f"constant of rank {array.ndim} against a rank-4 tensor")
    full = array.reshape((1,) * (4 - array.ndim) + array.shape)
    return np.ascontiguousarray(full.transpose(NHWC_TO_NCHW))


def window_pads(padding, in_hw, kernel_hw, strides_hw, dilations_hw=(1, 1)):
    """ONNX pads [top, left, bottom, right] and the output size (h, w) of a
    TF window op. "SAME" keeps ceil(in / stride) outputs and puts the odd
    pixel of padding after (bottom, right): asymmetric for stride 2 on an
    even input. "VALID" pads nothing."""
    begins, ends, out = [], [], []
    for n, k, s, d in zip(in_hw, kernel_hw, strides_hw, dilations_hw):
        span = (k - 1) * d + 1
        if padding == "SAME":
            o = -(-n // s)
            total = max((o - 1) * s + span - n, 0)
            begins.append(total // 2)
            ends.append(total - total // 2)
        elif padding == "VALID":
            o = int(math.floor((n - span) / s)) + 1
            begins.append(0)
            ends.append(0)
        else:
            raise ValueError(f"padding {padding!r} is not supported")
        if o < 1:
            raise ValueError(f"window {k} stride {s} leaves no output of an input of {n}")
        out.append(o)
    return begins + ends, tuple(out)
