#include "core/config/whole_file.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <system_error>
#include <thread>

#include "core/platform/file_access.h"
#include "core/platform/system_error.h"

namespace zelvoro {
namespace {

// Two writers at the same moment (the page saving while a start task loads) must not share a
// temporary file, or one could rename the other's half-written bytes into place.
std::filesystem::path temporary_beside(const std::filesystem::path& file) {
  static std::atomic<unsigned> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
  std::filesystem::path temporary = file;
  temporary += ".tmp-" + std::to_string(stamp) + "-" + std::to_string(thread % 100000) + "-" +
               std::to_string(counter.fetch_add(1));
  return temporary;
}

Status write_new_file(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return fail(platform::last_os_error_text());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail(platform::last_os_error_text());
  return {};
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in;
  if (Status opened = platform::open_for_reading(in, file); !opened) return fail(opened.error());
  std::string content;
  char chunk[16384];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    content.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return fail(platform::last_os_error_text());
  return content;
}

Status replace_whole_file(const std::filesystem::path& file, std::string_view bytes) {
  auto temporary = temporary_beside(file);
  if (Status written = write_new_file(temporary, bytes); !written) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return written;
  }
  if (Status replaced = platform::replace_file(temporary, file); !replaced) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return replaced;
  }
  return {};
}

}  // namespace zelvoro
