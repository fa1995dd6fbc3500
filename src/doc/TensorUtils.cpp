// The document utilities that work on runtime tensors.
#include <algorithm>
#include <fstream>
#include <iostream>

#include "doc/DocUtils.h"
#include "runtime/VYNTRX.h"

namespace doc {
namespace {

// Floats held by a tensor: its element count when it has host data.
int floatsOf(const VYNTRX::Tensor* t) {
  return (t != nullptr && t->host<float>() != nullptr) ? t->elementSize() : 0;
}

}  // namespace

void normalizeTensorInPlace(VYNTRX::Tensor* tensor) {
  const int n = floatsOf(tensor);
  float* data = n > 0 ? tensor->host<float>() : nullptr;
  for (int i = 0; i < n; ++i) data[i] /= 255.0f;
}

void saveTensorToTxt2(VYNTRX::Tensor* tensor, const std::string& path) {
  std::ofstream out(path);
  if (!out) {
    std::cerr << "Unable to open file " << path << std::endl;
    return;
  }
  const int n = floatsOf(tensor);
  for (int i = 0; i < n; ++i) out << tensor->host<float>()[i] << "\n";
}

void printTensorContent(VYNTRX::Tensor* tensor, int count) {
  if (tensor == nullptr) {
    std::cerr << "Tensor is null." << std::endl;
    return;
  }
  // Never more than the tensor holds.
  const int n = std::max(0, std::min(count, floatsOf(tensor)));
  std::cout << "Tensor content (first " << n << " elements):\n";
  for (int i = 0; i < n; ++i) {
    std::cout << tensor->host<float>()[i] << ((i % 10 == 9 || i + 1 == n) ? "\n" : " ");
  }
}

}  // namespace doc
