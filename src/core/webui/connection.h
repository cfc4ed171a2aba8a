#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/socket.h"
#include "core/webui/answer.h"
#include "core/webui/request_head.h"
#include "core/webui/serve_settings.h"
#include "core/webui/served_file.h"

namespace zelvoro::webui {

using Clock = std::chrono::steady_clock;

// One client on a non-blocking socket: first its request head is read up to the blank line,
// then the body where the answer needs one, then the answer is written, a file straight from the
// open file. Never waits: each call goes on as far as the socket allows and the caller waits for
// the socket between calls.
class Connection {
 public:
  // `settings` must outlive the connection. `activity` orders the connections by when a byte
  // last moved; the caller gives each step a larger number.
  Connection(platform::Socket socket, Clock::time_point now, std::uint64_t activity,
             const ServeSettings& settings);

  bool wants_read() const { return !ended_ && !answering_; }
  bool wants_write() const { return !ended_ && answering_; }
  platform::Socket::Native socket() const { return socket_.native(); }

  // When the connection is to be given up unless it moves on before.
  Clock::time_point deadline() const;
  std::uint64_t last_activity() const { return activity_; }

  // Reads or writes what the socket allows now.
  void proceed(Clock::time_point now, std::uint64_t activity);
  // Gives the connection up for its deadline.
  void time_out();
  // Closes the connection at once (without a graceful shutdown, as every close here).
  void end(ConnectionEnd reason);
  std::optional<ConnectionEnd> ended() const { return ended_; }

 private:
  void read_head(Clock::time_point now, std::uint64_t activity);
  void read_body(Clock::time_point now, std::uint64_t activity);
  // Takes body bytes that arrived (kept or dropped); true once the whole body is in.
  bool take_body(std::string_view bytes);
  void finish_body();
  void start_answer();
  void send(Answer answer);
  void write_answer(Clock::time_point now, std::uint64_t activity);

  const ServeSettings* settings_;
  platform::Socket socket_;
  Clock::time_point accepted_;
  Clock::time_point last_sent_;
  std::uint64_t activity_;
  RequestHeadReader head_;
  // While the body is read: when a byte last came, how much is still to come, and whether it is
  // kept for the answer or dropped.
  bool reading_body_ = false;
  Clock::time_point last_received_;
  std::size_t body_left_ = 0;
  bool body_kept_ = false;
  std::string body_;
  std::string refusal_;
  bool answering_ = false;
  std::string pending_;  // the answer's bytes before the file's, if any
  std::size_t pending_sent_ = 0;
  std::optional<ServedFile> file_;
  std::uint64_t file_left_ = 0;
  std::optional<ConnectionEnd> ended_;
};

}  // namespace zelvoro::webui
