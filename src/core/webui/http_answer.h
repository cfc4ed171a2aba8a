#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvoro::webui {

// The whole answer for a name that is not served: no content type, no cross-origin header.
inline constexpr std::string_view kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 13\r\nConnection: close\r\n\r\n404 Not Found";

// The answers of the discovery path to a foreign Host header and to a method other than a read.
inline constexpr std::string_view kForbiddenAnswer =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 13\r\nConnection: close\r\n\r\n403 Forbidden";
inline constexpr std::string_view kMethodNotAllowedAnswer =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 22\r\n"
    "Connection: close\r\n\r\n405 Method Not Allowed";

// The content type for a file name, by its ending (case-sensitive).
std::string_view content_type_for(std::string_view name);

// The head of a found answer; the file's bytes follow it.
std::string found_answer_head(std::string_view content_type, std::size_t content_length);

// The head of the discovery answer: JSON for this origin only (no cross-origin header), never
// stored by a cache.
std::string discovery_answer_head(std::size_t content_length);

// The answers of the conversation store's paths: no cross-origin header, never stored by a
// cache, never sniffed as anything but what they say.
std::string store_json_answer(std::string_view json);
std::string store_no_content_answer();
// A status of 400 and up with a JSON body {"error": text}; `extra_headers` are whole lines, each
// ending in CR LF.
std::string store_error_answer(int status, std::string_view text,
                               std::string_view extra_headers = {});

}  // namespace zelvoro::webui
