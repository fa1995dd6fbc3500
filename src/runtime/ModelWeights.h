#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace VYNTRX {

// The most bytes a model may take once its weights are expanded (float16
// doubles, external data adds the bytes it names).
constexpr size_t kMaxExpandedModelBytes = size_t(512) << 20;

// Brings the initializers of a model's main graph into the one form both
// backends read, float32 (or the tensor's own type) held in the model:
//  - float16 values (data type 10 in raw_data) become float32;
//  - values kept outside the model (data_location EXTERNAL, as ONNX writes
//    them) are read from the file their "location" names, which must be a
//    plain file name (no folder part, not "." or "..") of a regular file in
//    `folder`, the model file's own folder; "offset" and "length" must lie
//    inside that file and "length" must be what the tensor's shape and type
//    need. A model given in memory (`folder` empty) cannot name one.
// Everything else of the model is kept byte for byte. `bytes` is left as it
// is when it holds neither kind of tensor. False, with the reason in
// `error`, when a tensor cannot be brought into that form (`bytes` is then
// unchanged); bytes that are no model are left to the model reader to
// refuse. May throw std::bad_alloc.
bool expandModelWeights(std::vector<char>* bytes, const std::string& folder, std::string* error);

// The IEEE 754 binary32 value of a binary16 one (subnormals, infinities
// and NaN included).
float halfToFloat(unsigned short half);

}  // namespace VYNTRX
