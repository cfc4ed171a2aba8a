#pragma once

#include <QApplication>

#include "core/app_context.h"
#include "core/result.h"

namespace zelvoro {
struct ServerProcess;
class WebUiServer;
}  // namespace zelvoro

namespace zelvoro::app {

class QtEventEmitter;

// What the setup hook works on; all of it lives until the program ends.
struct Shell {
  QApplication& application;
  AppContext app;
  QtEventEmitter& emitter;
  ServerProcess& server;
  WebUiServer& webui;
};

// Runs once after the main window exists and before the event loop; the first failure ends
// the start-up.
Status run_setup(Shell& shell);

}  // namespace zelvoro::app
