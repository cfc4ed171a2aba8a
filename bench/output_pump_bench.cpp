// How many server lines a second one reader turns into log events: a busy server can write
// thousands a second, and every one of them goes through here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "core/server/output_pump.h"

namespace zelvoro {
namespace {

class CountingEmitter : public EventEmitter {
 public:
  void emit(std::string_view, const nlohmann::json&) override { ++count; }
  std::atomic<long> count{0};
};

// A typical line of a loaded server's standard error, 76 bytes with its line end.
std::string server_output(std::size_t lines) {
  const std::string line =
      "slot update_slots: id  0 | task 42 | prompt processing progress, n_past = 7\n";
  std::string text;
  text.reserve(line.size() * lines);
  for (std::size_t i = 0; i < lines; ++i) text += line;
  return text;
}

void BM_PumpLines(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const std::string output = server_output(lines);
  auto emitter = std::make_shared<CountingEmitter>();
  ReaderSetup setup;
  setup.stream = OutputStream::kStandardError;
  setup.backend = "cpu";
  setup.readiness = std::make_shared<ReadinessFlags>(0);
  setup.app.events = emitter;

  for (auto _ : state) {
    std::size_t offset = 0;
    pump_lines(
        [&](char* buffer, std::size_t size) -> Result<std::size_t> {
          std::size_t n = std::min(size, output.size() - offset);
          std::memcpy(buffer, output.data() + offset, n);
          offset += n;
          return n;
        },
        setup);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}
BENCHMARK(BM_PumpLines)->Arg(10000);

}  // namespace
}  // namespace zelvoro
