/*
 * Keeps the autostart entry as one file in the place's folder. Writing, removing, reading and
 * describing it all join the same file name to that folder, so they agree on which file is meant;
 * only writing creates the folder.
 */
#include <system_error>

#include "core/autostart/autostart.h"
#include "core/autostart/autostart_entry.h"
#include "core/config/whole_file.h"
#include "core/platform/paths.h"

namespace zelvoro {
namespace {

constexpr const char* kEntryName = "zelvoro.desktop";

}  // namespace

Result<AutostartPlace> default_autostart_place(const platform::EnvironmentLookup& environment) {
  auto base = platform::user_base_folders(environment);
  if (!base) return fail(base.error());
  return AutostartPlace{base->config / "autostart", {}};
}

Status write_autostart_entry(const AutostartPlace& place, const std::filesystem::path& program) {
  std::error_code error;
  std::filesystem::create_directories(place.folder, error);
  // A folder that already exists sets no error, so writing the entry again passes here.
  if (error) {
    return fail("Cannot create " + platform::display_path(place.folder) + ": " + error.message());
  }
  return replace_whole_file(place.folder / kEntryName, desktop_entry_text(program));
}

Status remove_autostart_entry(const AutostartPlace& place) {
  std::error_code error;
  std::filesystem::remove(place.folder / kEntryName, error);
  // An absent file makes remove return false without setting the error, so this catches real
  // failures alone.
  if (error) return fail(error.message());
  return {};
}

std::optional<std::string> read_autostart_entry(const AutostartPlace& place) {
  auto text = read_whole_file(place.folder / kEntryName);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string describe_autostart_place(const AutostartPlace& place) {
  return platform::display_path(place.folder / kEntryName);
}

}  // namespace zelvoro
