#pragma once

#include "diagnostics/views/debug_card.h"

#include <QPointer>
#include <QUuid>

#include <optional>

class QLabel;

namespace zelvio {

class StateMachineContentView;
class VoiceConversationAdapter;
class VoiceConversationController;

// The debug panel's card of one session's voice-conversation machine, live. Asking the
// adapter for the controller creates it when the session has none yet.
class VoiceFSMDebugView : public DebugCard {
    Q_OBJECT

public:
    VoiceFSMDebugView(VoiceConversationAdapter* adapter, std::optional<QUuid> sessionId, QWidget* parent = nullptr);

    StateMachineContentView* content() const { return m_content; }
    // "ON", "OFF" or "NO SESSION".
    QString badgeText() const;

private:
    void updateBadge();

    QPointer<VoiceConversationController> m_controller;
    StateMachineContentView* m_content = nullptr;
    QWidget* m_badgeDot = nullptr;
    QLabel* m_badge = nullptr;
};

} // namespace zelvio
