// What a router sends Zelvoro, all outside input: its event stream (cut into pieces anywhere,
// the first byte says how), its model lists and the lines of its output. Nothing may crash,
// an event may not grow beyond the stream reader's limit, and whatever a model's status says,
// a board fed with it stays within its four states and tells only valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/router/event_stream.h"
#include "core/router/model_board.h"
#include "core/router/router_answers.h"
#include "core/router/router_lines.h"
#include "core/text/utf8.h"

namespace {

constexpr std::size_t kEventLimit = 4096;

void check(bool condition) {
  if (!condition) std::abort();
}

class CheckingEmitter : public zelvoro::EventEmitter {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    // Dumping fails on text that is not UTF-8; the page could not take it either.
    (void)payload.dump();
    // The board also writes log lines (a failed load says why); only its states have a shape.
    if (event != "model-state-event") {
      check(payload.is_string());
      return;
    }
    check(payload.is_object());
    auto state = payload.value("state", std::string());
    check(state == "unloaded" || state == "loading" || state == "loaded" || state == "failed");
    if (payload.contains("progress")) {
      double progress = payload["progress"].get<double>();
      check(progress >= 0.0 && progress <= 1.0);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  static zelvoro::ModelBoard board = [] {
    zelvoro::ModelBoard made;
    zelvoro::ModelBoard::Setup setup;
    setup.models = {{"a", "a.gguf"}, {"tiny", "tiny.gguf"}};
    setup.backend = "cpu";
    setup.app.events = std::make_shared<CheckingEmitter>();
    made.begin(std::move(setup));
    return made;
  }();

  zelvoro::EventStreamReader reader(kEventLimit);
  for (std::size_t at = 0; at < input.size(); at += piece) {
    reader.feed(input.substr(at, piece), [](const zelvoro::StreamEvent& event) {
      check(event.data.size() + event.type.size() <= kEventLimit);
      if (auto status = zelvoro::parse_model_event(event.data)) {
        check(zelvoro::is_valid_utf8(status->name));
        if (status->progress) check(*status->progress >= 0.0 && *status->progress <= 1.0);
        board.apply_event(*status);
      }
    });
  }

  if (auto list = zelvoro::parse_models_answer(input)) {
    board.apply_list(*list, board.events_applied());
  }

  zelvoro::RouterLines lines(board);
  std::string shown;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    std::string_view line =
        input.substr(start, end == std::string_view::npos ? input.npos : end - start);
    if (zelvoro::is_valid_utf8(line)) {
      shown.clear();
      (void)lines.read(zelvoro::OutputStream::kStandardOutput, line, shown);
      (void)lines.read(zelvoro::OutputStream::kStandardError, line, shown);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  (void)zelvoro::router_error_text(input);
  return 0;
}
