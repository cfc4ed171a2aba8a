#pragma once

#include <QWidget>

#include <functional>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace zelvoro::app {

// Name filters for QFileDialog from the page's filter list ({name, extensions}). Programs have
// no extension outside Windows, so there an "exe" filter accepts any file.
QStringList name_filters(const nlohmann::json& filters);

// Shows a file-open dialog over `parent` without blocking the event loop and answers the
// chosen path as a JSON string, or null when the user cancels.
void open_file_dialog(QWidget* parent, const nlohmann::json& options,
                      std::function<void(Result<nlohmann::ordered_json>)> done);

}  // namespace zelvoro::app
