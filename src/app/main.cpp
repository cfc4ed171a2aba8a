#include <QApplication>
#include <QIcon>
#include <QMetaObject>

#include <cstdio>
#include <cstdlib>
#include <memory>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "app/app_scheme.h"
#include "app/desktop_url_opener.h"
#include "app/file_dialog.h"
#include "app/log_export_dialog.h"
#include "app/main_window.h"
#include "app/page_bridge.h"
#include "app/qt_event_emitter.h"
#include "app/setup.h"
#include "app/tray.h"
#include "core/api_key/key_file.h"
#include "core/app_info.h"
#include "core/autostart/autostart_entry.h"
#include "core/commands/command_handler.h"
#include "core/discovery/server_discovery.h"
#include "core/discovery/status_recorder.h"
#include "core/downloads/model_hub.h"
#include "core/logs/kept_log.h"
#include "core/logs/kept_log_emitter.h"
#include "core/net/http_client.h"
#include "core/paths/app_paths.h"
#include "core/server/server_process.h"
#include "core/shell/instance_guard.h"
#include "core/webui/store_access.h"
#include "core/webui/webui_server.h"

namespace {

// Chromium refuses to run its sandbox as root; a launcher started by root (a kiosk, CI) would
// otherwise show an empty window.
void allow_web_engine_as_root() {
#ifndef _WIN32
  if (geteuid() == 0 && std::getenv("QTWEBENGINE_DISABLE_SANDBOX") == nullptr) {
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  }
#endif
}

bool has_argument(int argc, char** argv, std::string_view wanted) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == wanted) return true;
  }
  return false;
}

// Every server session's log is also kept on disk. Without a folder for it Zelvoro still runs.
// Its problems are told straight to the page's emitter: a line about the kept log that went
// through the kept log would only fail there again.
std::shared_ptr<zelvoro::KeptLog> open_kept_log(std::shared_ptr<zelvoro::EventEmitter> page) {
  using namespace zelvoro;
  AppContext bare{nullptr, nullptr, executable_dir};
  auto folder = log_folder(bare);
  if (!folder) {
    std::fprintf(stderr, "[log] The server log is not kept: %s\n", folder.error().c_str());
    return nullptr;
  }
  return std::make_shared<KeptLog>(
      *folder, std::string(kProductName) + " " + std::string(kAppVersion), LogLimits{},
      [page = std::move(page)](const std::string& line) { page->emit_log(line); });
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelvoro;

  auto instance_guard = claim_instance_guard();
  if (!instance_guard) {
    std::fputs(kAlreadyRunningMessage.data(), stderr);
    return 0;
  }

  allow_web_engine_as_root();
  app::register_app_scheme();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kProductName.data()));
  QApplication::setApplicationVersion(
      QString::fromUtf8(kAppVersion.data(), static_cast<qsizetype>(kAppVersion.size())));
  QApplication::setQuitOnLastWindowClosed(false);
  QIcon icon;
  icon.addFile(":/icons/zelvoro-256.png");
  icon.addFile(":/icons/zelvoro-32.png");
  QApplication::setWindowIcon(icon);

  // The managed records live until the process ends: detached server threads may still be
  // using them while the program exits, so they are never destroyed.
  auto* server = new ServerProcess();
  auto* webui = new WebUiServer();
  auto emitter = std::make_shared<app::QtEventEmitter>(&application);
  auto kept_log = open_kept_log(emitter);
  // The kept log is fed first, so whatever the page's emitter does to a flood of lines, the file
  // gets every one. Every event then passes the recorder, so the WebUI's discovery answer tells
  // what the page shows.
  auto recorder =
      std::make_shared<StatusRecorder>(std::make_shared<KeptLogEmitter>(emitter, kept_log));
  AppContext context{recorder, std::make_shared<app::DesktopUrlOpener>(), executable_dir};
  webui->set_discovery_provider(make_discovery_provider(context, recorder));
  // Without a store (no user folders, no random source) the page keeps its conversations in the
  // browser, as the discovery answer tells it.
  if (auto store = webui::open_store_access(context)) {
    webui->set_store(std::move(*store));
  } else {
    std::fprintf(stderr, "Conversations are kept in the browser only: %s\n", store.error().c_str());
  }
  auto* commands = new CommandContext{context, *server, *webui};
  // Lives as long as the process: its threads are stopped and joined when the event loop ends.
  auto* hub = new ModelHub(context, std::shared_ptr<net::HttpClient>(net::make_http_client()));
  commands->hub = hub;

  app::MainWindow* window = nullptr;
  auto* bridge = new app::PageBridge(
      [&window, &application, commands](std::string_view name, const nlohmann::json& arguments,
                                        app::PageBridge::Answer answer) {
        if (name == "open_file_dialog") {
          app::open_file_dialog(window, arguments, std::move(answer));
        } else if (name == "export_log") {
          auto folder = log_folder(commands->app);
          if (!folder) {
            answer(fail(folder.error()));
          } else {
            app::export_log_dialog(window, *folder, std::move(answer));
          }
        } else if (name == "start_window_drag") {
          window->start_system_move();
          answer(nlohmann::ordered_json(nullptr));
        } else {
          // A command that waits on the network answers later, from its own thread; the answer
          // reaches the page from the event thread like every other.
          auto later = [answer, &application](Result<nlohmann::ordered_json> result) {
            QMetaObject::invokeMethod(
                &application, [answer, result = std::move(result)] { answer(result); },
                Qt::QueuedConnection);
          };
          if (!start_background_command(*commands, name, arguments, later)) {
            answer(handle_command(*commands, name, arguments));
          }
        }
      },
      [emitter] { emitter->page_handled_batch(); }, &application);
  emitter->set_page_sink([bridge](const std::string& batch) { bridge->send_events(batch); });

  auto main_window = std::make_unique<app::MainWindow>(bridge);
  window = main_window.get();
  // Started with the session: the program waits in the tray; without a tray, minimised.
  if (!has_argument(argc, argv, kAutostartArgument)) {
    window->show();
  } else if (!app::QtTray::available()) {
    window->showMinimized();
  }

  app::Shell shell{application, context, *emitter, *server, *webui, nullptr};
  if (auto setup = app::run_setup(shell); !setup) {
    std::fprintf(stderr, "Zelvoro failed to start: %s\n", setup.error().c_str());
    return 101;
  }

  hub->start();
  int status = application.exec();
  hub->shutdown();
  // A server reads the key file when it starts; once Zelvoro ends, no server of its own will
  // start again, and the key is not left on disk.
  if (Status removed = remove_api_key_file(); !removed) {
    std::fprintf(stderr, "%s\n", removed.error().c_str());
  }
  emitter->detach();
  if (kept_log) kept_log->close();
  main_window.reset();
  instance_guard->close();
  return status;
}
