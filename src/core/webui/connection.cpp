#include "core/webui/connection.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/webui/answer.h"

namespace zelvoro::webui {
namespace {

// What one call reads from the socket at most; heads are small.
constexpr std::size_t kReadBytes = 16 * 1024;
// File pieces written per turn at most, so that a client that reads as fast as the loopback
// goes does not keep the thread from the other clients.
constexpr std::uint64_t kPiecesPerTurn = 16;

}  // namespace

Connection::Connection(platform::Socket socket, Clock::time_point now, std::uint64_t activity,
                       const ServeSettings& settings)
    : settings_(&settings),
      socket_(std::move(socket)),
      accepted_(now),
      last_sent_(now),
      activity_(activity),
      head_(settings.limits.max_head_bytes) {}

Clock::time_point Connection::deadline() const {
  if (answering_) return last_sent_ + settings_->limits.send_stall;
  // A body may be large: it has the head's time again for every stretch without a byte.
  if (reading_body_) return last_received_ + settings_->limits.head_deadline;
  return accepted_ + settings_->limits.head_deadline;
}

void Connection::proceed(Clock::time_point now, std::uint64_t activity) {
  if (ended_) return;
  if (!answering_ && !reading_body_) read_head(now, activity);
  if (!ended_ && reading_body_) read_body(now, activity);
  if (!ended_ && answering_) write_answer(now, activity);
}

void Connection::time_out() {
  end(answering_ ? ConnectionEnd::kSendStalled : ConnectionEnd::kHeadTimedOut);
}

void Connection::end(ConnectionEnd reason) {
  if (ended_) return;
  ended_ = reason;
  socket_.close();
  file_.reset();
  std::string().swap(pending_);
  std::string().swap(body_);
}

void Connection::read_head(Clock::time_point now, std::uint64_t activity) {
  std::array<char, kReadBytes> buffer;
  while (!head_.complete() && !head_.full()) {
    auto received = platform::receive_ready(socket_, buffer.data(), buffer.size());
    if (!received) return end(ConnectionEnd::kAbandoned);
    if (!*received) return;
    if (**received == 0) {
      // A client that has said all it will say has sent its whole request, blank line or not;
      // one that said nothing gets nothing.
      if (head_.head().empty()) return end(ConnectionEnd::kAbandoned);
      break;
    }
    head_.append(std::string_view(buffer.data(), **received));
    activity_ = activity;
  }
  last_sent_ = now;
  start_answer();
}

void Connection::read_body(Clock::time_point now, std::uint64_t activity) {
  std::array<char, kReadBytes> buffer;
  for (;;) {
    auto received = platform::receive_ready(socket_, buffer.data(), buffer.size());
    if (!received) return end(ConnectionEnd::kAbandoned);
    if (!*received) return;
    // A client that stops before its announced length gets nothing.
    if (**received == 0) return end(ConnectionEnd::kAbandoned);
    last_received_ = now;
    last_sent_ = now;
    activity_ = activity;
    if (take_body(std::string_view(buffer.data(), **received))) return finish_body();
  }
}

bool Connection::take_body(std::string_view bytes) {
  bytes = bytes.substr(0, body_left_);
  if (body_kept_) body_.append(bytes);
  body_left_ -= bytes.size();
  return body_left_ == 0;
}

void Connection::finish_body() {
  reading_body_ = false;
  if (body_kept_) {
    send({answer_with_body(head_.head(), body_, *settings_), std::nullopt});
    std::string().swap(body_);
  } else {
    send({std::move(refusal_), std::nullopt});
  }
}

void Connection::start_answer() {
  Answer answer = answer_request(head_.head(), *settings_, [this] {
    return settings_->same_user && settings_->same_user(socket_);
  });
  if (answer.body_length == 0) return send(std::move(answer));
  reading_body_ = true;
  last_received_ = last_sent_;
  body_left_ = answer.body_length;
  body_kept_ = answer.run_with_body;
  if (body_kept_) body_.reserve(answer.body_length);
  refusal_ = std::move(answer.bytes);
  if (take_body(head_.rest())) finish_body();
}

void Connection::send(Answer answer) {
  answering_ = true;
  pending_ = std::move(answer.bytes);
  if (answer.file) {
    file_ = std::move(answer.file);
    file_left_ = file_->size;
  }
}

void Connection::write_answer(Clock::time_point now, std::uint64_t activity) {
  std::uint64_t budget = std::uint64_t{settings_->limits.piece_bytes} * kPiecesPerTurn;
  while (pending_sent_ < pending_.size() || file_left_ > 0) {
    std::string_view head = std::string_view(pending_).substr(pending_sent_);
    Result<std::size_t> sent = std::size_t{0};
    if (file_left_ == 0) {
      sent = platform::send_ready(socket_, head);
    } else {
      if (budget == 0) return;
      auto count = static_cast<std::size_t>(std::min(file_left_, budget));
      // A file that shrank since it was opened cannot fill the length already announced: the
      // send fails and the client sees a short answer.
      sent = platform::send_with_file_ready(socket_, head, file_->file, file_->size - file_left_,
                                            count);
    }
    if (!sent) return end(ConnectionEnd::kAbandoned);
    if (*sent == 0) return;
    std::size_t from_head = std::min(*sent, head.size());
    pending_sent_ += from_head;
    std::size_t from_file = *sent - from_head;
    file_left_ -= from_file;
    budget -= std::min<std::uint64_t>(budget, from_file);
    last_sent_ = now;
    activity_ = activity;
  }
  end(ConnectionEnd::kAnswered);
}

}  // namespace zelvoro::webui
