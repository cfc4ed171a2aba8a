/*
 * Lets the user save a copy of the newest log session. With no session files, done gets an error
 * before any dialog exists; otherwise the dialog opens, the function returns, and the finished
 * handler exports and calls done with the path, null or an error.
 */
#include "app/log_export_dialog.h"

#include <QDir>
#include <QFileDialog>

#include "core/logs/log_export.h"
#include "core/logs/log_rotation.h"
#include "core/platform/paths.h"

namespace zelvoro::app {

void export_log_dialog(QWidget* parent, const std::filesystem::path& log_folder,
                       std::function<void(Result<nlohmann::ordered_json>)> done) {
  auto files = latest_session_files(log_folder);
  if (files.empty()) {
    done(fail("还没有日志文件: " + platform::display_path(log_folder)));
    return;
  }
  // The session's own name ("server-20261217-083000-123") tells the copy apart from others.
  auto suggested =
      QString::fromStdString(session_of(platform::display_path(files.back().filename())));
  auto* dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("导出日志"));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilters({QStringLiteral("日志文件 (*.log *.txt)")});
  dialog->setDefaultSuffix(QStringLiteral("log"));
  dialog->setDirectory(QDir::home());
  dialog->selectFile(QStringLiteral("zelvoro-") + suggested + QStringLiteral(".log"));
  // The folder and done are captured by copy because this runs after the function has returned;
  // the files found above serve only the empty check and the suggested name.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, log_folder, done](int result) {
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
      done(nlohmann::ordered_json(nullptr));
      return;
    }
    QString chosen = dialog->selectedFiles().first();
    // UTF-16 keeps non-ASCII names intact on Windows, where a narrow string would be read in the
    // ANSI code page.
    std::filesystem::path destination(chosen.toStdU16String());
    if (Status exported = export_latest_session(log_folder, destination); !exported) {
      done(fail("导出日志失败: " + exported.error()));
      return;
    }
    done(nlohmann::ordered_json(platform::display_path(destination)));
  });
  dialog->open();
}

}  // namespace zelvoro::app
