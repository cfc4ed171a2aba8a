#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvoro {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The offset of the first byte that does not begin a valid sequence, if there is one.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// The bytes with every invalid sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace zelvoro
