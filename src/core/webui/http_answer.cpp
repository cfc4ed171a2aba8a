/*
 * Builds the text of HTTP answers by joining strings. The found and discovery functions give only
 * a head, which ends in the blank line, and the caller sends the body after it. The store
 * functions give the whole answer, with the body length worked out here. Each head announces that
 * the connection closes, so no answer has to allow for a second request.
 */
#include "core/webui/http_answer.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

namespace zelvoro::webui {

std::string_view content_type_for(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "application/javascript; charset=utf-8"},
      {".mjs", "application/javascript; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
  }};
  // Each ending begins with its only dot, so no two match the same name and the table's order is
  // free. "app.mjs" does not end in ".js"; "A.PNG" and "a.css?v=2" match nothing and get the
  // fallback.
  for (const auto& [ending, type] : kTypes) {
    if (name.ends_with(ending)) return type;
  }
  return "application/octet-stream";
}

std::string found_answer_head(std::string_view content_type, std::size_t content_length) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: ";
  head += content_type;
  head += "\r\nContent-Length: ";
  head += std::to_string(content_length);
  // No cross-origin header: only pages of this server may read its files, never a page of any
  // other site the browser happens to show.
  head += "\r\nConnection: close\r\n\r\n";
  return head;
}

std::string discovery_answer_head(std::size_t content_length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(content_length) +
         "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: "
         "close\r\n\r\n";
}

namespace {

// These lines stop short of the blank line, so each user must add "\r\n" itself before any body.
constexpr std::string_view kStoreHeaders =
    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    // The status number is written separately from this phrase, so a new status needs its own case
    // to get a matching one.
    default:
      return "Internal Server Error";
  }
}

}  // namespace

std::string store_json_answer(std::string_view json) {
  std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(json.size()) + "\r\n";
  answer += kStoreHeaders;
  answer += "\r\n";
  answer += json;
  return answer;
}

std::string store_no_content_answer() {
  // A 204 answer has no body and by the HTTP standard carries no Content-Length either.
  return "HTTP/1.1 204 No Content\r\n" + std::string(kStoreHeaders) + "\r\n";
}

std::string store_error_answer(int status, std::string_view text, std::string_view extra_headers) {
  // The body is made first because Content-Length must count the bytes after escaping: a quote in
  // `text` becomes two bytes.
  std::string body = nlohmann::json{{"error", text}}.dump(-1, ' ', false,
                                                          nlohmann::json::error_handler_t::replace);
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " +
                       std::string(reason_phrase(status)) +
                       "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n";
  // The extra lines join the head before its blank line. One without its CR LF would run into the
  // Cache-Control line.
  answer += extra_headers;
  answer += kStoreHeaders;
  answer += "\r\n";
  answer += body;
  return answer;
}

}  // namespace zelvoro::webui
