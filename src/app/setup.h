#pragma once

#include <QApplication>

#include <memory>

#include "core/app_context.h"
#include "core/result.h"

namespace zelvoro {
class ServerProcess;
class WebUiServer;
}  // namespace zelvoro

namespace zelvoro::app {

class QtEventEmitter;
class QtTray;

// What the setup hook works on and what it builds; all of it lives until the program ends.
struct Shell {
  QApplication& application;
  AppContext app;
  QtEventEmitter& emitter;
  ServerProcess& server;
  WebUiServer& webui;
  // Must be gone before the application object: a tray icon outliving the windowing system
  // crashes the exit.
  std::unique_ptr<QtTray> tray;

  ~Shell();
};

// Runs once after the main window exists and before the event loop; the first failure ends
// the start-up.
Status run_setup(Shell& shell);

}  // namespace zelvoro::app
