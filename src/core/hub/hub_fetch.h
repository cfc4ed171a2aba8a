#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/net/http_client.h"

namespace zelvoro {

// Where the hub is and how to show who the user is there.
struct HubAccess {
  std::string endpoint;  // "https://huggingface.co", no trailing slash
  std::string token;     // empty: anonymous
};

inline constexpr int kMostRedirects = 5;

// The end of a fetch: the transport's outcome, and what went wrong with the redirects.
struct FetchOutcome {
  net::HttpOutcome transfer;
  std::string redirect_problem;  // a sentence for the user; empty when the redirects were fine
  std::string final_url;         // the address that answered last

  bool ok() const { return transfer.ok() && redirect_problem.empty(); }
};

// Performs `request`, following redirects here (at most kMostRedirects, only to http and https
// addresses): the answer that is not a redirect reaches `receiver`. The token goes only to the
// hub's own origin (its scheme, host and port), never to a host a redirect leads to; the other
// headers go along with every hop.
// The heads of the redirects on the way go to `redirects` when given (the hub names a file's
// SHA-256 in its redirect to the file host).
FetchOutcome fetch_from_hub(net::HttpClient& client, const HubAccess& access,
                            net::HttpRequest request, net::HttpReceiver& receiver,
                            const std::atomic<bool>* cancel = nullptr,
                            std::vector<net::HttpHead>* redirects = nullptr);

// A whole small answer (an API answer) of at most `limit` bytes.
struct SmallAnswer {
  FetchOutcome outcome;
  int status = 0;
  std::vector<net::Header> headers;
  std::string body;
  bool too_large = false;
};

SmallAnswer fetch_small(net::HttpClient& client, const HubAccess& access, const std::string& url,
                        std::size_t limit, const std::atomic<bool>* cancel = nullptr);

// Sentences for the user about a hub answer that was not what was asked for: 401 and 403 (a
// gated or private repository: where to accept its terms, and the token), 404, 429 and others.
std::string hub_status_problem(int status, const HubAccess& access, const std::string& repository);

// The same for a transfer that failed (connection, certificate, stall, redirects).
std::string fetch_problem(const FetchOutcome& outcome, const HubAccess& access);

}  // namespace zelvoro
