#pragma once

#include "git/monaco_config.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QWebEnginePage;
class QWebEngineView;

namespace zelvio {

// A web view locked to one of the bundled editor pages: it loads nothing from the network,
// navigates nowhere else, opens no windows, and talks to the page only by calling its script
// functions and by the page's two messages, "monacoReady" and "monacoSave".
class MonacoWebView : public QWidget {
    Q_OBJECT

public:
    // `resource`: "monaco-diff" or "monaco-editor".
    MonacoWebView(const QString& resource, QWidget* parent = nullptr);
    ~MonacoWebView() override;

    QWebEnginePage* page() const;
    bool isPageFound() const { return m_pageFound; }
    // Why the editor cannot be shown (its page is missing, its process ended), or empty.
    QString failureText() const;
    // Evaluates `script` in the page; the result is dropped.
    void run(const QString& script);
    // Evaluates `script` and hands its result to `done` (main thread; never called when the
    // view is gone first).
    void run(const QString& script, std::function<void(const QVariant&)> done);

    // The folder that holds the bundled pages and the editor; empty when it is missing.
    static QString editorFolder();
    // What an editor page may load: files of the editor folder, Qt's channel script, data.
    static bool isRequestAllowed(const QUrl& url, const QString& editorFolder);

signals:
    void loadFinished(bool ok);
    void messageReceived(const QString& name, const QVariant& body);
    // The editor cannot be shown; failureText says why.
    void failed();

private:
    void showFailure(const QString& message);

    QWebEngineView* m_view = nullptr;
    QLabel* m_failure = nullptr;
    bool m_pageFound = false;
};

// What the page calls through the web channel.
class MonacoHostObject : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    Q_INVOKABLE void postMessage(const QString& name, const QVariant& body) { emit messageReceived(name, body); }

signals:
    void messageReceived(const QString& name, const QVariant& body);
};

} // namespace zelvio
