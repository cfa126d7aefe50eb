/*
 * Shows how one session's agent ended and offers to start it again. The constructor lays out the
 * widgets without content; setEnded() fills them in and stores the session id, which the restart
 * button passes to the callback. The status line and the text box are hidden when there is nothing
 * to put in them, and the text getters read straight from the widgets.
 */
#include "ui/window/ended_session_view.h"

#include "l10n/l10n.h"
#include "ui/style/symbols.h"
#include "ui/style/theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelvio {

using namespace ui;

EndedSessionView::EndedSessionView(std::function<void(const QUuid& sessionId)> onRestart, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("endedSession"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);

    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(qRound(Theme::textStyleSize(QStringLiteral("title2"))));
    m_title->setFont(titleFont);
    // The whole width of the column, its lines centred in it: a wrapped label placed by
    // alignment gets a narrow width of its own choosing and the height of fewer lines than
    // it then needs.
    m_title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    column->addWidget(m_title);

    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    column->addWidget(m_status, 0, Qt::AlignHCenter);

    // The agent's own words, as it left them: selectable so they can be copied into a search.
    m_lines = new QPlainTextEdit(this);
    m_lines->setObjectName(QStringLiteral("endedSessionLines"));
    m_lines->setReadOnly(true);
    m_lines->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_lines->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Longer output scrolls inside the box, so the restart button below is not pushed out of
    // reach.
    m_lines->setMaximumHeight(240);
    column->addWidget(m_lines);

    m_restart = new QPushButton(Symbols::icon(QStringLiteral("arrow.counterclockwise"), Qt::white, 14),
                                L10n::lookup(QStringLiteral("restart_session")), this);
    m_restart->setIconSize(QSize(14, 14));
    m_restart->setObjectName(QStringLiteral("restartEndedSessionButton"));
    m_restart->setDefault(true);
    m_restart->setCursor(Qt::PointingHandCursor);
    // Reads m_sessionId at the time of the click, so the same connection serves whatever
    // setEnded() stored last. Before the first setEnded() there is no id and a click does nothing.
    connect(m_restart, &QPushButton::clicked, this, [this, onRestart = std::move(onRestart)] {
        if (onRestart && m_sessionId)
            onRestart(*m_sessionId);
    });
    column->addWidget(m_restart, 0, Qt::AlignHCenter);
    column->addStretch(1);
    applyColors();
}

// May be called again for another session: each call sets every text and both visibilities anew,
// so nothing of the previous session stays behind.
void EndedSessionView::setEnded(const QUuid& sessionId, const QString& name, std::optional<int> exitCode,
                                const QString& lastLines)
{
    m_sessionId = sessionId;
    m_title->setText(L10n::lookup(QStringLiteral("agent_ended")).arg(name));
    // Tests whether a code is present, not its value: exit code 0 still gives a status line, while
    // an absent code clears the text and hides the line below.
    m_status->setText(exitCode ? L10n::lookup(QStringLiteral("agent_exit_status")).arg(*exitCode) : QString());
    m_status->setVisible(exitCode.has_value());
    m_lines->setPlainText(lastLines);
    m_lines->setVisible(!lastLines.isEmpty());
}

QString EndedSessionView::title() const
{
    return m_title->text();
}

QString EndedSessionView::status() const
{
    return m_status->text();
}

QString EndedSessionView::lastLines() const
{
    return m_lines->toPlainText();
}

// Covers the status line and the button, whose colours are fixed in style sheets and so do not
// follow a palette change by themselves. The title and the text box have no style sheet here.
void EndedSessionView::applyColors()
{
    const QPalette pal = palette();
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::secondary(pal).name(QColor::HexArgb)));
    m_restart->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                                            " padding: 5px 12px; } QPushButton:pressed { background: %2; }")
                                 .arg(Theme::accent(pal).name(), Theme::accent(pal).darker(120).name()));
}

void EndedSessionView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The restart button is created last, so a palette change that arrives during construction is
    // skipped; the constructor applies the colours itself at its end.
    if (event->type() == QEvent::PaletteChange && m_restart)
        applyColors();
}

} // namespace zelvio
