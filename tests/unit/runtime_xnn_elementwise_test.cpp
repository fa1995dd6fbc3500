// The elementwise family of the XNNPACK lowering (XnnOpsElementwise.cpp): each
// fixture of xnn_op_fixtures.py's "elementwise" family on the XNNPACK path and on
// OpenCV against numpy, and a fixture for every operator the family
// registers (the list below is its add...Operators function's).
#include "xnn_fixture_harness.h"

namespace {

VYN_XNN_FIXTURE_FAMILY(XnnElementwise, "elementwise", "Add", "Sub", "Mul", "Div", "Max", "Min",
                       "BatchNormalization", "Log", "Exp", "Tanh")

}  // namespace
