/*
 * Searches the model hub and weighs a repository's files against this machine's memory. Both
 * commands check their arguments first, then hand the network work to ModelHub::run_in_background
 * and deliver the result or the error through the answer callback, once on each path. The file
 * listing runs in a fixed order: fetch the files, load the saved configuration, measure the
 * machine, judge the files against those measurements, and turn the view into JSON. The same
 * MachineFacts feed the verdicts and the "machine" part of the answer, so the page shows the
 * figures the verdicts rest on.
 */
#include "core/commands/hub_commands.h"

#include "core/commands/command_arguments.h"
#include "core/config/config_file.h"
#include "core/downloads/model_hub.h"
#include "core/hub/hub_browser.h"
#include "core/paths/app_paths.h"
#include "core/platform/memory.h"
#include "core/platform/paths.h"
#include "core/server/locate.h"

namespace zelvoro {
namespace {

using nlohmann::ordered_json;

// Counted in bytes, not characters: Chinese text at three bytes a character in UTF-8 passes with
// 66 characters (198 bytes) and is refused with 67 (201).
constexpr std::size_t kLongestQuery = 200;

// Writes an unknown count as null, so that the page can tell it from a real zero.
ordered_json optional_count(const std::optional<std::uint64_t>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

std::string_view fit_name(Fit fit) {
  switch (fit) {
    case Fit::gpu:
      return "gpu";
    case Fit::ram:
      return "ram";
    case Fit::too_large:
      break;
  }
  return "too_large";
}

struct MachineFacts {
  MachineMemory memory;
  GpuDevices gpu;
};

// Facts that cannot be learnt do not fail the command: without a memory reading the RAM fields
// keep their initial values, and without a server executable the reason goes into gpu.problem.
MachineFacts machine_facts(ModelHub& hub, const ServerConfig& config) {
  MachineFacts facts;
  if (auto memory = platform::system_memory()) {
    facts.memory.ram_available = memory->available_bytes;
    facts.memory.ram_total = memory->total_bytes;
  }
  facts.memory.gpu_backend = config.backend == "vulkan";
  facts.memory.context_size = config.context_size;
  // The device query goes through the llama-server executable, so it has to be located with the
  // same configuration first.
  if (auto server = find_llama_server(config, hub.app())) {
    facts.gpu = hub.gpu().get(*server);
  } else {
    facts.gpu.problem = "找不到 llama-server，无法查询显卡";
  }
  // Must come after both branches above, since it is computed from the GPU facts they have just
  // filled in.
  facts.memory.gpu_free = facts.gpu.free_bytes();
  return facts;
}

ordered_json machine_to_json(const MachineFacts& machine) {
  // The array is empty both when the devices are unknown and when none were found; "gpu_known"
  // tells the two apart.
  ordered_json devices = ordered_json::array();
  if (machine.gpu.devices) {
    for (const auto& device : *machine.gpu.devices) {
      devices.push_back({{"name", device.name},
                         {"description", device.description},
                         {"total_bytes", device.total_bytes},
                         {"free_bytes", device.free_bytes}});
    }
  }
  return {{"ram_available", machine.memory.ram_available},
          {"ram_total", machine.memory.ram_total},
          {"gpu_backend", machine.memory.gpu_backend},
          {"gpu_known", machine.gpu.devices.has_value()},
          {"gpu_free", optional_count(machine.memory.gpu_free)},
          {"gpu_problem", machine.gpu.problem},
          {"devices", devices},
          {"context_size", machine.memory.context_size}};
}

ordered_json view_to_json(const RepositoryView& view, const MachineFacts& machine,
                          const HubAccess& access,
                          const std::vector<std::filesystem::path>& folders) {
  ordered_json files = ordered_json::array();
  for (std::size_t i = 0; i < view.choices.size(); ++i) {
    const auto& choice = view.choices[i];
    // Choices and verdicts are parallel lists: verdict i belongs to choice i, so verdicts must be
    // at least as long as choices.
    const auto& verdict = view.verdicts[i];
    const std::string name = file_name_of(choice.file);
    bool present = false;
    for (const auto& folder : folders) {
      std::error_code error;
      // A file counts as present when its bare name exists in one of the model folders, whatever
      // repository it came from. The error_code overload makes a folder that cannot be read count
      // as not having the file, instead of throwing.
      present = present || std::filesystem::exists(folder / platform::path_from_utf8(name), error);
    }
    // `recommended` and `asked` are optional indexes. An empty one compares unequal to every i, so
    // the flag is then false for all files.
    files.push_back({{"file", choice.file},
                     {"name", name},
                     {"quantization", choice.quantization},
                     {"size", choice.size},
                     {"parts", choice.parts.size()},
                     {"projector", choice.projector},
                     {"problem", choice.problem},
                     {"fit", fit_name(verdict.fit)},
                     {"needed", verdict.needed},
                     {"context_tokens", verdict.context_tokens},
                     {"cache_known", verdict.cache_known},
                     {"recommended", view.recommended == i},
                     {"asked", view.asked == i},
                     {"present", present}});
  }
  ordered_json facts = nullptr;
  if (view.facts) {
    facts = {{"name", view.facts->name},
             {"architecture", view.facts->architecture},
             {"size_label", view.facts->size_label},
             {"block_count", optional_count(view.facts->block_count)},
             {"context_length", optional_count(view.facts->context_length)},
             {"kv_cache_bytes_per_token", optional_count(view.facts->kv_cache_bytes_per_token)}};
  }
  // Turns an optional index into the file's name for the top level of the answer, or null when
  // there is none. The index must come from this same view.
  auto choice_file = [&](const std::optional<std::size_t>& index) {
    return index ? ordered_json(view.choices[*index].file) : ordered_json(nullptr);
  };
  return {{"repository", view.reference.repository},
          {"revision", view.reference.revision},
          {"page", access.endpoint + "/" + view.reference.repository},
          {"machine", machine_to_json(machine)},
          {"facts", facts},
          {"facts_problem", view.facts_problem},
          {"files", files},
          {"recommended", choice_file(view.recommended)},
          {"asked", choice_file(view.asked)}};
}

}  // namespace

void hub_search_command(CommandContext& context, const nlohmann::json& arguments,
                        CommandAnswer answer) {
  if (context.hub == nullptr) return answer(fail("模型下载不可用"));
  auto query = decode_argument(arguments, "hub_search", "query", text_argument);
  if (!query) return answer(fail(query.error()));
  if (query->size() > kLongestQuery) return answer(fail("搜索词过长"));
  ModelHub* hub = context.hub;
  // The job gets its own copies of the query and the callback, because `context` and `arguments`
  // are references of a call that may have returned by then. The hub is held by pointer and has to
  // outlive the job.
  hub->run_in_background([hub, query = *query, answer](const std::atomic<bool>& cancel) {
    // Read once per job, so the endpoint in the answer is the one that was searched.
    HubAccess access = hub->access();
    auto found = search_hub(hub->client(), access, query, &cancel);
    if (!found) return answer(fail(found.error()));
    ordered_json repositories = ordered_json::array();
    for (const auto& repository : *found) {
      repositories.push_back({{"id", repository.id},
                              {"downloads", repository.downloads},
                              {"likes", repository.likes},
                              {"last_modified", repository.last_modified},
                              {"license", repository.license},
                              {"gated", repository.gated}});
    }
    answer(ordered_json{{"endpoint", access.endpoint}, {"repositories", repositories}});
  });
}

void hub_files_command(CommandContext& context, const nlohmann::json& arguments,
                       CommandAnswer answer) {
  if (context.hub == nullptr) return answer(fail("模型下载不可用"));
  auto text = decode_argument(arguments, "hub_files", "repo", text_argument);
  if (!text) return answer(fail(text.error()));
  // Parsed before the job starts, so a malformed reference is answered without any network
  // request.
  auto reference = parse_model_reference(*text);
  if (!reference) return answer(fail(reference.error()));
  ModelHub* hub = context.hub;
  hub->run_in_background([hub, reference = *reference, answer](const std::atomic<bool>& cancel) {
    HubAccess access = hub->access();
    auto files =
        repository_files(hub->client(), access, reference.repository, reference.revision, &cancel);
    if (!files) return answer(fail(files.error()));
    ServerConfig config = load_config(config_file_location(hub->app()));
    MachineFacts machine = machine_facts(*hub, config);
    RepositoryView view =
        view_repository(hub->client(), access, reference, *files, machine.memory, &cancel);
    auto folders = model_folders(hub->app());
    // If the model folders cannot be determined, the listing is still answered, with every file
    // marked as not present.
    answer(view_to_json(view, machine, access,
                        folders ? *folders : std::vector<std::filesystem::path>{}));
  });
}

}  // namespace zelvoro
