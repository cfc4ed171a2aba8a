/*
 * Turns the user's settings and the served models into the text of a preset, and puts such a text
 * on disk in a separate step. The text is built purely in memory: general settings first, then for
 * each model its file and whatever must differ from them. Writing takes finished text and reports
 * failure through its Result.
 */
#include "core/router/model_preset.h"

#include "core/config/temporary_files.h"
#include "core/config/whole_file.h"
#include "core/platform/paths.h"
#include "core/server/command_line.h"

namespace zelvoro {
namespace {

// Nothing is quoted or escaped: a line end inside `value` would begin a new preset line, so values
// must be checked before they get here.
void add(std::string& text, std::string_view key, const std::string& value) {
  text.append(key).append(" = ").append(value).append("\n");
}

std::string layers_value(std::int32_t layers) {
  return layers < 0 ? std::string("auto") : std::to_string(layers);
}

}  // namespace

std::string preset_text(const ServerConfig& config, std::string_view backend,
                        const std::vector<ServedModel>& models,
                        const std::set<std::string>& on_cpu) {
  // Any name but exactly "vulkan" counts as the CPU.
  bool gpu = backend == "vulkan";
  std::string text = "version = 1\n\n[*]\n";
  bool automatic_context = config.context_size == kAutomaticContext;
  bool automatic_layers = config.gpu_layers < 0;
  if (!automatic_context) add(text, "ctx-size", std::to_string(config.context_size));
  if (gpu && !automatic_layers) add(text, "n-gpu-layers", layers_value(config.gpu_layers));
  add(text, "batch-size", std::to_string(config.batch_size));
  add(text, "temp", format_float(config.temperature));
  add(text, "top-p", format_float(config.top_p));
  add(text, "repeat-penalty", format_float(config.repeat_penalty));
  add(text, "threads", std::to_string(config.cpu_threads));
  if (!gpu) add(text, "device", "none");

  for (const auto& model : models) {
    text.append("\n[").append(model.name).append("]\n");
    add(text, "model", platform::display_path(model.path));
    if (model.projector) add(text, "mmproj", platform::display_path(*model.projector));
    // Matched by served name, not by path, so `on_cpu` must hold the names as made unique.
    bool model_on_gpu = gpu && !on_cpu.contains(model.name);
    if (auto found = config.model_settings.find(model.name); found != config.model_settings.end()) {
      // A model's own "自动" has to be written only where the general setting is a number.
      const ModelSettings& own = found->second;
      if (own.context_size && (*own.context_size != kAutomaticContext || !automatic_context)) {
        add(text, "ctx-size", std::to_string(*own.context_size));
      }
      // With a general 20, an own -1 writes "auto"; with a general -1 it writes nothing. An own 0
      // is a number and is written either way.
      if (model_on_gpu && own.gpu_layers && (*own.gpu_layers >= 0 || !automatic_layers)) {
        add(text, "n-gpu-layers", layers_value(*own.gpu_layers));
      }
    }
    // Without a GPU back end the general section has said this already.
    if (gpu && !model_on_gpu) add(text, "device", "none");
  }
  return text;
}

Result<std::filesystem::path> write_preset_file(const std::filesystem::path& folder,
                                                const std::string& text) {
  std::error_code error;
  // The error_code overload keeps a failure from throwing; the write below decides the outcome.
  std::filesystem::create_directories(folder, error);
  auto file = folder / std::string(kPresetFileName);
  remove_stale_temporaries(file);
  if (Status written = replace_whole_file(file, text); !written) {
    return fail("无法写入模型列表文件 " + platform::display_path(file) + ": " + written.error());
  }
  return file;
}

}  // namespace zelvoro
