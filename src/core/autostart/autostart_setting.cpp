/*
 * Turns the on/off setting into a change of the autostart entry. The overload taking the handle
 * resolves the place and the program, then passes them to the other, which either writes the entry
 * or reads it back to decide whether to remove it.
 */
#include "core/autostart/autostart_setting.h"

#include "core/autostart/autostart_entry.h"
#include "core/platform/process.h"

#ifdef _WIN32
#include "core/platform/wide_text_win32.h"
#endif

namespace zelvoro {
namespace {

// The entry arrives as UTF-8 on Windows too, while the check there compares wide text, hence the
// conversion.
bool entry_starts(const std::string& entry, const std::filesystem::path& program) {
#ifdef _WIN32
  return run_key_command_starts(platform::wide_from_utf8(entry), program);
#else
  return desktop_entry_starts(entry, program);
#endif
}

}  // namespace

Result<std::filesystem::path> autostart_program(const AppContext& app) {
  auto folder = executable_folder(app);
  if (!folder) return fail(folder.error());
  return *folder / ("zelvoro" + std::string(platform::kExecutableSuffix));
}

Result<AutostartPlace> autostart_place(const AppContext& app) {
  return default_autostart_place(app.environment ? app.environment
                                                 : platform::environment_variable);
}

Status apply_autostart_setting(const AutostartPlace& place, const std::filesystem::path& program,
                               bool enabled) {
  if (enabled) return write_autostart_entry(place, program);
  auto entry = read_autostart_entry(place);
  // No entry, or one that starts another program, is left as it is and counts as success.
  if (!entry || !entry_starts(*entry, program)) return {};
  return remove_autostart_entry(place);
}

Status apply_autostart_setting(const AppContext& app, bool enabled) {
  auto place = autostart_place(app);
  if (!place) return fail(place.error());
  auto program = autostart_program(app);
  if (!program) return fail(program.error());
  return apply_autostart_setting(*place, *program, enabled);
}

}  // namespace zelvoro
