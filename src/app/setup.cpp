/*
 * Connects the existing window, server and WebUI to a tray icon. The tray controller reaches the
 * server and WebUI through callbacks, and hears about status and backend changes as a listener on
 * the emitter. A failing step returns at once, and the steps before it are not undone.
 */
#include "app/setup.h"

#include <QWidget>

#include <cstdio>

#include "app/main_window.h"
#include "app/qt_event_emitter.h"
#include "app/tray.h"
#include "core/app_info.h"
#include "core/autostart/launch_settings.h"
#include "core/events/event_names.h"
#include "core/paths/app_paths.h"
#include "core/server/server_process.h"
#include "core/server/start_task.h"
#include "core/server/stop_request.h"
#include "core/shell/tray_controller.h"
#include "core/webui/webui_server.h"

namespace zelvoro::app {
namespace {

// Searches by object name, which the MainWindow constructor sets; a widget with that name but
// another type gives null.
MainWindow* find_main_window() {
  for (auto* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == MainWindow::kLabel) return qobject_cast<MainWindow*>(widget);
  }
  return nullptr;
}

}  // namespace

Shell::~Shell() = default;

Status run_setup(Shell& shell) {
  if (QApplication::windowIcon().isNull()) return fail("No default window icon configured");

  auto webui_dir = webui_folder(shell.app);
  if (!webui_dir) return fail(webui_dir.error());
  shell.webui.set_webui_dir(*webui_dir);

  auto* window = find_main_window();
  if (window == nullptr) return fail("No main window found");
  window->setWindowTitle(
      QString::fromUtf8("Zelvoro v") +
      QString::fromUtf8(kAppVersion.data(), static_cast<qsizetype>(kAppVersion.size())));

  // The tray and its controller live as long as the program.
  shell.tray = std::make_unique<QtTray>(*window);
  QtTray* tray = shell.tray.get();
  AppContext app = shell.app;
  // The callbacks copy the context but only refer to the server and WebUI, so both must outlive
  // the controller.
  ServerProcess& server = shell.server;
  WebUiServer& webui = shell.webui;
  auto* controller =
      new TrayController(*tray,
                         TrayActions{
                             [app, &server] { (void)start_in_background(app, server); },
                             [app, &server] { stop_in_background(app, server); },
                             [app, &webui] { (void)launch_webui(app, webui); },
                         },
                         [&server] { return server.status(); });
  // Comes before the controller's setup because attach creates the menu items: until then
  // set_item_enabled fails for any id.
  tray->attach(*controller);
  if (auto tray_setup = controller->setup(); !tray_setup) return tray_setup;

  shell.emitter.listen(std::string(events::kStatus), [controller](const std::string& payload) {
    controller->on_status_event(payload);
  });
  shell.emitter.listen(std::string(events::kBackend), [controller](const std::string& payload) {
    controller->on_backend_event(payload);
  });

  window = find_main_window();
  if (window == nullptr) return fail("No main window found");
  if (QtTray::available()) {
    // With a handler set, closeEvent ignores the close and calls the handler, so the window
    // survives and can be shown again.
    window->set_close_handler([window] { window->hide(); });
  } else {
    // Without a tray a hidden window could never come back: minimise it instead.
    std::fputs("[tray] No system tray is available; closing the window minimises it.\n", stderr);
    window->set_close_handler([window] { window->showMinimized(); });
  }
  // Comes after the listeners are registered, so status events from here on also reach the tray.
  apply_launch_settings(shell.app, shell.server);
  return {};
}

}  // namespace zelvoro::app
