#pragma once

#include "core/ask_user_question_data.h"

#include <QList>
#include <QString>
#include <optional>

namespace zelvio {

// A number said as digits ("2", "+2") or as a number word of any voice language ("two",
// "dos", "zwei", "二"); the text must be only that, blanks aside.
std::optional<qint64> parseOptionNumber(const QString& text);

// The 0-based option a spoken answer picks: by its number (1 to the number of options, the
// whole text or one of its words), else by its label said as whole words. A label matches
// when the answer says it, or when the answer is a part of it of at least three letters, so
// a filler word ("a", "uh") never picks an option.
std::optional<qint64> matchOptionIndex(const QString& text, const QList<AskUserQuestionOption>& options);

} // namespace zelvio
