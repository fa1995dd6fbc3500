// The activations and reductions family of the XNNPACK lowering (XnnOpsActivation.cpp): each
// fixture of xnn_op_fixtures.py's "activation" family on the XNNPACK path and on
// OpenCV against numpy, and a fixture for every operator the family
// registers (the list below is its add...Operators function's).
#include "xnn_fixture_harness.h"

namespace {

VYN_XNN_FIXTURE_FAMILY(XnnActivation, "activation", "Relu", "Clip", "Sigmoid", "Abs", "Neg", "Floor", "Ceil",
                       "Sqrt", "HardSwish", "LeakyRelu", "Elu", "PRelu", "Softmax", "GlobalAveragePool",
                       "GlobalMaxPool")

}  // namespace
