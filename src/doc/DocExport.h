#pragma once

// The engine is built with hidden visibility; the few document symbols the
// host side looks up by name are marked with this.
#define VYN_DOC_EXPORT __attribute__((visibility("default")))
