/*
 * Wraps two web editor pages, one for a diff and one for a single text, as widgets that keep the
 * latest text and theme and drive the page by script calls. The order is fixed: the page loads,
 * initEditor runs with the config, the page answers monacoReady, and from then on texts, theme
 * changes and save marks are sent. Messages from the page arrive by name and turn into signals or
 * a call of the save handler. The navigator is given the diff page when that reports ready, and
 * parses its replies into positions.
 */
#include "git/views/monaco_diff_view.h"

#include "git/views/monaco_web_view.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVBoxLayout>

namespace zelvio {

namespace {

QString templateLiteral(const QString& text)
{
    // The backticks go around escaped text, so any text placed in a script has to pass through
    // here to stay one string.
    return QLatin1Char('`') + escapeForTemplateLiteral(text) + QLatin1Char('`');
}

QString themeCall(const QString& theme)
{
    // The theme is one of our own ids; escaped all the same so it can only ever be a string.
    return QStringLiteral("setTheme(%1);").arg(templateLiteral(theme));
}

// The page's "monacoDirty" answer: whether it changed `dirty`.
bool takeDirty(const QVariant& body, bool& dirty)
{
    // Anything but true counts as not dirty. With dirty false, a first "true" sets it and returns
    // true; a second returns false, so the signal is not repeated.
    const bool now = body.toString() == QLatin1String("true");
    if (now == dirty)
        return false;
    dirty = now;
    return true;
}

QString markSavedCall(const QString& text)
{
    return QStringLiteral("markSaved(%1);").arg(templateLiteral(text));
}

MonacoWebView* embed(QWidget* host, const QString& resource)
{
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new MonacoWebView(resource, host);
    layout->addWidget(view);
    return view;
}

} // namespace

void DiffNavigator::next(std::function<void(Position)> done)
{
    navigate(QStringLiteral("navigateNextDiff()"), std::move(done));
}

void DiffNavigator::previous(std::function<void(Position)> done)
{
    navigate(QStringLiteral("navigatePrevDiff()"), std::move(done));
}

void DiffNavigator::reset()
{
    if (m_view)
        m_view->run(QStringLiteral("resetDiffNavigation()"));
}

DiffNavigator::Position DiffNavigator::decode(const QVariant& answer)
{
    if (answer.typeId() != QMetaType::QString)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(answer.toString().toUtf8());
    if (!document.isObject())
        return {};
    const QJsonObject object = document.object();
    const QJsonValue index = object.value(QStringLiteral("index"));
    const QJsonValue total = object.value(QStringLiteral("total"));
    // Lets whole numbers through: 3 passes, while 2.5 does not survive the conversion to qint64
    // and fails the comparison. An answer of {"index": 2, "total": 5} becomes (2, 5).
    auto isInteger = [](const QJsonValue& value) { return value.isDouble() && value.toDouble() == double(value.toInteger()); };
    if (!isInteger(index) || !isInteger(total))
        return {};
    return Position { index.toInteger(), total.toInteger() };
}

void DiffNavigator::navigate(const QString& script, std::function<void(Position)> done)
{
    // Without a page the answer comes at once, inside this call; with one it arrives later, when
    // the script has run. done must be callable in both cases.
    if (!m_view) {
        done({});
        return;
    }
    m_view->run(script, [done](const QVariant& result) { done(decode(result)); });
}

MonacoDiffView::MonacoDiffView(const QString& original, const QString& modified, const MonacoConfig& config,
                               DiffNavigator* navigator, std::function<void(const QString&)> onSave, QWidget* parent)
    : QWidget(parent)
    , m_pendingOriginal(original)
    , m_pendingModified(modified)
    , m_config(config)
    , m_navigator(navigator)
    , m_onSave(std::move(onSave))
{
    m_webView = embed(this, QStringLiteral("monaco-diff"));
    connect(m_webView, &MonacoWebView::loadFinished, this, &MonacoDiffView::pageLoaded);
    connect(m_webView, &MonacoWebView::messageReceived, this, &MonacoDiffView::messageReceived);
}

void MonacoDiffView::update(const QString& original, const QString& modified, const MonacoConfig& config,
                            std::function<void(const QString&)> onSave)
{
    m_onSave = std::move(onSave);
    // Compared with the texts last given, not with what the editor holds, so passing the same
    // texts again leaves the user's edits alone.
    if (original != m_pendingOriginal || modified != m_pendingModified) {
        m_pendingOriginal = original;
        m_pendingModified = modified;
        // Before the page is ready the texts are just stored; the monacoReady message sends them.
        if (m_isReady)
            sendDiffContent();
    }
    if (config.theme != m_config.theme) {
        m_config = config;
        if (m_isReady)
            m_webView->run(themeCall(config.theme));
    }
}

void MonacoDiffView::pageLoaded(bool ok)
{
    // The config text goes in unquoted, so it has to be a valid script expression by itself. After
    // a failed load nothing is sent.
    if (ok)
        m_webView->run(QStringLiteral("initEditor(") + m_config.jsonString() + QStringLiteral(");"));
}

void MonacoDiffView::messageReceived(const QString& name, const QVariant& body)
{
    if (name == QLatin1String("monacoReady")) {
        m_isReady = true;
        // Done before ready goes out, so that a listener can navigate at once. The navigator may
        // be null or already destroyed, hence the check.
        if (m_navigator)
            m_navigator->setWebView(m_webView);
        sendDiffContent();
        emit ready();
        return;
    }
    if (name == QLatin1String("monacoDirty")) {
        if (takeDirty(body, m_isDirty))
            emit dirtyChanged(m_isDirty);
        return;
    }
    if (name == QLatin1String("monacoDiffDrawn")) {
        emit diffDrawn();
        return;
    }
    // A save whose body is not a string is ignored, so it cannot reach the handler as an empty
    // text.
    if (name == QLatin1String("monacoSave") && body.typeId() == QMetaType::QString && m_onSave)
        m_onSave(body.toString());
}

void MonacoDiffView::markSaved(const QString& text)
{
    if (m_isReady)
        m_webView->run(markSavedCall(text));
}

void MonacoDiffView::sendDiffContent()
{
    // Both texts go into one arg call: with two chained calls, a "%2" inside the original would be
    // taken for the second placeholder.
    m_webView->run(QStringLiteral("setDiffContent(%1, %2);")
                       .arg(templateLiteral(m_pendingOriginal), templateLiteral(m_pendingModified)));
}

MonacoEditorView::MonacoEditorView(const QString& content, const MonacoConfig& config,
                                   std::function<void(const QString&)> onSave, QWidget* parent)
    : QWidget(parent)
    , m_pendingContent(content)
    , m_config(config)
    , m_onSave(std::move(onSave))
{
    m_webView = embed(this, QStringLiteral("monaco-editor"));
    connect(m_webView, &MonacoWebView::loadFinished, this, &MonacoEditorView::pageLoaded);
    connect(m_webView, &MonacoWebView::messageReceived, this, &MonacoEditorView::messageReceived);
}

void MonacoEditorView::update(const QString& content, const MonacoConfig& config,
                              std::function<void(const QString&)> onSave)
{
    m_onSave = std::move(onSave);
    if (content != m_pendingContent) {
        m_pendingContent = content;
        if (m_isReady)
            sendContent();
    }
    if (config.theme != m_config.theme) {
        m_config = config;
        if (m_isReady)
            m_webView->run(themeCall(config.theme));
    }
}

void MonacoEditorView::pageLoaded(bool ok)
{
    if (ok)
        m_webView->run(QStringLiteral("initEditor(") + m_config.jsonString() + QStringLiteral(");"));
}

void MonacoEditorView::messageReceived(const QString& name, const QVariant& body)
{
    if (name == QLatin1String("monacoReady")) {
        m_isReady = true;
        // Sent before ready goes out, so that a script run by a listener comes after the content.
        sendContent();
        emit ready();
        return;
    }
    if (name == QLatin1String("monacoDirty")) {
        if (takeDirty(body, m_isDirty))
            emit dirtyChanged(m_isDirty);
        return;
    }
    if (name == QLatin1String("monacoSave") && body.typeId() == QMetaType::QString && m_onSave)
        m_onSave(body.toString());
}

void MonacoEditorView::markSaved(const QString& text)
{
    // Before the page is ready the mark is dropped, not kept for later as the content is.
    if (m_isReady)
        m_webView->run(markSavedCall(text));
}

void MonacoEditorView::sendContent()
{
    m_webView->run(QStringLiteral("setContent(%1);").arg(templateLiteral(m_pendingContent)));
}

} // namespace zelvio
