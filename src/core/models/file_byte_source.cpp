#include "core/models/file_byte_source.h"

#include "core/platform/file_access.h"

namespace zelvoro {

Result<std::unique_ptr<FileByteSource>> FileByteSource::open(const std::filesystem::path& file) {
  std::ifstream in;
  if (Status opened = platform::open_for_reading(in, file); !opened) return fail(opened.error());
  // Measured on the open stream, not by name: the file may be replaced between the two.
  in.seekg(0, std::ios::end);
  std::streamoff end = in.tellg();
  if (!in || end < 0) return fail("无法读取文件大小");
  return std::unique_ptr<FileByteSource>(
      new FileByteSource(std::move(in), static_cast<std::uint64_t>(end)));
}

Result<std::size_t> FileByteSource::read_at(std::uint64_t offset, std::span<char> into) {
  if (offset >= size_) return std::size_t{0};
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(offset));
  in_.read(into.data(), static_cast<std::streamsize>(into.size()));
  std::streamsize got = in_.gcount();
  if (got == 0 && in_.bad()) return fail("读取文件失败");
  return static_cast<std::size_t>(got);
}

}  // namespace zelvoro
