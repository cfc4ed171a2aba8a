#include "core/config/whole_file.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <system_error>

#include "core/config/temporary_files.h"
#include "core/platform/paths.h"
#include "core/platform/process_id.h"
#include "core/platform/system_error.h"

namespace zelvoro {
namespace {

// Two writers at the same moment (the page saving while a start task loads) must not share a
// temporary file, or one could rename the other's half-written bytes into place: each write
// gets a number of its own. A name can still be taken by the leftover of a killed process that
// had our id; the next number is free.
std::atomic<std::uint64_t> write_count{0};
constexpr int kNameAttempts = 16;

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& file, std::size_t limit) {
  std::ifstream in;
  if (Status opened = platform::open_for_reading(in, file); !opened) return fail(opened.error());
  std::string content;
  char chunk[16384];
  while (content.size() < limit) {
    auto wanted = std::min(sizeof chunk, limit - content.size());
    in.read(chunk, static_cast<std::streamsize>(wanted));
    if (in.gcount() <= 0) break;
    content.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return fail(platform::last_os_error_text());
  return content;
}

Status replace_whole_file(const std::filesystem::path& file, std::string_view bytes,
                          platform::FileAccess access) {
  const auto process = platform::current_process_id();
  std::filesystem::path temporary;
  for (int attempt = 0;; ++attempt) {
    temporary = temporary_file_for(file, process, write_count.fetch_add(1));
    auto written = platform::write_new_file(temporary, bytes, access);
    if (!written) return fail(written.error());
    if (*written == platform::NewFile::kWritten) break;
    if (attempt + 1 == kNameAttempts) {
      return fail("no free name for a temporary file beside " +
                  platform::display_path(file.filename()));
    }
  }
  if (Status replaced = platform::replace_file(temporary, file); !replaced) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return replaced;
  }
  // Without this the rename itself may not survive a power loss, which would bring back the
  // old file, or none at all for a new one.
  (void)platform::sync_folder(file.parent_path());
  return {};
}

}  // namespace zelvoro
