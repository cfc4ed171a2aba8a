// Server output as it arrives through a pipe, on its way to the page. The first byte says how
// the rest is cut into reads. Every line must come out as UTF-8, readiness must not throw, and
// the page's batch must be a JSON array holding the last lines in order and a count of the
// others.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events/page_event_queue.h"
#include "core/server/output_pump.h"
#include "core/text/utf8.h"

namespace {

constexpr std::size_t kKeptLines = 3;

class QueueEmitter : public zelvoro::EventEmitter {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    queue.push(event, payload.dump());
  }
  void emit_log(std::string_view line) override {
    lines.emplace_back(line);
    queue.push_log(line);
  }
  std::vector<std::string> lines;
  zelvoro::PageEventQueue queue{kKeptLines};
};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = data[0] % 64 + 1;
  const std::string output(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto emitter = std::make_shared<QueueEmitter>();
  zelvoro::ReaderSetup setup;
  setup.stream = zelvoro::OutputStream::kStandardError;
  setup.backend = "cpu";
  setup.readiness = std::make_shared<zelvoro::ReadinessFlags>(0);
  setup.app.events = emitter;
  setup.startup_lines = std::make_shared<zelvoro::StartupLines>();
  std::size_t offset = 0;
  zelvoro::pump_lines(
      [&](char* buffer, std::size_t capacity) -> zelvoro::Result<std::size_t> {
        std::size_t count = std::min({step, capacity, output.size() - offset});
        std::memcpy(buffer, output.data() + offset, count);
        offset += count;
        return count;
      },
      setup);

  for (const auto& line : emitter->lines) check(zelvoro::is_valid_utf8(line));
  for (const auto& line : setup.startup_lines->lines) check(zelvoro::is_valid_utf8(line));

  auto batch = nlohmann::json::parse(emitter->queue.take_batch());
  check(batch.is_array());
  std::vector<std::string> kept;
  std::uint64_t counted = 0;
  for (const auto& item : batch) {
    if (item["event"] == "log-event") kept.push_back(item["payload"].get<std::string>());
    if (item["event"] == "log-skipped") counted += item["payload"].get<std::uint64_t>();
  }
  const auto& lines = emitter->lines;
  check(counted + kept.size() == lines.size());
  check(kept.size() == std::min(lines.size(), kKeptLines));
  check(std::equal(kept.begin(), kept.end(), lines.end() - static_cast<long>(kept.size())));
  return 0;
}
