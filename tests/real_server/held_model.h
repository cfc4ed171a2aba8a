#pragma once

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include "core/platform/owned_handle_win32.h"
#include "support/wine.h"  // windows.h, tamed
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelvoro::testing {

// A model "file" whose first read waits until the test lets it go, so that a server that opens
// it stays in its loading for as long as the test wants, however fast the machine. POSIX: a
// FIFO in `folder`, on which the reader's open waits for a writer; Windows: a named pipe whose
// instances nobody writes to. Let go (destroyed), the reader sees the end of the file, which is
// no model.
class HeldModel {
 public:
#ifdef _WIN32
  explicit HeldModel(const std::filesystem::path& folder)
      : path_(L"\\\\.\\pipe\\zelvoro-held-" + folder.filename().native() + L".gguf") {
    // The server opens the model more than once (its memory fit reads it first): an instance
    // for each opening.
    for (int instance = 0; instance < 4; ++instance) {
      instances_.emplace_back(::CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_OUTBOUND,
                                                 PIPE_TYPE_BYTE | PIPE_WAIT,
                                                 PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr));
    }
  }
  bool ready() const {
    for (const auto& instance : instances_) {
      if (!instance.valid()) return false;
    }
    return true;
  }

 private:
  std::filesystem::path path_;
  std::vector<platform::OwnedHandle> instances_;
#else
  explicit HeldModel(const std::filesystem::path& folder) : path_(folder / "held.gguf") {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
  }
  ~HeldModel() {
    // A writer that opens and closes at once: a reader waiting in open goes on and reads the
    // end of the file. Without a reader there is nobody to let go.
    int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  HeldModel(const HeldModel&) = delete;
  HeldModel& operator=(const HeldModel&) = delete;
  bool ready() const { return made_; }

 private:
  std::filesystem::path path_;
  bool made_ = false;
#endif

 public:
  const std::filesystem::path& path() const { return path_; }
};

}  // namespace zelvoro::testing
