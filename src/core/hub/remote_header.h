#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/hub/hub_fetch.h"
#include "core/models/byte_source.h"
#include "core/models/model_info.h"
#include "core/result.h"

namespace zelvoro {

// The first bytes of a file on the hub as a byte source for the GGUF reader: read through Range
// requests, the first kFirstHeaderBytes at once and more in growing steps only when the reader
// goes beyond them, up to kMostHeaderBytes. Never reads the weights.
class RemoteByteSource : public ByteSource {
 public:
  static constexpr std::uint64_t kFirstHeaderBytes = 4ull << 20;
  static constexpr std::uint64_t kMostHeaderBytes = 64ull << 20;

  RemoteByteSource(net::HttpClient& client, HubAccess access, std::string repository,
                   std::string url, std::uint64_t size, const std::atomic<bool>* cancel = nullptr);

  std::uint64_t size() const override { return size_; }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> into) override;

  // The sentence for the user when a fetch failed (the reader only sees that a read did).
  const std::string& problem() const { return problem_; }
  std::uint64_t fetched() const { return bytes_.size(); }

 private:
  Status fetch_until(std::uint64_t end);

  net::HttpClient& client_;
  HubAccess access_;
  std::string repository_;
  std::string url_;
  std::uint64_t size_;
  const std::atomic<bool>* cancel_;
  std::string bytes_;  // the file from its start
  std::string problem_;
};

// What the header of a file on the hub says (architecture, layers, trained context, the key/
// value cache per token); `size` is the file's (all parts') size. The error is a sentence.
Result<ModelInfo> read_remote_model_facts(net::HttpClient& client, const HubAccess& access,
                                          const std::string& repository, const std::string& url,
                                          std::uint64_t size, std::uint64_t total_size,
                                          const std::atomic<bool>* cancel = nullptr);

}  // namespace zelvoro
