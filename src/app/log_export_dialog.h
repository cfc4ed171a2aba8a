#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace zelvoro::app {

// "导出日志": asks where to save the newest session's kept log (a save dialog over `parent` that
// does not block the event loop), writes it there and answers the chosen path, or null when the
// user cancels. The page never names the path itself.
void export_log_dialog(QWidget* parent, const std::filesystem::path& log_folder,
                       std::function<void(Result<nlohmann::ordered_json>)> done);

}  // namespace zelvoro::app
