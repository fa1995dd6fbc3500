#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace VYNTRX {

// Model files above this size are refused unread: the models this runtime
// serves are a few megabytes at most.
constexpr size_t kMaxModelFileBytes = size_t(512) << 20;

// Reads the whole model file at `path` into `bytes`. Only a regular file is
// read: the path is opened without blocking (O_NONBLOCK) and checked with
// fstat before any read, so a FIFO, a socket, a device or a directory is
// refused by what it is instead of blocking the caller (a FIFO without a
// writer blocks a plain open for ever). False, with the reason in `error`,
// for a missing, unreadable, empty or oversized file. May throw
// std::bad_alloc.
bool readModelFile(const char* path, std::vector<char>* bytes, std::string* error);

}  // namespace VYNTRX
