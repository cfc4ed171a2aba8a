/*
 * Writes the API key to an owner-only file in the private folder and removes it again. Both
 * functions build the same path, so a removal finds what the last write left.
 */
#include "core/api_key/key_file.h"

#include <string>
#include <system_error>

#include "core/api_key/api_key.h"
#include "core/config/whole_file.h"
#include "core/platform/file_access.h"
#include "core/platform/paths.h"

namespace zelvoro {

Result<std::filesystem::path> write_api_key_file(std::string_view key) {
  // api_key_problem accepts an empty key, so it is refused here.
  if (key.empty()) return fail("no API key to hand over");
  if (auto problem = api_key_problem(key)) return fail(*problem);
  auto folder = platform::private_folder();
  if (!folder) return fail("Failed to keep the API key for llama-server: " + folder.error());
  auto file = *folder / "api-key";
  if (Status written =
          replace_whole_file(file, std::string(key) + "\n", platform::FileAccess::kOwnerOnly);
      !written) {
    return fail("Failed to keep the API key for llama-server: " + written.error());
  }
  return file;
}

Status remove_api_key_file() {
  auto folder = platform::private_folder();
  if (!folder) return fail("Failed to remove the API key file: " + folder.error());
  // With an error code, remove does not throw; a file that is already absent counts as removed.
  std::error_code error;
  std::filesystem::remove(*folder / "api-key", error);
  if (error) {
    return fail("Failed to remove the API key file " + platform::display_path(*folder / "api-key") +
                ": " + error.message());
  }
  return {};
}

}  // namespace zelvoro
