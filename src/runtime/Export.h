#pragma once

// Marks the classes and functions that libVYNTRX.so exports. The library is
// built with hidden visibility, so everything else stays internal.
#if defined(__GNUC__) || defined(__clang__)
#define VYNTRX_PUBLIC __attribute__((visibility("default")))
#else
#define VYNTRX_PUBLIC
#endif
