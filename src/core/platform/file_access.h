#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/result.h"

namespace zelvoro::platform {

// Puts `from` in the place of `to` in one step: whoever opens `to` gets the old file or the
// new one, never a mix. The error is the system's text.
//
// Windows refuses to replace a file that another handle has open, and refuses to open a file
// for the moment it is being replaced. Both last only as long as the other side's read or
// rename, so both operations try again for up to a second there before they give up.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Opens `file` for reading in binary mode; the error is the system's text.
Status open_for_reading(std::ifstream& in, const std::filesystem::path& file);

// Who may read a file made by write_new_file.
enum class FileAccess {
  kShared,     // as the user's defaults and the folder have it (POSIX: 0666 less the umask)
  kOwnerOnly,  // the current user alone (POSIX: 0600; Windows: a protected ACL naming the
               // user and the system)
};

enum class NewFile { kWritten, kAlreadyExists };

// Creates `file`, which must not exist yet (a link in its place is not followed), writes the
// bytes and flushes them to the disk before closing it, so that a rename that follows cannot
// reach the disk before the content does. kAlreadyExists leaves the existing file alone; on
// any other failure the partial file is removed and the error is the system's text.
Result<NewFile> write_new_file(const std::filesystem::path& file, std::string_view bytes,
                               FileAccess access);

// Flushes the folder's own entries (a rename into it) to the disk. Windows has nothing to do:
// its renames here are made with write-through.
Status sync_folder(const std::filesystem::path& folder);

// A folder only the current user can enter, for files that hand a secret to a child process:
// "zelvoro" in the per-user runtime folder ($XDG_RUNTIME_DIR) or, without one, "zelvoro-<uid>"
// in the temporary folder; on Windows "zelvoro" in the user's temporary folder. Made when
// missing. On POSIX an existing folder of that name that is a link, or belongs to another
// user, is refused; one of ours that others may enter is closed to them first.
Result<std::filesystem::path> private_folder();

// Whether this process may create files in `folder` (false when it does not exist). On POSIX
// the system answers for the effective user; Windows' access lists can only be asked by trying,
// so there a probe file is created and deleted again at once.
bool folder_is_writable(const std::filesystem::path& folder);

// Whether the user has marked the file read-only: POSIX, no one may write it by its mode (as
// `chmod a-w` leaves it, 0444); Windows, its read-only attribute. Decided from those marks, not
// by trying to write: root or an administrator could write it anyway, and the user's wish is
// the same. False when the file cannot be looked at.
bool file_is_read_only(const std::filesystem::path& file);

}  // namespace zelvoro::platform
