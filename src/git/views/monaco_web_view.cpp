/*
 * Hosts one bundled editor page in a Qt web engine view and shows a plain message in its place
 * when the page is missing or its process ends. The views share one memory-only profile, whose
 * interceptor filters resource requests, while each view's page object restricts navigation.
 * Scripts go in through run; the page's messages come back over a web channel object named host
 * and are passed on as a signal. The constructor's order counts: the sandbox setting before the
 * first engine object, the channel and the allowed address before loading.
 */
#include "git/views/monaco_web_view.h"

#include "core/log_categories.h"
#include "git/views/git_style.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <unistd.h>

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
        // Logs the scheme alone, so no path or query ends up in the log.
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

    // Has to be set before load, because that navigation is also put to acceptNavigationRequest.
    QUrl allowedUrl;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        // Frames inside the page are not held to this address; their requests still go through the
        // profile's interceptor. For the main frame the fragment is cut first, so
        // monaco-diff.html#top counts as the same page.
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

// Chromium refuses to start its sandbox for root and then ends the whole process. Root is a
// common user in containers, so the editor runs there without that sandbox rather than take
// every session down with it. Decided before the first web engine object exists: the engine
// reads the setting once, when it starts.
void allowRootWithoutSandbox()
{
    static const bool decided = [] {
        // A variable already set in the environment, whatever its value, is left as it is.
        if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
            qCWarning(lcUI) << "running as root: the code editor's web engine starts without its sandbox";
        }
        return true;
    }();
    Q_UNUSED(decided);
}

QWebEngineProfile* editorProfile()
{
    // One private, memory-only profile for every editor: no cookies, cache or storage on disk.
    static QWebEngineProfile* profile = [] {
        // Owned by the application object. Qt needs a profile to outlive its pages, so the editor
        // views have to be gone before the application is destroyed.
        auto* created = new QWebEngineProfile(qApp);
        created->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        created->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        // The folder is looked up once here and kept by the interceptor for the life of the
        // profile.
        created->setUrlRequestInterceptor(new LocalOnlyInterceptor(MonacoWebView::editorFolder(), created));
        return created;
    }();
    return profile;
}

} // namespace

QString MonacoWebView::editorFolder()
{
    // With the program in /opt/app/bin this gives /opt/app/share/zelvio/editor. The loader script
    // serves as the sign that the editor is installed there; without it the result is empty.
    const QString folder = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/zelvio/editor"));
    return QFileInfo(folder + QStringLiteral("/vs/loader.js")).exists() ? folder : QString();
}

bool MonacoWebView::isRequestAllowed(const QUrl& url, const QString& editorFolder)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("qrc") || scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
        return true;
    // An empty folder has to be refused here: the prefix below would shrink to "/" and match every
    // absolute path.
    if (scheme != QLatin1String("file") || editorFolder.isEmpty())
        return false;
    const QString path = QDir::cleanPath(url.toLocalFile());
    // Cleaning resolves ".." steps before the comparison, and the added slash keeps sibling
    // folders out: for /a/editor, /a/editor/x.js passes and /a/editor-old/x.js does not.
    return path.startsWith(QDir::cleanPath(editorFolder) + QLatin1Char('/'));
}

MonacoWebView::MonacoWebView(const QString& resource, QWidget* parent)
    : QWidget(parent)
{
    allowRootWithoutSandbox();
    m_view = new QWebEngineView(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_failure = new QLabel(this);
    m_failure->setObjectName(QStringLiteral("editorFailure"));
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->setWordWrap(true);
    m_failure->setTextFormat(Qt::PlainText);
    m_failure->hide();
    layout->addWidget(m_failure);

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
    // Attached before load, so that the channel is there when the page's scripts start.
    page->setWebChannel(channel);
    connect(host, &MonacoHostObject::messageReceived, this, &MonacoWebView::messageReceived);
    connect(page, &QWebEnginePage::loadFinished, this, &MonacoWebView::loadFinished);
    // The editor's own process can end (out of memory, killed); the window stays and says so.
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                if (status == QWebEnginePage::NormalTerminationStatus)
                    return;
                qCWarning(lcUI) << "the code editor's process ended; status" << int(status) << "exit code" << exitCode;
                showFailure(gitviews::text(QStringLiteral("git_editor_stopped")));
            });

    const QString folder = editorFolder();
    const QString file = folder + QLatin1Char('/') + resource + QStringLiteral(".html");
    // This runs before a caller can connect to failed, so the creator has to look at isPageFound
    // or failureText.
    if (folder.isEmpty() || !QFileInfo::exists(file)) {
        qCWarning(lcUI) << resource + QStringLiteral(".html not found");
        showFailure(gitviews::text(QStringLiteral("git_editor_missing")));
        return;
    }
    // Says that the file exists, not that it loaded; loadFinished reports that.
    m_pageFound = true;
    page->allowedUrl = QUrl::fromLocalFile(file);
    page->load(page->allowedUrl);
}

MonacoWebView::~MonacoWebView() = default;

void MonacoWebView::showFailure(const QString& message)
{
    // Nothing here shows the web view again, so a failure lasts for the life of the widget. The
    // text is set before failed goes out, so that a slot can read failureText.
    m_view->hide();
    m_failure->setText(message);
    m_failure->show();
    emit failed();
}

QString MonacoWebView::failureText() const
{
    return m_failure->isVisibleTo(this) ? m_failure->text() : QString();
}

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
    // The widget may be destroyed before the result arrives; the guarded pointer then turns null
    // and done is skipped, so done may rely on the view still being there.
    QPointer<MonacoWebView> self(this);
    m_view->page()->runJavaScript(script, [self, done = std::move(done)](const QVariant& result) {
        if (self)
            done(result);
    });
}

} // namespace zelvio
