#pragma once
#include <string>

namespace vynjni {

// UTF-8 to UTF-16. Bytes that do not form a valid, shortest-form UTF-8
// sequence of a scalar value become U+FFFD each.
std::u16string utf8ToUtf16(const std::string& text);

}  // namespace vynjni
