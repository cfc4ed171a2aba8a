#include "core/webui/http_request.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/text/utf8.h"

namespace zelvoro::webui {
namespace {

// One code point of valid UTF-8 text: its value and how many bytes it takes.
struct CodePoint {
  char32_t value;
  std::size_t length;
};

CodePoint code_point_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[at + k]); };
  std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t value = lead & (0x3F >> (length - 1));
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte(k) & 0x3F);
  return {value, length};
}

// Unicode's White_Space set, so that a target is cut where any client's "blank" would cut it.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Splits valid UTF-8 text at runs of white space, one word at a time.
class Words {
 public:
  explicit Words(std::string_view text) : text_(text) {}

  // The next word, or empty when there is none left.
  std::string_view next() {
    skip(true);
    std::size_t start = at_;
    skip(false);
    return text_.substr(start, at_ - start);
  }

 private:
  void skip(bool white) {
    while (at_ < text_.size()) {
      CodePoint c = code_point_at(text_, at_);
      if (is_white_space(c.value) != white) return;
      at_ += c.length;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::size_t code_point_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
         name[1] == ':';
}

// Windows drops trailing dots and blanks from names, so a component made of nothing else could
// come to mean the parent folder there; none of them names a real file worth serving.
bool is_parent_reference(std::string_view component) {
  bool only_dots_and_blanks = component.find_first_not_of(". ") == std::string_view::npos;
  return only_dots_and_blanks && std::count(component.begin(), component.end(), '.') >= 2;
}

// On Windows these names open a device (the console, a serial port, ...) in every folder and
// with any extension or stream suffix; a read of one could also block the server's only thread.
bool is_device_name(std::string_view component) {
  std::string_view base = component.substr(0, component.find_first_of(".:"));
  while (base.ends_with(' ')) base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  static constexpr std::array<std::string_view, 6> kFixed = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kFixed.begin(), kFixed.end(), upper) != kFixed.end()) return true;
  // COM0..COM9 and LPT0..LPT9, also with the superscript digits ¹ ² ³ that Windows accepts.
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  std::string_view number = std::string_view(upper).substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

std::string request_target(std::string_view request_bytes) {
  std::string text = replace_invalid_utf8(first_line(request_bytes));
  Words words(text);
  words.next();  // the method: every file request is answered as a read
  std::string_view target = words.next();
  return target.empty() ? std::string("/") : std::string(target);
}

std::string request_method(std::string_view request_bytes) {
  std::string text = replace_invalid_utf8(first_line(request_bytes));
  return std::string(Words(text).next());
}

std::string file_name_for_target(std::string_view target) {
  if (target == "/") return "index.html";
  if (code_point_count(target) <= 1) return "";
  return std::string(target.substr(code_point_at(target, 0).length));
}

std::string normal_file_name(std::string_view name) {
  if (name.empty()) return "";
  std::string normal;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != ".") {
      if (!normal.empty()) normal += '/';
      normal += component;
    }
    start = end + 1;
  }
  return normal.empty() ? std::string("index.html") : normal;
}

bool stays_inside_folder(std::string_view name) {
  // A NUL would cut the name short inside the file system calls, so the checked name would not
  // be the opened one.
  if (name.find('\0') != std::string_view::npos) return false;
  if (!name.empty() && is_separator(name[0])) return false;
  if (has_drive_prefix(name)) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view component = name.substr(start, end - start);
    if (is_parent_reference(component) || is_device_name(component)) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace zelvoro::webui
