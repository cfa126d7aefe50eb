#pragma once

#include "core/ask_user_question_data.h"
#include "state/chat_message.h"
#include "state/permission_response_selection.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

class QWidget;

namespace zelvio {

class AppState;

// What the tool-permission card shows and the three answers it reports.
struct PermissionCardInputs {
    QString toolName;
    QString message;
    bool allowAlways = false;
    PermissionResponseSelection voiceSelection = PermissionResponseSelection::None;
    std::function<void()> onDeny;
    std::function<void()> onAllow;
    std::function<void()> onAlways;
};

// What the agent-question card shows and the two answers it reports.
struct QuestionCardInputs {
    AskUserQuestionData questionData;
    std::function<void(qint64 optionIndex)> onSelectOption;
    std::function<void()> onCancel;
};

// The views of the agent pane's chat face: the transcript and the two cards that answer the
// agent. These functions are the one place where they are made.
namespace ChatFaceViews {

// The transcript of a session, following the application state live.
QWidget* makeTranscript(AppState* state, QWidget* parent);
// Shows another session's transcript in a view made by makeTranscript.
void setTranscriptSession(QWidget* transcript, const QUuid& sessionId);
QWidget* makePermissionCard(const PermissionCardInputs& inputs, QWidget* parent);
QWidget* makeQuestionCard(const QuestionCardInputs& inputs, QWidget* parent);
// Moves the highlight of a card made by makePermissionCard to the answer heard by voice.
void setPermissionVoiceSelection(QWidget* card, PermissionResponseSelection selection);

} // namespace ChatFaceViews

} // namespace zelvio
