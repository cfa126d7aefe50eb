/*
 * Builds a debug card for one session: a title with a badge, and under it either the live details
 * of the session's controller or a placeholder label. SessionFSMDebugView looks the controller up
 * once in its constructor, then follows the adapter's created and removed signals and swaps the
 * body through showController(). SessionControllerContentView turns the controller into the
 * answers its base class asks for on a redraw, while the controller's change signals merely
 * request that redraw. The controller is held weakly, so each answer has a fallback for when it is
 * gone.
 */
#include "diagnostics/views/session_fsm_debug_view.h"

#include "diagnostics/state_machine_dump.h"
#include "diagnostics/views/diagnostic_style.h"
#include "diagnostics/views/state_machine_content_view.h"
#include "statemachines/session_machine_adapter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace zelvio {

using namespace diagnostics;

namespace {

// There is no default case, so a compiler that warns about unhandled enumerators can point here
// when SessionState grows. Disconnected and Ended break out to the gray below the switch.
QColor dotColorOf(SessionState state)
{
    switch (state) {
    case SessionState::Starting:
        return systemColor(SystemColor::orange);
    case SessionState::Ready:
        return systemColor(SystemColor::green);
    case SessionState::Processing:
        return QColor(Qt::blue);
    case SessionState::AwaitingPermission:
        return QColor(Qt::yellow);
    case SessionState::Compacting:
        return systemColor(SystemColor::purple);
    case SessionState::Disconnected:
    case SessionState::Ended:
        break;
    }
    return QColor(Qt::gray);
}

StateMachineContentView::Row contextRow(const QString& label, const QString& value)
{
    return { StateMachineContentView::Row::Kind::context, label, value };
}

// "abcdef12-345..." whatever the length: the marker says the value is cut.
QString clipped(const QString& text)
{
    // left() returns a shorter text whole: 36 characters become 12 plus the dots, 15 in all, and 5
    // become 8.
    return text.left(12) + QStringLiteral("...");
}

class SessionControllerContentView : public StateMachineContentView {
public:
    SessionControllerContentView(SessionController* controller, QWidget* parent)
        : StateMachineContentView(parent)
        , m_controller(controller)
    {
        HistorySource history = historySourceOf(m_controller, [](const auto&) { return 0; });
        // build() ends with a first refresh(), which calls the overrides below, so m_controller
        // must be set by then. Virtual calls reach these overrides from this constructor's body
        // but would not from the base constructor.
        build(QStringLiteral("Context"), QStringLiteral("Copiar dump de Session FSM al portapapeles"), std::move(history));

        // The lambda takes no arguments, so it fits each signal whatever that signal carries. With
        // this as the context object, the connections end when the view is deleted, and
        // showController() can replace it without disconnecting.
        auto redraw = [this] { requestRefresh(); };
        connect(controller, &SessionController::stateChanged, this, redraw);
        connect(controller, &SessionController::contextChanged, this, redraw);
        connect(controller, &SessionController::transitionHistoryChanged, this, redraw);
        connect(controller, &SessionController::ignoredEventsChanged, this, redraw);
    }

protected:
    QString stateName() const override { return m_controller ? toString(m_controller->state()) : QString(); }
    QColor dotColor() const override
    {
        return m_controller ? dotColorOf(m_controller->state()) : QColor(Qt::gray);
    }

    QList<Row> rows() const override
    {
        if (!m_controller)
            return {};
        const SessionContext& context = m_controller->context();
        QList<Row> rows { contextRow(QStringLiteral("Session"), clipped(m_controller->sessionId().toString(QUuid::WithoutBraces))) };
        // An optional field adds a row only when set, so later rows move up: without an agent id,
        // "Tool" takes the second place. The base class updates rows by position, which makes that
        // move a plain change of text.
        if (context.agentSessionId)
            rows.append(contextRow(QStringLiteral("Agent ID"), clipped(*context.agentSessionId)));
        if (context.currentToolName)
            rows.append(contextRow(QStringLiteral("Tool"), *context.currentToolName));
        if (context.pendingPermissionTool)
            rows.append(contextRow(QStringLiteral("Perm Tool"), *context.pendingPermissionTool));
        return rows;
    }

    std::optional<LastTransition> lastTransition() const override
    {
        // last() needs a non-empty list. The empty answer makes the base class hide its
        // last-transition block.
        if (!m_controller || m_controller->transitionHistory().isEmpty())
            return std::nullopt;
        const SessionTransitionRecord& last = m_controller->transitionHistory().last();
        return LastTransition { toString(last.fromState), toString(last.toState), last.event.shortName() };
    }

    qint64 transitionCount() const override { return m_controller ? m_controller->context().transitionCount : 0; }
    int ignoredCount() const override { return m_controller ? int(m_controller->ignoredEvents().size()) : 0; }
    QString dumpText() const override { return m_controller ? sessionDumpText(*m_controller) : QString(); }

private:
    QPointer<SessionController> m_controller;
};

} // namespace

SessionFSMDebugView::SessionFSMDebugView(SessionMachineAdapter* adapter, std::optional<QUuid> sessionId,
                                         QWidget* parent)
    : DebugCard(parent)
    , m_adapter(adapter)
    , m_sessionId(sessionId)
{
    setObjectName(QStringLiteral("sessionFSMDebugView"));
    auto* title = new QHBoxLayout;
    auto* name = new QLabel(this);
    name->setFont(captionFont(true));
    setPlainText(name, QStringLiteral("Session FSM"));
    title->addWidget(name);
    title->addStretch();
    auto* badge = new QLabel(this);
    badge->setObjectName(QStringLiteral("badge"));
    badge->setFont(caption2Font(false, true));
    // The badge depends on the id alone and is set once; the controller's coming and going changes
    // just the body.
    if (sessionId) {
        title->addWidget(makeDot(systemColor(SystemColor::green), 8, this));
        setPlainText(badge, QStringLiteral("ACTIVE"), systemColor(SystemColor::green));
    } else {
        setPlainText(badge, QStringLiteral("NO SESSION"), secondaryColor());
    }
    title->addWidget(badge);
    contentLayout()->addLayout(title);
    contentLayout()->addWidget(makeDivider(0.5, this));

    // The title and divider are laid out first because showController() appends the body at the
    // end of the content layout.
    showController(adapter && sessionId ? adapter->existingController(*sessionId) : nullptr);
    if (adapter && sessionId) {
        connect(adapter, &SessionMachineAdapter::controllerCreated, this, [this](const QUuid& id) {
            if (m_adapter && id == m_sessionId)
                showController(m_adapter->existingController(id));
        });
        // Goes straight to the placeholder without asking the adapter again, so it does not matter
        // whether the controller is still registered when this signal arrives.
        connect(adapter, &SessionMachineAdapter::controllerRemoved, this, [this](const QUuid& id) {
            if (id == m_sessionId)
                showController(nullptr);
        });
    }
    setBorderColor(sessionId ? withAlpha(Qt::blue, 0.3) : withAlpha(Qt::white, 0.2));
}

void SessionFSMDebugView::showController(SessionController* controller)
{
    // Deleting the old body also takes it out of the layout and ends its connections. m_content is
    // either null or that same widget, so it is reset at once. On the first call m_body is null
    // and delete does nothing.
    delete m_body;
    m_content = nullptr;
    if (controller) {
        m_content = new SessionControllerContentView(controller, this);
        m_body = m_content;
    } else {
        auto* none = new QLabel(this);
        none->setObjectName(QStringLiteral("noControllerLabel"));
        none->setFont(caption2Font());
        setPlainText(none, QStringLiteral("No session controller"), secondaryColor());
        none->setAlignment(Qt::AlignCenter);
        none->setContentsMargins(0, 20, 0, 20);
        m_body = none;
    }
    contentLayout()->addWidget(m_body);
}

} // namespace zelvio
