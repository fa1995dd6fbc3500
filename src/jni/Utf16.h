#pragma once
#include <cstddef>
#include <string>

namespace vynjni {

// UTF-8 to UTF-16. Bytes that do not form a valid, shortest-form UTF-8
// sequence of a scalar value become U+FFFD each.
std::u16string utf8ToUtf16(const std::string& text);

// UTF-16 to UTF-8, every character kept (U+0000 as the byte 0, a surrogate
// pair as one four-byte sequence). A surrogate without its partner is not a
// character and becomes U+FFFD.
std::string utf16ToUtf8(const char16_t* text, size_t length);

}  // namespace vynjni
