#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "core/result.h"
#include "core/router/router_answers.h"
#include "core/router/router_link.h"
#include "core/router/served_names.h"

namespace zelvoro {

// A model's state as the page is told it ("model-state-event"): the router's states folded
// into four. A sleeping model is loaded (it wakes on the next request); an unloaded model
// whose server crashed has failed.
enum class ModelState { kUnloaded, kLoading, kLoaded, kFailed };
std::string_view model_state_name(ModelState state);

struct ModelView {
  std::string name;
  ModelState state = ModelState::kUnloaded;
  std::optional<double> progress = std::nullopt;  // while loading, 0 to 1, when said
  std::string reason = {};                        // when failed
  // When loaded: the context each of its slots has, as its server chose it and said, and how
  // much of the model it put on GPU devices.
  std::optional<int> context_per_slot = std::nullopt;
  std::optional<std::uint64_t> gpu_model_bytes = std::nullopt;
};

// The "model-state-event" payload: {name, state, progress?, reason?}.
nlohmann::json model_state_payload(const ModelView& view);

// The models of the router that is running, as its answers, its events and its model
// servers' lines tell them, and what Zelvoro asks of it (loads and unloads). Copies share one
// board; background threads keep their own copy. Every change is told as "model-state-event"
// in the same step, so events come in the order of the changes.
class ModelBoard {
 public:
  struct Setup {
    std::vector<ServedModel> models;
    // What each model needs in memory, by name, as far as its header tells.
    std::map<std::string, std::uint64_t> memory_needed;
    RouterLink link;
    std::string backend;  // "vulkan" or "cpu"
    // Writes the preset again with these models on the CPU (a model that failed on Vulkan).
    std::function<Status(const std::set<std::string>& on_cpu)> rewrite_preset;
    AppContext app;
  };

  ModelBoard();

  // A router launch begins to serve `setup.models`, all unloaded, and the board follows its
  // events until end(). Replaces whatever an earlier launch left.
  void begin(Setup setup) const;
  // The router has ended: its models are unloaded (told where they were not), nothing is
  // followed any more.
  void end() const;
  bool serving() const;

  // --- the router's own lines and its model servers' lines
  void child_spawned(const std::string& name, int port) const;
  // The model served on `port`, when the router has said.
  std::optional<std::string> name_on_port(int port) const;
  void child_line(int port, std::string_view text) const;

  // --- what the router says
  // How many events have been applied; a list fetched after this count was taken does not
  // overrule a model that has had an event since.
  std::uint64_t events_applied() const;
  void apply_event(const RouterModelStatus& status) const;
  void apply_list(const std::vector<RouterModelStatus>& list, std::uint64_t events_before) const;

  // --- what the page asks
  // Asks the router to load `name` (unless it is loading or loaded) and answers its state at
  // once; the outcome follows as events. Fails for a name the router does not serve, or
  // when no router runs.
  Result<ModelView> request_load(const std::string& name) const;
  Result<ModelView> request_unload(const std::string& name) const;

  std::vector<ModelView> views() const;
  std::optional<ModelView> view(const std::string& name) const;
  std::size_t loaded_count() const;
  // The memory each loaded or loading model needs, by name, where known.
  std::map<std::string, std::uint64_t> memory_in_use() const;
  std::optional<std::uint64_t> memory_needed(const std::string& name) const;
  // Whether the model's server may use the GPU (a Vulkan router, and the model has not fallen
  // back to the CPU).
  bool may_use_gpu(const std::string& name) const;

 private:
  struct State;
  void apply_event_of(const std::shared_ptr<std::atomic<bool>>& launch,
                      const RouterModelStatus& status) const;
  void load_on_cpu(const std::shared_ptr<std::atomic<bool>>& launch, const std::string& name) const;
  Status post_load(const std::shared_ptr<std::atomic<bool>>& launch, const std::string& name) const;
  void fail_request(const std::shared_ptr<std::atomic<bool>>& launch, const std::string& name,
                    const std::string& reason) const;

  std::shared_ptr<State> state_;
};

}  // namespace zelvoro
