/*
 * Downloads one file into its partial file, with resuming and retries, and accepts it only when
 * its SHA-256 matches. transfer_file() first hashes what an earlier run left, then sends one
 * request per loop pass from the file's current size, while a PartWriter checks the answer's head
 * and appends its body. The file and the running hash have to cover the same bytes, so emptying
 * the file goes together with replacing the hash. A stop keeps the partial file for a later call;
 * a file that fails the final check is removed.
 */
#include "core/downloads/file_transfer.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <thread>

#include "core/downloads/background_sha256.h"
#include "core/downloads/part_file.h"
#include "core/downloads/sha256.h"
#include "core/models/size_text.h"
#include "core/platform/paths.h"
#include "core/text/ascii.h"

namespace zelvoro {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12a", an empty text and a value beyond 64 bits all give
  // nothing.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*").
std::optional<ContentRange> parse_content_range(std::string_view text) {
  if (text.substr(0, 6) != "bytes ") return std::nullopt;
  text.remove_prefix(6);
  auto dash = text.find('-');
  auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
    return std::nullopt;
  }
  auto first = number(text.substr(0, dash));
  auto last = number(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{*first, *last, std::nullopt};
  std::string_view total = text.substr(slash + 1);
  if (total != "*") {
    range.total = number(total);
    if (!range.total) return std::nullopt;
  }
  return range;
}

// A validator If-Range may carry: a strong entity tag.
std::string strong_etag(const net::HttpHead& head) {
  // A weak, unquoted or over-long tag gives an empty text, and the next request then carries Range
  // without If-Range.
  auto tag = head.header("ETag");
  if (!tag || tag->size() < 2 || tag->rfind("W/", 0) == 0 || tag->front() != '"' ||
      tag->back() != '"' || tag->size() > 256) {
    return {};
  }
  return *tag;
}

// The hub's SHA-256 of a file from its redirect: X-Linked-Etag: "<64 hex digits>".
std::string linked_sha256(const std::vector<net::HttpHead>& redirects) {
  for (const auto& head : redirects) {
    auto tag = head.header("X-Linked-Etag");
    if (!tag) continue;
    std::string value = *tag;
    if (value.rfind("W/", 0) == 0) value.erase(0, 2);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (is_sha256_hex(value)) return ascii_lower(value);
  }
  return {};
}

// Writes one answer's body into the partial file and the hash, checking that the answer is
// the bytes that were asked for.
class PartWriter : public net::HttpReceiver {
 public:
  PartWriter(PartFile& file, std::unique_ptr<BackgroundSha256>& hash, TransferTarget& target,
             const TransferEvents& events)
      : file_(file), hash_(hash), target_(target), events_(events), offset_(file.size()) {}

  bool on_head(const net::HttpHead& head) override {
    status_ = head.status;
    if (head.status == 206) {
      auto range = parse_content_range(head.header("Content-Range").value_or(""));
      // The body is appended, so it must begin exactly where the file ends: with 500 bytes held,
      // "bytes 400-999/1000" would store 100 bytes twice. The end of the range is not compared,
      // since a shorter answer only leaves the rest to another request.
      if (!range || range->first != offset_ || (range->total && *range->total != target_.size)) {
        wrong_range_ = true;
        return false;
      }
      learn_validator(head);
      return true;
    }
    if (head.status == 200) {
      if (auto length = head.header("Content-Length")) {
        auto announced = number(*length);
        // Checked before anything is truncated, so an answer of the wrong size costs none of the
        // bytes held. Without a Content-Length, the limit in on_body() and the final hash still
        // apply.
        if (announced && *announced != target_.size) {
          wrong_size_ = *announced;
          return false;
        }
      }
      // The whole file comes (a server that ignores Range, or If-Range found the file
      // changed): what the partial file holds is dropped.
      if (offset_ > 0) {
        if (!file_.truncate()) {
          write_failure_ = PartFile::WriteFailure::other;
          return false;
        }
        hash_ = std::make_unique<BackgroundSha256>();
        offset_ = 0;
      }
      learn_validator(head);
      return true;
    }
    return false;
  }

  bool on_body(std::string_view bytes) override {
    // The subtraction cannot wrap: a request is made only while the file is shorter than
    // target.size, and each piece is cut to the room left. With room for 10 bytes, an arriving
    // piece of 16 stores 10 and ends the transfer.
    const std::uint64_t room = target_.size - file_.size();
    if (bytes.size() > room) {
      // More than the file's size: what fits is kept, the hash decides whether it is right.
      bytes = bytes.substr(0, static_cast<std::size_t>(room));
      overflow_ = true;
    }
    if (!bytes.empty()) {
      if (auto failure = file_.write(bytes); failure != PartFile::WriteFailure::none) {
        write_failure_ = failure;
        return false;
      }
      hash_->update(bytes);
      brought_bytes_ = true;
      if (events_.progress) events_.progress(file_.size());
    }
    return !overflow_;
  }

  int status() const { return status_; }
  bool wrong_range() const { return wrong_range_; }
  std::optional<std::uint64_t> wrong_size() const { return wrong_size_; }
  PartFile::WriteFailure write_failure() const { return write_failure_; }
  bool brought_bytes() const { return brought_bytes_; }

 private:
  // Runs before the body arrives, so the tag is known before the first bytes it describes are
  // stored. An answer without a strong tag clears the old one, and an unchanged tag raises no
  // event.
  void learn_validator(const net::HttpHead& head) {
    std::string tag = strong_etag(head);
    if (tag != target_.validator) {
      target_.validator = tag;
      if (events_.state_changed) events_.state_changed();
    }
  }

  PartFile& file_;
  // A reference to the caller's pointer, so that a hash replaced in on_head() is the one
  // transfer_file() goes on with.
  std::unique_ptr<BackgroundSha256>& hash_;
  TransferTarget& target_;
  const TransferEvents& events_;
  std::uint64_t offset_;
  int status_ = 0;
  bool wrong_range_ = false;
  std::optional<std::uint64_t> wrong_size_;
  bool overflow_ = false;
  bool brought_bytes_ = false;
  PartFile::WriteFailure write_failure_ = PartFile::WriteFailure::none;
};

// Hashes what the partial file holds; false when it cannot be read (it is then started over)
// or when `stop` was raised.
enum class Rehash { done, unreadable, stopped };
// SHA-256 takes the bytes in order from the start and no hash state is kept between calls, so
// resuming means reading the partial file again. Fewer bytes than `size` count as unreadable.
Rehash hash_existing(const std::filesystem::path& file, std::uint64_t size, BackgroundSha256& hash,
                     const std::atomic<bool>& stop) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Rehash::unreadable;
  std::string buffer(1 << 20, '\0');
  std::uint64_t left = size;
  while (left > 0) {
    if (stop.load()) return Rehash::stopped;
    auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
    in.read(buffer.data(), piece);
    if (in.gcount() != piece) return Rehash::unreadable;
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(piece)));
    left -= static_cast<std::uint64_t>(piece);
  }
  return Rehash::done;
}

// Sleeps in slices of at most 50 ms, so that a stop is noticed soon even in a long delay. The last
// check covers a zero delay and a stop raised during the final slice.
bool wait_or_stop(std::chrono::milliseconds delay, const std::atomic<bool>& stop) {
  auto until = Clock::now() + delay;
  while (Clock::now() < until) {
    if (stop.load()) return false;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
  }
  return !stop.load();
}

// Timeouts, rate limits and server errors may pass with time; other statuses, such as 404, end the
// transfer at once.
bool worth_retrying(int status) { return status == 408 || status == 429 || status >= 500; }

TransferOutcome transfer_failed(std::string error, bool disk_full = false) {
  return TransferOutcome{TransferEnd::failed, std::move(error), disk_full};
}

std::string disk_full_text(const std::filesystem::path& part, std::uint64_t kept) {
  return "磁盘已满，下载已停止。已下载的 " + format_byte_count(kept) + " 保留在 " +
         platform::display_path(part.parent_path()) + "，腾出空间后可继续下载";
}

}  // namespace

TransferOutcome transfer_file(net::HttpClient& client, const HubAccess& access,
                              TransferTarget& target, const RetryPolicy& policy,
                              const std::atomic<bool>& stop, const TransferEvents& events) {
  auto hash = std::make_unique<BackgroundSha256>();
  std::error_code error;
  std::uint64_t existing = 0;
  if (std::filesystem::exists(target.part_file, error)) {
    existing = std::filesystem::file_size(target.part_file, error);
    // A file longer than the target cannot be the beginning of it. One of exactly the target's
    // size is kept: the request loop is skipped and only the hash is checked.
    if (error || existing > target.size) {
      std::filesystem::remove(target.part_file, error);
      existing = 0;
      target.validator.clear();
    } else if (existing > 0) {
      if (events.verifying) events.verifying();
      switch (hash_existing(target.part_file, existing, *hash, stop)) {
        case Rehash::done:
          break;
        case Rehash::stopped:
          return TransferOutcome{TransferEnd::stopped, {}, false};
        case Rehash::unreadable:
          hash = std::make_unique<BackgroundSha256>();
          std::filesystem::remove(target.part_file, error);
          existing = 0;
          target.validator.clear();
          break;
      }
    }
  }

  PartFile file;
  if (auto opened = file.open(target.part_file); !opened) {
    return transfer_failed("无法写入 " + platform::display_path(target.part_file) + "：" +
                           opened.error());
  }
  if (file.size() != existing) {
    // Someone else changed the file between the hash and the open.
    return transfer_failed("下载的临时文件被其他程序改动了：" +
                           platform::display_path(target.part_file));
  }
  if (events.progress) events.progress(file.size());

  std::vector<net::HttpHead> redirects;
  int failures_in_a_row = 0;
  std::string last_problem;
  while (file.size() < target.size) {
    if (stop.load()) return TransferOutcome{TransferEnd::stopped, {}, false};
    net::HttpRequest request;
    request.url = target.url;
    request.stall_timeout = policy.stall;
    // With 500 bytes held, the request asks for "bytes=500-". If-Range limits the answer to the
    // rest only while the file is unchanged; otherwise the whole file comes with status 200 and
    // on_head() starts over.
    if (file.size() > 0) {
      request.headers.push_back({"Range", "bytes=" + std::to_string(file.size()) + "-"});
      if (!target.validator.empty()) request.headers.push_back({"If-Range", target.validator});
    }
    redirects.clear();
    PartWriter writer(file, hash, target, events);
    FetchOutcome outcome = fetch_from_hub(client, access, request, writer, &stop, &redirects);
    // The hub names the file's hash in its redirect too. Where it differs from the list's, the
    // file changed on the hub since: the file host's validator has changed with it, so what was
    // fetched now is the new file from its start, and the new hash is the one to check.
    if (auto linked = linked_sha256(redirects);
        !linked.empty() && linked != ascii_lower(target.sha256)) {
      target.sha256 = linked;
      if (events.state_changed) events.state_changed();
    }
    if (auto flushed = file.flush(); flushed != PartFile::WriteFailure::none &&
                                     writer.write_failure() == PartFile::WriteFailure::none) {
      // A write that failed only now: the hash covers bytes the file may not hold.
      return transfer_failed(
          flushed == PartFile::WriteFailure::disk_full
              ? disk_full_text(target.part_file, file.size())
              : "写入 " + platform::display_path(target.part_file) + " 失败：" + file.error(),
          flushed == PartFile::WriteFailure::disk_full);
    }
    if (writer.write_failure() == PartFile::WriteFailure::disk_full) {
      return transfer_failed(disk_full_text(target.part_file, file.size()), true);
    }
    if (writer.write_failure() == PartFile::WriteFailure::other) {
      return transfer_failed("写入 " + platform::display_path(target.part_file) + " 失败：" +
                             file.error());
    }
    // Completeness is judged before stops and errors: once the last byte is stored, a raised stop
    // or a broken connection no longer matters and the file goes on to verification.
    if (file.size() >= target.size) break;
    if (outcome.transfer.failure == net::HttpFailure::cancelled || stop.load()) {
      return TransferOutcome{TransferEnd::stopped, {}, false};
    }
    if (!outcome.redirect_problem.empty()) return transfer_failed(outcome.redirect_problem);
    if (auto size = writer.wrong_size()) {
      return transfer_failed("模型站上的文件大小（" + std::to_string(*size) +
                             " 字节）与文件列表（" + std::to_string(target.size) +
                             " 字节）不一致，文件可能已更新，请重新打开仓库");
    }
    const int status = writer.status();
    // Resetting the file, the hash and the validator together makes the next pass a plain request
    // from byte zero. It still counts as a failure, so a server that keeps answering this way is
    // given up on.
    if (status == 416 || writer.wrong_range()) {
      // The partial file does not fit what the server has (now): start over.
      if (!file.truncate())
        return transfer_failed("无法清空 " + platform::display_path(target.part_file));
      hash = std::make_unique<BackgroundSha256>();
      target.validator.clear();
      last_problem = "模型站返回了错误的数据范围";
    } else if (status != 0 && status != 200 && status != 206) {
      if (!worth_retrying(status))
        return transfer_failed(hub_status_problem(status, access, target.repository));
      last_problem = hub_status_problem(status, access, target.repository);
    } else if (outcome.transfer.failure == net::HttpFailure::certificate ||
               outcome.transfer.failure == net::HttpFailure::other) {
      return transfer_failed(fetch_problem(outcome, access));
    } else if (!outcome.transfer.ok()) {
      last_problem = fetch_problem(outcome, access);
    } else {
      last_problem = "连接在文件结束前断开";
    }
    // An attempt that brought bytes restarts the count at 1, so a long download over a poor line
    // goes on as long as it advances. With attempts at 3, three fruitless attempts in a row end
    // it.
    failures_in_a_row = writer.brought_bytes() ? 1 : failures_in_a_row + 1;
    if (failures_in_a_row >= policy.attempts) {
      return transfer_failed(last_problem + "（已重试 " + std::to_string(policy.attempts - 1) +
                             " 次）");
    }
    // The delay doubles with each failure in a row: a first_delay of 1 s gives 1, 2, then 4 s,
    // held to longest_delay. The exponent stops at 10, so the factor is at most 1024 and the shift
    // cannot overflow.
    auto delay = policy.first_delay * (1 << std::min(failures_in_a_row - 1, 10));
    if (!wait_or_stop(std::min(delay, policy.longest_delay), stop)) {
      return TransferOutcome{TransferEnd::stopped, {}, false};
    }
  }

  if (events.verifying) events.verifying();
  auto synced = file.flush(true);
  file.close();
  // Looked at before the digest: received bytes were hashed from memory, so a matching hash would
  // not show that they reached the file.
  if (synced != PartFile::WriteFailure::none) {
    return transfer_failed(synced == PartFile::WriteFailure::disk_full
                               ? disk_full_text(target.part_file, target.size)
                               : "写入 " + platform::display_path(target.part_file) + " 失败",
                           synced == PartFile::WriteFailure::disk_full);
  }
  const std::string digest = hash->hex_digest();
  if (target.sha256.empty()) {
    std::filesystem::remove(target.part_file, error);
    return transfer_failed("模型站没有提供此文件的 SHA-256，无法校验下载是否完整，文件未保存");
  }
  // Removing the file makes the next try start from zero instead of resuming wrong bytes, and the
  // validator goes with the content it described.
  if (digest != ascii_lower(target.sha256)) {
    std::filesystem::remove(target.part_file, error);
    target.validator.clear();
    return transfer_failed("校验失败：下载的文件与模型站公布的 SHA-256 不一致，已删除。请重试下载");
  }
  // The file still has its partial name here; moving it into place is left to the caller.
  return TransferOutcome{TransferEnd::verified, {}, false};
}

}  // namespace zelvoro
