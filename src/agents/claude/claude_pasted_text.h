#pragma once

#include <QString>

namespace zelvio {

// Claude Code hands text that was pasted into its prompt on as
// `<pasted_content id="…">` … `</pasted_content id="…">`, after whatever was typed and a
// blank line. This gives the prompt back as the user gave it: each block replaced by its
// text, the blank line before a block that opens the prompt left out, and no line feed at
// the end.
QString claudePromptAsGiven(const QString& prompt);

} // namespace zelvio
