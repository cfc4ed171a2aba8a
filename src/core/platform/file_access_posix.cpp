/*
 * Implements the file operations on POSIX system calls, reporting most failures as the system's
 * error text. A safe replacement of a file goes through write_new_file, then replace_file, then
 * sync_folder, so that the content is on the disk before the name points to it. The other
 * functions find or make a folder private to the user and answer questions about write permission.
 * Nothing is shared between calls except the file system itself.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/platform/file_access.h"
#include "core/platform/system_error.h"

namespace zelvoro::platform {
namespace {

// write may take fewer bytes than it was offered, so the loop drops what was taken and offers the
// rest. A signal that arrives before anything is written only causes another try.
Status write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status fsync_retrying(int descriptor) {
  while (::fsync(descriptor) != 0) {
    if (errno != EINTR) return fail(last_os_error_text());
  }
  return {};
}

// The per-user runtime folder is private and emptied at log-out; the temporary folder is
// shared, so the name there carries the user's id and the folder is checked before use.
std::filesystem::path private_folder_location() {
  // An empty or relative value is passed over, as is a path that is not an existing folder; the
  // temporary folder then serves instead.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    struct stat info {};
    if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) {
      return std::filesystem::path(runtime) / "zelvoro";
    }
  }
  std::error_code ignored;
  auto temporary = std::filesystem::temp_directory_path(ignored);
  if (temporary.empty()) temporary = "/tmp";
  // For user 1000 with /tmp this gives /tmp/zelvoro-1000.
  return temporary / ("zelvoro-" + std::to_string(::geteuid()));
}

}  // namespace

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename swaps the name in one step but cannot cross file systems, so `from` has to be on the
  // same one as `to`.
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

Status open_for_reading(std::ifstream& in, const std::filesystem::path& file) {
  in.open(file, std::ios::binary);
  if (!in) return fail(last_os_error_text());
  return {};
}

Result<NewFile> write_new_file(const std::filesystem::path& file, std::string_view bytes,
                               FileAccess access) {
  mode_t mode = access == FileAccess::kOwnerOnly ? 0600 : 0666;
  int descriptor = -1;
  do {
    // O_EXCL makes the check for an existing file and the creation a single step, so two writers
    // cannot both succeed.
    descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    if (errno == EEXIST) return NewFile::kAlreadyExists;
    return fail(last_os_error_text());
  }
  Status written = write_all(descriptor, bytes);
  if (written) written = fsync_retrying(descriptor);
  // close comes first in the condition so that it runs whatever happened before. Its error is kept
  // only when there is no earlier one to report.
  if (::close(descriptor) != 0 && written && errno != EINTR) written = fail(last_os_error_text());
  // Only a file created by this call gets here, so the unlink cannot remove someone else's. The
  // error text was taken earlier and does not suffer if unlink changes errno.
  if (!written) {
    ::unlink(file.c_str());
    return fail(written.error());
  }
  return NewFile::kWritten;
}

Status sync_folder(const std::filesystem::path& folder) {
  // An empty path, which is the parent of a bare file name, stands for the current folder.
  const auto& name = folder.empty() ? std::filesystem::path(".") : folder;
  int descriptor = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return fail(last_os_error_text());
  Status synced = fsync_retrying(descriptor);
  ::close(descriptor);
  return synced;
}

Result<std::filesystem::path> private_folder() {
  auto folder = private_folder_location();
  // A folder that already exists is no error here; the checks below decide whether it may be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create " + folder.string() + ": " + last_os_error_text());
  }
  // Checked through a descriptor opened without following a link, so that what is checked is
  // what gets used.
  int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return fail("cannot open " + folder.string() + ": " + last_os_error_text());
  struct stat info {};
  Status checked;
  // The owner is compared before the mode is touched. A folder of ours with mode 0755 has 055 left
  // under the mask and is set to 0700. Failures are held in `checked` so that the descriptor is
  // closed on every path.
  if (::fstat(descriptor, &info) != 0) {
    checked = fail(last_os_error_text());
  } else if (info.st_uid != ::geteuid()) {
    checked = fail(folder.string() + " belongs to another user");
  } else if ((info.st_mode & 077) != 0 && ::fchmod(descriptor, 0700) != 0) {
    checked = fail("cannot close " + folder.string() + " to other users: " + last_os_error_text());
  }
  ::close(descriptor);
  if (!checked) return fail(checked.error());
  return folder;
}

bool folder_is_writable(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return false;
  // Creating a file takes write permission to add the entry and search permission to reach it.
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool file_is_read_only(const std::filesystem::path& file) {
  struct stat facts {};
  if (::stat(file.c_str(), &facts) != 0) return false;
  // Any single write bit makes the answer false: 0464 still lets the group write.
  return (facts.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace zelvoro::platform
