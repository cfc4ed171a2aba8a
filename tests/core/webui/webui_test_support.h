#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/socket.h"
#include "core/webui/serve_settings.h"
#include "core/webui/webui_server.h"
#include "support/wine.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace zelvoro::testing {

inline std::string address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Everything the peer wrote until it closed (or reset) the connection. The receive timeout is
// only a safety net against a server that never closes.
inline std::string read_until_closed(const platform::Socket& socket,
                                     std::chrono::seconds patience = std::chrono::seconds(20)) {
  EXPECT_TRUE(platform::set_receive_timeout(socket, patience));
  std::string answer;
  char buffer[16 * 1024];
  for (;;) {
    auto received = platform::receive_some(socket, buffer, sizeof buffer);
    if (!received || *received == 0) break;
    answer.append(buffer, *received);
  }
  return answer;
}

// Tells the server that the client has sent all it will send.
inline bool shutdown_send(const platform::Socket& socket) {
#ifdef _WIN32
  return ::shutdown(static_cast<SOCKET>(socket.native()), SD_SEND) == 0;
#else
  return ::shutdown(socket.native(), SHUT_WR) == 0;
#endif
}

// Sends the raw bytes and gives back everything the server wrote before it closed.
inline std::string round_trip(std::uint16_t port, std::string_view request,
                              std::chrono::seconds patience = std::chrono::seconds(20)) {
  auto client = platform::tcp_connect(address(port));
  EXPECT_TRUE(client) << client.error();
  if (!client) return "";
  if (!request.empty()) {
    EXPECT_TRUE(platform::send_all(*client, request));
  }
  return read_until_closed(*client, patience);
}

inline std::string found(std::string_view type, std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

inline const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 13\r\nConnection: close\r\n\r\n404 Not Found";
inline const std::string kHtml = "text/html; charset=utf-8";
inline const std::string kJs = "application/javascript; charset=utf-8";

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What the serving thread reports through its observer, for tests to wait on.
class ServeRecord {
 public:
  struct Counts {
    std::size_t accepted = 0;
    std::size_t most_open = 0;
    std::size_t wakes = 0;
    std::vector<webui::ConnectionEnd> ends;

    std::size_t of(webui::ConnectionEnd end) const {
      return static_cast<std::size_t>(std::count(ends.begin(), ends.end(), end));
    }
    std::size_t open() const { return accepted - ends.size(); }
  };

  webui::ServeObserver observer() {
    return {[this] {
              change([](Counts& counts) {
                ++counts.accepted;
                counts.most_open = std::max(counts.most_open, counts.open());
              });
            },
            [this](webui::ConnectionEnd end) {
              change([end](Counts& counts) { counts.ends.push_back(end); });
            },
            [this] { change([](Counts& counts) { ++counts.wakes; }); }};
  }

  Counts counts() {
    std::lock_guard lock(mutex_);
    return counts_;
  }

  // Waits until `done` holds (with a safety net of 20 s); says whether it held.
  bool wait_until(const std::function<bool(const Counts&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return done(counts_); });
  }
  bool wait_for_end(webui::ConnectionEnd end, std::size_t count = 1) {
    return wait_until([&](const Counts& counts) { return counts.of(end) >= count; });
  }

 private:
  void change(const std::function<void(Counts&)>& update) {
    {
      std::lock_guard lock(mutex_);
      update(counts_);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Counts counts_;
};

inline const std::string kIndex = "<h1>home</h1>\n";
inline const std::string kAppJs = "console.log('app');\n";

// A throw-away folder holding `webui/` and, beside it, a config.json that must never be served.
class WebUiFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() / ("zelvoro-webui-" + std::to_string(random()));
    webui_ = root_ / "webui";
    write_file(root_ / "config.json", "{\"secret\":1}");
    write_file(webui_ / "index.html", kIndex);
    write_file(webui_ / "assets" / "app.js", kAppJs);
    server_.set_webui_dir(webui_);
#ifdef _WIN32
    // Wine reports no owning process for a connection, so there every client would be a
    // stranger; the check itself is tested where the system answers it.
    if (running_under_wine()) {
      server_.set_same_user_check([](const platform::Socket&) { return true; });
    }
#endif
  }

  void TearDown() override {
    server_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::uint16_t start_server() {
    auto port = server_.start(0);
    EXPECT_TRUE(port) << port.error();
    return port ? *port : 0;
  }

  std::filesystem::path root_;
  std::filesystem::path webui_;
  WebUiServer server_;
};

}  // namespace zelvoro::testing
