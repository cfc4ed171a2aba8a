/*
 * Serves one model file: the shape looks for a matching projector once, when it is built, and adds
 * it to the launch arguments if found. The remaining answers are fixed; with no line reading and
 * no launch callback, the start needs nothing more from it.
 */
#include "core/models/projector.h"
#include "core/platform/paths.h"
#include "core/server/launch.h"
#include "core/server/serve_shape.h"

namespace zelvoro {
namespace {

class SingleModelShape : public ServeShape {
 public:
  explicit SingleModelShape(std::filesystem::path model)
      : model_(std::move(model)), projector_(find_projector(model_)) {}

  std::vector<ArgumentPair> arguments(const ServerConfig& config,
                                      std::string_view backend) const override {
    auto arguments = build_arguments(model_, config, backend);
    if (projector_) arguments.push_back({"--mmproj", platform::display_path(*projector_)});
    return arguments;
  }
  std::string served_label() const override { return model_display_name(model_); }
  std::optional<std::filesystem::path> projector() const override { return projector_; }
  // Sends a "vulkan" start through vulkan_attempt; other backends are launched directly, without
  // the watch.
  bool watches_vulkan_start() const override { return true; }
  std::uint32_t readiness_given() const override { return 0; }
  platform::SpawnOptions spawn_options() const override { return {}; }
  std::shared_ptr<LineReading> line_reading() const override { return nullptr; }
  std::function<void()> launched(const ServerConfig&, std::string_view,
                                 const AppContext&) const override {
    // An empty function, which must be tested before it is called.
    return {};
  }

 private:
  // Must stay declared before projector_: members are initialised in this order, and the projector
  // search reads model_ because the constructor's parameter has already been moved from.
  std::filesystem::path model_;
  std::optional<std::filesystem::path> projector_;
};

}  // namespace

std::unique_ptr<ServeShape> single_model_shape(std::filesystem::path model) {
  return std::make_unique<SingleModelShape>(std::move(model));
}

}  // namespace zelvoro
