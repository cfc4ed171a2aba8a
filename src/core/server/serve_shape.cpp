/*
 * Chooses between serving one model and serving the library, and supplies the start-up line that
 * shapes share unless they override it.
 */
#include "core/server/serve_shape.h"

#include "core/server/locate.h"

namespace zelvoro {

std::string ServeShape::backend_line(const ServerConfig& config, std::string_view backend) const {
  if (backend == "vulkan") {
    // Any negative count shows as automatic; 0 is printed as the number 0.
    std::string layers =
        config.gpu_layers < 0 ? std::string("自动") : std::to_string(config.gpu_layers);
    return "[启动] 使用 Vulkan 后端 (GPU Layers: " + layers + ")";
  }
  return "[启动] 使用 CPU 后端";
}

Result<std::unique_ptr<ServeShape>> prepare_serve_shape(const ServerConfig& config,
                                                        const AppContext& app,
                                                        const ServerProcess& server) {
  // This path also writes the preset file; every other mode only looks for a model.
  if (config.serve_mode == kServeLibrary) return library_shape(config, app, server);
  auto model = find_model(config, app);
  if (!model) return fail(model.error());
  return single_model_shape(*model);
}

}  // namespace zelvoro
