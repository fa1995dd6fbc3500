// A library of someone else's that happens to export the document natives'
// plain names. Built without -Bsymbolic, like most libraries are.
#include <cstdint>

namespace {
int calls = 0;
}

extern "C" {
__attribute__((visibility("default"))) unsigned char config(void*, void*, void*, void*) {
  ++calls;
  return 1;
}
__attribute__((visibility("default"))) unsigned char init(void*, void*, void*, void*, void*) {
  ++calls;
  return 1;
}
__attribute__((visibility("default"))) unsigned char processImage(void*, void*, void*) {
  ++calls;
  return 0;
}
__attribute__((visibility("default"))) void reset(void*, void*) { ++calls; }
__attribute__((visibility("default"))) void release(void*, void*) { ++calls; }

__attribute__((visibility("default"))) int clashCalls() { return calls; }
// Calls its own reset and release by name, the way the library's code does.
__attribute__((visibility("default"))) void clashResetAndRelease() {
  reset(nullptr, nullptr);
  release(nullptr, nullptr);
}
}
