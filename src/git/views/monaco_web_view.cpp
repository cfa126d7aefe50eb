#include "git/views/monaco_web_view.h"

#include "core/log_categories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace zelvio {

namespace {

// Lets through the bundled files, Qt's own channel script and in-page data; nothing else.
class LocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    explicit LocalOnlyInterceptor(QString folder, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent)
        , m_folder(std::move(folder))
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (MonacoWebView::isRequestAllowed(info.requestUrl(), m_folder))
            return;
        qCWarning(lcUI) << "editor page asked for a resource outside the editor; refused:" << info.requestUrl().scheme();
        info.block(true);
    }

private:
    QString m_folder;
};

// Stays on the page it was given: links and scripts cannot take the view elsewhere.
class LockedPage : public QWebEnginePage {
public:
    LockedPage(QWebEngineProfile* profile, QObject* parent)
        : QWebEnginePage(profile, parent)
    {
    }

    QUrl allowedUrl;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        return !isMainFrame || url.adjusted(QUrl::RemoveFragment) == allowedUrl;
    }

    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString&) override
    {
        if (level == ErrorMessageLevel)
            qCDebug(lcUI) << "editor page error at line" << line << ":" << message.left(200);
    }
};

QWebEngineProfile* editorProfile()
{
    // One private, memory-only profile for every editor: no cookies, cache or storage on disk.
    static QWebEngineProfile* profile = [] {
        auto* created = new QWebEngineProfile(qApp);
        created->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        created->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        created->setUrlRequestInterceptor(new LocalOnlyInterceptor(MonacoWebView::editorFolder(), created));
        return created;
    }();
    return profile;
}

} // namespace

QString MonacoWebView::editorFolder()
{
    const QString folder = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/zelvio/editor"));
    return QFileInfo(folder + QStringLiteral("/vs/loader.js")).exists() ? folder : QString();
}

bool MonacoWebView::isRequestAllowed(const QUrl& url, const QString& editorFolder)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("qrc") || scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
        return true;
    if (scheme != QLatin1String("file") || editorFolder.isEmpty())
        return false;
    const QString path = QDir::cleanPath(url.toLocalFile());
    return path.startsWith(QDir::cleanPath(editorFolder) + QLatin1Char('/'));
}

MonacoWebView::MonacoWebView(const QString& resource, QWidget* parent)
    : QWidget(parent)
    , m_view(new QWebEngineView(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    auto* page = new LockedPage(editorProfile(), m_view);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    page->setBackgroundColor(Qt::transparent);
    m_view->setPage(page);
    // Developer tools only in debug builds.
#ifdef QT_NO_DEBUG
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
#endif

    auto* channel = new QWebChannel(page);
    auto* host = new MonacoHostObject(channel);
    channel->registerObject(QStringLiteral("host"), host);
    page->setWebChannel(channel);
    connect(host, &MonacoHostObject::messageReceived, this, &MonacoWebView::messageReceived);
    connect(page, &QWebEnginePage::loadFinished, this, &MonacoWebView::loadFinished);

    const QString folder = editorFolder();
    const QString file = folder + QLatin1Char('/') + resource + QStringLiteral(".html");
    if (folder.isEmpty() || !QFileInfo::exists(file)) {
        qCWarning(lcUI) << resource + QStringLiteral(".html not found");
        return;
    }
    m_pageFound = true;
    page->allowedUrl = QUrl::fromLocalFile(file);
    page->load(page->allowedUrl);
}

MonacoWebView::~MonacoWebView() = default;

QWebEnginePage* MonacoWebView::page() const
{
    return m_view->page();
}

void MonacoWebView::run(const QString& script)
{
    m_view->page()->runJavaScript(script);
}

void MonacoWebView::run(const QString& script, std::function<void(const QVariant&)> done)
{
    QPointer<MonacoWebView> self(this);
    m_view->page()->runJavaScript(script, [self, done = std::move(done)](const QVariant& result) {
        if (self)
            done(result);
    });
}

} // namespace zelvio
