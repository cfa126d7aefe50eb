/*
 * Shows a repository's changed files as a scrolling column of diff rows, under a header with a
 * file count and a reload button. The first show or a press on reload starts an asynchronous load;
 * when it finishes, the result replaces the stored list, the rows are rebuilt and loadFinished
 * goes out. A loading flag decides whether a rebuild may leave the loading page, so it has to be
 * cleared before the rows are built.
 */
#include "git/views/git_diff_view.h"

#include "git/git_diff_service.h"
#include "git/views/git_diff_file_view.h"
#include "git/views/git_style.h"
#include "l10n/l10n.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvio {

using namespace gitviews;

namespace {

// The values are indexes into the stacked widget, so they must follow the order of its addWidget
// calls in the constructor: loading 0, list 1, clean 2.
enum ContentPage { LoadingPage, ListPage, CleanPage };

QLabel* centredLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    setPlainText(label, text, color);
    return label;
}

} // namespace

GitDiffView::GitDiffView(QString repositoryPath, QWidget* parent)
    : QWidget(parent)
    , m_repositoryPath(std::move(repositoryPath))
{
    setMinimumSize(600, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    auto* branch = new QLabel(this);
    branch->setPixmap(symbol(QStringLiteral("git-branch"), secondaryColor(), 14).pixmap(14, 14));
    auto* title = new QLabel(this);
    title->setFont(scaled(1.0, QFont::DemiBold));
    setPlainText(title, text(QStringLiteral("Cambios pendientes")));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("countLabel"));
    m_count->setFont(scaled(0.85));
    auto* reload = new QToolButton(this);
    reload->setObjectName(QStringLiteral("reloadButton"));
    reload->setAutoRaise(true);
    reload->setIcon(symbol(QStringLiteral("refresh-cw"), palette().color(QPalette::ButtonText), 14));
    reload->setToolTip(text(QStringLiteral("Recargar cambios")));
    header->addWidget(branch);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(m_count);
    header->addWidget(reload);
    layout->addLayout(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    m_content = new QStackedWidget(this);
    auto* loading = new QWidget(m_content);
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->setSpacing(16);
    loadingLayout->addStretch();
    auto* progress = new QProgressBar(loading);
    progress->setRange(0, 0);
    progress->setMaximumWidth(160);
    loadingLayout->addWidget(progress, 0, Qt::AlignHCenter);
    loadingLayout->addWidget(centredLabel(text(QStringLiteral("Cargando cambios...")), font(), secondaryColor(), loading));
    loadingLayout->addStretch();
    m_content->addWidget(loading);

    auto* scroll = new QScrollArea(m_content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* rows = new QWidget(scroll);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 20);
    m_rows->setSpacing(1);
    // QScrollArea needs the widget's layout in place before setWidget, or the rows would not
    // become visible.
    scroll->setWidget(rows);
    m_content->addWidget(scroll);

    auto* clean = new QWidget(m_content);
    auto* cleanLayout = new QVBoxLayout(clean);
    cleanLayout->setSpacing(16);
    cleanLayout->addStretch();
    auto* check = new QLabel(clean);
    check->setPixmap(symbol(QStringLiteral("circle-check"), green, 48).pixmap(48, 48));
    cleanLayout->addWidget(check, 0, Qt::AlignHCenter);
    cleanLayout->addWidget(centredLabel(L10n::gitNoPendingChanges(), scaled(1.0, QFont::DemiBold), QColor(), clean));
    cleanLayout->addWidget(centredLabel(L10n::gitWorkingDirectoryClean(), scaled(0.85), secondaryColor(), clean));
    cleanLayout->addStretch();
    m_content->addWidget(clean);
    layout->addWidget(m_content, 1);

    connect(reload, &QToolButton::clicked, this, &GitDiffView::loadChanges);
    // The loading flag still has its initial true, so this hides the count but does not switch to
    // the clean page.
    showFiles();
    m_content->setCurrentIndex(LoadingPage);
}

void GitDiffView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it reappears; the flag limits the automatic load to the
    // first one.
    if (!m_hasAppeared) {
        m_hasAppeared = true;
        loadChanges();
    }
}

QString GitDiffView::countText() const
{
    // isVisibleTo ignores whether the view itself is on screen, so the text is empty only when the
    // count label is hidden or blank.
    return m_count->isVisibleTo(this) ? m_count->text() : QString();
}

void GitDiffView::loadChanges()
{
    m_isLoading = true;
    m_content->setCurrentIndex(LoadingPage);
    auto* watcher = new QFutureWatcher<QList<DiffFile>>(this);
    // Connected before setFuture, so a future that finishes at once is still noticed. The watcher
    // is a child of the view, so destroying the view first drops the callback.
    connect(watcher, &QFutureWatcher<QList<DiffFile>>::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_files = watcher->result();
        // Must come before showFiles, which does not switch pages while this is true.
        m_isLoading = false;
        showFiles();
        emit loadFinished();
    });
    watcher->setFuture(GitDiffService::loadUnstagedChanges(m_repositoryPath));
}

void GitDiffView::showFiles()
{
    m_count->setVisible(!m_files.isEmpty());
    // The catalog text may hold either placeholder, and both are replaced: three files turn "%lld
    // archivo(s)" into "3 archivo(s)".
    setPlainText(m_count, text(QStringLiteral("%lld archivo(s)")).replace(QLatin1String("%lld"), QString::number(m_files.size()))
                              .replace(QLatin1String("%1"), QString::number(m_files.size())),
                 secondaryColor());
    // The layout does not own the widgets, so row and item are deleted separately. The closing
    // stretch has no widget, and deleting its null pointer does nothing; takeAt returns null once
    // the layout is empty, which ends the loop.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const DiffFile& file : m_files)
        m_rows->addWidget(new GitDiffFileView(file, m_rows->parentWidget()));
    // Takes the spare height, so that a few rows stay at the top.
    m_rows->addStretch();
    if (!m_isLoading)
        m_content->setCurrentIndex(m_files.isEmpty() ? CleanPage : ListPage);
}

} // namespace zelvio
