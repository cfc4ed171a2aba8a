/*
 * Reads the header of a model on the hub without downloading the file. The GGUF reader calls
 * read_at, which has fetch_until extend a buffer that holds the file from byte 0 without gaps;
 * bytes already there are served without a request. RangeReceiver appends straight to that buffer,
 * so a failed fetch has to cut it back. The source keeps a sentence about the failure, which
 * read_remote_model_facts prefers to the reader's own error.
 */
#include "core/hub/remote_header.h"

#include <algorithm>
#include <cstring>

#include "core/models/gguf_reader.h"

namespace zelvoro {
namespace {

// Keeps the bytes of a ranged answer: 206 with the asked range, or 200 with the whole file
// from its start (a server that ignores Range), of which only what is wanted is kept.
class RangeReceiver : public net::HttpReceiver {
 public:
  RangeReceiver(std::string& into, std::uint64_t from, std::uint64_t to)
      : into_(into), from_(from), to_(to) {}

  bool on_head(const net::HttpHead& head) override {
    // Kept even when the answer is refused, so that fetch_until can explain the status; 0 means no
    // head arrived.
    status_ = head.status;
    if (head.status == 206) {
      auto range = head.header("Content-Range").value_or("");
      // "bytes FROM-TO/SIZE": the answer must start where it was asked to.
      std::string expected = "bytes " + std::to_string(from_) + "-";
      if (range.rfind(expected, 0) != 0) {
        wrong_range_ = true;
        return false;
      }
      skip_ = 0;
      return true;
    }
    if (head.status == 200) {
      // The answer starts at byte 0, so everything already in the buffer comes again and must be
      // dropped first.
      skip_ = from_;
      return true;
    }
    return false;
  }

  bool on_body(std::string_view bytes) override {
    if (skip_ > 0) {
      auto dropped = std::min<std::uint64_t>(skip_, bytes.size());
      bytes.remove_prefix(dropped);
      skip_ -= dropped;
    }
    // This cannot wrap below zero, because each append is cut to what is still wanted.
    std::uint64_t wanted = to_ - from_ - received_;
    if (bytes.size() > wanted) bytes = bytes.substr(0, wanted);
    into_.append(bytes);
    received_ += bytes.size();
    // False ends the transfer once the range is full, which matters when a 200 answer would go on
    // into the weights.
    return received_ < to_ - from_;
  }

  int status() const { return status_; }
  bool wrong_range() const { return wrong_range_; }
  bool complete() const { return received_ == to_ - from_; }

 private:
  std::string& into_;
  std::uint64_t from_;
  std::uint64_t to_;
  std::uint64_t skip_ = 0;
  std::uint64_t received_ = 0;
  int status_ = 0;
  bool wrong_range_ = false;
};

}  // namespace

RemoteByteSource::RemoteByteSource(net::HttpClient& client, HubAccess access,
                                   std::string repository, std::string url, std::uint64_t size,
                                   const std::atomic<bool>* cancel)
    : client_(client),
      access_(std::move(access)),
      repository_(std::move(repository)),
      url_(std::move(url)),
      size_(size),
      cancel_(cancel) {}

Status RemoteByteSource::fetch_until(std::uint64_t end) {
  end = std::min(end, size_);
  if (end <= bytes_.size()) return {};
  // At least double what is there, so a long header takes a few requests, not many.
  std::uint64_t from = bytes_.size();
  // With 4 MiB held and 5 MiB needed, this asks for up to 8 MiB. The cap on the next line can then
  // shorten it to the file's size or to kMostHeaderBytes.
  std::uint64_t to = std::max<std::uint64_t>({end, from * 2, kFirstHeaderBytes});
  to = std::min({to, size_, kMostHeaderBytes});
  if (to <= from || end > kMostHeaderBytes) {
    problem_ = "模型头过大，无法在线读取";
    return fail(problem_);
  }
  net::HttpRequest request;
  request.url = url_;
  // The last byte of a Range header is inclusive, hence to - 1.
  request.headers = {{"Range", "bytes=" + std::to_string(from) + "-" + std::to_string(to - 1)}};
  request.stall_timeout = std::chrono::seconds(30);
  const std::size_t before = bytes_.size();
  RangeReceiver receiver(bytes_, from, to);
  auto outcome = fetch_from_hub(client_, access_, request, receiver, cancel_);
  // Checked before the outcome: the receiver stops the transfer itself when it has enough, so its
  // own count decides.
  if (receiver.complete()) return {};
  // Drops a partial answer, as the next fetch takes the buffer's size as its starting offset.
  bytes_.resize(before);
  // The most specific cause comes first; a wrong range arrives with status 206 and would otherwise
  // pass the status test.
  if (receiver.wrong_range()) {
    problem_ = "模型站返回了错误的数据范围";
  } else if (receiver.status() != 0 && receiver.status() != 200 && receiver.status() != 206) {
    problem_ = hub_status_problem(receiver.status(), access_, repository_);
  } else if (!outcome.ok()) {
    problem_ = fetch_problem(outcome, access_);
  } else {
    problem_ = "模型站返回的数据比声明的少";
  }
  return fail(problem_);
}

Result<std::size_t> RemoteByteSource::read_at(std::uint64_t offset, std::span<char> into) {
  if (offset >= size_) return std::size_t{0};
  // A read across the end of the file is shortened, and one starting at or past it gives 0 bytes.
  std::uint64_t end = std::min<std::uint64_t>(size_, offset + into.size());
  if (auto fetched = fetch_until(end); !fetched) return fail(fetched.error());
  std::size_t n = static_cast<std::size_t>(end - offset);
  std::memcpy(into.data(), bytes_.data() + offset, n);
  return n;
}

Result<ModelInfo> read_remote_model_facts(net::HttpClient& client, const HubAccess& access,
                                          const std::string& repository, const std::string& url,
                                          std::uint64_t size, std::uint64_t total_size,
                                          const std::atomic<bool>* cancel) {
  RemoteByteSource source(client, access, repository, url, size, cancel);
  auto header = read_gguf_header(source);
  if (!header) {
    // Empty when no fetch failed; then the header itself could not be read and the reader's error
    // is the one to show.
    if (!source.problem().empty()) return fail(source.problem());
    return fail(header.error());
  }
  ModelInfo info;
  describe_header(*header, info);
  // The source is bounded by this one file's size, while the facts report the size of all parts.
  info.file_size = total_size;
  return info;
}

}  // namespace zelvoro
