// The shape and layout family of the XNNPACK lowering (XnnOpsShape.cpp and
// XnnOpsConstant.cpp): each fixture of xnn_op_fixtures.py's "shape" family
// on the XNNPACK path and on OpenCV against numpy, and a fixture for every
// operator the family registers (the list below is that of its
// add...Operators functions).
#include "xnn_fixture_harness.h"

namespace {

VYN_XNN_FIXTURE_FAMILY(XnnShape, "shape", "Flatten", "Reshape", "Squeeze", "Unsqueeze", "Transpose", "Identity",
                       "Dropout", "Concat", "Pad", "Slice", "Constant", "ConstantOfShape", "Shape", "Gather", "Cast")

}  // namespace
