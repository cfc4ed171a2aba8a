// The client on libcurl. A transfer runs through a multi handle of its own so that the calling
// thread wakes at least every 100 ms to look at the cancel flag and the stall clock, however
// quiet the connection is (the easy interface's progress callback may come only once a second
// while nothing moves).

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "core/net/http_client.h"
#include "core/net/request_check.h"

namespace zelvoro::net {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds how late a raised cancel flag is noticed while the connection is quiet. HttpClient
// promises a check at least every 200 ms, so this must stay below that.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// Larger reads than the 16 KiB default keep a fast loopback or LAN transfer from spending its
// time in callbacks.
constexpr long kReceiveBuffer = 256 * 1024;

// What perform and the two libcurl callbacks share during one transfer. The callbacks run inside
// curl_multi_perform on the calling thread, so no lock is needed.
struct Transfer {
  explicit Transfer(HttpReceiver& to) : receiver(to) {}
  HttpReceiver& receiver;
  HttpHead head;
  bool head_delivered = false;
  // Tells a stop asked for by the receiver from a genuine write failure, since libcurl reports
  // both as an error of the callback.
  bool receiver_stopped = false;
  Clock::time_point last_activity = Clock::now();
};

// Status lines start a new head: a 100 Continue or 103 Early Hints block before the final answer
// is dropped, and only the final answer's head is delivered.
std::optional<int> status_of(std::string_view line) {
  // "HTTP/1.1 200 OK" gives 200: the three characters after the first space, which also fits
  // "HTTP/2 200" with no reason text. A code that is cut short to nothing or holds a non-digit
  // gives no status.
  if (line.substr(0, 5) != "HTTP/") return std::nullopt;
  auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view code = line.substr(space + 1, 3);
  int status = 0;
  auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), status);
  if (error != std::errc() || end != code.data() + code.size()) return std::nullopt;
  return status;
}

std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// libcurl calls this once per header line, line ending included. Returning anything but the full
// length makes it abort the transfer, which is how the receiver's stop is passed on.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  transfer.last_activity = Clock::now();
  if (auto status = status_of(line)) {
    // Drops the headers collected for an earlier interim answer, so they cannot mix with those of
    // the final one.
    transfer.head = HttpHead{};
    transfer.head.status = *status;
    return length;
  }
  if (trimmed(line).empty()) {
    // The blank line ends a head. One with a status below 200 is interim and is not handed over,
    // and the flag keeps on_head to a single call per transfer.
    if (transfer.head.status >= 200 && !transfer.head_delivered) {
      transfer.head_delivered = true;
      if (!transfer.receiver.on_head(transfer.head)) {
        transfer.receiver_stopped = true;
        return 0;
      }
    }
    return length;
  }
  // Splits at the first colon only, so a value with colons of its own, such as a time of day,
  // stays whole.
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    transfer.head.headers.push_back({std::string(trimmed(line.substr(0, colon))),
                                     std::string(trimmed(line.substr(colon + 1)))});
  }
  return length;
}

// Passes on each piece as it arrives without keeping it; the view is valid only during the call.
// Returning 0 for a non-empty piece makes libcurl abort.
size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer.last_activity = Clock::now();
  if (!transfer.receiver.on_body(std::string_view(data, length))) {
    transfer.receiver_stopped = true;
    return 0;
  }
  return length;
}

// Connect timeouts and failed TLS handshakes count as connection failures; only problems with
// certificates themselves map to certificate. Codes not named here become other.
HttpFailure failure_of(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return HttpFailure::none;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
      return HttpFailure::connection;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpFailure::certificate;
    default:
      return HttpFailure::other;
  }
}

// Holds no state: each perform builds its own handles, so calls on several threads do not touch
// each other's transfers.
class CurlClient final : public HttpClient {
 public:
  HttpOutcome perform(const HttpRequest& request, HttpReceiver& receiver,
                      const std::atomic<bool>* cancel) override;
};

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

HttpOutcome stopped_by(HttpFailure failure, std::string text) {
  return HttpOutcome{failure, std::move(text)};
}

HttpOutcome CurlClient::perform(const HttpRequest& request, HttpReceiver& receiver,
                                const std::atomic<bool>* cancel) {
  if (auto problem = request_problem(request)) return stopped_by(HttpFailure::other, *problem);
  // A flag raised beforehand ends the call before any connection is opened.
  if (cancel != nullptr && cancel->load()) return stopped_by(HttpFailure::cancelled, "cancelled");

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return stopped_by(HttpFailure::other, "could not set up a transfer");

  Transfer transfer(receiver);
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect answer reaches the receiver like any other, and the caller decides whether to
  // follow it.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which would be unsuitable in a process with
  // several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Without this, a proxy's 200 answer to CONNECT would pass through on_header_line and be
  // delivered as the final head.
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  // At least 1 ms, because libcurl takes 0 as a request for its own default timeout.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, request.connect_timeout.count())));
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  // NOBODY also tells libcurl not to wait for a body that a HEAD answer announces but does not
  // carry. A request body is not sent in this case.
  if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (!request.body.empty()) {
    // libcurl keeps the pointer without copying, so the body must outlive the transfer; it does,
    // as perform blocks until the end. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    // POSTFIELDS implies POST; for another method, such as PUT, only the method word is replaced
    // and the body is sent the same way.
    if (request.method != "POST")
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // The caller's headers as given; "Expect:" keeps libcurl from holding a body back for a
  // 100 Continue that a plain server never sends.
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    // On failure the append returns null and the old list stays owned by `headers`. On success the
    // result usually is the same head pointer, so ownership is released before the reset, which
    // would otherwise free the list just extended.
    curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
    if (longer != nullptr) {
      (void)headers.release();
      headers.reset(longer);
    }
    return longer != nullptr;
  };
  bool headers_ok = add_header("Expect:");
  for (const auto& header : request.headers) {
    headers_ok = headers_ok && add_header(header.name + ": " + header.value);
  }
  if (!headers_ok) return stopped_by(HttpFailure::other, "could not set up a transfer");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) {
    return stopped_by(HttpFailure::other, "could not set up a transfer");
  }
  // Declared last so that it runs first on every return: the easy handle has to leave the multi
  // handle before either is cleaned up, and before the header list it uses is freed.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi.get(), handle};

  // Starts the stall clock after the set-up. It also runs while connecting, so a stall timeout
  // shorter than the connect timeout ends a slow connect as stalled.
  transfer.last_activity = Clock::now();
  curl_off_t moved = 0;
  for (;;) {
    int running = 0;
    CURLMcode step = curl_multi_perform(multi.get(), &running);
    if (step != CURLM_OK) return stopped_by(HttpFailure::other, curl_multi_strerror(step));
    // Checked before the cancel flag, so a transfer that finished in this very step reports its
    // real result.
    if (running == 0) break;
    if (cancel != nullptr && cancel->load()) return stopped_by(HttpFailure::cancelled, "cancelled");
    // Bytes sent count as movement too (a slow upload is not a stall).
    curl_off_t uploaded = 0;
    curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    if (uploaded != moved) {
      moved = uploaded;
      transfer.last_activity = Clock::now();
    }
    // A timeout of zero turns the check off. With 30000 ms, a silent connection is given up on the
    // first pass after 30 seconds, at most about one poll interval late.
    if (request.stall_timeout.count() > 0 &&
        Clock::now() - transfer.last_activity >= request.stall_timeout) {
      return stopped_by(
          HttpFailure::stalled,
          "no data arrived for " + std::to_string(request.stall_timeout.count()) + " ms");
    }
    // Returns early when the socket has something to do, so the interval delays only quiet
    // connections.
    step =
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kPollInterval.count()), nullptr);
    if (step != CURLM_OK) return stopped_by(HttpFailure::other, curl_multi_strerror(step));
  }

  CURLcode result = CURLE_OK;
  int left = 0;
  // No running transfers says only that it ended; the success or failure is in the DONE message.
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
      result = message->data.result;
    }
  }
  // Must precede the result check: the callback's abort also leaves an error code there, which
  // would be reported as another failure.
  if (transfer.receiver_stopped) return stopped_by(HttpFailure::stopped, "stopped by the receiver");
  if (result != CURLE_OK) {
    // The error buffer, when filled, is more specific than the general text for the code.
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    return stopped_by(failure_of(result), text);
  }
  if (!transfer.head_delivered) return stopped_by(HttpFailure::connection, "no answer arrived");
  return HttpOutcome{};
}

}  // namespace

// Each call makes a new client, while the libcurl set-up is shared by all of them.
std::unique_ptr<HttpClient> make_http_client() {
  // Once per process, before any transfer; thread-safe in the libcurl this builds against.
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_unique<CurlClient>();
}

}  // namespace zelvoro::net
