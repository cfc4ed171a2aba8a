/*
 * Decides from the request head alone, plus the user check, which kind of answer a request gets.
 * The target is first brought to its normal file name, and that name's first component separates
 * the folder's files from the private paths. A private path then passes the Host check, the user
 * check, the name and the method in that order, and the first failure settles the route.
 */
#include "core/webui/request_route.h"

#include "core/text/ascii.h"
#include "core/webui/host_check.h"
#include "core/webui/http_request.h"

namespace zelvoro::webui {

bool in_private_folder(std::string_view normal_name) {
  std::string_view first = normal_name.substr(0, normal_name.find('/'));
  // The stream suffix goes before the trailing dots, which it would otherwise hide:
  // ".ZELVORO.:x/a" becomes ".ZELVORO.", then ".ZELVORO", and matches.
  first = first.substr(0, first.find(':'));
  while (!first.empty() && (first.back() == '.' || first.back() == ' ')) first.remove_suffix(1);
  if (first.size() != kPrivateFolder.size()) return false;
  for (std::size_t k = 0; k < first.size(); ++k) {
    if (ascii_lower(first[k]) != kPrivateFolder[k]) return false;
  }
  return true;
}

std::optional<std::string> private_name_of(std::string_view head) {
  std::string name = normal_file_name(file_name_for_target(request_target(head)));
  if (!in_private_folder(name)) return std::nullopt;
  std::size_t slash = name.find('/');
  // The bare folder gives the empty name, which route_request answers as not found.
  std::string private_name = slash == std::string::npos ? "" : name.substr(slash + 1);
  return private_name.substr(0, private_name.find('?'));
}

RequestRoute route_request(std::string_view head, std::uint16_t port,
                           const SameUserCheck& from_same_user) {
  std::string name = normal_file_name(file_name_for_target(request_target(head)));
  if (!in_private_folder(name)) return {RequestRoute::Kind::kFile, std::move(name), false, {}};

  // The Host check comes first, so that a foreign page learns nothing, not even which methods
  // a path takes; the user check follows, as it costs a look at the system's tables.
  if (!host_names_this_server(head, port)) return {RequestRoute::Kind::kForbidden, {}, false, {}};
  // Without a check function private paths are refused, not opened.
  if (!from_same_user || !from_same_user()) return {RequestRoute::Kind::kForbidden, {}, false, {}};

  // This always holds a value, as the same name passed in_private_folder above.
  std::string private_name = *private_name_of(head);
  if (private_name != kDiscoveryName) {
    return {RequestRoute::Kind::kNotFound, {}, false, std::move(private_name)};
  }
  std::string method = request_method(head);
  if (method != "GET" && method != "HEAD") {
    return {RequestRoute::Kind::kMethodNotAllowed, {}, false, std::move(private_name)};
  }
  return {RequestRoute::Kind::kDiscovery, {}, method == "HEAD", std::move(private_name)};
}

}  // namespace zelvoro::webui
