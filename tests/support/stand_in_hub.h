#pragma once

// A model hub of our own on loopback, in plain HTTP, that answers as the real one does where
// Zelvoro looks: the search (`/api/models`), a repository's tree (`/api/models/<repo>/tree/
// <rev>`), and a file's `/<repo>/resolve/<rev>/<path>`, which redirects (with X-Linked-Etag
// and X-Linked-Size) to a second server, the file host, on another port (another origin, as the
// real file host is). The file host serves ranges, a strong ETag and If-Range.
//
// Faults are switched per file, at any time: a connection dropped after some bytes, a stall
// that lasts until released, a hash in the tree that does not match, 404, a gated repository
// (401 without the right token), a redirect loop, a redirect to another scheme, a Content-Length
// that lies, a Content-Range for another range, a server that ignores Range, and a file that
// changes on the hub. The core's tests run it in-process; tests/fixture/stand_in_hub.cpp wraps
// it as a program for the end-to-end suite and the benchmark.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/downloads/sha256.h"
#include "support/loopback_http_server.h"

namespace zelvoro::testing {

// A file's bytes in one read (an iterator over a stream byte by byte costs seconds for the tiny
// model in a debug build).
inline std::string whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

struct HubFile {
  std::string path;
  std::uint64_t size = 0;
  // The bytes at an offset; files are produced, not necessarily held (a 1 GiB benchmark file).
  std::function<std::string(std::uint64_t offset, std::size_t length)> read;
  std::string sha256;
  // How many times the content changed (a different ETag and content).
  int generation = 0;

  static HubFile from_bytes(std::string path, std::string bytes) {
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    HubFile file;
    file.path = std::move(path);
    file.size = shared->size();
    file.read = [shared](std::uint64_t offset, std::size_t length) {
      if (offset >= shared->size()) return std::string();
      return shared->substr(static_cast<std::size_t>(offset), length);
    };
    Sha256 hash;
    hash.update(*shared);
    file.sha256 = hash.hex_digest();
    return file;
  }
};

struct HubRepository {
  std::string id;
  std::vector<HubFile> files;
  bool gated = false;
  std::uint64_t downloads = 0;
  std::uint64_t likes = 0;
  std::string license = "mit";
  std::string last_modified = "2026-11-20T08:00:00.000Z";
};

struct FileFaults {
  std::optional<std::uint64_t> drop_at;   // the file host hangs up at this offset...
  int drops = 1;                          // ...this many times
  std::optional<std::uint64_t> stall_at;  // the file host holds still at this offset until released
  bool wrong_hash = false;                // the tree and the redirect name another SHA-256
  bool no_hash = false;                   // neither the tree nor the redirect names one
  bool not_found = false;                 // resolve answers 404
  bool redirect_loop = false;             // resolve redirects to itself
  bool redirect_to_other_scheme = false;  // resolve redirects to ftp://
  std::optional<std::int64_t> length_lie;   // Content-Length is off by this much
  bool ignore_range = false;                // the file host answers every request with 200
  bool wrong_range = false;                 // the file host's 206 names another range
  std::optional<std::uint64_t> corrupt_at;  // one byte there differs from the file
  std::optional<int> status;                // the file host answers every request with this
};

// Faults made by changing the defaults: `faults_with([](FileFaults& f) { f.stall_at = 10; })`.
inline FileFaults faults_with(const std::function<void(FileFaults&)>& change) {
  FileFaults faults;
  change(faults);
  return faults;
}

class StandInHub {
 public:
  explicit StandInHub(std::vector<HubRepository> repositories, std::string token = "hf_secret")
      : repositories_(std::move(repositories)),
        token_(std::move(token)),
        files_([this](const LoopbackRequest& request, LoopbackExchange& exchange) {
          serve_file(request, exchange);
        }),
        hub_([this](const LoopbackRequest& request, LoopbackExchange& exchange) {
          serve_hub(request, exchange);
        }) {}

  ~StandInHub() {
    hub_.stop();
    files_.stop();
  }

  bool listening() const { return hub_.listening() && files_.listening(); }
  std::string endpoint() const { return hub_.url(""); }
  std::uint16_t port() const { return hub_.port(); }
  std::uint16_t file_host_port() const { return files_.port(); }
  const std::string& token() const { return token_; }

  void set_faults(const std::string& path, FileFaults faults) {
    std::lock_guard lock(mutex_);
    faults_[path] = faults;
  }
  // The tree answer comes in pages of this many entries, linked by `Link: <…>; rel="next"` (0:
  // one page). `foreign_next` makes the link point at another server.
  void set_tree_pages(std::size_t size, bool foreign_next = false) {
    std::lock_guard lock(mutex_);
    tree_page_size_ = size;
    foreign_next_ = foreign_next;
  }
  void clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
  }
  // The file's content changes on the hub (new bytes, new hash, new ETag).
  void change_file(const std::string& path, HubFile replacement) {
    std::lock_guard lock(mutex_);
    for (auto& repository : repositories_) {
      for (auto& file : repository.files) {
        if (file.path == path) {
          int generation = file.generation + 1;
          file = std::move(replacement);
          file.path = path;
          file.generation = generation;
        }
      }
    }
  }
  // Every transfer held by a stall goes on.
  void release_stalls() {
    ++releases_;
    files_.count("release");
  }
  // A stall held the transfer (the test may act now).
  bool wait_for_stall(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return files_.wait_for("stalled", 1, limit);
  }
  bool wait_for_file_bytes(std::uint64_t bytes,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return sent_changed_.wait_for(lock, limit, [&] { return sent_ >= bytes; });
  }

  std::vector<LoopbackRequest> hub_requests() const { return hub_.requests(); }
  std::vector<LoopbackRequest> file_requests() const { return files_.requests(); }
  LoopbackHttpServer& hub_server() { return hub_; }
  LoopbackHttpServer& file_server() { return files_; }

 private:
  static std::string path_of(const std::string& target) {
    return target.substr(0, target.find('?'));
  }

  static std::string decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size() &&
          std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else if (text[i] == '+') {
        out.push_back(' ');
      } else {
        out.push_back(text[i]);
      }
    }
    return out;
  }

  static std::string query_value(const std::string& target, const std::string& name) {
    auto question = target.find('?');
    if (question == std::string::npos) return {};
    std::string query = target.substr(question + 1);
    std::size_t start = 0;
    while (start <= query.size()) {
      auto amp = query.find('&', start);
      std::string pair =
          query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      auto equals = pair.find('=');
      if (equals != std::string::npos && pair.substr(0, equals) == name)
        return decoded(pair.substr(equals + 1));
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
    return {};
  }

  static std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  }

  const HubRepository* repository(const std::string& id) const {
    for (const auto& repository : repositories_) {
      if (repository.id == id) return &repository;
    }
    return nullptr;
  }

  FileFaults faults_of(const std::string& path) const {
    auto found = faults_.find(path);
    return found == faults_.end() ? FileFaults{} : found->second;
  }

  bool authorised(const HubRepository& repository, const LoopbackRequest& request) const {
    return !repository.gated || request.header("Authorization") == "Bearer " + token_;
  }

  static void json_reply(LoopbackExchange& exchange, const nlohmann::json& body) {
    exchange.reply(200, body.dump(), {{"Content-Type", "application/json"}});
  }

  // A program that drives the stand-in from outside (the end-to-end suite) sets faults with
  //   POST /_stand_in/faults?file=<path>&stall_at=N&drop_at=N&drops=N&wrong_hash=1&not_found=1
  //   POST /_stand_in/release     (every stalled transfer goes on)
  //   POST /_stand_in/clear       (no faults)
  // and reads GET /_stand_in/sent (the file bytes sent so far) and GET /_stand_in/stalls (how
  // many transfers a stall has held so far).
  bool serve_control(const std::string& path, const LoopbackRequest& request,
                     LoopbackExchange& exchange) {
    if (path.rfind("/_stand_in/", 0) != 0) return false;
    if (path == "/_stand_in/faults") {
      FileFaults faults;
      auto number = [&](const char* name) -> std::optional<std::uint64_t> {
        auto value = query_value(request.target, name);
        if (value.empty()) return std::nullopt;
        return std::stoull(value);
      };
      faults.stall_at = number("stall_at");
      faults.drop_at = number("drop_at");
      if (auto drops = number("drops")) faults.drops = static_cast<int>(*drops);
      faults.wrong_hash = query_value(request.target, "wrong_hash") == "1";
      faults.not_found = query_value(request.target, "not_found") == "1";
      set_faults(query_value(request.target, "file"), faults);
    } else if (path == "/_stand_in/release") {
      release_stalls();
    } else if (path == "/_stand_in/clear") {
      clear_faults();
    } else if (path == "/_stand_in/sent" || path == "/_stand_in/stalls") {
      std::lock_guard lock(mutex_);
      exchange.reply(200, std::to_string(path == "/_stand_in/sent" ? sent_ : stalls_));
      return true;
    } else {
      exchange.reply(404, "no such control");
      return true;
    }
    exchange.reply(200, "ok");
    return true;
  }

  void serve_hub(const LoopbackRequest& request, LoopbackExchange& exchange) {
    if (serve_control(path_of(request.target), request, exchange)) return;
    std::unique_lock lock(mutex_);
    const std::string path = path_of(request.target);
    if (path == "/api/models") {
      std::string search = lower(query_value(request.target, "search"));
      nlohmann::json list = nlohmann::json::array();
      std::vector<const HubRepository*> found;
      for (const auto& repository : repositories_) {
        if (lower(repository.id).find(search) != std::string::npos) found.push_back(&repository);
      }
      std::stable_sort(found.begin(), found.end(),
                       [](auto* a, auto* b) { return a->downloads > b->downloads; });
      for (const auto* repository : found) {
        list.push_back(
            {{"_id", "0"},
             {"id", repository->id},
             {"downloads", repository->downloads},
             {"likes", repository->likes},
             {"lastModified", repository->last_modified},
             {"gated", repository->gated ? nlohmann::json("auto") : nlohmann::json(false)},
             {"tags", {"gguf", "license:" + repository->license, "text-generation"}}});
      }
      lock.unlock();
      return json_reply(exchange, list);
    }
    const std::string api_prefix = "/api/models/";
    if (path.rfind(api_prefix, 0) == 0) {
      auto tree = path.find("/tree/");
      if (tree == std::string::npos) return (void)exchange.reply(404, "{}");
      const HubRepository* found =
          repository(path.substr(api_prefix.size(), tree - api_prefix.size()));
      if (found == nullptr)
        return (void)exchange.reply(404, "{\"error\":\"Repository not found\"}");
      if (!authorised(*found, request)) return (void)exchange.reply(401, "{\"error\":\"gated\"}");
      nlohmann::json list = nlohmann::json::array();
      for (const auto& file : found->files) {
        auto faults = faults_of(file.path);
        nlohmann::json entry = {{"type", "file"},
                                {"oid", "0123456789abcdef0123456789abcdef01234567"},
                                {"size", file.size},
                                {"path", file.path}};
        if (!faults.no_hash) {
          std::string sha = file.sha256;
          if (faults.wrong_hash) sha = std::string(64, 'a');
          entry["lfs"] = {{"oid", sha}, {"size", file.size}, {"pointerSize", 134}};
        }
        list.push_back(entry);
      }
      list.push_back({{"type", "file"}, {"oid", "1"}, {"size", 12}, {"path", "README.md"}});
      if (tree_page_size_ == 0) {
        lock.unlock();
        return json_reply(exchange, list);
      }
      std::size_t cursor = 0;
      if (auto value = query_value(request.target, "cursor"); !value.empty())
        cursor = std::stoul(value);
      nlohmann::json page = nlohmann::json::array();
      for (std::size_t i = cursor; i < list.size() && i < cursor + tree_page_size_; ++i)
        page.push_back(list[i]);
      std::vector<std::pair<std::string, std::string>> headers = {
          {"Content-Type", "application/json"}};
      if (cursor + tree_page_size_ < list.size()) {
        std::string base = foreign_next_ ? "http://127.0.0.1:" + std::to_string(files_.port()) : "";
        headers.emplace_back("Link", "<" + base + path + "?recursive=true&cursor=" +
                                         std::to_string(cursor + tree_page_size_) +
                                         ">; rel=\"next\"");
      }
      lock.unlock();
      return (void)exchange.reply(200, page.dump(), headers);
    }
    // /<owner>/<name>/resolve/<rev>/<path>
    auto resolve = path.find("/resolve/");
    if (resolve != std::string::npos) {
      const HubRepository* found = repository(path.substr(1, resolve - 1));
      std::string rest = path.substr(resolve + 9);
      std::string file_path = decoded(rest.substr(rest.find('/') + 1));
      if (found == nullptr) return (void)exchange.reply(404, "Repository not found");
      if (!authorised(*found, request)) {
        return (void)exchange.reply(401, "Access to model " + found->id + " is restricted.");
      }
      for (const auto& file : found->files) {
        if (file.path != file_path) continue;
        auto faults = faults_of(file.path);
        if (faults.not_found) return (void)exchange.reply(404, "Entry not found");
        if (faults.redirect_loop)
          return (void)exchange.reply(302, "", {{"Location", request.target}});
        if (faults.redirect_to_other_scheme) {
          return (void)exchange.reply(302, "", {{"Location", "ftp://127.0.0.1/" + file.path}});
        }
        std::vector<std::pair<std::string, std::string>> headers = {
            {"Location", "http://127.0.0.1:" + std::to_string(files_.port()) + "/files/" +
                             found->id + "/" + file.path + "?signature=abc"},
            {"X-Linked-Size", std::to_string(file.size)}};
        if (!faults.no_hash) {
          std::string sha = faults.wrong_hash ? std::string(64, 'a') : file.sha256;
          headers.emplace_back("X-Linked-Etag", "\"" + sha + "\"");
        }
        return (void)exchange.reply(302, "", headers);
      }
      return (void)exchange.reply(404, "Entry not found");
    }
    exchange.reply(404, "Not Found");
  }

  void serve_file(const LoopbackRequest& request, LoopbackExchange& exchange) {
    std::unique_lock lock(mutex_);
    const std::string path = path_of(request.target);
    const std::string prefix = "/files/";
    const HubFile* found = nullptr;
    for (const auto& repository : repositories_) {
      for (const auto& file : repository.files) {
        if (path == prefix + repository.id + "/" + file.path) found = &file;
      }
    }
    if (found == nullptr) return (void)exchange.reply(404, "NoSuchKey");
    HubFile file = *found;
    FileFaults faults = faults_of(file.path);
    const std::string etag =
        "\"" + file.sha256.substr(0, 16) + "-" + std::to_string(file.generation) + "\"";
    if (faults.status) {
      lock.unlock();
      return (void)exchange.reply(*faults.status, "fault");
    }

    std::uint64_t from = 0;
    bool ranged = false;
    if (auto range = request.header("Range");
        range && !faults.ignore_range && range->rfind("bytes=", 0) == 0) {
      from = std::stoull(range->substr(6));
      ranged = true;
      if (auto if_range = request.header("If-Range"); if_range && *if_range != etag) ranged = false;
      if (!ranged) from = 0;
    }
    if (ranged && from >= file.size) {
      lock.unlock();
      return (void)exchange.reply(416, "",
                                  {{"Content-Range", "bytes */" + std::to_string(file.size)}});
    }
    std::uint64_t length = file.size - from;
    std::string head = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    std::int64_t announced = static_cast<std::int64_t>(length) + faults.length_lie.value_or(0);
    head += "Content-Length: " + std::to_string(announced) + "\r\n";
    head +=
        "ETag: " + etag + "\r\nAccept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\n";
    if (ranged) {
      std::uint64_t shown_from = faults.wrong_range ? from + 1 : from;
      head += "Content-Range: bytes " + std::to_string(shown_from) + "-" +
              std::to_string(file.size - 1) + "/" + std::to_string(file.size) + "\r\n";
    }
    if (request.header("Authorization")) head += "X-Saw-Authorization: yes\r\n";
    head += "\r\n";

    bool drop = faults.drop_at && drops_done_[file.path]<faults.drops&& * faults.drop_at> from;
    if (drop) ++drops_done_[file.path];
    bool stall = faults.stall_at && *faults.stall_at > from;
    const int release = releases_.load() + 1;
    lock.unlock();

    if (!exchange.send(head)) return;
    if (request.method == "HEAD") return;
    std::uint64_t end = file.size;
    if (faults.length_lie && *faults.length_lie < 0)
      end = from + static_cast<std::uint64_t>(announced);
    std::uint64_t offset = from;
    constexpr std::size_t kPiece = 256 * 1024;
    while (offset < end) {
      std::uint64_t stop_at = end;
      if (drop) stop_at = std::min(stop_at, *faults.drop_at);
      if (stall) stop_at = std::min(stop_at, *faults.stall_at);
      if (offset >= stop_at) {
        if (drop) {
          exchange.close();
          return;
        }
        // Holding still: no byte until released, whatever the client does meanwhile.
        {
          std::lock_guard held(mutex_);
          ++stalls_;
        }
        files_.count("stalled");
        files_.wait_for("release", release, std::chrono::minutes(10));
        stall = false;
        if (files_.stopping()) return;
        continue;
      }
      std::size_t piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, stop_at - offset));
      std::string bytes = file.read(offset, piece);
      if (faults.corrupt_at && *faults.corrupt_at >= offset &&
          *faults.corrupt_at < offset + piece) {
        bytes[*faults.corrupt_at - offset] ^= 0x5A;
      }
      if (!exchange.send(bytes)) return;
      offset += piece;
      {
        std::lock_guard sent(mutex_);
        sent_ += piece;
      }
      sent_changed_.notify_all();
    }
    if (faults.length_lie && *faults.length_lie != 0) exchange.close();
  }

  std::mutex mutex_;
  std::condition_variable sent_changed_;
  std::uint64_t sent_ = 0;
  std::uint64_t stalls_ = 0;
  std::vector<HubRepository> repositories_;
  std::string token_;
  std::map<std::string, FileFaults> faults_;
  std::map<std::string, int> drops_done_;
  std::size_t tree_page_size_ = 0;
  bool foreign_next_ = false;
  std::atomic<int> releases_{0};
  LoopbackHttpServer files_;
  LoopbackHttpServer hub_;
};

}  // namespace zelvoro::testing
