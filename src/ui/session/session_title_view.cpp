/*
 * Draws the current session's label and, when there are other sessions, a popup list for switching
 * to them or closing them. Labels are replaced rather than edited: setSessions() and a palette
 * change go through rebuild(), and rebuildPopover() refills the popup. The title and the popup's
 * entries share makeLabel() and one event filter, which turns a left-button release into
 * clickTitle() or, by the label's "sessionId" property, into clickEntry(). The view changes no
 * session itself; it calls the host's callbacks and shows the outcome once the host calls
 * setSessions().
 */
#include "ui/session/session_title_view.h"

#include "l10n/l10n.h"
#include "ui/sidebar/project_icon_drawing.h"
#include "ui/style/symbol_button.h"
#include "ui/style/symbols.h"
#include "ui/style/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace zelvio {

using namespace ui;

namespace {

// A pixmap does not tell which symbol it was drawn from, so the name is kept in the "symbol"
// property.
QLabel* symbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(Symbols::pixmap(symbol, color, size));
    label->setProperty("symbol", symbol);
    return label;
}

} // namespace

SharedSessionTitleView::SharedSessionTitleView(SessionTitleData currentSession, QList<SessionTitleData> otherSessions,
                                               std::function<void(const QUuid&)> onSelectSession,
                                               std::function<void(const QUuid&)> onCloseSession, QWidget* parent)
    : QWidget(parent), m_current(std::move(currentSession)), m_others(std::move(otherSessions)),
      m_onSelect(std::move(onSelectSession)), m_onClose(std::move(onCloseSession))
{
    setObjectName(QStringLiteral("sessionTitle"));
    // The layout must exist before rebuild(), which puts the title label into it.
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void SharedSessionTitleView::setSessions(SessionTitleData currentSession, QList<SessionTitleData> otherSessions)
{
    // Equal data returns early, so repeated calls with nothing new do not tear down the label or
    // the entries of an open popover.
    if (m_current == currentSession && m_others == otherSessions)
        return;
    m_current = std::move(currentSession);
    m_others = std::move(otherSessions);
    rebuild();
    // An open popover follows the new list in place: it is refilled and resized but not moved.
    // With no other session left there is nothing to switch to, so it closes.
    if (m_popover) {
        if (m_others.isEmpty())
            m_popover->close();
        else
            rebuildPopover();
    }
}

// The project part appears only with a project name; a missing icon or colour falls back to a
// default. A switchable title with a project lists "chevron.right", "chevron.down" in its
// "symbols" property, while an entry for the same session lists only "chevron.right". Colours come
// from the parent's palette at the time of the call and do not follow later changes.
QWidget* SharedSessionTitleView::makeLabel(const SessionTitleData& data, Variant variant, bool switchable, QWidget* parent)
{
    auto* label = new QWidget(parent);
    label->setObjectName(QStringLiteral("sessionLabel"));
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const QPalette pal = parent ? parent->palette() : QPalette();
    QStringList symbols;
    if (data.projectName) {
        auto* icon = new sidebar::ProjectIconView(data.projectIconName.value_or(QStringLiteral("folder.fill")),
                                         data.projectColorHex.value_or(QStringLiteral("#007AFF")), std::nullopt,
                                         data.projectCustomIconData, 20, label);
        icon->setObjectName(QStringLiteral("projectIcon"));
        row->addWidget(icon);
        auto* project = new QLabel(*data.projectName, label);
        project->setObjectName(QStringLiteral("projectName"));
        // Names are shown literally; by default QLabel would treat text that looks like HTML as
        // markup.
        project->setTextFormat(Qt::PlainText);
        project->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::secondary(pal).name(QColor::HexArgb)));
        row->addWidget(project);
        const int chevron = int(Theme::textStyleSize(variant == Variant::Title ? QStringLiteral("caption") : QStringLiteral("caption2")));
        row->addWidget(symbolLabel(QStringLiteral("chevron.right"), Theme::tertiary(pal), chevron, label));
        symbols << QStringLiteral("chevron.right");
    }
    auto* name = new QLabel(data.name, label);
    name->setObjectName(QStringLiteral("sessionName"));
    name->setTextFormat(Qt::PlainText);
    QFont font = name->font();
    font.setWeight(QFont::Medium);
    name->setFont(font);
    row->addWidget(name);
    if (variant == Variant::Title && switchable) {
        row->addWidget(symbolLabel(QStringLiteral("chevron.down"), Theme::tertiary(pal),
                                   int(Theme::textStyleSize(QStringLiteral("caption2"))), label));
        symbols << QStringLiteral("chevron.down");
    }
    label->setProperty("symbols", symbols);
    return label;
}

void SharedSessionTitleView::rebuild()
{
    if (m_label) {
        // Hidden at once: it leaves the layout now and is deleted when the loop comes round.
        m_label->hide();
        // The old label stays a child until it is deleted, so its name is cleared to let a lookup
        // of "titleLabel" find only the new one.
        m_label->setObjectName(QString());
        m_layout->removeWidget(m_label);
        m_label->deleteLater();
    }
    m_label = makeLabel(m_current, Variant::Title, isSwitchable(), this);
    m_label->setObjectName(QStringLiteral("titleLabel"));
    // Without other sessions the label gets neither the hand cursor nor the filter, so a click on
    // it does nothing. As the label is new each time, no earlier filter has to be removed.
    if (isSwitchable()) {
        m_label->setCursor(Qt::PointingHandCursor);
        m_label->installEventFilter(this);
    }
    m_layout->addWidget(m_label);
}

void SharedSessionTitleView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The label's style sheet and pixmaps carry the old colours, so it is built afresh. The layout
    // is null until the constructor body has made it, and rebuild() needs it.
    if (event->type() == QEvent::PaletteChange && m_layout)
        rebuild();
}

// Works as a toggle: a popover that still exists is closed, otherwise a new one is made. The
// popover deletes itself on closing.
void SharedSessionTitleView::clickTitle()
{
    if (!isSwitchable())
        return;
    if (m_popover) {
        m_popover->close();
        return;
    }
    m_popover = new QFrame(this, Qt::Popup | Qt::FramelessWindowHint);
    m_popover->setObjectName(QStringLiteral("sessionSwitcher"));
    m_popover->setAttribute(Qt::WA_DeleteOnClose);
    // Filled before it is placed, because centring needs the width that adjustSize() sets at the
    // end of rebuildPopover().
    rebuildPopover();
    // Centres the popover 4 pixels under the title. For a title 200 wide and a popover 240 wide,
    // its left edge lies 100 - 120 = 20 pixels to the left of the title's.
    const QPoint below = mapToGlobal(QPoint(width() / 2, height() + 4));
    m_popover->move(below.x() - m_popover->width() / 2, below.y());
    m_popover->show();
}

void SharedSessionTitleView::rebuildPopover()
{
    // A widget can hold only one layout, so the old one and its entries must go before a new one
    // is set. Items from takeAt() belong to the caller, and deleting an item does not delete its
    // widget, hence the two deletes.
    if (QLayout* old = m_popover->layout()) {
        while (QLayoutItem* item = old->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        delete old;
    }
    auto* column = new QVBoxLayout(m_popover);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    for (const SessionTitleData& other : m_others) {
        auto* entry = new QWidget(m_popover);
        entry->setObjectName(QStringLiteral("switcherEntry"));
        entry->setProperty("sessionId", other.id);
        auto* row = new QHBoxLayout(entry);
        row->setContentsMargins(6, 4, 6, 4);
        row->setSpacing(8);
        QWidget* label = makeLabel(other, Variant::Entry, false, entry);
        label->setCursor(Qt::PointingHandCursor);
        label->setProperty("sessionId", other.id);
        // The filter sits on the label alone, so a click on the entry's empty space or on its
        // close button does not select the session.
        label->installEventFilter(this);
        row->addWidget(label);
        row->addSpacing(12);
        row->addStretch(1);
        // Without a close callback the entries have no close button.
        if (m_onClose) {
            auto* close = new SymbolButton(QStringLiteral("xmark.circle.fill"), 18, 14, entry);
            close->setObjectName(QStringLiteral("switcherClose"));
            close->setForeground(Theme::secondary(palette()));
            close->setToolTip(L10n::closeSessionHelp());
            // The id is copied, since the loop variable refers into m_others, which setSessions()
            // may replace while the button lives.
            connect(close, &QAbstractButton::clicked, this, [this, id = other.id] { clickClose(id); });
            row->addWidget(close);
        }
        column->addWidget(entry);
    }
    m_popover->adjustSize();
}

// The popover is closed before the host is told, so the callback runs with the switcher already
// dismissed.
void SharedSessionTitleView::clickEntry(const QUuid& id)
{
    if (m_popover)
        m_popover->close();
    if (m_onSelect)
        m_onSelect(id);
}

// Leaves the popover open; it changes when the host passes the remaining sessions to
// setSessions().
void SharedSessionTitleView::clickClose(const QUuid& id)
{
    if (m_onClose)
        m_onClose(id);
}

bool SharedSessionTitleView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == m_label) {
            clickTitle();
            return true;
        }
        // Only entry labels carry this property among the watched widgets, so it both marks an
        // entry and names its session.
        const QVariant id = watched->property("sessionId");
        if (id.isValid()) {
            // Deferred: choosing an entry closes the popover that holds the clicked label.
            QMetaObject::invokeMethod(this, [this, id = id.toUuid()] { clickEntry(id); }, Qt::QueuedConnection);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zelvio
