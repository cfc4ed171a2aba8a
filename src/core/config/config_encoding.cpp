/*
 * Turns the raw bytes of the settings file into UTF-8 text, or into an error that says what the
 * bytes look like. The marks at the start are tried in a fixed order, then the zero-byte pattern,
 * and what is left passes only as valid UTF-8. UTF-16 is rebuilt character by character and
 * encoded anew, while UTF-8 is copied without its mark.
 */
#include "core/config/config_encoding.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/text/utf8.h"

namespace zelvoro {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigMark = "\xFE\xFF";
// The length is given because the mark holds zero bytes: from the pointer alone the view would end
// after FF FE and equal the little-endian UTF-16 mark.
constexpr std::string_view kUtf32LittleMark{"\xFF\xFE\x00\x00", 4};
constexpr std::string_view kUtf32BigMark{"\x00\x00\xFE\xFF", 4};

std::string hex_byte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Expects no surrogates: decode_utf16 joins or refuses them before it calls this. For example,
// U+00E9 takes the two-byte branch and becomes C3 A9.
void append_utf8(std::string& text, char32_t code) {
  auto put = [&](unsigned value) { text += static_cast<char>(value); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

Result<std::string> decode_utf16(std::string_view bytes, bool big_endian) {
  const std::string kind =
      std::string("UTF-16 text (") + (big_endian ? "big" : "little") + "-endian byte-order mark)";
  if (bytes.size() % 2 != 0) {
    return fail("the file is " + kind + " with an odd number of bytes (" +
                std::to_string(bytes.size()) + ")");
  }
  auto unit_at = [&](std::size_t at) -> char16_t {
    auto first = static_cast<unsigned char>(bytes[at]);
    auto second = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  };
  std::string text;
  text.reserve(bytes.size());
  // Starts at 2 to skip the mark. The size is even here, so a unit is never cut in half.
  for (std::size_t at = 2; at < bytes.size(); at += 2) {
    char16_t unit = unit_at(at);
    char32_t code = unit;
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && at + 3 < bytes.size()) {
      char16_t next = unit_at(at + 2);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The low half is consumed
        // with it, so the loop does not meet it again.
        code = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (next - 0xDC00);
        high = false;
        at += 2;
      }
    }
    // A high half still marked here had no low half after it, and a low half had no high half
    // before it.
    if (high || low) {
      char unit_text[8];
      std::snprintf(unit_text, sizeof unit_text, "0x%04X", static_cast<unsigned>(unit));
      return fail("the file is " + kind + " with an unpaired surrogate " + unit_text +
                  " at byte offset " + std::to_string(at));
    }
    append_utf8(text, code);
  }
  return text;
}

// UTF-16 without a mark: a JSON text opens with ASCII, which UTF-16 pairs with a zero byte.
bool looks_like_unmarked_utf16(std::string_view bytes) {
  if (bytes.size() < 2) return false;
  return (bytes[0] == '\0') != (bytes[1] == '\0');
}

std::string where(std::string_view bytes, std::size_t offset) {
  auto before = bytes.substr(0, offset);
  auto line = std::count(before.begin(), before.end(), '\n') + 1;
  auto line_start = before.rfind('\n');
  auto column = line_start == std::string_view::npos ? offset + 1 : offset - line_start;
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + " (byte offset " +
         std::to_string(offset) + ")";
}

Error not_utf8(std::string_view bytes, std::size_t offset) {
  std::string shown;
  for (std::size_t k = offset; k < bytes.size() && k < offset + 4; ++k) {
    if (!shown.empty()) shown += ' ';
    shown += hex_byte(static_cast<unsigned char>(bytes[k]));
  }
  std::string place = where(bytes, offset);
  // The place ends with a closing parenthesis; the bytes go in just before it.
  place.insert(place.size() - 1, "; bytes " + shown);
  std::string text = "the file is not valid UTF-8 text: no UTF-8 character starts at " + place;
  return fail(text + "; it may have been saved in a legacy code page such as GBK or Latin-1; " +
              "save it as UTF-8");
}

}  // namespace

Result<std::string> decode_config_bytes(std::string_view bytes) {
  // Must come before the UTF-16 tests, as the little-endian UTF-32 mark begins with the UTF-16
  // one.
  if (bytes.starts_with(kUtf32LittleMark) || bytes.starts_with(kUtf32BigMark)) {
    return fail("the file is UTF-32 text, which is not supported; save it as UTF-8");
  }
  if (bytes.starts_with(kUtf16LittleMark)) return decode_utf16(bytes, false);
  if (bytes.starts_with(kUtf16BigMark)) return decode_utf16(bytes, true);
  // ASCII in UTF-16 is valid UTF-8 byte for byte, zero bytes and all; JSON allows no zero
  // byte, so the pattern says enough.
  if (looks_like_unmarked_utf16(bytes)) {
    return fail("the file looks like UTF-16 text without a byte-order mark (" +
                std::string(bytes[0] == '\0' ? "big" : "little") +
                "-endian); save it as UTF-8, or as UTF-16 with a byte-order mark");
  }
  std::string_view text = bytes;
  if (text.starts_with(kUtf8Mark)) text.remove_prefix(kUtf8Mark.size());
  if (auto invalid = first_invalid_utf8(text)) {
    // The fault was found in the text after the mark, so the mark's length is added back to give
    // an offset in the file.
    return not_utf8(bytes, *invalid + (bytes.size() - text.size()));
  }
  return std::string(text);
}

}  // namespace zelvoro
