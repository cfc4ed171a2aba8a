#include "core/webui/serve_loop.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/webui/connection.h"

namespace zelvoro::webui {
namespace {

class Loop {
 public:
  explicit Loop(ServeLoop& loop) : loop_(loop), settings_(loop.settings) {}

  void run() {
    // A listener left blocking still works: the wait only lets accept run when a connection
    // is pending.
    (void)platform::set_nonblocking(loop_.listener);
    std::vector<platform::SocketWait> waits;
    for (;;) {
      auto timeout = end_overdue(Clock::now());
      waits.clear();
      waits.push_back({loop_.control->wake.native(), true, false});
      waits.push_back({loop_.listener.native(), true, false});
      for (const Connection& connection : connections_) {
        waits.push_back({connection.socket(), connection.wants_read(), connection.wants_write()});
      }
      if (!platform::wait_for_sockets(waits, timeout)) break;
      if (settings_.observer.woke) settings_.observer.woke();
      if (waits[0].can_read) loop_.control->wake.clear();
      if (loop_.control->stop_requested.load()) break;

      auto now = Clock::now();
      for (std::size_t k = 0; k < connections_.size(); ++k) {
        if (waits[k + 2].can_read || waits[k + 2].can_write) {
          connections_[k].proceed(now, ++activity_);
        }
      }
      sweep();
      if (waits[1].can_read && !accept_waiting(now)) break;
    }
    for (Connection& connection : connections_) connection.end(ConnectionEnd::kStopped);
    sweep();
  }

 private:
  // Gives up the connections whose deadline has passed; the time until the next deadline, or
  // nothing when no connection has one.
  std::optional<std::chrono::milliseconds> end_overdue(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    for (Connection& connection : connections_) {
      Clock::time_point deadline = connection.deadline();
      if (deadline <= now) {
        connection.time_out();
      } else if (!next || deadline < *next) {
        next = deadline;
      }
    }
    sweep();
    if (!next) return std::nullopt;
    // Rounded up: a wait that ends just before the deadline would only wait again for nothing.
    return std::chrono::ceil<std::chrono::milliseconds>(*next - now);
  }

  // Takes the connections that are waiting; false when the listener failed.
  bool accept_waiting(Clock::time_point now) {
    std::size_t limit = std::max<std::size_t>(settings_.limits.max_connections, 1);
    for (std::size_t taken = 0; taken < limit; ++taken) {
      auto accepted = platform::accept_pending(loop_.listener);
      if (!accepted) return false;
      if (!*accepted) return true;
      if (!platform::set_nonblocking(**accepted)) continue;
      if (connections_.size() >= limit) evict_least_active();
      connections_.emplace_back(std::move(**accepted), now, ++activity_, settings_);
      if (settings_.observer.accepted) settings_.observer.accepted();
    }
    return true;
  }

  void evict_least_active() {
    auto least = std::min_element(connections_.begin(), connections_.end(),
                                  [](const Connection& a, const Connection& b) {
                                    return a.last_activity() < b.last_activity();
                                  });
    least->end(ConnectionEnd::kEvicted);
    sweep();
  }

  // Forgets the connections that have ended, telling the observer why each ended.
  void sweep() {
    auto ended = std::stable_partition(connections_.begin(), connections_.end(),
                                       [](const Connection& c) { return !c.ended(); });
    if (settings_.observer.ended) {
      for (auto it = ended; it != connections_.end(); ++it) settings_.observer.ended(*it->ended());
    }
    connections_.erase(ended, connections_.end());
  }

  ServeLoop& loop_;
  const ServeSettings& settings_;
  std::vector<Connection> connections_;
  std::uint64_t activity_ = 0;
};

}  // namespace

void run_serve_loop(ServeLoop loop) {
  Loop(loop).run();
  loop.listener.close();
  // A server whose loop has ended must not look alive, or every later launch would only open
  // the browser on a dead port; with the listener closed first, the next start can bind again.
  loop.running->store(false);
}

}  // namespace zelvoro::webui
