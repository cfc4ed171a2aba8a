#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/net/http_client.h"

namespace zelvoro::testing {

// An HTTP client that plays a router without a network: answers by "METHOD /path", an event
// stream on GET /models/sse that the test feeds, and a record of every request. The stream
// stays open until the test ends it or the caller cancels.
class FakeRouterClient : public net::HttpClient {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };

  void answer(const std::string& request, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[request] = std::move(answer);
  }

  // Sends one event on the open stream (or the next one that opens).
  void send_event(const std::string& data) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back("data: " + data + "\n\n");
    }
    changed_.notify_all();
  }

  void end_stream() {
    {
      std::lock_guard lock(mutex_);
      end_stream_ = true;
    }
    changed_.notify_all();
  }

  // "METHOD /path body" of every request so far.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits until a request that starts with `prefix` has been made (`count` of them).
  bool wait_for_request(const std::string& prefix, std::size_t count = 1,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& request : requests_) {
        if (request.starts_with(prefix)) ++seen;
      }
      return seen >= count;
    });
  }

  net::HttpOutcome perform(const net::HttpRequest& request, net::HttpReceiver& receiver,
                           const std::atomic<bool>* cancel) override {
    std::string path = request.url.substr(request.url.find('/', request.url.find("//") + 2));
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request.method + " " + path +
                          (request.body.empty() ? "" : " " + request.body));
      for (const auto& header : request.headers) {
        if (header.name == "Authorization") authorizations_.push_back(header.value);
      }
    }
    changed_.notify_all();
    if (path == "/models/sse") return stream(receiver, cancel);

    Answer found{404, R"({"error":{"code":404,"message":"not found"}})"};
    {
      std::lock_guard lock(mutex_);
      if (auto at = answers_.find(request.method + " " + path); at != answers_.end()) {
        found = at->second;
      }
    }
    net::HttpHead head;
    head.status = found.status;
    if (!receiver.on_head(head) || !receiver.on_body(found.body)) {
      return {net::HttpFailure::stopped, "stopped by the receiver"};
    }
    return {};
  }

  std::vector<std::string> authorizations() const {
    std::lock_guard lock(mutex_);
    return authorizations_;
  }

 private:
  net::HttpOutcome stream(net::HttpReceiver& receiver, const std::atomic<bool>* cancel) {
    net::HttpHead head;
    head.status = 200;
    if (!receiver.on_head(head)) return {net::HttpFailure::stopped, "stopped by the receiver"};
    std::unique_lock lock(mutex_);
    for (;;) {
      // The cancel flag is the caller's: it is looked at as often as a real client would.
      changed_.wait_for(lock, std::chrono::milliseconds(20),
                        [&] { return !pending_.empty() || end_stream_; });
      if (cancel && *cancel) return {net::HttpFailure::cancelled, "cancelled"};
      while (!pending_.empty()) {
        std::string bytes = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        bool going_on = receiver.on_body(bytes);
        lock.lock();
        if (!going_on) return {net::HttpFailure::stopped, "stopped by the receiver"};
      }
      if (end_stream_) {
        end_stream_ = false;
        return {};
      }
    }
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Answer> answers_;
  std::deque<std::string> pending_;
  bool end_stream_ = false;
  std::vector<std::string> requests_;
  std::vector<std::string> authorizations_;
};

}  // namespace zelvoro::testing
