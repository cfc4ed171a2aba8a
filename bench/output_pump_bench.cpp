// How many server lines a second one reader turns into log events: a busy server can write
// thousands a second, and every one of them goes through here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "core/logs/kept_log.h"
#include "core/logs/kept_log_emitter.h"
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

// Pumps `lines` lines through the emitter once per iteration; `after_each` runs off the clock.
template <class AfterEach>
void pump(benchmark::State& state, std::shared_ptr<EventEmitter> emitter, AfterEach after_each) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const std::string output = server_output(lines);
  ReaderSetup setup;
  setup.stream = OutputStream::kStandardError;
  setup.backend = "cpu";
  setup.readiness = std::make_shared<ReadinessFlags>(0);
  setup.app.events = std::move(emitter);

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
    after_each();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}

void BM_PumpLines(benchmark::State& state) {
  pump(state, std::make_shared<CountingEmitter>(), [] {});
}
BENCHMARK(BM_PumpLines)->Arg(10000);

// A throw-away folder for the kept log, removed afterwards.
struct LogFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("zelvoro-bench-" + std::to_string(std::random_device{}()));
  ~LogFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// The same with every line also queued for the kept log: what the pump's thread pays. The
// writer thread catches up off the clock, so no line is dropped.
void BM_PumpLinesKeptLog(benchmark::State& state) {
  LogFolder folder;
  auto log = std::make_shared<KeptLog>(folder.path, "bench");
  auto emitter = std::make_shared<KeptLogEmitter>(std::make_shared<CountingEmitter>(), log);
  pump(state, emitter, [&] {
    state.PauseTiming();
    log->flush();
    state.ResumeTiming();
  });
}
BENCHMARK(BM_PumpLinesKeptLog)->Arg(10000);

// Until every line is on disk: the pump and the writer on one clock.
void BM_PumpLinesKeptLogWritten(benchmark::State& state) {
  LogFolder folder;
  auto log = std::make_shared<KeptLog>(folder.path, "bench");
  auto emitter = std::make_shared<KeptLogEmitter>(std::make_shared<CountingEmitter>(), log);
  pump(state, emitter, [&] { log->flush(); });
}
BENCHMARK(BM_PumpLinesKeptLogWritten)->Arg(10000);

}  // namespace
}  // namespace zelvoro
