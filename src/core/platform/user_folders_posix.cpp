/*
 * Finds the user's config and data folders from the XDG settings and reads environment variables.
 * The search asks the given lookup for both settings and needs the home folder only when one is
 * missing. Home comes from the same lookup or, failing that, from the password database.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/platform/user_folders.h"

namespace zelvoro::platform {
namespace {

// The XDG rules ignore an empty or relative value, as if it were not set.
std::optional<std::filesystem::path> absolute_setting(const EnvironmentLookup& environment,
                                                      std::string_view name) {
  auto value = environment(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

// $HOME first, as every desktop program does; the password database when it is unset.
std::optional<std::filesystem::path> home_folder(const EnvironmentLookup& environment) {
  if (auto home = absolute_setting(environment, "HOME")) return home;
  // sysconf gives -1 when the system names no limit; 16384 bytes serve then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry can also give 0, with found left null, so both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  // pw_dir points into buffer, so the path is built before buffer goes.
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

const std::string_view kUserFolderName = "zelvoro";

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<UserBaseFolders> user_base_folders(const EnvironmentLookup& environment) {
  auto config = absolute_setting(environment, "XDG_CONFIG_HOME");
  auto data = absolute_setting(environment, "XDG_DATA_HOME");
  // With XDG_DATA_HOME=/data and HOME=/home/u, config becomes /home/u/.config and data stays
  // /data.
  if (!config || !data) {
    auto home = home_folder(environment);
    if (!home) return fail("the home folder is not known (HOME is not set)");
    if (!config) config = *home / ".config";
    if (!data) data = *home / ".local" / "share";
  }
  return UserBaseFolders{*config, *data};
}

}  // namespace zelvoro::platform
