#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelvoro {

// A file is replaced through a temporary file beside it, named "<name>.tmp-<pid>-<n>" after the
// writing process and a count of its writes. A writer that is killed between creating it and
// renaming it leaves it behind; these names are how such leftovers are recognised later.
std::filesystem::path temporary_file_for(const std::filesystem::path& file, std::uint32_t process,
                                         std::uint64_t count);

// What a name beside `file_name` says about its writer.
struct TemporaryName {
  // The writing process; empty for the "<stamp>-<thread>-<n>" names of earlier versions,
  // which did not record it.
  std::optional<std::uint32_t> process;
};
std::optional<TemporaryName> parse_temporary_name(const std::string& file_name,
                                                  const std::string& name);

// Whether a temporary file of ours is a leftover nobody will rename any more: its writer is
// another process that has ended, or it has not been touched for an hour (a process id can be
// reused, so a live id alone does not keep a file for ever). A file of this process is a write
// under way. Files of earlier versions are leftovers once a minute old.
bool is_stale_temporary(const TemporaryName& temporary, std::chrono::seconds age,
                        std::uint32_t this_process, bool (*process_in_use)(std::uint32_t));

// Removes the stale temporary files of `file` from its folder: regular files only, never a
// link or a folder, never a name that does not follow the pattern above. Errors are ignored:
// a leftover that stays is tried again on the next call.
void remove_stale_temporaries(const std::filesystem::path& file);

// The same for a folder of many such files in one pass: the stale temporary files of every file
// name that `owns` accepts (a folder of conversations, say).
void remove_stale_temporaries_in(const std::filesystem::path& folder,
                                 const std::function<bool(std::string_view)>& owns);

}  // namespace zelvoro
