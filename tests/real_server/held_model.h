#pragma once

#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelvoro::testing {

// A model "file" whose opening waits until the test lets it go, so that a server that opens it
// stays in its loading for as long as the test wants, however fast the machine: a FIFO in
// `folder`, on which the reader's open waits for a writer. Let go (destroyed), the reader sees
// the end of the file, which is no model.
//
// Windows has no such file. A named pipe opens at once, and the model reader's first step, asking
// the file for its position, fails on a pipe: the load ends at once, before a test could stop it.
class HeldModel {
 public:
#ifdef _WIN32
  static constexpr const char* kUnavailable =
      "no file on Windows holds a reader in its open (a named pipe opens at once, and the model "
      "reader then fails on it before a stop could come)";
  static bool possible() { return false; }
  explicit HeldModel(const std::filesystem::path& /*folder*/) {}
  bool ready() const { return false; }
#else
  static constexpr const char* kUnavailable = "";
  static bool possible() { return true; }
  explicit HeldModel(const std::filesystem::path& folder) : path_(folder / "held.gguf") {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
  }
  ~HeldModel() {
    // A writer that opens and closes at once: a reader waiting in open goes on and reads the
    // end of the file. Without a reader there is nobody to let go.
    int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  bool ready() const { return made_; }

 private:
  bool made_ = false;
#endif

 public:
  HeldModel(const HeldModel&) = delete;
  HeldModel& operator=(const HeldModel&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zelvoro::testing
