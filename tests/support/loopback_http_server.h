#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests of code that talks HTTP: each connection is
// served on a thread of its own by a handler that writes whatever bytes it likes (a lying
// header, half a body, nothing at all) and may hold the connection open until the test says
// so. It records every request it read. Stopping it (its destructor) ends every connection,
// also those whose handler still waits.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/socket.h"

namespace zelvoro::testing {

struct LoopbackRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return std::nullopt;
  }
};

class LoopbackHttpServer;

// One connection as a handler sees it.
class LoopbackExchange {
 public:
  LoopbackExchange(LoopbackHttpServer& server, platform::Socket& socket)
      : server_(server), socket_(socket) {}

  // False once the peer has gone.
  bool send(std::string_view bytes) {
    if (closed_) return false;
    if (!platform::send_all(socket_, bytes)) closed_ = true;
    return !closed_;
  }
  // Ends the connection after this request (a body cut short, a peer that hangs up).
  void close() { closed_ = true; }
  bool closed() const { return closed_; }

  // A whole answer with its length.
  bool reply(int status, std::string_view body,
             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return send(head + std::string(body));
  }

  LoopbackHttpServer& server() { return server_; }

  static const char* reason(int status) {
    switch (status) {
      case 200:
        return "OK";
      case 206:
        return "Partial Content";
      case 301:
        return "Moved Permanently";
      case 302:
        return "Found";
      case 307:
        return "Temporary Redirect";
      case 400:
        return "Bad Request";
      case 401:
        return "Unauthorized";
      case 403:
        return "Forbidden";
      case 404:
        return "Not Found";
      case 416:
        return "Range Not Satisfiable";
      case 500:
        return "Internal Server Error";
      default:
        return "Status";
    }
  }

 private:
  LoopbackHttpServer& server_;
  platform::Socket& socket_;
  bool closed_ = false;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<void(const LoopbackRequest&, LoopbackExchange&)>;

  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    auto listener = platform::tcp_listen("127.0.0.1:0");
    if (!listener) return;
    auto port = platform::local_port(*listener);
    if (!port) return;
    port_ = *port;
    listener_ = std::move(*listener);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackHttpServer() { stop(); }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  bool listening() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    changed_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
  }

  std::vector<LoopbackRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t connections_accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

  // Named counters that tests and handlers use to wait for each other: one side counts, the
  // other waits until the count is reached, the server stops, or the time is up (the bound is a
  // safety net, never what a test relies on).
  void count(const std::string& name) {
    {
      std::lock_guard lock(mutex_);
      ++counters_[name];
    }
    changed_.notify_all();
  }
  bool wait_for(const std::string& name, int reached = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return stopping_ || counters_[name] >= reached; });
    return !stopping_ && counters_[name] >= reached;
  }
  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

 private:
  void accept_loop() {
    while (!stopping()) {
      auto ready = platform::wait_readable(listener_, std::chrono::milliseconds(50));
      if (!ready || !*ready) continue;
      auto accepted = platform::tcp_accept(listener_);
      if (!accepted) continue;
      std::lock_guard lock(mutex_);
      ++accepted_;
      connections_.emplace_back([this, socket = std::make_shared<platform::Socket>(
                                           std::move(*accepted))]() mutable { serve(*socket); });
    }
  }

  // Waits for bytes while watching for the stop; false when the peer closed or the server stops.
  bool receive_more(platform::Socket& socket, std::string& buffer) {
    while (!stopping()) {
      auto ready = platform::wait_readable(socket, std::chrono::milliseconds(50));
      if (!ready) return false;
      if (!*ready) continue;
      char bytes[16 * 1024];
      auto received = platform::receive_some(socket, bytes, sizeof bytes);
      if (!received || *received == 0) return false;
      buffer.append(bytes, *received);
      return true;
    }
    return false;
  }

  void serve(platform::Socket& socket) {
    std::string buffer;
    for (;;) {
      std::size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > 64 * 1024 || !receive_more(socket, buffer)) return;
      }
      LoopbackRequest request = parse_head(std::string_view(buffer).substr(0, head_end));
      buffer.erase(0, head_end + 4);
      std::size_t length = 0;
      if (auto declared = request.header("Content-Length")) length = std::stoul(*declared);
      while (buffer.size() < length) {
        if (!receive_more(socket, buffer)) return;
      }
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      LoopbackExchange exchange(*this, socket);
      handler_(request, exchange);
      if (exchange.closed()) return;
      auto connection = request.header("Connection");
      if (connection && *connection == "close") return;
    }
  }

  static LoopbackRequest parse_head(std::string_view head) {
    LoopbackRequest request;
    auto line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    auto space = first.find(' ');
    request.method = std::string(first.substr(0, space));
    if (space != std::string_view::npos) {
      auto second = first.find(' ', space + 1);
      request.target = std::string(first.substr(space + 1, second - space - 1));
    }
    while (line_end != std::string_view::npos) {
      std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string_view line = head.substr(start, line_end - start);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return request;
  }

  Handler handler_;
  platform::Socket listener_;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::size_t accepted_ = 0;
  std::vector<std::thread> connections_;
  std::vector<LoopbackRequest> requests_;
  std::map<std::string, int> counters_;
};

}  // namespace zelvoro::testing
