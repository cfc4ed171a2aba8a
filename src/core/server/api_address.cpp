#include "core/server/api_address.h"

#include <algorithm>

namespace zelvoro {
namespace {

bool is_address_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == ':';
}

}  // namespace

std::string browser_api_base(std::string_view host, std::uint16_t port) {
  std::string name(host);
  // The address text reaches a page that builds request URLs from it: only plain names and
  // address literals go through, anything that could change the URL's meaning does not.
  if (name.empty() || name == "0.0.0.0" || name == "::" || name == "[::]" ||
      !std::all_of(name.begin(), name.end(), is_address_character)) {
    name = "127.0.0.1";
  } else if (name.find(':') != std::string::npos) {
    name = "[" + name + "]";
  }
  return "http://" + name + ":" + std::to_string(port);
}

}  // namespace zelvoro
