#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelvoro::webui {

// Every path under this folder of the site is the program's own: none is ever answered from
// the served folder, and each is answered only to a page of this server (the Host check) in a
// program of the user who runs Zelvoro (the user check). Routes added under it get both checks
// by being there.
inline constexpr std::string_view kPrivateFolder = ".zelvoro";

// The private path of the discovery answer, under kPrivateFolder.
inline constexpr std::string_view kDiscoveryName = "server.json";

// How a request head is to be answered.
struct RequestRoute {
  enum class Kind {
    kFile,              // from the folder (or not found), whatever the method
    kDiscovery,         // the discovery answer
    kForbidden,         // a private path asked for under a foreign Host or by another user
    kMethodNotAllowed,  // the discovery path asked for with a method other than GET or HEAD
    kNotFound,          // a private path that nothing answers, or the store's (store_target.h)
  };
  Kind kind = Kind::kFile;
  // kFile: the file name the target asks for in its normal form, not yet checked against the
  // folder.
  std::string file_name;
  // kDiscovery: a HEAD request, answered without the body.
  bool head_only = false;
  // kNotFound and kDiscovery: the path under kPrivateFolder in the normal form, without the
  // query ("server.json").
  std::string private_name;
};

// Whether the client of this request runs as the same user as Zelvoro; asked only for private
// paths, after the Host check.
using SameUserCheck = std::function<bool()>;

// The path under kPrivateFolder a request head asks for, in the normal form and without the
// query ("server.json"); nothing when the target lies outside that folder.
std::optional<std::string> private_name_of(std::string_view head);

// Whether a file name in its normal form lies in kPrivateFolder. The folder's name is compared
// the way Windows compares it (any case, without trailing dots and blanks, without a stream
// suffix), so that no spelling of it reaches a file of that folder there.
bool in_private_folder(std::string_view normal_name);

// The route of a request head for the server listening on 127.0.0.1:`port`. A private path
// matches with or without a query; every other target keeps the file rules.
RequestRoute route_request(std::string_view head, std::uint16_t port,
                           const SameUserCheck& from_same_user);

}  // namespace zelvoro::webui
