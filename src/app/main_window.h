#pragma once

#include <QMainWindow>

#include <functional>

class QWebEnginePage;
class QWebEngineView;

namespace zelvoro::app {

class PageBridge;

// The one window: the page in a web view, 900 × 650, at least 700 × 500, labelled "main".
// What its close button does is decided by the setup (hide to the tray, or minimise).
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr char kLabel[] = "main";

  explicit MainWindow(PageBridge* bridge, QWidget* parent = nullptr);
  ~MainWindow() override;

  void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

  // Lets the user drag the window by the page's header.
  void start_system_move();

  void show_and_focus();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWebEngineView* view_;
  QWebEnginePage* page_;
  std::function<void()> close_handler_;
};

}  // namespace zelvoro::app
