/*
 * Tests only a digest's form: exactly 64 characters, each a hexadecimal digit in either case.
 */
#include <algorithm>
#include <cctype>

#include "core/downloads/sha256.h"

namespace zelvoro {

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

}  // namespace zelvoro
