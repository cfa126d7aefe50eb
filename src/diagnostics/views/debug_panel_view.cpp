/*
 * Builds the debug panel: a header, a scrolling column of cards, and a capture area at the bottom
 * with one page for each stage of a capture. The widgets hold no capture state of their own.
 * Button clicks go to the DebugCapture object, its changed() signal comes back to
 * refreshCaptureArea(), and that method picks the page and fills it from the capture. Showing and
 * hiding the panel is passed on as well, so that the capture can switch the raw event log.
 */
#include "diagnostics/views/debug_panel_view.h"

#include "core/raw_event_logger.h"
#include "diagnostics/debug_capture.h"
#include "diagnostics/views/diagnostic_style.h"
#include "diagnostics/views/raw_events_compact_section.h"
#include "diagnostics/views/session_fsm_debug_view.h"
#include "diagnostics/views/voice_fsm_debug_view.h"
#include "l10n/l10n.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace zelvio {

using namespace diagnostics;

namespace {

// The values are page indexes in m_captureArea, so they must follow the order in which the
// constructor adds the pages: idle, capturing, report.
enum CaptureAreaPage { IdlePage, CapturingPage, ReportPage };

QPushButton* captureButton(const QString& symbolName, const QColor& tint, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(symbol(symbolName, tint, 12), text, parent);
    button->setFont(captionFont());
    return button;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

DebugPanelView::DebugPanelView(VoiceConversationAdapter* voiceAdapter, SessionMachineAdapter* sessionAdapter,
                               std::optional<QUuid> sessionId, std::function<void()> onClose,
                               RawEventLogger* logger, QWidget* parent)
    : QWidget(parent)
    , m_onClose(std::move(onClose))
    , m_sessionId(sessionId)
{
    setObjectName(QStringLiteral("debugPanel"));
    // Without a logger from the caller the shared one is used. The capture and the raw events card
    // get the same log, so both show the same records.
    RawEventLogger* log = logger ? logger : &RawEventLogger::shared();
    // The panel is the capture's parent, so the capture is destroyed with it. The start time is
    // left empty here because startCapture() sets it.
    m_capture = new DebugCapture(BugReportSources { voiceAdapter, sessionAdapter, sessionId, log, std::nullopt, {}, {} }, this);
    setFixedWidth(250);
    // A role, not a colour: the panel follows the theme.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::AlternateBase);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 10, 12, 10);
    header->setSpacing(8);
    auto* bug = new QLabel(this);
    bug->setPixmap(symbol(QStringLiteral("bug"), systemColor(SystemColor::orange), 14).pixmap(14, 14));
    auto* title = new QLabel(this);
    QFont titleFont = font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    setPlainText(title, catalogText(QStringLiteral("Debug")));
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoRaise(true);
    close->setIcon(symbol(QStringLiteral("circle-x"), secondaryColor(), 16));
    header->addWidget(bug);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(close);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The column is meant to fit in width: a card of 220 with margins of 8 on both sides takes 236
    // of the panel's 250. Taller content scrolls vertically.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* cards = new QWidget(scroll);
    auto* cardLayout = new QVBoxLayout(cards);
    cardLayout->setContentsMargins(8, 8, 8, 8);
    cardLayout->setSpacing(12);
    // An absent adapter gets no card, while the raw events card below is added in either case.
    if (voiceAdapter)
        cardLayout->addWidget(new VoiceFSMDebugView(voiceAdapter, sessionId, cards), 0, Qt::AlignHCenter);
    if (sessionAdapter)
        cardLayout->addWidget(new SessionFSMDebugView(sessionAdapter, sessionId, cards), 0, Qt::AlignHCenter);
    cardLayout->addWidget(new RawEventsCompactSection(log, cards), 0, Qt::AlignHCenter);
    // Takes up the spare height, so that a few cards stay at the top instead of spreading out.
    cardLayout->addStretch();
    scroll->setWidget(cards);
    // The stretch factor of 1 gives the scroll area the height left over by the header and the
    // capture area.
    layout->addWidget(scroll, 1);
    layout->addWidget(divider(this));

    m_captureArea = new QStackedWidget(this);
    m_captureArea->setObjectName(QStringLiteral("captureArea"));

    // First page, index 0, shown while no capture runs and no report is open.
    auto* idle = new QWidget(m_captureArea);
    auto* idleLayout = new QVBoxLayout(idle);
    idleLayout->setContentsMargins(12, 8, 12, 8);
    auto* start = captureButton(QStringLiteral("circle-dot"), palette().color(QPalette::ButtonText), L10n::debugStartCapture(), idle);
    start->setObjectName(QStringLiteral("startCaptureButton"));
    idleLayout->addWidget(start, 0, Qt::AlignRight);
    // Said before anything is written: the report is as private as the agent traffic in it.
    auto* notice = new QLabel(idle);
    notice->setObjectName(QStringLiteral("reportContentsNotice"));
    notice->setWordWrap(true);
    notice->setFont(caption2Font());
    setPlainText(notice, catalogText(QStringLiteral("The report holds the agent's events and transcripts from the capture.")),
                 secondaryColor());
    idleLayout->addWidget(notice);
    m_captureArea->addWidget(idle);

    // Second page, index 1, shown while a capture runs. Its texts are fixed, so
    // refreshCaptureArea() has nothing to fill in here.
    auto* capturing = new QWidget(m_captureArea);
    auto* capturingLayout = new QHBoxLayout(capturing);
    capturingLayout->setContentsMargins(12, 8, 12, 8);
    auto* rec = new QLabel(capturing);
    rec->setFont(caption2Font(false, true));
    setPlainText(rec, catalogText(QStringLiteral("REC")), Qt::red);
    auto* stop = captureButton(QStringLiteral("circle-stop"), Qt::red, L10n::debugStopAndShare(), capturing);
    stop->setObjectName(QStringLiteral("stopCaptureButton"));
    capturingLayout->addWidget(rec);
    capturingLayout->addStretch();
    capturingLayout->addWidget(stop);
    m_captureArea->addWidget(capturing);

    // Third page, index 2. The duration and summary labels stay empty until refreshCaptureArea()
    // switches to this page, which is why they are members, as are the two buttons it changes.
    auto* report = new QWidget(m_captureArea);
    auto* reportLayout = new QVBoxLayout(report);
    reportLayout->setContentsMargins(10, 10, 10, 10);
    reportLayout->setSpacing(8);
    auto* reportTitle = new QHBoxLayout;
    auto* doc = new QLabel(report);
    doc->setPixmap(symbol(QStringLiteral("file-text"), systemColor(SystemColor::orange), 12).pixmap(12, 12));
    auto* reportName = new QLabel(report);
    reportName->setFont(captionFont(true));
    setPlainText(reportName, L10n::debugBugReport());
    auto* dismiss = new QToolButton(report);
    dismiss->setObjectName(QStringLiteral("dismissReportButton"));
    dismiss->setAutoRaise(true);
    dismiss->setIcon(symbol(QStringLiteral("x"), secondaryColor(), 10));
    reportTitle->addWidget(doc);
    reportTitle->addWidget(reportName);
    reportTitle->addStretch();
    reportTitle->addWidget(dismiss);
    reportLayout->addLayout(reportTitle);
    m_duration = new QLabel(report);
    m_duration->setObjectName(QStringLiteral("durationLabel"));
    m_duration->setFont(caption2Font(false, true));
    m_summary = new QLabel(report);
    m_summary->setObjectName(QStringLiteral("summaryLabel"));
    m_summary->setFont(caption2Font(false, true));
    reportLayout->addWidget(m_duration);
    reportLayout->addWidget(m_summary);
    auto* reportButtons = new QHBoxLayout;
    m_copy = captureButton(QStringLiteral("clipboard-copy"), palette().color(QPalette::ButtonText), L10n::debugCopyReport(), report);
    m_copy->setObjectName(QStringLiteral("copyReportButton"));
    m_share = captureButton(QStringLiteral("share"), palette().color(QPalette::ButtonText), L10n::debugShareReport(), report);
    m_share->setObjectName(QStringLiteral("shareReportButton"));
    reportButtons->addWidget(m_copy);
    reportButtons->addWidget(m_share);
    reportLayout->addLayout(reportButtons);
    m_captureArea->addWidget(report);
    layout->addWidget(m_captureArea);

    // The callback may be empty, in which case a click does nothing. The panel does not hide or
    // delete itself; that is left to the callback.
    connect(close, &QToolButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    connect(start, &QPushButton::clicked, this, &DebugPanelView::startCapture);
    connect(stop, &QPushButton::clicked, this, &DebugPanelView::stopCapture);
    connect(dismiss, &QToolButton::clicked, this, &DebugPanelView::dismissReport);
    connect(m_copy, &QPushButton::clicked, this, &DebugPanelView::copyReportToClipboard);
    connect(m_share, &QPushButton::clicked, this, &DebugPanelView::shareReport);
    connect(m_capture, &DebugCapture::changed, this, &DebugPanelView::refreshCaptureArea);
    // No changed() signal has come yet, so the first page is chosen by a direct call. It needs the
    // pages and the capture to exist and therefore stays at the end.
    refreshCaptureArea();
}

DebugPanelView::~DebugPanelView()
{
    // Destroyed while shown (the host dropped it): the capture still has to end.
    if (m_capture->isCapturing())
        m_capture->panelHidden();
}

// Like stopCapture() and dismissReport(), it leaves the widgets alone. The page changes when the
// capture emits changed(), and a start that the capture turns down emits nothing and leaves the
// page as it is.
void DebugPanelView::startCapture()
{
    m_capture->startCapture();
}

void DebugPanelView::stopCapture()
{
    m_capture->stopCapture();
}

void DebugPanelView::dismissReport()
{
    m_capture->dismissReport();
}

void DebugPanelView::copyReportToClipboard()
{
    // The text is read back from the file instead of being kept in memory. If the file has gone or
    // cannot be opened, the clipboard keeps its content and the button does not claim a copy.
    const std::optional<QString> text = m_capture->reportText();
    if (!text)
        return;
    QGuiApplication::clipboard()->setText(*text);
    // Comes after the clipboard call, as it emits changed() and so turns the button to its copied
    // look. A second click copies again but emits nothing, because the mark is already set.
    m_capture->markReportCopied();
}

void DebugPanelView::shareReport()
{
    // The desktop has no share menu: show the report in the file manager instead, and where
    // none opens, say where the file is.
    const std::optional<QString> path = m_capture->reportPath();
    if (!path)
        return;
    // The folder is opened, not the file: for "/run/x/Zelvio-BugReport-20250301-140207.txt" this
    // gives "/run/x".
    const QString folder = QFileInfo(*path).absolutePath();
    // When openFolder is set it is called in place of the desktop service. A true result from
    // whichever was used ends the method, and false leads to the message box.
    if (openFolder ? openFolder(folder) : QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return;
    // open() returns at once, so the box has to outlive this method: it is created on the heap and
    // deletes itself when closed. If the panel goes first, it takes the box with it as its child.
    auto* box = new QMessageBox(QMessageBox::Information, L10n::debugShareReport(),
                                tr("The report is saved as:") + QLatin1Char('\n') + *path, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("reportLocationBox"));
    // Plain text keeps characters in the path from being read as markup, and the selectable text
    // lets the user copy the path.
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Names the page on display by its index. The idle page has no case of its own and falls under the
// default.
QString DebugPanelView::captureAreaState() const
{
    switch (m_captureArea->currentIndex()) {
    case CapturingPage:
        return QStringLiteral("capturing");
    case ReportPage:
        return QStringLiteral("report");
    default:
        return QStringLiteral("idle");
    }
}

void DebugPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Switches the raw event log on, so records are collected while the panel is visible even
    // without a capture.
    m_capture->panelShown();
}

void DebugPanelView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The capture decides what hiding means: with none running the log is switched off, otherwise
    // it stays on.
    m_capture->panelHidden();
}

void DebugPanelView::refreshCaptureArea()
{
    // The report is tested first and returns early. After a stop whose file could not be written,
    // neither this flag nor isCapturing() is set, so the area falls back to the idle page.
    if (m_capture->isShowingReport()) {
        m_captureArea->setCurrentIndex(ReportPage);
        // The end time is set by now, so the duration no longer grows with later refreshes. A
        // capture of 12 seconds reads ": 12s" after the label.
        setPlainText(m_duration, L10n::debugDuration() + QStringLiteral(": %1s").arg(m_capture->durationSeconds()),
                     secondaryColor());
        // The summary is counted anew from the sources at each refresh and not taken from the
        // written file. Its lines are joined into one label.
        setPlainText(m_summary, m_capture->summaryLines().join(QLatin1Char('\n')), secondaryColor());
        // Text and icon are set in both directions, because the same button serves the next report
        // too, after dismissing or starting has cleared the mark.
        const bool copied = m_capture->isReportCopied();
        m_copy->setText(copied ? L10n::debugCopied() : L10n::debugCopyReport());
        m_copy->setIcon(symbol(copied ? QStringLiteral("check") : QStringLiteral("clipboard-copy"),
                               palette().color(QPalette::ButtonText), 11));
        m_share->setVisible(m_capture->reportPath().has_value());
        return;
    }
    // With no report on screen, the running flag alone decides between the two other pages.
    m_captureArea->setCurrentIndex(m_capture->isCapturing() ? CapturingPage : IdlePage);
}

} // namespace zelvio
