/*
 * Answers the web view's requests for the app's own scheme with files from the Qt resources under
 * :/ui. Startup registers the scheme and its flags, app_url builds addresses in it, and
 * requestStarted takes only what is_app_url recognises, then replies with the file's bytes and a
 * content type chosen by suffix.
 */
#include "app/app_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace zelvoro::app {
namespace {

QByteArray content_type_of(const QString& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},      {".ico", "image/x-icon"},
      {".json", "application/json"}, {".woff2", "font/woff2"},
  };
  // Suffixes are compared with their dot and case-sensitively, so app.json does not match .js and
  // goes on to .json.
  for (const auto& [suffix, type] : kTypes) {
    if (path.endsWith(QLatin1String(suffix))) return type;
  }
  return "application/octet-stream";
}

}  // namespace

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                  QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::LocalScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl app_url(const QString& path) {
  QUrl url;
  url.setScheme(kAppScheme);
  url.setHost(kAppHost);
  url.setPath("/" + path);
  return url;
}

bool is_app_url(const QUrl& url) { return url.scheme() == kAppScheme && url.host() == kAppHost; }

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  // Decoded before the check below, so %2e%2e is seen as ".."; a name such as a..b is refused too.
  QString path = url.path(QUrl::FullyDecoded);
  if (!is_app_url(url) || path.contains(QLatin1String(".."))) {
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    return;
  }
  if (path.isEmpty() || path == "/") path = "/index.html";

  QFile file(":/ui" + path);
  if (!file.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The job is the buffer's parent because the reply is still read after this function returns.
  auto* body = new QBuffer(job);
  body->setData(file.readAll());
  job->reply(content_type_of(path), body);
}

}  // namespace zelvoro::app
