#include "app/main_window.h"

#include <QCloseEvent>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include "app/app_scheme.h"
#include "app/page_bridge.h"

namespace zelvoro::app {
namespace {

// The page may only show the app's own documents; any other navigation is refused.
class AppPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    return is_app_url(url);
  }
};

}  // namespace

MainWindow::MainWindow(PageBridge* bridge, QWidget* parent) : QMainWindow(parent) {
  setObjectName(kLabel);
  setWindowTitle("Zelvoro");
  resize(900, 650);
  setMinimumSize(700, 500);

  // An off-the-record profile: the page keeps nothing on disk between runs.
  auto* profile = new QWebEngineProfile(this);
  profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(profile));

  auto* page = new AppPage(profile, this);
  page_ = page;
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("zelvoro"), bridge);
  page->setWebChannel(channel);

  view_ = new QWebEngineView(this);
  view_->setPage(page);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  setCentralWidget(view_);
  page->load(app_url("index.html"));
}

// The web engine needs the page gone before its profile; as children of the window they would
// be deleted in creation order, profile first, and crash the exit.
MainWindow::~MainWindow() {
  delete view_;
  delete page_;
}

void MainWindow::start_system_move() {
  if (auto* window = windowHandle()) window->startSystemMove();
}

void MainWindow::show_and_focus() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!close_handler_) {
    QMainWindow::closeEvent(event);
    return;
  }
  event->ignore();
  close_handler_();
}

}  // namespace zelvoro::app
