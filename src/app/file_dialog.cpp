/*
 * Shows a file chooser set up from the page's JSON options and passes the choice to a callback.
 * open_file_dialog returns while the dialog is still open; its finished signal later runs done,
 * with null for a cancel, a string for a single choice, or an array when multiple was asked for.
 */
#include "app/file_dialog.h"

#include <QFileDialog>

namespace zelvoro::app {

QStringList name_filters(const nlohmann::json& filters) {
  QStringList result;
  if (!filters.is_array()) return result;
  for (const auto& filter : filters) {
    if (!filter.is_object()) continue;
    QStringList patterns;
    for (const auto& extension : filter.value("extensions", nlohmann::json::array())) {
      if (!extension.is_string()) continue;
      auto text = QString::fromStdString(extension.get<std::string>());
#ifndef _WIN32
      if (text == QLatin1String("exe")) {
        patterns << "*";
        continue;
      }
#endif
      patterns << "*." + text;
    }
    auto name = QString::fromStdString(filter.value("name", std::string()));
    // The name Models with extensions gguf and bin gives "Models (*.gguf *.bin)". One arg call
    // fills both places, so a %2 inside the name is not replaced.
    result << QString("%1 (%2)").arg(name, patterns.join(' '));
  }
  return result;
}

void open_file_dialog(QWidget* parent, const nlohmann::json& options,
                      std::function<void(Result<nlohmann::ordered_json>)> done) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  bool multiple = options.is_object() && options.value("multiple", false);
  dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  if (options.is_object() && options.contains("filters")) {
    auto filters = name_filters(options["filters"]);
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
  }
  // The dialog is also the context object, so the connection ends when the dialog deletes itself
  // on close.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, multiple, done](int result) {
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
      done(nlohmann::ordered_json(nullptr));
      return;
    }
    if (!multiple) {
      done(nlohmann::ordered_json(dialog->selectedFiles().first().toStdString()));
      return;
    }
    // With multiple set, even one chosen file is answered as an array.
    auto paths = nlohmann::ordered_json::array();
    for (const auto& path : dialog->selectedFiles()) paths.push_back(path.toStdString());
    done(paths);
  });
  dialog->open();
}

}  // namespace zelvoro::app
