/*
 * Keeps the state of each model a router serves and tells the page when it changes. A launch
 * starts a detached thread that follows the router's events, and each time the stream opens the
 * full list is fetched to fill in what came before. Events, the list, the servers' output lines
 * and the user's requests all meet in one state behind one lock, shared by every copy of the
 * board. Each launch has its own cancel flag, which both stops its work and identifies it, so late
 * results of an earlier launch can be told apart. Network calls run on detached threads without
 * the lock.
 */
#include "core/router/model_board.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/diagnosis/failure_cause.h"
#include "core/diagnosis/launch_facts.h"
#include "core/events/event_names.h"
#include "core/server/background_thread.h"
#include "core/server/exit_code.h"

namespace zelvoro {

// The switch has no default, so a compiler can warn when a state is added; a value outside the
// enum reads as "unloaded".
std::string_view model_state_name(ModelState state) {
  switch (state) {
    case ModelState::kLoading:
      return "loading";
    case ModelState::kLoaded:
      return "loaded";
    case ModelState::kFailed:
      return "failed";
    case ModelState::kUnloaded:
      break;
  }
  return "unloaded";
}

// The page gets "progress" only when it is known and "reason" only for a failure, so readers must
// expect either to be absent.
nlohmann::json model_state_payload(const ModelView& view) {
  nlohmann::json payload{{"name", view.name}, {"state", model_state_name(view.state)}};
  if (view.progress) payload["progress"] = *view.progress;
  if (view.state == ModelState::kFailed) payload["reason"] = view.reason;
  return payload;
}

namespace {

using namespace std::chrono_literals;

// Between two tries to follow a router's events (it may not listen yet, or the stream broke).
constexpr auto kFollowRetry = 250ms;

// Why a model's server ended, from its own lines as a server's crash is explained.
std::string failure_reason(std::int64_t exit_code, const LaunchFacts* facts) {
  // A recognised cause replaces the exit code altogether; the code and the last error line are
  // given only when nothing explains the end.
  if (facts) {
    if (auto cause = facts->failure_cause()) return explain_failure(*cause);
  }
  // The cast shows a negative code as its unsigned 32-bit value: -1073741819 becomes 3221225477.
  std::string reason =
      "模型服务器异常退出，退出码: " + describe_exit_code(static_cast<std::uint32_t>(exit_code));
  if (facts) {
    auto lines = facts->last_error_lines(1);
    if (!lines.empty()) reason += "\n" + lines.back();
  }
  return reason;
}

}  // namespace

// Held by shared_ptr, so a detached thread with a copy of the board keeps it alive. Its methods
// take no lock themselves: the caller must hold it.
struct ModelBoard::State {
  struct Entry {
    ModelView view;
    // The number of the latest news of this model, taken from the events counter; a list fetched
    // before that news must not overwrite it.
    std::uint64_t last_event = 0;
    // Set when the user asks for an unload and taken back by the next "unloaded" report, to tell a
    // forced end from a crash.
    bool unload_requested = false;
    // 0 until a server has been spawned for the model.
    int port = 0;
    std::shared_ptr<LaunchFacts> facts;  // its current server's lines
    std::int64_t exit_code = 0;          // of its last server that failed
  };

  std::mutex lock;
  std::condition_variable changed;
  bool serving = false;
  std::uint64_t epoch = 0;
  // Starts as true, meaning no launch: events are ignored until a launch puts a fresh false flag
  // here. Pointer equality tells launches apart, so the flag is replaced and not reset.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(true);
  Setup setup;
  std::map<std::string, Entry> models;
  // From a server's port to its model's name, because output lines arrive marked with the port.
  std::map<int, std::string> ports;
  // Models moved to the CPU after failing on Vulkan. They stay here until the next launch, which
  // is what limits the fallback to one try for each model.
  std::set<std::string> on_cpu;
  std::uint64_t events = 0;

  // Changes what the page is told about a model, and tells it.
  void set(Entry& entry, ModelState state, std::optional<double> progress, std::string reason) {
    // Values that do not belong to the new state are dropped before the comparison below;
    // otherwise a leftover progress or reason would make a repeated report look like a change.
    if (state != ModelState::kLoading) progress.reset();
    if (state != ModelState::kFailed) reason.clear();
    if (state != ModelState::kLoaded) {
      entry.view.context_per_slot.reset();
      entry.view.gpu_model_bytes.reset();
    }
    // A new context size or GPU size alone is not sent, as the payload carries neither; it shows
    // in the views.
    if (entry.view.state == state && entry.view.progress == progress &&
        entry.view.reason == reason) {
      return;
    }
    entry.view.state = state;
    entry.view.progress = progress;
    entry.view.reason = std::move(reason);
    // Runs with the lock held, so a handler called from here on the same thread must not call back
    // into the board: the mutex is not recursive.
    setup.app.emit(events::kModelState, model_state_payload(entry.view));
  }

  // Applies what the router says; true when the model failed on Vulkan and is to be loaded
  // again on the CPU.
  bool apply(Entry& entry, const RouterModelStatus& status) {
    if (status.status == "loading") {
      std::optional<double> progress = status.progress;
      // A report without progress keeps the last known one while loading goes on, so a bar at 0.4
      // does not lose its place; a load that has just begun starts with none.
      if (!progress && entry.view.state == ModelState::kLoading) progress = entry.view.progress;
      set(entry, ModelState::kLoading, progress, {});
    } else if (status.status == "loaded" || status.status == "sleeping") {
      // The server's report with its readiness, else its own line.
      if (status.context_per_slot) {
        // Both sizes are stored before the state changes; they survive that call because the new
        // state is loaded.
        entry.view.context_per_slot = static_cast<int>(*status.context_per_slot);
      } else if (entry.facts && !entry.view.context_per_slot) {
        // Only fills a gap: a value the router once reported is not replaced by one read from the
        // output.
        entry.view.context_per_slot = entry.facts->choices().context_per_slot;
      }
      if (status.gpu_model_bytes) entry.view.gpu_model_bytes = status.gpu_model_bytes;
      set(entry, ModelState::kLoaded, std::nullopt, {});
    } else if (status.status == "unloaded") {
      // Taken and cleared in one step, so that a crash after a later load is not excused by this
      // old request. A request also lets "unloaded" replace a failure; without one the failure and
      // its reason stay visible.
      bool asked = std::exchange(entry.unload_requested, false);
      // Read now because the state is about to change; only a failure during loading may fall back
      // to the CPU, not a crash of a model already loaded.
      bool was_loading = entry.view.state == ModelState::kLoading;
      bool was_running = was_loading || entry.view.state == ModelState::kLoaded;
      // Unloading a model that is still loading ends its server by force, which the router
      // reports as a crash: only a crash nobody asked for is a failure.
      if (status.failed() && !asked && was_running) {
        entry.exit_code = *status.exit_code;
        std::optional<FailureCause> cause;
        if (entry.facts) cause = entry.facts->failure_cause();
        // As for the server itself: a cause that has nothing to do with the GPU would end
        // the same way on the CPU.
        if (was_loading && setup.backend == "vulkan" && !on_cpu.contains(entry.view.name) &&
            (!cause || concerns_gpu(*cause))) {
          // Entered before the retry starts: if the model fails again on the CPU, the test above
          // no longer passes and the failure is shown.
          on_cpu.insert(entry.view.name);
          setup.app.log("[Vulkan] 模型 " + entry.view.name + " 在 Vulkan 后端加载失败 (" +
                        failure_reason(entry.exit_code, entry.facts.get()) +
                        "), 已自动切换为 CPU 模式");
          set(entry, ModelState::kLoading, 0.0, {});
          // The caller must start the CPU load after it releases the lock. Until then the model
          // shows as loading at 0, not as failed.
          return true;
        }
        fail(entry);
      } else if (entry.view.state != ModelState::kFailed || asked) {
        set(entry, ModelState::kUnloaded, std::nullopt, {});
      }
    }
    return false;
  }

  // An empty reason means the router reported a crash, explained from the exit code and output; a
  // failed request brings its own text.
  void fail(Entry& entry, std::string reason = {}) {
    if (reason.empty()) reason = failure_reason(entry.exit_code, entry.facts.get());
    setup.app.log("[模型] " + entry.view.name + " 加载失败: " + reason);
    set(entry, ModelState::kFailed, std::nullopt, std::move(reason));
  }

  // The pointer is good only while the lock is held, since a new launch clears the map.
  Entry* find(const std::string& name) {
    auto found = models.find(name);
    return found == models.end() ? nullptr : &found->second;
  }
};

ModelBoard::ModelBoard() : state_(std::make_shared<State>()) {}

namespace {

// The router's list, fetched once its event stream is open, so that nothing that happened
// before the stream is missed.
void fetch_list(ModelBoard board, RouterLink link, std::shared_ptr<std::atomic<bool>> cancel) {
  // Read before the request goes out. If this gives 7 and an event for one model arrives as number
  // 8 during the request, that model's line in the list is skipped, while a model last heard of at
  // 5 takes its line.
  std::uint64_t before = board.events_applied();
  auto answer = router_get(link, "/models", cancel.get());
  // A failed fetch changes nothing here; events go on updating the models.
  if (!answer || !answer->ok() || *cancel) return;
  auto list = parse_models_answer(answer->body);
  if (list) board.apply_list(*list, before);
}

}  // namespace

void ModelBoard::begin(Setup setup) const {
  // Must come first: it stops the earlier launch's thread and reports its models as unloaded
  // through the old setup, which is replaced below.
  end();
  std::shared_ptr<std::atomic<bool>> cancel;
  {
    std::lock_guard guard(state_->lock);
    state_->setup = std::move(setup);
    state_->serving = true;
    ++state_->epoch;
    // The local copy goes to the threads, so they keep watching this launch's flag even after
    // another launch has replaced the member.
    state_->cancel = cancel = std::make_shared<std::atomic<bool>>(false);
    state_->models.clear();
    state_->ports.clear();
    state_->on_cpu.clear();
    for (const auto& model : state_->setup.models) {
      State::Entry entry;
      entry.view.name = model.name;
      // Models enter the board only here; reports about any other name are ignored.
      state_->models.emplace(model.name, std::move(entry));
    }
  }
  RouterLink link = state_->setup.link;
  ModelBoard board = *this;
  // Loops for the whole launch, opening the stream again whenever it ends. The list is fetched on
  // a thread of its own, so that waiting for the answer does not hold up the events.
  run_detached([board, link, cancel] {
    while (!*cancel) {
      (void)follow_router_events(
          link, *cancel,
          [&] { run_detached([board, link, cancel] { fetch_list(board, link, cancel); }); },
          [&](const StreamEvent& event) {
            if (auto status = parse_model_event(event.data)) {
              board.apply_event_of(cancel, *status);
            }
          });
      std::unique_lock guard(board.state_->lock);
      // The wait gives up the lock and ends early when the launch does. Since the flag is set
      // under the same lock, its notification cannot slip in between the test and the wait.
      board.state_->changed.wait_for(guard, kFollowRetry, [&] { return cancel->load(); });
    }
  });
}

void ModelBoard::end() const {
  std::lock_guard guard(state_->lock);
  // Set even when nothing is served; requests under way were given this flag and the follower
  // tests it.
  state_->cancel->store(true);
  state_->changed.notify_all();
  if (!state_->serving) return;
  state_->serving = false;
  for (auto& [name, entry] : state_->models) {
    // Failures are cleared as well, and models already unloaded send nothing.
    state_->set(entry, ModelState::kUnloaded, std::nullopt, {});
    entry.facts.reset();
  }
  state_->ports.clear();
}

bool ModelBoard::serving() const {
  std::lock_guard guard(state_->lock);
  return state_->serving;
}

void ModelBoard::child_spawned(const std::string& name, int port) const {
  std::lock_guard guard(state_->lock);
  State::Entry* entry = state_->find(name);
  if (!entry) return;
  // Lines from the old port no longer count for this model. Moving from 9001 to 9002 leaves only
  // 9002 in the map.
  if (entry->port != 0) state_->ports.erase(entry->port);
  entry->port = port;
  // Fresh facts for each server, so an earlier crash cannot explain a later one.
  entry->facts = std::make_shared<LaunchFacts>();
  state_->ports[port] = name;
}

std::optional<std::string> ModelBoard::name_on_port(int port) const {
  std::lock_guard guard(state_->lock);
  auto found = state_->ports.find(port);
  if (found == state_->ports.end()) return std::nullopt;
  return found->second;
}

void ModelBoard::child_line(int port, std::string_view text) const {
  std::lock_guard guard(state_->lock);
  auto found = state_->ports.find(port);
  if (found == state_->ports.end()) return;
  State::Entry* entry = state_->find(found->second);
  if (!entry || !entry->facts) return;
  // Noted before the new line is read, so only the line that first reveals the cause tells the
  // failure again, not every line after it.
  bool explained = entry->facts->failure_cause().has_value();
  entry->facts->observe(text);
  // The router may report a crash before the crashed server's last lines have been read here:
  // a failure explained by a later line is told again with the explanation.
  if (entry->view.state == ModelState::kFailed && !explained && entry->facts->failure_cause()) {
    state_->set(*entry, ModelState::kFailed, std::nullopt,
                failure_reason(entry->exit_code, entry->facts.get()));
  }
}

std::uint64_t ModelBoard::events_applied() const {
  std::lock_guard guard(state_->lock);
  return state_->events;
}

void ModelBoard::apply_event(const RouterModelStatus& status) const {
  std::shared_ptr<std::atomic<bool>> cancel;
  {
    // Taken under the lock, then compared again under a second one: if a launch changes in
    // between, the event is dropped.
    std::lock_guard guard(state_->lock);
    cancel = state_->cancel;
  }
  apply_event_of(cancel, status);
}

void ModelBoard::apply_event_of(const std::shared_ptr<std::atomic<bool>>& launch,
                                const RouterModelStatus& status) const {
  bool reload_on_cpu = false;
  {
    std::lock_guard guard(state_->lock);
    // An event of a router that has ended (or of an earlier one) changes nothing.
    if (launch != state_->cancel || *launch) return;
    State::Entry* entry = state_->find(status.name);
    if (!entry) return;
    // Numbered even when the state stays the same, so an older list cannot override it.
    entry->last_event = ++state_->events;
    reload_on_cpu = state_->apply(*entry, status);
  }
  // Outside the block on purpose: the call takes the lock itself and would deadlock inside it.
  if (reload_on_cpu) load_on_cpu(launch, status.name);
}

void ModelBoard::apply_list(const std::vector<RouterModelStatus>& list,
                            std::uint64_t events_before) const {
  // Collected under the lock and started after it, for the same reason as with a single event.
  std::vector<std::string> reload_on_cpu;
  std::shared_ptr<std::atomic<bool>> launch;
  {
    std::lock_guard guard(state_->lock);
    launch = state_->cancel;
    if (*launch) return;
    for (const auto& status : list) {
      State::Entry* entry = state_->find(status.name);
      if (!entry || entry->last_event > events_before) continue;
      if (state_->apply(*entry, status)) reload_on_cpu.push_back(status.name);
    }
  }
  for (const auto& name : reload_on_cpu) load_on_cpu(launch, name);
}

void ModelBoard::load_on_cpu(const std::shared_ptr<std::atomic<bool>>& launch,
                             const std::string& name) const {
  RouterLink link;
  std::function<Status(const std::set<std::string>&)> rewrite;
  std::set<std::string> on_cpu;
  {
    std::lock_guard guard(state_->lock);
    link = state_->setup.link;
    rewrite = state_->setup.rewrite_preset;
    // The whole set, not just this model: the rewritten preset must keep the models moved earlier
    // on the CPU too.
    on_cpu = state_->on_cpu;
  }
  ModelBoard board = *this;
  // Strictly in order, each step only if the one before succeeded: a load sent before the router
  // had read the new preset would use the old settings.
  run_detached([board, link, rewrite, on_cpu, launch, name] {
    // The router reads its preset again (a model whose settings changed is given them) and
    // loads the model; the outcome comes back as its events.
    Status done = rewrite ? rewrite(on_cpu) : Status(fail("no preset to rewrite"));
    if (done) {
      auto reloaded = router_get(link, "/models?reload=1", launch.get());
      if (!reloaded) {
        done = fail(reloaded.error());
      } else if (!reloaded->ok()) {
        done = fail(router_error_text(reloaded->body));
      }
    }
    if (done) done = board.post_load(launch, name);
    if (!done) board.fail_request(launch, name, "切换到 CPU 模式失败: " + done.error());
  });
}

// Success means that the router took the request, not that the model is loaded; that is learned
// from its events. It blocks on the network, so it is called from detached threads and without the
// lock.
Status ModelBoard::post_load(const std::shared_ptr<std::atomic<bool>>& launch,
                             const std::string& name) const {
  RouterLink link;
  {
    std::lock_guard guard(state_->lock);
    link = state_->setup.link;
  }
  auto answer = router_post(link, "/models/load", {{"model", name}}, launch.get());
  if (!answer) return fail(answer.error());
  if (answer->ok()) return {};
  std::string text = router_error_text(answer->body);
  // Loaded meanwhile by a request that named it: nothing went wrong.
  if (text.find("already running") != std::string::npos) return {};
  return fail(text);
}

void ModelBoard::fail_request(const std::shared_ptr<std::atomic<bool>>& launch,
                              const std::string& name, const std::string& reason) const {
  std::lock_guard guard(state_->lock);
  if (launch != state_->cancel || *launch) return;
  if (State::Entry* entry = state_->find(name)) {
    // Only a model still loading is failed. If events have since settled its state, the request's
    // error is out of date.
    if (entry->view.state == ModelState::kLoading) state_->fail(*entry, reason);
  }
}

// Returns at once with the model shown as loading; the request runs on a thread of its own, and
// its failure shows up later as a failed state.
Result<ModelView> ModelBoard::request_load(const std::string& name) const {
  std::shared_ptr<std::atomic<bool>> launch;
  ModelView view;
  {
    std::lock_guard guard(state_->lock);
    if (!state_->serving) return fail("服务器未在模型库模式下运行");
    State::Entry* entry = state_->find(name);
    if (!entry) return fail("没有名为 " + name + " 的模型");
    // A second request for a model already loading or loaded sends nothing and returns the present
    // view.
    if (entry->view.state == ModelState::kLoading || entry->view.state == ModelState::kLoaded) {
      return entry->view;
    }
    // An unanswered unload request must not make a crash of this new load look intended.
    entry->unload_requested = false;
    // Counts as news of the model: a list fetched before it does not undo it.
    entry->last_event = ++state_->events;
    state_->set(*entry, ModelState::kLoading, std::nullopt, {});
    // Taken in the same locked step as the state change, so the thread's result belongs to exactly
    // this launch.
    launch = state_->cancel;
    view = entry->view;
  }
  ModelBoard board = *this;
  run_detached([board, launch, name] {
    Status done = board.post_load(launch, name);
    if (!done) board.fail_request(launch, name, "加载请求失败: " + done.error());
  });
  return view;
}

Result<ModelView> ModelBoard::request_unload(const std::string& name) const {
  std::shared_ptr<std::atomic<bool>> launch;
  RouterLink link;
  ModelView view;
  {
    std::lock_guard guard(state_->lock);
    if (!state_->serving) return fail("服务器未在模型库模式下运行");
    State::Entry* entry = state_->find(name);
    if (!entry) return fail("没有名为 " + name + " 的模型");
    if (entry->view.state == ModelState::kUnloaded || entry->view.state == ModelState::kFailed) {
      // Nothing runs: a failure is cleared, so the model can be tried again.
      state_->set(*entry, ModelState::kUnloaded, std::nullopt, {});
      return entry->view;
    }
    // Set before the request is sent, because the router's report may arrive before its answer.
    // The state itself stays as it is until that report, so the returned view still says loading
    // or loaded.
    entry->unload_requested = true;
    entry->last_event = ++state_->events;
    launch = state_->cancel;
    link = state_->setup.link;
    view = entry->view;
  }
  AppContext app;
  {
    std::lock_guard guard(state_->lock);
    app = state_->setup.app;
  }
  run_detached([link, launch, name, app] {
    auto answer = router_post(link, "/models/unload", {{"model", name}}, launch.get());
    // A request cut short by the launch's end is not logged as a failure.
    if (*launch) return;
    if (!answer) {
      app.log("[模型] 卸载 " + name + " 失败: " + answer.error());
    } else if (!answer->ok()) {
      app.log("[模型] 卸载 " + name + " 失败: " + router_error_text(answer->body));
    }
  });
  return view;
}

// Copies in order of name, so callers may use them without the lock.
std::vector<ModelView> ModelBoard::views() const {
  std::lock_guard guard(state_->lock);
  std::vector<ModelView> all;
  for (const auto& [name, entry] : state_->models) all.push_back(entry.view);
  return all;
}

std::optional<ModelView> ModelBoard::view(const std::string& name) const {
  std::lock_guard guard(state_->lock);
  State::Entry* entry = state_->find(name);
  if (!entry) return std::nullopt;
  return entry->view;
}

std::size_t ModelBoard::loaded_count() const {
  std::lock_guard guard(state_->lock);
  std::size_t count = 0;
  for (const auto& [name, entry] : state_->models) {
    if (entry.view.state == ModelState::kLoaded) ++count;
  }
  return count;
}

std::map<std::string, std::uint64_t> ModelBoard::memory_in_use() const {
  std::lock_guard guard(state_->lock);
  std::map<std::string, std::uint64_t> in_use;
  for (const auto& [name, entry] : state_->models) {
    // A loading model counts with its full estimate, though it may not have taken all of it yet.
    // With one model loaded at 3 GB, one loading at 2 GB and one unloaded, the first two are
    // returned.
    if (entry.view.state != ModelState::kLoaded && entry.view.state != ModelState::kLoading) {
      continue;
    }
    auto needed = state_->setup.memory_needed.find(name);
    if (needed != state_->setup.memory_needed.end()) in_use[name] = needed->second;
  }
  return in_use;
}

// Nothing for a model without an estimate, which callers must keep apart from an estimate of 0.
std::optional<std::uint64_t> ModelBoard::memory_needed(const std::string& name) const {
  std::lock_guard guard(state_->lock);
  auto needed = state_->setup.memory_needed.find(name);
  if (needed == state_->setup.memory_needed.end()) return std::nullopt;
  return needed->second;
}

// Turns false for a model once it has fallen back to the CPU and stays so until the next launch;
// an unknown name on Vulkan gives true.
bool ModelBoard::may_use_gpu(const std::string& name) const {
  std::lock_guard guard(state_->lock);
  return state_->setup.backend == "vulkan" && !state_->on_cpu.contains(name);
}

}  // namespace zelvoro
