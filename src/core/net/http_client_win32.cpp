// The client on WinHTTP, in its asynchronous mode: the calling thread starts each step and
// waits for its completion in slices of 100 ms, looking at the cancel flag and the stall clock
// in between. Only this thread ever closes a handle, so no handle is closed under a call that
// is still using it (what cancelling a synchronous request from another thread would need).

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/net/http_client.h"
#include "core/net/request_check.h"
#include "core/platform/wide_text_win32.h"

namespace zelvoro::net {

namespace {

using Clock = std::chrono::steady_clock;
using platform::utf8_from_wide;
using platform::wide_from_utf8;

constexpr auto kWaitSlice = std::chrono::milliseconds(100);
constexpr DWORD kReadBuffer = 256 * 1024;

// What the status callback reports, guarded by its mutex. The callback runs on WinHTTP's own
// threads, sometimes before the call that started the step has returned.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  // The count only grows, so a step is recognised by the count passing the value noted before it
  // began, even when its callback ran first.
  int completions = 0;  // steps finished (or failed)
  // Stays set once a step has failed; the transfer ends there, so nothing clears it.
  DWORD error = 0;      // the failed step's error
  DWORD secure_failure = 0;
  DWORD bytes = 0;  // what the last step made available or read
  // Set by the handle-closing callback, the last one for the handle; close() waits for it.
  bool closed = false;
};

// The callback's reference to a transfer's progress; it outlives the waiting thread when a
// handle is closed while a step is still running, and goes with the handle's last callback.
struct Ticket {
  // A shared owner: if close() gives up waiting, a late callback still finds the Progress alive
  // through this reference.
  std::shared_ptr<Progress> progress;
};

// Turns WinHTTP's callbacks into changes of Progress and wakes the waiting thread. `context` is
// the Ticket that attach() set; a callback without one is ignored.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* ticket = reinterpret_cast<Ticket*>(context);
  if (ticket == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    {
      std::lock_guard lock(ticket->progress->mutex);
      ticket->progress->closed = true;
    }
    // The ticket is deleted last because it may hold the last reference to the progress being
    // notified.
    ticket->progress->changed.notify_all();
    delete ticket;
    return;
  }
  Progress& progress = *ticket->progress;
  {
    std::lock_guard lock(progress.mutex);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        ++progress.completions;
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        // Here `info` points to the byte count; for a finished read the count comes in `length`
        // instead. Zero available bytes mean the end of the body.
        progress.bytes = info != nullptr ? *static_cast<DWORD*>(info) : 0;
        ++progress.completions;
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        progress.bytes = length;
        ++progress.completions;
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        // Not counted as a completion, because the request error that ends the step arrives as a
        // callback of its own. The 1 keeps the field nonzero when no flags were given.
        progress.secure_failure = info != nullptr ? *static_cast<DWORD*>(info) : 1;
        return;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
        auto* result = static_cast<WINHTTP_ASYNC_RESULT*>(info);
        // A failed step counts as completed too; otherwise wait() would go on until it was
        // cancelled or stalled.
        progress.error = result != nullptr ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
        ++progress.completions;
        break;
      }
      default:
        // Other notices, such as the one for a created handle, finish no step, so they neither
        // count nor wake the waiter.
        return;
    }
  }
  progress.changed.notify_all();
}

// Sorts errors into trouble reaching or hearing the server, a refused certificate, and the rest. A
// code that is not listed, such as ERROR_WINHTTP_OPERATION_CANCELLED, becomes `other`; failed()
// handles that one first when the cancel flag is set.
HttpFailure failure_of(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_TIMEOUT:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_RESEND_REQUEST:
      return HttpFailure::connection;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return HttpFailure::certificate;
    default:
      return HttpFailure::other;
  }
}

// Looks the code up in winhttp.dll's messages and then in the system's, and appends the number.
// ERROR_WINHTTP_NAME_NOT_RESOLVED ends in "(error 12007)"; with no text found it reads "WinHTTP
// error (error 12007)".
std::string error_text(DWORD error) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                GetModuleHandleW(L"winhttp.dll"), error, 0,
                                reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) {
    message = utf8_from_wide(std::wstring_view(text, length));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
  }
  // FormatMessageW allocated this buffer itself, so it has to be released with LocalFree.
  if (text != nullptr) LocalFree(text);
  if (message.empty()) message = "WinHTTP error";
  return message + " (error " + std::to_string(error) + ")";
}

// unique_ptr skips this for a null handle. The request handle is left to Exchange instead, because
// closing it includes waiting for its last callback.
struct HandleCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// One transfer's request handle and the wait for its steps.
class Exchange {
 public:
  // Keeps the request by reference and `cancel` as a bare pointer, so both must outlive the
  // exchange. A null `cancel` means that the transfer cannot be cancelled.
  Exchange(const HttpRequest& request, const std::atomic<bool>* cancel)
      : request_(request), cancel_(cancel), progress_(std::make_shared<Progress>()) {}

  ~Exchange() { close(); }

  // Takes over the request handle; from here on its callbacks reach this exchange.
  bool attach(HINTERNET handle) {
    // Stored first, so that the destructor closes the handle even when a later line here fails.
    request_handle_ = handle;
    auto* ticket = new Ticket{progress_};
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(ticket);
    // The context goes in before the callback is installed, so that on_status finds its ticket
    // from the first call on. If the option cannot be set, no callback would free the ticket, so
    // it is deleted here.
    if (!WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      delete ticket;
      return false;
    }
    // From here on the ticket belongs to the handle, and on_status deletes it when the handle
    // closes.
    ticket_given_ = true;
    context_ = context;
    // The handle notices are needed beside the completions: without them the ticket would leak and
    // close() would wait its full five seconds.
    constexpr DWORD kWanted = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                              WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
    return WinHttpSetStatusCallback(handle, on_status, kWanted, 0) !=
           WINHTTP_INVALID_STATUS_CALLBACK;
  }

  // The value every callback of this request gets; WinHttpSendRequest sets it again.
  DWORD_PTR context() const { return context_; }

  // Which step comes next: its completion is awaited by wait().
  int begin_step() {
    // The mark must be taken before the call that starts the step. With 2 completions so far the
    // mark is 2; if the callback runs before that call returns, the count is 3 and wait(2) returns
    // at once. Taken afterwards, the mark would be 3 and the completion would be missed.
    std::lock_guard lock(progress_->mutex);
    return progress_->completions;
  }

  // Waits for the step begun at `mark`; fills `bytes` with what it made available or read.
  HttpOutcome wait(int mark, DWORD* bytes = nullptr) {
    std::unique_lock lock(progress_->mutex);
    for (;;) {
      // A finished step is looked at first, so its result counts even if the cancel flag was set
      // or the stall time ran out meanwhile.
      if (progress_->completions > mark) {
        if (progress_->error != 0) return failed(progress_->error);
        if (bytes != nullptr) *bytes = progress_->bytes;
        // Restarting the clock here makes the stall limit apply to the gap between finished steps,
        // not to the whole transfer.
        last_activity_ = Clock::now();
        return {};
      }
      if (cancel_ != nullptr && cancel_->load()) {
        return HttpOutcome{HttpFailure::cancelled, "cancelled"};
      }
      // A stall timeout of zero or less turns this check off.
      if (request_.stall_timeout.count() > 0 &&
          Clock::now() - last_activity_ >= request_.stall_timeout) {
        return HttpOutcome{
            HttpFailure::stalled,
            "no data arrived for " + std::to_string(request_.stall_timeout.count()) + " ms"};
      }
      // The sleep releases the lock, which lets on_status in. Nothing signals a set cancel flag,
      // so the slice bounds how late it is noticed; a wakeup without a new completion just repeats
      // the checks.
      progress_->changed.wait_for(lock, kWaitSlice);
    }
  }

  // wait() calls this while holding the mutex, which is not recursive, so Progress is read here
  // without locking again.
  HttpOutcome failed(DWORD error) const {
    if (error == ERROR_WINHTTP_OPERATION_CANCELLED && cancel_ != nullptr && cancel_->load()) {
      return HttpOutcome{HttpFailure::cancelled, "cancelled"};
    }
    if (progress_->secure_failure != 0 && error == ERROR_WINHTTP_SECURE_FAILURE) {
      return HttpOutcome{HttpFailure::certificate, error_text(error)};
    }
    return HttpOutcome{failure_of(error), error_text(error)};
  }

  // Closes the request; waits (bounded) for the handle's last callback so that no callback of
  // this transfer runs after perform() has returned.
  void close() {
    if (request_handle_ == nullptr) return;
    WinHttpCloseHandle(request_handle_);
    request_handle_ = nullptr;
    // Without a ticket no callback would ever set `closed`, so waiting would be pointless.
    if (!ticket_given_) return;
    // Locked only after the close call, because the closing callback may run before that call
    // returns and takes the same mutex. The predicate covers the case where it has already run.
    std::unique_lock lock(progress_->mutex);
    progress_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return progress_->closed; });
  }

  void started() { last_activity_ = Clock::now(); }

 private:
  const HttpRequest& request_;
  const std::atomic<bool>* cancel_;
  std::shared_ptr<Progress> progress_;
  HINTERNET request_handle_ = nullptr;
  bool ticket_given_ = false;
  DWORD_PTR context_ = 0;
  Clock::time_point last_activity_ = Clock::now();
};

// Must run right after the failing call, before another one changes the thread's last error.
// `other` asks failure_of() to choose the kind; a different value is kept as given.
HttpOutcome system_failure(HttpFailure failure = HttpFailure::other) {
  DWORD error = GetLastError();
  if (failure == HttpFailure::other) failure = failure_of(error);
  return HttpOutcome{failure, error_text(error)};
}

std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Runs once the response headers have arrived. Where a query fails, the head keeps what was
// gathered so far: a status of 0, or no headers.
HttpHead read_head(HINTERNET request) {
  HttpHead head;
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  head.status = static_cast<int>(status);
  // With no buffer the call fails but reports the size it needs, in bytes and not in characters.
  size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return head;
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return head;
  }
  // On success `size` no longer counts the terminating NUL, so this cuts off the spare characters.
  raw.resize(size / sizeof(wchar_t));
  std::string text = utf8_from_wide(raw);
  std::string_view rest(text);
  bool first_line = true;
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    // The first line is the status line, such as `HTTP/1.1 200 OK`, and not a header.
    if (first_line) {
      first_line = false;
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    head.headers.push_back({std::string(trimmed(line.substr(0, colon))),
                            std::string(trimmed(line.substr(colon + 1)))});
  }
  return head;
}

// Holds one session; each perform() opens a connection and a request of its own on it. The
// session's asynchronous flag carries over to those handles, and Exchange depends on that.
class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient() {
    // The system's proxy settings where this Windows knows them; the older default elsewhere.
    session_.reset(WinHttpOpen(L"Zelvoro", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session_) {
      session_.reset(WinHttpOpen(L"Zelvoro", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                 WINHTTP_FLAG_ASYNC));
    }
  }

  HttpOutcome perform(const HttpRequest& request, HttpReceiver& receiver,
                      const std::atomic<bool>* cancel) override;

 private:
  Handle session_;
};

// Runs one transfer as a chain of steps, each one marked, started and awaited, and returns at the
// first that fails. The receiver is called on this thread between steps, not from a WinHTTP
// callback.
HttpOutcome WinHttpClient::perform(const HttpRequest& request, HttpReceiver& receiver,
                                   const std::atomic<bool>* cancel) {
  if (auto problem = request_problem(request)) return HttpOutcome{HttpFailure::other, *problem};
  if (cancel != nullptr && cancel->load()) return HttpOutcome{HttpFailure::cancelled, "cancelled"};
  if (!session_) return system_failure();

  std::wstring url = wide_from_utf8(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return HttpOutcome{HttpFailure::other, "the address cannot be read"};
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  Handle connection(WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return system_failure();

  std::wstring method = wide_from_utf8(request.method);
  // With escaping disabled the target goes out as the caller encoded it, so existing percent signs
  // are not escaped again.
  HINTERNET request_handle =
      WinHttpOpenRequest(connection.get(), method.c_str(), target.c_str(), nullptr,
                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                         (secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE);
  if (request_handle == nullptr) return system_failure();
  // Declared after `connection` and therefore destroyed before it: the request handle closes ahead
  // of the connection it came from.
  Exchange exchange(request, cancel);
  if (!exchange.attach(request_handle)) return system_failure(HttpFailure::other);

  // The caller follows redirects itself, answers its own authentication challenges and keeps
  // no cookies.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request_handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(request_handle, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
  DWORD no_auto_logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(request_handle, WINHTTP_OPTION_AUTOLOGON_POLICY, &no_auto_logon,
                   sizeof no_auto_logon);
  // WinHTTP's own timeouts are off past the connect: this loop measures stalls itself.
  const int connect_ms = static_cast<int>(std::clamp<std::int64_t>(
      request.connect_timeout.count(), 1, std::numeric_limits<int>::max()));
  // Zero means no limit here, which is why the connect time is clamped to at least 1: a setting of
  // 0 becomes 1 ms, not an endless wait.
  WinHttpSetTimeouts(request_handle, 0, connect_ms, 0, 0);

  std::wstring headers;
  for (const auto& header : request.headers) {
    // request_problem() has already refused line breaks in names and values, so each entry stays a
    // single header line.
    headers += wide_from_utf8(header.name + ": " + header.value + "\r\n");
  }

  exchange.started();
  int mark = exchange.begin_step();
  if (!WinHttpSendRequest(
          request_handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          static_cast<DWORD>(headers.size()),
          request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data()),
          static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()),
          exchange.context())) {
    return system_failure();
  }
  if (auto sent = exchange.wait(mark); !sent.ok()) return sent;

  mark = exchange.begin_step();
  if (!WinHttpReceiveResponse(request_handle, nullptr)) return system_failure();
  if (auto answered = exchange.wait(mark); !answered.ok()) return answered;

  HttpHead head = read_head(request_handle);
  if (!receiver.on_head(head)) return HttpOutcome{HttpFailure::stopped, "stopped by the receiver"};

  // WinHTTP may end a body that was cut short as if it were whole; the announced length tells.
  std::optional<std::uint64_t> announced;
  // These answers carry no body, yet may announce the length that one would have had.
  if (request.method != "HEAD" && head.status != 204 && head.status != 304) {
    if (auto length = head.header("Content-Length")) {
      try {
        // A length that is not a number, or is too large to hold, leaves `announced` empty, and
        // the check at the end is skipped.
        announced = std::stoull(*length);
      } catch (...) {
      }
    }
  }
  std::uint64_t received = 0;
  std::string buffer(kReadBuffer, '\0');
  for (;;) {
    // Each round takes two steps with a mark each: ask how much is there, then read at most one
    // buffer. With 300000 bytes ready, 262144 are read now and the other 37856 are left for later
    // rounds.
    mark = exchange.begin_step();
    if (!WinHttpQueryDataAvailable(request_handle, nullptr)) return system_failure();
    DWORD available = 0;
    if (auto ready = exchange.wait(mark, &available); !ready.ok()) return ready;
    if (available == 0) break;
    DWORD wanted = std::min<DWORD>(available, kReadBuffer);
    mark = exchange.begin_step();
    if (!WinHttpReadData(request_handle, buffer.data(), wanted, nullptr)) return system_failure();
    DWORD read = 0;
    if (auto done = exchange.wait(mark, &read); !done.ok()) return done;
    if (read == 0) break;
    received += read;
    // The view points into the buffer that the next round overwrites, so a receiver has to copy
    // what it wants to keep.
    if (!receiver.on_body(std::string_view(buffer.data(), read))) {
      return HttpOutcome{HttpFailure::stopped, "stopped by the receiver"};
    }
  }
  // With 1000 bytes announced and 600 received, this reports a connection failure instead of a
  // complete body.
  if (announced && received != *announced) {
    return HttpOutcome{HttpFailure::connection, "the connection ended after " +
                                                    std::to_string(received) + " of " +
                                                    std::to_string(*announced) + " bytes"};
  }
  return {};
}

}  // namespace

std::unique_ptr<HttpClient> make_http_client() { return std::make_unique<WinHttpClient>(); }

}  // namespace zelvoro::net
