// The conversation store's request handling: a head and a body from the fuzzer, answered by the
// server's own code against a store in a scratch folder. Checks that no request without this
// run's token gets anything but a refusal, that no answer carries a cross-origin header, that a
// body is only taken within its limit, and that nothing but "<id>.json" files (and their
// temporary files) ever appears in the store's folder. The body also goes through the document
// reader and the search, whose excerpts must stay valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include "core/conversations/conversation_document.h"
#include "core/conversations/conversation_id.h"
#include "core/conversations/conversation_search.h"
#include "core/text/utf8.h"
#include "core/webui/answer.h"
#include "core/webui/header_field.h"
#include "core/webui/host_check.h"
#include "core/webui/http_request.h"
#include "core/webui/store_target.h"
#include "core/webui/store_token.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvoro;
using namespace zelvoro::webui;

constexpr std::uint16_t kPort = 58080;
const std::string kToken(64, '7');

void check(bool condition) {
  if (!condition) std::abort();
}

const fs::path& scratch() {
  static const fs::path folder = [] {
    fs::path made =
        fs::temp_directory_path() / ("zelvoro-store-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(made);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return made;
  }();
  return folder;
}

ServeSettings& settings() {
  static ServeSettings made = [] {
    ServeSettings s;
    s.port = kPort;
    s.store = StoreAccess{std::make_shared<ConversationStore>(scratch() / "conversations",
                                                              scratch() / "presets.json"),
                          kToken};
    return s;
  }();
  return made;
}

int status_of(std::string_view answer) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::atoi(std::string(answer.substr(9, 3)).c_str());
}

bool only_conversation_files(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    std::string name = it->path().filename().string();
    std::string base = name.substr(0, name.find(".tmp-"));
    if (!base.ends_with(".json") || !is_conversation_id(base.substr(0, base.size() - 5))) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte: whether the head gets this run's Host and token after its first line, so
  // that the fuzzer reaches the checks behind them.
  bool authorised = data[0] & 1;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t split = input.find("\n\n");
  std::string head(input.substr(0, split == std::string_view::npos ? input.size() : split + 1));
  std::string body(split == std::string_view::npos ? std::string_view() : input.substr(split + 2));
  if (authorised) {
    std::size_t line_end = head.find('\n');
    std::string lines = "\r\nHost: 127.0.0.1:58080\r\nX-Zelvoro-Token: " + kToken + "\r\n";
    if (line_end == std::string::npos) {
      head += lines;
    } else {
      head.insert(line_end, lines);
    }
  }
  head += "\r\n";

  auto target = store_target(request_target(head));
  Answer answer = answer_request(head, settings(), [] { return true; });
  std::string bytes = answer.bytes;
  if (answer.run_with_body) {
    check(private_name_of(head).has_value());
    check(answer.body_length <= kMaxConversationBytes);
    bytes = answer_with_body(head, body.substr(0, answer.body_length), settings());
  }
  check(bytes.find("Access-Control-Allow") == std::string::npos);
  if (target) {
    auto sent = header_field(head, kStoreTokenHeader).value;
    bool may = host_names_this_server(head, kPort) && sent && store_token_matches(*sent, kToken);
    if (!may) check(status_of(bytes) == 403 && !answer.run_with_body);
  }
  check(only_conversation_files(scratch() / "conversations"));

  if (auto document = read_conversation_document(body)) {
    std::string_view query =
        std::string_view(body).substr(0, std::min<std::size_t>(body.size(), 3));
    if (is_valid_utf8(query)) {
      if (auto match = search_conversation(*document, query)) check(is_valid_utf8(*match));
    }
  }
  return 0;
}
