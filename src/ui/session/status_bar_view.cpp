/*
 * Draws a 28-pixel bar with a status dot and word on the left and chips for token usage, the
 * current tool and voice mode on the right, plus the usage popup. refresh() derives what the bar
 * shows from the active session in AppState, the stored token usage and the audio capture; their
 * signals, the setters and palette changes all lead there. The chips are built once and then
 * shown, hidden and restyled, so refresh() must not run before they exist. The popup is a fixed
 * picture of one TokenUsage, so setTokenUsage() replaces an open one instead of updating it.
 */
#include "ui/session/status_bar_view.h"

#include "l10n/l10n.h"
#include "voice/input/shared_audio_capture.h"
#include "state/app_state.h"
#include "ui/style/symbols.h"
#include "ui/style/theme.h"
#include "ui_base/divider.h"
#include "ui_base/frame_refresh.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelvio {

using namespace ui;

namespace {

// The widest the voice chip's text of words not sent grows, in pixels.
constexpr int kUnclearTextWidth = 360;

// Takes a fractional size because theme sizes are qreal, and rounds it to the whole pixels that
// QFont needs: 10.4 becomes 10 and 10.5 becomes 11.
QFont sizedFont(const QFont& base, qreal size, QFont::Weight weight = QFont::Normal, bool monospaced = false)
{
    QFont font = base;
    if (monospaced) {
        font.setFamily(QStringLiteral("monospace"));
        // The hint lets Qt pick another fixed-width font where no family is called "monospace".
        font.setStyleHint(QFont::Monospace);
    }
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

// Writes a colour for a style sheet with its alpha as a fraction from 0 to 1, so opaque red
// becomes "rgba(255,0,0,1)". A plain "#rrggbb" name would lose the alpha that the tinted
// backgrounds depend on.
QString rgba(const QColor& color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

// Returns an empty icon-and-text frame and hands its two labels back through the pointers, which
// must not be null. The name must be set and differ between chips, since styleChip() uses it as
// the style selector.
QFrame* makeChip(QWidget* parent, const QString& name, QLabel** icon, QLabel** text)
{
    auto* chip = new QFrame(parent);
    chip->setObjectName(name);
    auto* layout = new QHBoxLayout(chip);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(4);
    *icon = new QLabel(chip);
    *text = new QLabel(chip);
    (*text)->setTextFormat(Qt::PlainText);
    layout->addWidget(*icon);
    layout->addWidget(*text);
    return chip;
}

// Setting a style sheet re-polishes the widget even when the text is the same.
void restyle(QWidget* widget, const QString& styleSheet)
{
    if (widget->styleSheet() != styleSheet)
        widget->setStyleSheet(styleSheet);
}

void styleChip(QWidget* chip, const QColor& background)
{
    // The "#name" selector limits the background to the chip's own frame. A bare rule would also
    // apply to the labels inside and paint the translucent colour twice.
    restyle(chip, QStringLiteral("#%1 { background: %2; border-radius: 4px; }").arg(chip->objectName(), rgba(background)));
}

// The dot before the status word.
class StatusDot : public QWidget {
public:
    // The dot has no colour of its own until setColor() is called; the bar does so in the
    // refresh() that ends its constructor.
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
    void setColor(const QColor& color)
    {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a pen there is no outline, so the circle is drawn in the fill colour alone.
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(rect());
    }

private:
    QColor m_color;
};

} // namespace

// Copies the figures into labels once and keeps no link to the usage, so new totals need a new
// popover. It deletes itself on closing, so a plain pointer to it must not be used after that.
UsagePopoverContent::UsagePopoverContent(const TokenUsage& usage, std::function<void()> onShowUsage, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    setObjectName(QStringLiteral("usagePopover"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(220);
    const QPalette pal = palette();
    // The selector keeps the border and rounded corners on the popover; without it they would also
    // be applied to the labels and the button inside.
    setStyleSheet(QStringLiteral("#usagePopover { background: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg(rgba(Theme::controlBackground(pal)), rgba(Theme::separator(pal))));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(L10n::lookup(QStringLiteral("Token Usage")), this);
    title->setFont(sizedFont(font(), Theme::textStyleSize(QStringLiteral("caption")), QFont::Bold));
    header->addWidget(title);
    header->addStretch(1);
    // The badge exists only when the usage names a model, and modelBadge() gives an empty string
    // otherwise.
    if (const auto model = usage.modelShortName()) {
        m_model = new QLabel(*model, this);
        m_model->setTextFormat(Qt::PlainText);
        m_model->setFont(sizedFont(font(), Theme::textStyleSize(QStringLiteral("caption2")), QFont::Normal, true));
        m_model->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 2px 6px;")
                                   .arg(rgba(Theme::secondary(pal)), rgba(Theme::withOpacity(Theme::secondary(pal), 0.15))));
        header->addWidget(m_model);
    }
    layout->addLayout(header);
    layout->addWidget(ui_base::divider(this));

    const qreal caption2 = Theme::textStyleSize(QStringLiteral("caption2"));
    // Adds one line with the label on the left and the value on the right, and records both labels
    // in m_rows for rows(). An empty symbol leaves out the icon and its 12-pixel column. The
    // lambda captures locals by reference, so it must not outlive the constructor.
    auto addRow = [&](QBoxLayout* into, const QString& symbol, const QString& label, const QString& value, bool bold) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        if (!symbol.isEmpty()) {
            auto* icon = new QLabel(this);
            icon->setFixedWidth(12);
            icon->setPixmap(Symbols::pixmap(symbol, Theme::secondary(pal), 9));
            row->addWidget(icon);
        }
        auto* name = new QLabel(label, this);
        name->setFont(sizedFont(font(), caption2));
        name->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(Theme::secondary(pal))));
        auto* number = new QLabel(value, this);
        number->setFont(sizedFont(font(), caption2, bold ? QFont::Bold : QFont::Normal, true));
        row->addWidget(name);
        row->addStretch(1);
        row->addWidget(number);
        into->addLayout(row);
        m_rows.append(qMakePair(name, number));
    };
    // This layout has no parent until it is added below, but the labels are created with the
    // popover as parent, so their ownership does not depend on it.
    auto* counts = new QVBoxLayout;
    counts->setSpacing(6);
    addRow(counts, QStringLiteral("arrow.right"), QStringLiteral("Input"), TokenUsage::formatCount(usage.inputTokens), false);
    addRow(counts, QStringLiteral("arrow.left"), QStringLiteral("Output"), TokenUsage::formatCount(usage.outputTokens), false);
    addRow(counts, QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Cache read"),
           TokenUsage::formatCount(usage.cacheReadTokens), false);
    addRow(counts, QStringLiteral("square.and.arrow.down"), QStringLiteral("Cache write"),
           TokenUsage::formatCount(usage.cacheCreateTokens()), false);
    layout->addLayout(counts);
    layout->addWidget(ui_base::divider(this));
    // "%lld" is not a placeholder that QString::arg() understands, so the number is put in by
    // replacing the text. If the lookup gives back "%lld" itself, 12 messages show as "12".
    addRow(layout, QString(), L10n::lookup(QStringLiteral("Messages")),
           L10n::lookup(QStringLiteral("%lld")).replace(QStringLiteral("%lld"), QString::number(usage.messageCount)), true);

    // The button and the divider above it appear only when the host has supplied an action. The
    // click handler keeps its own copy of the callback, so it does not depend on the constructor's
    // argument.
    if (onShowUsage) {
        layout->addWidget(ui_base::divider(this));
        m_fullUsage = new QPushButton(Symbols::icon(QStringLiteral("chart.bar"), Theme::primary(pal), 10),
                                      L10n::lookup(QStringLiteral("View full usage")), this);
        m_fullUsage->setFont(sizedFont(font(), caption2));
        m_fullUsage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(m_fullUsage, &QPushButton::clicked, this, [onShowUsage] { onShowUsage(); });
        layout->addWidget(m_fullUsage);
    }
}

// Reads the pairs back from the labels in the order they were added: the four token counts, then
// the messages.
QList<QPair<QString, QString>> UsagePopoverContent::rows() const
{
    QList<QPair<QString, QString>> result;
    for (const auto& [label, value] : m_rows)
        result.append({ label->text(), value->text() });
    return result;
}

QString UsagePopoverContent::modelBadge() const
{
    return m_model ? m_model->text() : QString();
}

// A null appState is allowed: the bar then connects to nothing and refresh() shows the "no
// session" state.
SharedStatusBarView::SharedStatusBarView(AppState* appState, std::optional<TokenUsage> tokenUsage,
                                         std::function<void()> onShowUsage, QWidget* parent)
    : QWidget(parent), m_state(appState), m_usage(std::move(tokenUsage)), m_onShowUsage(std::move(onShowUsage))
{
    setObjectName(QStringLiteral("statusBar"));
    setFixedHeight(28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);

    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    m_dot = new StatusDot(this);
    m_statusLabel = new QLabel(this);
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setFont(sizedFont(font(), 11, QFont::Medium));
    status->addWidget(m_dot);
    status->addWidget(m_statusLabel);
    row->addLayout(status);
    // The stretch takes up the free width, which keeps the status on the left and pushes the chips
    // to the right edge.
    row->addStretch(1);

    m_usageChip = makeChip(this, QStringLiteral("usageChip"), &m_usageIcon, &m_usageText);
    m_usageChip->setCursor(Qt::PointingHandCursor);
    // Only the usage chip reacts to clicks. It is a plain frame without a clicked signal, so
    // eventFilter() handles them.
    m_usageChip->installEventFilter(this);
    m_toolChip = makeChip(this, QStringLiteral("toolChip"), &m_toolIcon, &m_toolText);
    m_voiceChip = makeChip(this, QStringLiteral("voiceChip"), &m_voiceIcon, &m_voiceText);
    // The usage and tool chips use a fixed-width font; the voice chip holds sentences and keeps
    // the normal one.
    for (QLabel* text : { m_usageText, m_toolText, m_voiceText })
        text->setFont(sizedFont(font(), 10, QFont::Medium, text != m_voiceText));
    row->addWidget(m_usageChip);
    row->addWidget(m_toolChip);
    row->addWidget(m_voiceChip);

    if (appState) {
        // These two signals refresh the bar directly, whereas sessionsChanged goes through the
        // frame limiter below. Both need the same signature to share one list.
        for (auto signal : { &AppState::activeSessionIdChanged, &AppState::voiceFSMStateChanged })
            connect(appState, signal, this, &SharedStatusBarView::refresh);
        // Every event of an agent stores its session: for those the bar redraws once a frame
        // at most, and only while shown.
        auto* sessionsRefresh = new ui_base::FrameRefresh(this, [this] { refresh(); });
        connect(appState, &AppState::sessionsChanged, sessionsRefresh, &ui_base::FrameRefresh::request);
    }
    refresh();
}

void SharedStatusBarView::setTokenUsage(std::optional<TokenUsage> usage)
{
    // Equal usage returns early, so an open popover is not closed and reopened for nothing.
    if (m_usage == usage)
        return;
    m_usage = std::move(usage);
    // Runs before the popover is looked at, because it closes the popover when the new usage is
    // missing or has no messages.
    refresh();
    // An open popover shows the new totals.
    if (m_popover && m_usage && m_usage->messageCount >= 1) {
        // The position is read before closing and given to the replacement, so the popover stays
        // where the user opened it even if the chip has since changed width.
        const QPoint at = m_popover->pos();
        m_popover->close();
        m_popover = new UsagePopoverContent(*m_usage, m_onShowUsage, this);
        m_popover->adjustSize();
        m_popover->move(at);
        m_popover->show();
    }
}

// The dot itself holds only the resolved colour, so the name is kept beside it by refresh().
QString SharedStatusBarView::statusColorName() const
{
    return m_dotColorName;
}

QString SharedStatusBarView::statusText() const
{
    return m_statusLabel->text();
}

// Matches the whole name without regard to case: "WebFetch" gives the globe, while a longer name
// such as "BashOutput" matches nothing and gets the wrench.
QString SharedStatusBarView::toolIcon(const QString& toolName)
{
    const QString name = toolName.toLower();
    if (name == QLatin1String("bash"))
        return QStringLiteral("terminal");
    if (name == QLatin1String("read"))
        return QStringLiteral("doc.text");
    if (name == QLatin1String("write"))
        return QStringLiteral("doc.text.fill");
    if (name == QLatin1String("edit"))
        return QStringLiteral("pencil");
    if (name == QLatin1String("glob") || name == QLatin1String("grep"))
        return QStringLiteral("magnifyingglass");
    if (name == QLatin1String("task"))
        return QStringLiteral("list.bullet");
    if (name == QLatin1String("webfetch") || name == QLatin1String("websearch"))
        return QStringLiteral("globe");
    return QStringLiteral("wrench");
}

// Gives the text as refresh() last wrote it. Hiding the chip does not clear the label.
QString SharedStatusBarView::usageChipText() const
{
    return m_usageText->text();
}

QString SharedStatusBarView::toolChipText() const
{
    return m_toolText->text();
}

// Rewrites each part from the current state and remembers nothing between calls beyond what it
// shows, so it may be called at any time once the constructor has built the children.
void SharedStatusBarView::refresh()
{
    // The session is read once, so the status word and the tool chip below describe the same
    // moment.
    const auto snapshot = m_state ? m_state->activeSession() : std::nullopt;
    QString color = QStringLiteral("gray");
    QString text = L10n::lookup(QStringLiteral("no_session"));
    if (snapshot) {
        // The order of these tests is the priority, since several flags can be set at once: a
        // session both processing and waiting for permission shows orange, not blue. The last two
        // cases change only the text and keep the gray dot. A session that matches none of them
        // keeps the "no session" text as well.
        if (snapshot->isWaitingPermission) {
            // A question of the agent's own waits on the user as a permission does, but asks
            // for no permission.
            color = QStringLiteral("orange");
            text = snapshot->pendingAskUserQuestion ? L10n::question() : L10n::lookup(QStringLiteral("waiting_permission"));
        } else if (snapshot->isCompacting) {
            color = QStringLiteral("purple");
            text = L10n::compactingContext();
        } else if (snapshot->isProcessing) {
            color = QStringLiteral("blue");
            text = L10n::lookup(QStringLiteral("processing"));
        } else if (snapshot->isSessionReady) {
            color = QStringLiteral("green");
            text = L10n::lookup(QStringLiteral("ready"));
        } else if (snapshot->waitingFor) {
            text = *snapshot->waitingFor;
        } else if (snapshot->isSessionStarting) {
            text = L10n::lookup(QStringLiteral("starting_session"));
        }
    }
    const QPalette pal = palette();
    m_dotColorName = color;
    // The cast relies on m_dot being created as a StatusDot in the constructor.
    static_cast<StatusDot*>(m_dot)->setColor(Theme::systemColor(color, pal));
    m_statusLabel->setText(text);
    const QString secondaryStyle = QStringLiteral("color: %1;").arg(rgba(Theme::secondary(pal)));
    restyle(m_statusLabel, secondaryStyle);

    // Usage without any message counts as no usage. toggleUsagePopover() and setTokenUsage() apply
    // the same limit, and all three must agree, or a popover could be open with no chip above it.
    const bool showUsage = m_usage && m_usage->messageCount >= 1;
    m_usageChip->setVisible(showUsage);
    if (showUsage) {
        m_usageText->setText(QStringLiteral("In: ") + TokenUsage::formatCount(m_usage->inputTokens) + QStringLiteral(" \u00B7 Out: ")
                             + TokenUsage::formatCount(m_usage->outputTokens));
        m_usageIcon->setPixmap(Symbols::pixmap(QStringLiteral("number"), Theme::secondary(pal), 9));
        restyle(m_usageText, secondaryStyle);
        styleChip(m_usageChip, Theme::withOpacity(Theme::secondary(pal), 0.1 / 0.55));
    } else if (m_popover) {
        m_popover->close();
    }

    // True only when there is a session and it names a tool; the code below dereferences both
    // without further checks.
    const bool showTool = snapshot && snapshot->currentToolName;
    m_toolChip->setVisible(showTool);
    if (showTool) {
        m_toolSymbol = toolIcon(*snapshot->currentToolName);
        m_toolText->setText(*snapshot->currentToolName);
        m_toolIcon->setPixmap(Symbols::pixmap(m_toolSymbol, Theme::secondary(pal), 10));
        restyle(m_toolText, secondaryStyle);
        styleChip(m_toolChip, Theme::withOpacity(Theme::secondary(pal), 0.1 / 0.55));
    } else {
        // Drops the symbol of the previous tool, so it does not outlast its chip.
        m_toolSymbol.clear();
    }

    const bool showVoice = m_state && m_state->isVoiceModeActive();
    m_voiceChip->setVisible(showVoice);
    if (showVoice) {
        // A capture that failed to start has its reason; one still starting has none yet.
        const std::optional<QString> failure
            = m_capture && !m_capture->isRecording() ? m_capture->errorMessage() : std::nullopt;
        // Words heard but not sent (the recogniser was unsure of most of them) stay in view
        // until the next utterance, shortened to the chip; the whole text is its tooltip.
        const std::optional<QString> unclear = m_capture && !failure ? m_capture->unclearTranscription() : std::nullopt;
        // Stays empty when there are no unsent words, which also clears an old tooltip further
        // down.
        const QString unclearText = unclear ? L10n::lookup(QStringLiteral("voice_not_sent_unclear")).arg(*unclear) : QString();
        // Three looks result: a failure is orange with the slashed microphone, unsent words are
        // orange with the waveform, and normal voice mode is green with the waveform. A failure
        // hides unsent words, since those are read only when there is none.
        const QColor tint = Theme::systemColor(failure || unclear ? QStringLiteral("orange") : QStringLiteral("green"), pal);
        // The text is cut to fit the pixel limit in the label's own font, so the font must be set
        // before the first refresh(), as the constructor does.
        m_voiceText->setText(failure ? *failure
                                 : unclear ? m_voiceText->fontMetrics().elidedText(unclearText, Qt::ElideRight, kUnclearTextWidth)
                                           : L10n::lookup(QStringLiteral("voice_mode")));
        m_voiceText->setToolTip(unclearText);
        restyle(m_voiceText, QStringLiteral("color: %1;").arg(rgba(tint)));
        m_voiceIcon->setPixmap(Symbols::pixmap(failure ? QStringLiteral("mic.slash.fill") : QStringLiteral("waveform"), tint, 10));
        styleChip(m_voiceChip, Theme::withOpacity(tint, 0.1));
    }
}

void SharedStatusBarView::setAudioCapture(SharedAudioCapture* capture)
{
    // Removes every connection from the old capture to this bar, so it no longer causes redraws.
    // Passing the same capture again therefore does not connect it twice.
    if (m_capture)
        disconnect(m_capture, nullptr, this, nullptr);
    m_capture = capture;
    // Null detaches the bar from any capture; in voice mode the chip then shows its plain text.
    if (capture) {
        connect(capture, &SharedAudioCapture::isRecordingChanged, this, &SharedStatusBarView::refresh);
        connect(capture, &SharedAudioCapture::errorMessageChanged, this, &SharedStatusBarView::refresh);
        connect(capture, &SharedAudioCapture::unclearTranscriptionChanged, this, &SharedStatusBarView::refresh);
    }
    refresh();
}

QString SharedStatusBarView::voiceChipText() const
{
    // isVisible() would be false whenever the bar or its window is not shown. isVisibleTo() asks
    // only whether the chip itself is hidden within the bar, which is what refresh() decides.
    return m_voiceChip->isVisibleTo(this) ? m_voiceText->text() : QString();
}

// A second call closes the popover. With no usage to show it does nothing.
void SharedStatusBarView::toggleUsagePopover()
{
    if (m_popover) {
        m_popover->close();
        return;
    }
    if (!m_usage || m_usage->messageCount < 1)
        return;
    m_popover = new UsagePopoverContent(*m_usage, m_onShowUsage, this);
    // The size has to be settled first, as the position below is worked out from the width.
    m_popover->adjustSize();
    // Centres the popover 4 pixels under the chip. With a chip 120 wide and the popover's fixed
    // 220, its left edge lies 60 - 110 = 50 pixels to the left of the chip's.
    const QPoint below = m_usageChip->mapToGlobal(QPoint(m_usageChip->width() / 2, m_usageChip->height() + 4));
    m_popover->move(below.x() - m_popover->width() / 2, below.y());
    m_popover->show();
}

bool SharedStatusBarView::eventFilter(QObject* watched, QEvent* event)
{
    // Opens on release rather than press. Releases of other buttons are swallowed too, without
    // opening anything.
    if (watched == m_usageChip && event->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            toggleUsagePopover();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SharedStatusBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The theme's control background goes on at 0.5 opacity, so the surface behind the bar still
    // tints it.
    painter.fillRect(rect(), Theme::withOpacity(Theme::controlBackground(palette()), 0.5));
}

void SharedStatusBarView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Pixmaps and style sheets hold colours from the old palette, so they are made again. The
    // voice icon belongs to the last chip built, so the check holds back refresh() while the
    // constructor is still making the others.
    if (event->type() == QEvent::PaletteChange && m_voiceIcon)
        refresh();
}

} // namespace zelvio
