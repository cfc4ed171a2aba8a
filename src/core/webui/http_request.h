#pragma once

#include <string>
#include <string_view>

namespace zelvoro::webui {

// The request target named by the first line of a request, decoded as UTF-8 with invalid
// sequences replaced. The method and everything after the target are ignored; a line of fewer
// than two words asks for "/".
std::string request_target(std::string_view request_bytes);

// The first word of the request's first line (its method), read as request_target reads the
// line; empty when the line has no word.
std::string request_method(std::string_view request_bytes);

// The file name a target (valid UTF-8, as request_target gives it) asks for, relative to the
// served folder: "index.html" for "/", the empty name for any other one-character target,
// otherwise the target without its first character. Used as it is: no percent-decoding, and a
// query stays part of the name.
std::string file_name_for_target(std::string_view target);

// Whether a file name stays inside the served folder. Refused: absolute names (a leading slash
// or backslash, a drive prefix), ".." components with either slash as separator, and names
// Windows would not take literally: components of only dots and blanks that could turn into
// "..", device names such as "NUL" or "COM1.js", and names with a NUL byte.
bool stays_inside_folder(std::string_view name);

}  // namespace zelvoro::webui
