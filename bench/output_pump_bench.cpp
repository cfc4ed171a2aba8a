// How many server lines a second one reader turns into log events, beside the floor of the same
// run: a plain std::getline loop over the same lines through the same kind of pipe. A busy
// server can write hundreds of thousands of lines a second, and every one of them comes
// through here. The summary at the end gives each rate as a share of the floor (medians over
// the repetitions, which run interleaved so that a change in the machine's load hits all).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/events/page_event_queue.h"
#include "core/logs/kept_log.h"
#include "core/logs/kept_log_emitter.h"
#include "core/platform/process.h"
#include "core/server/output_pump.h"

namespace zelvoro {
namespace {

constexpr std::int64_t kLines = 200000;

// A typical line of a loaded server's standard error, 76 bytes with its line end.
const std::string& server_output() {
  static const std::string text = [] {
    const std::string line =
        "slot update_slots: id  0 | task 42 | prompt processing progress, n_past = 7\n";
    std::string all;
    all.reserve(line.size() * kLines);
    for (std::int64_t i = 0; i < kLines; ++i) all += line;
    return all;
  }();
  return text;
}

// The lines written into a pipe by another thread, as a server writes them; the read end is
// the caller's.
class FeedingPipe {
 public:
  FeedingPipe() {
    int ends[2];
    if (::pipe(ends) != 0) std::abort();
    read_end = ends[0];
    writer_ = std::thread([write_end = ends[1]] {
      const std::string& text = server_output();
      std::size_t offset = 0;
      while (offset < text.size()) {
        ssize_t written = ::write(write_end, text.data() + offset,
                                  std::min<std::size_t>(65536, text.size() - offset));
        if (written <= 0) break;
        offset += static_cast<std::size_t>(written);
      }
      ::close(write_end);
    });
  }
  ~FeedingPipe() { writer_.join(); }

  int read_end;

 private:
  std::thread writer_;
};

void BM_GetlineFloor(benchmark::State& state) {
  std::int64_t lines = 0;
  for (auto _ : state) {
    FeedingPipe pipe;
    __gnu_cxx::stdio_filebuf<char> buffer(pipe.read_end, std::ios::in);
    std::istream in(&buffer);
    std::string line;
    while (std::getline(in, line)) ++lines;
  }
  if (lines != state.iterations() * kLines) state.SkipWithError("lines lost");
  state.SetItemsProcessed(lines);
}

class CountingEmitter : public EventEmitter {
 public:
  void emit(std::string_view, const nlohmann::json&) override { ++events; }
  void emit_log(std::string_view) override { ++events; }
  std::int64_t events = 0;
};

// What the window's emitter does with each line (app/qt_event_emitter.cpp): under its lock, into
// the page's queue, which the event thread empties about once a frame.
class PageQueueEmitter : public EventEmitter {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    queue_.push(event, payload.dump());
  }
  void emit_log(std::string_view line) override {
    std::lock_guard lock(mutex_);
    queue_.push_log(line);
    if (++lines_ % 20000 == 0) batch_bytes += queue_.take_batch().size();
  }
  std::int64_t lines_ = 0;
  std::size_t batch_bytes = 0;

 private:
  std::mutex mutex_;
  PageEventQueue queue_;
};

// `ready`: the server has already said it is ready (a running server flooding its log), so the
// lines are no longer searched for the readiness signs.
template <class Emitter>
void pump_benchmark(benchmark::State& state, bool ready) {
  auto emitter = std::make_shared<Emitter>();
  ReaderSetup setup;
  setup.stream = OutputStream::kStandardError;
  setup.backend = "cpu";
  setup.readiness = std::make_shared<ReadinessFlags>(ready ? kReady : 0);
  setup.app.events = emitter;
  for (auto _ : state) {
    FeedingPipe pipe;
    platform::PipeReader reader(pipe.read_end);
    pump_lines([&](char* buffer, std::size_t size) { return reader.read_some(buffer, size); },
               setup);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

// The core's pump into an emitter that only counts: the part of the work the core owns.
void BM_PumpLinesBeforeReadiness(benchmark::State& state) {
  pump_benchmark<CountingEmitter>(state, false);
}
void BM_PumpLinesAfterReadiness(benchmark::State& state) {
  pump_benchmark<CountingEmitter>(state, true);
}
// The same with the window's queue behind it.
void BM_PumpLinesIntoPageQueueBeforeReadiness(benchmark::State& state) {
  pump_benchmark<PageQueueEmitter>(state, false);
}
void BM_PumpLinesIntoPageQueueAfterReadiness(benchmark::State& state) {
  pump_benchmark<PageQueueEmitter>(state, true);
}

BENCHMARK(BM_GetlineFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PumpLinesBeforeReadiness)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PumpLinesAfterReadiness)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PumpLinesIntoPageQueueBeforeReadiness)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PumpLinesIntoPageQueueAfterReadiness)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then each benchmark's median rate as a share of the floor's.
class ShareOfFloorReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // Lines only: the model listing's items are files, with their own baseline.
      const std::string& name = run.run_name.function_name;
      if (!name.starts_with("BM_Pump") && !name.starts_with("BM_Getline")) continue;
      auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) rates_[run.run_name.function_name].push_back(rate->second);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    auto median = [](std::vector<double> values) {
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };
    auto floor = rates_.find("BM_GetlineFloor");
    if (floor == rates_.end()) return;
    double floor_rate = median(floor->second);
    std::printf("\nmedian lines/s, and share of the getline floor of this run:\n");
    for (const auto& [name, rates] : rates_) {
      double rate = median(rates);
      std::printf("  %-42s %12.0f  %5.1f %%\n", name.c_str(), rate, 100.0 * rate / floor_rate);
    }
  }

 private:
  std::map<std::string, std::vector<double>> rates_;
};

// A throw-away folder for the kept log, removed afterwards.
struct LogFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("zelvoro-bench-" + std::to_string(std::random_device{}()));
  ~LogFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// What the window's set-up adds to every line: the kept log in front of the page. Its writer
// thread is waited for every 20,000 lines, so the writing is on the clock too.
class KeptLogCountingEmitter : public EventEmitter {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    next_->emit(event, payload);
  }
  void emit_log(std::string_view line) override {
    next_->emit_log(line);
    if (++lines_ % 20000 == 0) log_->flush();
  }

 private:
  LogFolder folder_;
  std::shared_ptr<KeptLog> log_ = std::make_shared<KeptLog>(folder_.path, "bench");
  std::shared_ptr<EventEmitter> next_ =
      std::make_shared<KeptLogEmitter>(std::make_shared<CountingEmitter>(), log_);
  std::int64_t lines_ = 0;
};

void BM_PumpLinesIntoKeptLogAfterReadiness(benchmark::State& state) {
  pump_benchmark<KeptLogCountingEmitter>(state, true);
}
BENCHMARK(BM_PumpLinesIntoKeptLogAfterReadiness)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zelvoro

int main(int argc, char** argv) {
  // Interleaved repetitions unless asked otherwise: the machine's load changes while it runs.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=7";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).starts_with("--benchmark_repetitions")) given = true;
  }
  if (!given) {
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  zelvoro::ShareOfFloorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
