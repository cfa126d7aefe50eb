/*
 * Builds the debug panel's voice card in two layers that follow the same controller. The outer
 * card resolves the controller once, in its constructor, and draws a title with an ON/OFF badge
 * and a border tint. Below that it puts either a live content view or a "No voice controller"
 * label, a choice that is not revisited later. The content view answers the base class's questions
 * straight from the controller, and the controller's change signals only ask for a redraw.
 */
#include "diagnostics/views/voice_fsm_debug_view.h"

#include "diagnostics/state_machine_dump.h"
#include "diagnostics/views/diagnostic_style.h"
#include "diagnostics/views/state_machine_content_view.h"
#include "statemachines/voice_conversation_adapter.h"
#include "statemachines/voice_conversation_state_traits.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zelvio {

using namespace diagnostics;

namespace {

// Several states may share a colour: Initializing and WaitingForAgent are both orange. Inactive
// leaves the switch and gets the final gray, as would a value outside the enumerators.
QColor dotColorOf(VoiceConversationState state)
{
    switch (state) {
    case VoiceConversationState::Initializing:
    case VoiceConversationState::WaitingForAgent:
        return systemColor(SystemColor::orange);
    case VoiceConversationState::ListeningReady:
        return systemColor(SystemColor::green);
    case VoiceConversationState::Capturing:
        return QColor(Qt::blue);
    case VoiceConversationState::Transcribing:
        return systemColor(SystemColor::purple);
    case VoiceConversationState::Speaking:
        return QColor(Qt::cyan);
    case VoiceConversationState::AwaitingPermission:
        return QColor(Qt::yellow);
    case VoiceConversationState::Error:
        return QColor(Qt::red);
    case VoiceConversationState::Inactive:
        break;
    }
    return QColor(Qt::gray);
}

StateMachineContentView::Row light(const QString& label, bool isOn)
{
    return { StateMachineContentView::Row::Kind::indicator, label, QString(), isOn };
}

// Holds the controller through a QPointer, which turns null when the controller is destroyed. Each
// override therefore checks it first and falls back to an empty or zero answer, so a late redraw
// never touches a dead object.
class VoiceControllerContentView : public StateMachineContentView {
public:
    VoiceControllerContentView(VoiceConversationController* controller, QWidget* parent)
        : StateMachineContentView(parent)
        , m_controller(controller)
    {
        // The history closures copy the QPointer, not a raw pointer, so they too notice when the
        // controller goes away.
        HistorySource history = historySourceOf(m_controller, [](const auto& record) { return int(record.sideEffects.size()); });
        // This has to run in this constructor, after m_controller is set: the base constructor
        // could not yet reach the overrides that supply the content.
        build(QStringLiteral("Voice"), QStringLiteral("Copiar dump de Voice FSM al portapapeles"), std::move(history));

        // One event may raise several of these signals; requestRefresh() merges them into a single
        // redraw at the next frame. Passing `this` as context drops the connections when the view
        // is destroyed.
        auto redraw = [this] { requestRefresh(); };
        connect(controller, &VoiceConversationController::stateChanged, this, redraw);
        connect(controller, &VoiceConversationController::contextChanged, this, redraw);
        connect(controller, &VoiceConversationController::transitionHistoryChanged, this, redraw);
        connect(controller, &VoiceConversationController::ignoredEventsChanged, this, redraw);
    }

protected:
    QString stateName() const override { return m_controller ? toString(m_controller->state()) : QString(); }
    QColor dotColor() const override { return m_controller ? dotColorOf(m_controller->state()) : QColor(Qt::gray); }

    QList<Row> rows() const override
    {
        if (!m_controller)
            return {};
        const VoiceConversationState state = m_controller->state();
        const VoiceContext& context = m_controller->context();
        // VAD is lit only when the state counts as active and not as paused. The first two lights
        // derive from the state alone, the mute lights from flags in the context.
        return { light(QStringLiteral("VAD"), isVADActive(state) && !isVADPaused(state)),
                 light(QStringLiteral("TTS"), state == VoiceConversationState::Speaking),
                 light(QStringLiteral("Mic Muted"), context.isMicMuted),
                 light(QStringLiteral("Spk Muted"), context.isSpeakerMuted) };
    }

    std::optional<LastTransition> lastTransition() const override
    {
        // The emptiness check must precede last(), which requires a non-empty list.
        if (!m_controller || m_controller->transitionHistory().isEmpty())
            return std::nullopt;
        const TransitionRecord& last = m_controller->transitionHistory().last();
        return LastTransition { toString(last.fromState), toString(last.toState), last.event.shortName() };
    }

    // Read from the context's own counter, not from the length of the recorded history, whereas
    // the ignored count is the size of the list itself.
    qint64 transitionCount() const override { return m_controller ? m_controller->context().transitionCount : 0; }
    int ignoredCount() const override { return m_controller ? int(m_controller->ignoredEvents().size()) : 0; }
    QString dumpText() const override { return m_controller ? voiceDumpText(*m_controller) : QString(); }

private:
    QPointer<VoiceConversationController> m_controller;
};

} // namespace

VoiceFSMDebugView::VoiceFSMDebugView(VoiceConversationAdapter* adapter, std::optional<QUuid> sessionId,
                                     QWidget* parent)
    : DebugCard(parent)
{
    setObjectName(QStringLiteral("voiceFSMDebugView"));
    // Both are needed: without a session id there is nothing to dereference or look up. The lookup
    // comes before any widget because the title's dot and the body both depend on its result. For
    // a session that has no voice controller yet, asking for one creates it.
    if (adapter && sessionId)
        m_controller = adapter->controller(*sessionId);

    auto* title = new QHBoxLayout;
    auto* name = new QLabel(this);
    name->setFont(captionFont(true));
    setPlainText(name, QStringLiteral("Voice FSM"));
    title->addWidget(name);
    title->addStretch();
    // The dot exists only alongside a controller; updateBadge() relies on this and returns before
    // using the dot when there is none.
    if (m_controller) {
        m_badgeDot = makeDot(Qt::gray, 8, this);
        title->addWidget(m_badgeDot);
    }
    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("badge"));
    m_badge->setFont(caption2Font(false, true));
    title->addWidget(m_badge);
    contentLayout()->addLayout(title);
    contentLayout()->addWidget(makeDivider(0.5, this));

    if (m_controller) {
        m_content = new VoiceControllerContentView(m_controller, this);
        contentLayout()->addWidget(m_content);
        // The badge depends on the state alone, so this one signal is enough. It updates directly,
        // without the frame delay of the content below.
        connect(m_controller, &VoiceConversationController::stateChanged, this, &VoiceFSMDebugView::updateBadge);
    } else {
        auto* none = new QLabel(this);
        none->setObjectName(QStringLiteral("noControllerLabel"));
        none->setFont(caption2Font());
        setPlainText(none, QStringLiteral("No voice controller"), secondaryColor());
        none->setAlignment(Qt::AlignCenter);
        none->setContentsMargins(0, 20, 0, 20);
        contentLayout()->addWidget(none);
    }
    // The signal reports only later changes, so the first text, dot colour and border are set
    // here, once the widgets exist.
    updateBadge();
}

QString VoiceFSMDebugView::badgeText() const
{
    return m_badge->text();
}

void VoiceFSMDebugView::updateBadge()
{
    if (!m_controller) {
        setPlainText(m_badge, QStringLiteral("NO SESSION"), secondaryColor());
        setBorderColor(withAlpha(Qt::white, 0.2));
        return;
    }
    // ON means isActive() holds for the state. For example, a change from an active state to one
    // that is not turns the dot gray, the text to OFF and the border from green at 0.3 opacity to
    // white at 0.2.
    const bool running = isActive(m_controller->state());
    setDotColor(m_badgeDot, running ? systemColor(SystemColor::green) : QColor(Qt::gray));
    setPlainText(m_badge, running ? QStringLiteral("ON") : QStringLiteral("OFF"),
                 running ? systemColor(SystemColor::green) : secondaryColor());
    setBorderColor(running ? withAlpha(systemColor(SystemColor::green), 0.3) : withAlpha(Qt::white, 0.2));
}

} // namespace zelvio
