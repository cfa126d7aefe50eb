#pragma once

#include "chat/views/chat_card_widgets.h"
#include "core/ask_user_question_data.h"

#include <QList>
#include <functional>

class QLabel;

namespace zelvio {

// The card of an agent's multiple-choice question: "2/3" when the set holds several, the
// question's header beside a question symbol, the question, one button per option and a
// cancel button. It only reports: a click on an option calls `onSelectOption` with the
// option's position, cancel calls `onCancel`, once per click. Header and question are shown
// whole, wrapped. With `currentIndex` out of range the card is an empty frame.
class SharedAskUserQuestionView : public ChatCardFrame {
    Q_OBJECT

public:
    explicit SharedAskUserQuestionView(QWidget* parent = nullptr);

    std::function<void(qint64 optionIndex)> onSelectOption;
    std::function<void()> onCancel;

    const AskUserQuestionData& questionData() const { return m_data; }
    void setQuestionData(const AskUserQuestionData& data);

    // What the card shows, for its owner and tests.
    QLabel* progressText() const { return m_progress; }
    QLabel* headerText() const { return m_header; }
    QLabel* questionText() const { return m_question; }
    const QList<ChatOptionButton*>& optionButtons() const { return m_options; }
    ChatCapsuleButton* cancelButton() const { return m_cancel; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void clearContent();

    AskUserQuestionData m_data;
    QLabel* m_progress = nullptr;
    QLabel* m_header = nullptr;
    QLabel* m_question = nullptr;
    QList<ChatOptionButton*> m_options;
    ChatCapsuleButton* m_cancel = nullptr;
};

} // namespace zelvio
