/*
 * Performs requests to the hub, follows redirects by hand, and words failures for the user.
 * fetch_from_hub wraps the caller's receiver in a RedirectWatch on each hop, so the caller sees
 * the head and body of the final answer but not those of a redirect. Following by hand lets it
 * decide anew at each address whether the token goes along. fetch_small adds a collector that
 * gathers one bounded body in memory, and the two problem functions turn a status or an outcome
 * into a sentence.
 */
#include "core/hub/hub_fetch.h"

#include "core/net/url.h"

namespace zelvoro {
namespace {

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Passes every answer but a redirect on; of a redirect it keeps the Location and stops.
class RedirectWatch : public net::HttpReceiver {
 public:
  explicit RedirectWatch(net::HttpReceiver& inner) : inner_(inner) {}

  bool on_head(const net::HttpHead& head) override {
    if (is_redirect(head.status)) {
      redirected_ = true;
      head_ = head;
      location_ = head.header("Location").value_or("");
      // False ends the transfer at the head, so the redirect's body never reaches the inner
      // receiver.
      return false;
    }
    return inner_.on_head(head);
  }
  bool on_body(std::string_view bytes) override { return inner_.on_body(bytes); }

  bool redirected() const { return redirected_; }
  const std::string& location() const { return location_; }
  const net::HttpHead& head() const { return head_; }

 private:
  net::HttpReceiver& inner_;
  bool redirected_ = false;
  std::string location_;
  net::HttpHead head_;
};

// Writes straight into the caller's answer, which must outlive it. What was gathered before a stop
// stays there, so too_large has to be checked before the body is used.
class Collect : public net::HttpReceiver {
 public:
  Collect(SmallAnswer& answer, std::size_t limit) : answer_(answer), limit_(limit) {}
  bool on_head(const net::HttpHead& head) override {
    answer_.status = head.status;
    answer_.headers = head.headers;
    return true;
  }
  bool on_body(std::string_view bytes) override {
    // Tested before appending, so the body never exceeds the limit: with a limit of 100 and 90
    // bytes held, a block of 10 fits and one of 11 stops the transfer.
    if (answer_.body.size() + bytes.size() > limit_) {
      answer_.too_large = true;
      return false;
    }
    answer_.body.append(bytes);
    return true;
  }

 private:
  SmallAnswer& answer_;
  std::size_t limit_;
};

}  // namespace

FetchOutcome fetch_from_hub(net::HttpClient& client, const HubAccess& access,
                            net::HttpRequest request, net::HttpReceiver& receiver,
                            const std::atomic<bool>* cancel,
                            std::vector<net::HttpHead>* redirects) {
  const std::string hub_origin = net::url_origin(access.endpoint);
  // The caller's own headers are kept apart from the request. Each hop starts again from this
  // copy, so an Authorization header added for the hub is gone when the next hop leads to another
  // host.
  std::vector<net::Header> headers = request.headers;
  FetchOutcome outcome;
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    request.url = url;
    request.headers = headers;
    // The test for an empty origin matters: an address without a usable origin gives an empty
    // text, and two empty texts would compare equal and send the token along.
    if (!access.token.empty() && !hub_origin.empty() && net::url_origin(url) == hub_origin) {
      request.headers.push_back({"Authorization", "Bearer " + access.token});
    }
    RedirectWatch watch(receiver);
    outcome.transfer = client.perform(request, watch, cancel);
    outcome.final_url = url;
    if (!watch.redirected()) return outcome;
    // Recorded before the limit and the address are checked, so the redirect that ends the fetch
    // is in the list too.
    if (redirects != nullptr) redirects->push_back(watch.head());
    // The redirect's body was not wanted; stopping there is no failure.
    outcome.transfer = net::HttpOutcome{};
    // Hop 0 is the first request. The fifth redirect arrives at hop 4 and is followed (5 > 5 is
    // false); a sixth arrives at hop 5 and ends the fetch, so at most six requests are made.
    if (hop + 1 > kMostRedirects) {
      outcome.redirect_problem =
          "模型站的转址次数过多（超过 " + std::to_string(kMostRedirects) + " 次）";
      return outcome;
    }
    // A Location may be relative, so it is resolved against the address that sent it, not against
    // the first one.
    auto next = net::resolve_location(url, watch.location());
    if (!next) {
      outcome.redirect_problem = "模型站转址到了无法使用的地址";
      return outcome;
    }
    url = *next;
  }
}

SmallAnswer fetch_small(net::HttpClient& client, const HubAccess& access, const std::string& url,
                        std::size_t limit, const std::atomic<bool>* cancel) {
  SmallAnswer answer;
  Collect collect(answer, limit);
  net::HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", "application/json"}};
  // The collector holds a reference to answer, so its status, headers and body are already filled
  // in when this call returns.
  answer.outcome = fetch_from_hub(client, access, request, collect, cancel);
  return answer;
}

std::string hub_status_problem(int status, const HubAccess& access, const std::string& repository) {
  const std::string page = access.endpoint + "/" + repository;
  switch (status) {
    case 401:
    case 403:
      // Without a token the user is told how to get access; with one, the token is known to have
      // been refused or to lack rights.
      if (access.token.empty()) {
        return "此仓库需要授权（受限或私有仓库）。请在浏览器中打开 " + page +
               " 登录并同意使用条款，然后在 设置 → 模型站 中填写访问令牌（或设置环境变量 "
               "HF_TOKEN）";
      }
      return "访问令牌无权下载此仓库（HTTP " + std::to_string(status) + "）。请在浏览器中打开 " +
             page + " 确认已同意使用条款，并检查令牌是否有读取权限";
    case 404:
      return "模型站上没有找到 " + repository + "（HTTP 404）";
    case 429:
      return "模型站暂时拒绝了请求（请求过多，HTTP 429），请稍后再试";
    default:
      return "模型站回答了 HTTP " + std::to_string(status);
  }
}

std::string fetch_problem(const FetchOutcome& outcome, const HubAccess& access) {
  // Comes first because the transfer was reset to a clean outcome when the redirect was met, and
  // would read as no failure below.
  if (!outcome.redirect_problem.empty()) return outcome.redirect_problem;
  const std::string host =
      net::url_host(outcome.final_url.empty() ? access.endpoint : outcome.final_url);
  switch (outcome.transfer.failure) {
    case net::HttpFailure::none:
      return {};
    case net::HttpFailure::cancelled:
      return "已取消";
    case net::HttpFailure::stalled:
      return "连接 " + host + " 时长时间没有收到数据";
    case net::HttpFailure::connection:
      return "无法连接到 " + host + "（" + outcome.transfer.error + "）";
    case net::HttpFailure::certificate:
      return host + " 的证书未通过校验（" + outcome.transfer.error + "）";
    // A transfer stopped by its receiver has no sentence of its own and gets the general one after
    // the switch.
    case net::HttpFailure::stopped:
    case net::HttpFailure::other:
      break;
  }
  return "请求 " + host + " 失败（" + outcome.transfer.error + "）";
}

}  // namespace zelvoro
