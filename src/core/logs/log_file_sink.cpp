#include "core/logs/log_file_sink.h"

#include <cstdio>

#include "core/platform/system_error.h"

namespace zelvoro {
namespace {

class FileSink final : public LogFileSink {
 public:
  ~FileSink() override { close(); }

  Status open(const std::filesystem::path& file) override {
    close();
#ifdef _WIN32
    file_ = _wfopen(file.c_str(), L"wbN");
#else
    // "e": the server started later must not inherit the log file.
    file_ = std::fopen(file.c_str(), "wbe");
#endif
    if (file_ == nullptr) return fail(platform::last_os_error_text());
    // Batches are built in memory already; a stream buffer would only hide how much of one
    // reached the file when the disk fills up.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    return {};
  }

  Written write(std::string_view bytes) override {
    Written written;
    if (file_ == nullptr) {
      written.error = "the file is not open";
      return written;
    }
    written.bytes = std::fwrite(bytes.data(), 1, bytes.size(), file_);
    if (written.bytes < bytes.size()) {
      // errno on POSIX; on Windows the error of the system call the runtime made.
      written.error = platform::last_os_error_text();
      std::clearerr(file_);
    }
    return written;
  }

  void close() override {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

  bool is_open() const override { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace

std::unique_ptr<LogFileSink> make_file_sink() { return std::make_unique<FileSink>(); }

}  // namespace zelvoro
