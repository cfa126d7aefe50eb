#pragma once

#include "chat/views/chat_card_widgets.h"
#include "state/permission_response_selection.h"

#include <QString>
#include <functional>

class QLabel;

namespace zelvio {

// The card that asks whether an agent may run a tool: a shield and the header, the tool's
// name in capitals with the agent's message beside it, and the deny, allow and (when offered)
// always buttons. The answer heard by voice is shown by highlighting its button. It only
// reports: each click calls its button's callback; what a second answer means is the
// caller's to decide.
class SharedPermissionPromptView : public ChatCardFrame {
    Q_OBJECT

public:
    explicit SharedPermissionPromptView(QWidget* parent = nullptr);

    std::function<void()> onDeny;
    std::function<void()> onAllow;
    std::function<void()> onAlways;

    void setPermission(const QString& tool, const QString& message);
    void setAllowAlways(bool allowAlways);
    void setVoiceSelection(PermissionResponseSelection selection);

    QString tool() const { return m_tool; }
    QString message() const { return m_message; }
    bool allowAlways() const { return m_allowAlways; }
    PermissionResponseSelection voiceSelection() const { return m_voiceSelection; }

    QLabel* headerText() const { return m_header; }
    QLabel* toolText() const { return m_toolText; }
    QLabel* messageText() const { return m_messageText; }
    ChatCapsuleButton* denyButton() const { return m_deny; }
    ChatCapsuleButton* allowButton() const { return m_allow; }
    ChatCapsuleButton* alwaysButton() const { return m_always; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();
    void answer(const std::function<void()>& callback);
    void refresh();

    QString m_tool;
    QString m_message;
    bool m_allowAlways = false;
    PermissionResponseSelection m_voiceSelection = PermissionResponseSelection::None;
    QLabel* m_symbol;
    QLabel* m_header;
    QLabel* m_toolText;
    QLabel* m_messageText;
    ChatCapsuleButton* m_deny;
    ChatCapsuleButton* m_allow;
    ChatCapsuleButton* m_always;
};

} // namespace zelvio
