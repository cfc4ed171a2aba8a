#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zelvoro {

// How many bytes of a write reached the file, and the system's reason when that was not all.
struct Written {
  std::size_t bytes = 0;
  std::string error;  // empty when every byte was written
};

// Where the kept log's bytes go: one open file at a time. Tests put a disk here that fills up.
class LogFileSink {
 public:
  virtual ~LogFileSink() = default;
  // Creates the file, or empties it; the system's reason when it cannot.
  virtual Status open(const std::filesystem::path& file) = 0;
  // Adds the bytes at the end of the open file; unbuffered, so that what is reported written is
  // in the file.
  virtual Written write(std::string_view bytes) = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
};

// The sink of the real file system.
std::unique_ptr<LogFileSink> make_file_sink();

}  // namespace zelvoro
