// The convolution and pooling family of the XNNPACK lowering (XnnOpsConvolution.cpp): each
// fixture of xnn_op_fixtures.py's "convolution" family on the XNNPACK path and on
// OpenCV against numpy, and a fixture for every operator the family
// registers (the list below is its add...Operators function's).
#include "xnn_fixture_harness.h"

namespace {

VYN_XNN_FIXTURE_FAMILY(XnnConvolution, "convolution", "Conv", "MaxPool", "AveragePool", "Gemm", "MatMul", "Resize",
                       "Upsample")

}  // namespace
