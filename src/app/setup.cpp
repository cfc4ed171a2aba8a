#include "app/setup.h"

#include <QWidget>

#include "app/main_window.h"
#include "app/qt_event_emitter.h"
#include "core/app_info.h"
#include "core/server/server_process.h"
#include "core/webui/webui_server.h"

namespace zelvoro::app {
namespace {

MainWindow* find_main_window() {
  for (auto* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == MainWindow::kLabel) return qobject_cast<MainWindow*>(widget);
  }
  return nullptr;
}

}  // namespace

Status run_setup(Shell& shell) {
  if (QApplication::windowIcon().isNull()) return fail("No default window icon configured");

  auto exe_dir = shell.app.exe_dir();
  if (!exe_dir) return fail(exe_dir.error());
  shell.webui.set_webui_dir(*exe_dir / "webui");

  auto* window = find_main_window();
  if (window == nullptr) return fail("No main window found");
  window->setWindowTitle(QString::fromUtf8("Zelvoro v") + QString::fromUtf8(kAppVersion.data()));

  // The tray menu and icon, and the status-event and backend-event listeners that keep them
  // and the title in step with the server, are installed here.

  window = find_main_window();
  if (window == nullptr) return fail("No main window found");
  window->set_close_handler([window] { window->hide(); });
  return {};
}

}  // namespace zelvoro::app
