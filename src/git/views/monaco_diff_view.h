#pragma once

#include "git/monaco_config.h"
#include "git/views/monaco_web_view.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace zelvio {

// Moves the diff editor to its next or previous change. Reaches the page only once it is
// ready; answers (-1, 0) whenever it cannot tell.
class DiffNavigator : public QObject {
    Q_OBJECT

public:
    struct Position {
        qint64 index = -1;
        qint64 total = 0;
        bool operator==(const Position&) const = default;
    };

    using QObject::QObject;

    void setWebView(MonacoWebView* view) { m_view = view; }
    bool hasWebView() const { return !m_view.isNull(); }

    void next(std::function<void(Position)> done);
    void previous(std::function<void(Position)> done);
    void reset();

    // The page's answer: a text holding {"index": n, "total": m}.
    static Position decode(const QVariant& answer);

private:
    void navigate(const QString& script, std::function<void(Position)> done);

    QPointer<MonacoWebView> m_view;
};

// Two versions of a text side by side in the web diff editor, the new one editable. Texts and
// theme go to the page once it reports ready, and afterwards only when they change.
class MonacoDiffView : public QWidget {
    Q_OBJECT

public:
    MonacoDiffView(const QString& original, const QString& modified, const MonacoConfig& config,
                   DiffNavigator* navigator, std::function<void(const QString&)> onSave, QWidget* parent = nullptr);

    // A new render of the view with these inputs.
    void update(const QString& original, const QString& modified, const MonacoConfig& config,
                std::function<void(const QString&)> onSave);

    bool isReady() const { return m_isReady; }
    MonacoWebView* webView() const { return m_webView; }
    // The new side holds edits that were not saved.
    bool isDirty() const { return m_isDirty; }
    // `text` was written: the edit is saved if it is still what the editor holds.
    void markSaved(const QString& text);

signals:
    void ready();
    void dirtyChanged(bool dirty);
    // The texts last given are drawn in the page, their differences marked.
    void diffDrawn();

private:
    void pageLoaded(bool ok);
    void messageReceived(const QString& name, const QVariant& body);
    void sendDiffContent();

    MonacoWebView* m_webView = nullptr;
    QString m_pendingOriginal;
    QString m_pendingModified;
    MonacoConfig m_config;
    bool m_isReady = false;
    bool m_isDirty = false;
    QPointer<DiffNavigator> m_navigator;
    std::function<void(const QString&)> m_onSave;
};

// One text in the web code editor, editable.
class MonacoEditorView : public QWidget {
    Q_OBJECT

public:
    MonacoEditorView(const QString& content, const MonacoConfig& config, std::function<void(const QString&)> onSave,
                     QWidget* parent = nullptr);

    void update(const QString& content, const MonacoConfig& config, std::function<void(const QString&)> onSave);

    bool isReady() const { return m_isReady; }
    MonacoWebView* webView() const { return m_webView; }
    bool isDirty() const { return m_isDirty; }
    void markSaved(const QString& text);

signals:
    void ready();
    void dirtyChanged(bool dirty);

private:
    void pageLoaded(bool ok);
    void messageReceived(const QString& name, const QVariant& body);
    void sendContent();

    MonacoWebView* m_webView = nullptr;
    QString m_pendingContent;
    MonacoConfig m_config;
    bool m_isReady = false;
    bool m_isDirty = false;
    std::function<void(const QString&)> m_onSave;
};

} // namespace zelvio
