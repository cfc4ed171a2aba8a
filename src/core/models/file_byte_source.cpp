#include "core/models/file_byte_source.h"

namespace zelvoro {

Result<std::unique_ptr<FileByteSource>> FileByteSource::open(const std::filesystem::path& file) {
  auto opened = platform::ReadOnlyFile::open(file);
  if (!opened) return fail(opened.error());
  // Measured on the open file, not by name: the file may be replaced between the two.
  auto size = opened->size();
  if (!size) return fail("无法读取文件大小");
  return std::unique_ptr<FileByteSource>(new FileByteSource(std::move(*opened), *size));
}

Result<std::size_t> FileByteSource::read_at(std::uint64_t offset, std::span<char> into) {
  if (offset >= size_) return std::size_t{0};
  auto got = file_.read_at(offset, into);
  if (!got) return fail("读取文件失败");
  return *got;
}

}  // namespace zelvoro
