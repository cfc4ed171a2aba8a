#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace zelvoro::app {

// The page is served from zelvoro://app/ out of the resources compiled into the executable.
// The scheme is secure (the clipboard API needs a secure context) and CORS-enabled (module
// scripts are fetched in CORS mode).
inline constexpr char kAppScheme[] = "zelvoro";
inline constexpr char kAppHost[] = "app";

// Must run before the application object is created.
void register_app_scheme();

QUrl app_url(const QString& path);
bool is_app_url(const QUrl& url);

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace zelvoro::app
