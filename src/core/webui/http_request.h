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

// A file name (as file_name_for_target gives it) in its one normal form: a backslash separates
// components as a slash does (Windows takes it so), and empty and "." components are dropped,
// so "a//./b" and "a\\b" are "a/b". A name that is left with nothing names the folder's root,
// "index.html"; the empty name stays empty. The program's own paths and the folder's files are
// both found by this form: a spelling that the file system would take for a reserved name is
// recognised as that name. ".." components are kept for stays_inside_folder to refuse.
std::string normal_file_name(std::string_view name);

// Whether a file name stays inside the served folder. Refused: absolute names (a leading slash
// or backslash, a drive prefix), ".." components with either slash as separator, and names
// Windows would not take literally: components of only dots and blanks that could turn into
// "..", device names such as "NUL" or "COM1.js", and names with a NUL byte.
bool stays_inside_folder(std::string_view name);

}  // namespace zelvoro::webui
