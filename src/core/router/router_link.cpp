/*
 * Sends requests to the router over the link's HTTP client: single GET and POST calls that collect
 * a whole answer, and one long-lived request that hands on events as they arrive. Receivers take
 * the status from the head first and then the body in pieces. For single calls any HTTP status is
 * an answer for the caller to judge, while the event stream treats anything but 200 as a failure.
 */
#include "core/router/router_link.h"

namespace zelvoro {
namespace {

std::vector<net::Header> headers_for(const RouterLink& link) {
  std::vector<net::Header> headers;
  if (!link.api_key.empty()) headers.push_back({"Authorization", "Bearer " + link.api_key});
  return headers;
}

// Gathers the body in memory up to kLongestRouterAnswer. The size is checked before appending, so
// the body never grows past the limit, and the refused piece sets a flag that tells this stop from
// other failures.
class CollectingReceiver : public net::HttpReceiver {
 public:
  bool on_head(const net::HttpHead& head) override {
    status_ = head.status;
    return true;
  }
  bool on_body(std::string_view bytes) override {
    if (body_.size() + bytes.size() > kLongestRouterAnswer) {
      too_long_ = true;
      return false;
    }
    body_.append(bytes);
    return true;
  }
  int status_ = 0;
  std::string body_;
  bool too_long_ = false;
};

Result<RouterAnswer> perform(const RouterLink& link, net::HttpRequest request,
                             const std::atomic<bool>* cancel) {
  if (!link.client) return fail("no HTTP client");
  CollectingReceiver receiver;
  auto outcome = link.client->perform(request, receiver, cancel);
  // This comes before the outcome so that the caller is told about the length, not whatever the
  // client reports for a transfer its receiver stopped.
  if (receiver.too_long_) return fail("the router's answer is too long");
  if (!outcome.ok()) return fail(outcome.error);
  return RouterAnswer{receiver.status_, std::move(receiver.body_)};
}

// Keeps references to the caller's two functions, so both must outlive it. A 200 head calls
// on_open before any body bytes are read, and one reader sees all pieces of the stream in order.
class EventReceiver : public net::HttpReceiver {
 public:
  EventReceiver(const std::function<void()>& on_open,
                const std::function<void(const StreamEvent&)>& on_event)
      : on_open_(on_open), on_event_(on_event) {}
  bool on_head(const net::HttpHead& head) override {
    status_ = head.status;
    if (status_ != 200) return true;  // the body is the error text
    on_open_();
    return true;
  }
  bool on_body(std::string_view bytes) override {
    if (status_ != 200) {
      // At most 4096 bytes of error text are kept: with 4000 held, the next piece adds no more
      // than 96, and the false result then ends the transfer.
      error_.append(bytes.substr(0, 4096 - std::min<std::size_t>(error_.size(), 4096)));
      return error_.size() < 4096;
    }
    reader_.feed(bytes, on_event_);
    return true;
  }
  int status_ = 0;
  std::string error_;

 private:
  const std::function<void()>& on_open_;
  const std::function<void(const StreamEvent&)>& on_event_;
  EventStreamReader reader_;
};

}  // namespace

Result<RouterAnswer> router_get(const RouterLink& link, std::string_view path,
                                const std::atomic<bool>* cancel) {
  net::HttpRequest request;
  request.url = link.base + std::string(path);
  request.headers = headers_for(link);
  request.connect_timeout = std::chrono::milliseconds(5000);
  return perform(link, std::move(request), cancel);
}

Result<RouterAnswer> router_post(const RouterLink& link, std::string_view path,
                                 const nlohmann::json& body, const std::atomic<bool>* cancel) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = link.base + std::string(path);
  request.headers = headers_for(link);
  request.headers.push_back({"Content-Type", "application/json"});
  // dump() throws on strings that are not valid UTF-8, so the body's texts must be valid before
  // they get here.
  request.body = body.dump();
  request.connect_timeout = std::chrono::milliseconds(5000);
  return perform(link, std::move(request), cancel);
}

Status follow_router_events(const RouterLink& link, const std::atomic<bool>& cancel,
                            const std::function<void()>& on_open,
                            const std::function<void(const StreamEvent&)>& on_event) {
  if (!link.client) return fail("no HTTP client");
  net::HttpRequest request;
  request.url = link.base + "/models/sse";
  request.headers = headers_for(link);
  request.headers.push_back({"Accept", "text/event-stream"});
  request.connect_timeout = std::chrono::milliseconds(5000);
  // Events come when models change, which may be never for hours.
  request.stall_timeout = std::chrono::milliseconds(0);
  EventReceiver receiver(on_open, on_event);
  auto outcome = link.client->perform(request, receiver, &cancel);
  // A refused stream is reported with its status and text ahead of the outcome, since cutting the
  // error text short can itself end the transfer. Status 0 means no head arrived, and then the
  // outcome tells why.
  if (receiver.status_ != 0 && receiver.status_ != 200) {
    return fail("HTTP " + std::to_string(receiver.status_) + ": " + receiver.error_);
  }
  if (!outcome.ok()) return fail(outcome.error);
  // Success means the stream has ended without an error, not that it is open; on_open is what
  // tells the caller that.
  return {};
}

}  // namespace zelvoro
