#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace zelvoro {

// The named argument of a command, decoded; a missing or undecodable argument rejects the call
// with a text that names the argument, the command and the decoder's complaint, so the page's
// developer sees which call went wrong.
template <class Decode>
auto decode_argument(const nlohmann::json& arguments, std::string_view command,
                     std::string_view name, Decode decode) -> decltype(decode(arguments)) {
  auto problem = [&](const std::string& text) {
    return fail("invalid argument `" + std::string(name) + "` of command `" + std::string(command) +
                "`: " + text);
  };
  if (!arguments.is_object() || !arguments.contains(name))
    return problem("the argument is missing");
  auto decoded = decode(arguments.at(std::string(name)));
  if (!decoded) return problem(decoded.error());
  return decoded;
}

// A text argument.
inline Result<std::string> text_argument(const nlohmann::json& value) {
  if (!value.is_string()) return fail("expected a string");
  return value.get<std::string>();
}

}  // namespace zelvoro
