#pragma once

#include "core/agent_diff_data.h"

#include <QString>
#include <optional>

namespace zelvio {

// Turns the before and after texts of an OpenCode edit into diff hunks. The comparison is
// positional: line i of the old text is compared with line i of the new text, so an inserted
// or removed line shows every later line as changed. That is the price of a diff that costs
// one pass over the lines; the agent does not tell us more than the two texts.
//
// An edit that creates the file (the flag, or an empty old text) is one hunk of additions.
// Changes are shown with three operations of context on each side; changes whose windows
// touch or overlap share a hunk.
AgentDiffData buildOpenCodeDiff(const QString& filePath, const QString& oldText, const QString& newText, bool isNewFile);

// Reads the unified diff that OpenCode sends with an edit ("patch": an "Index:" line, "---" and
// "+++" headers, then "@@ -a,b +c,d @@" hunks) into hunks as the agent numbered them. Lines
// before the first hunk and "\ No newline at end of file" markers are skipped; a hunk whose
// header cannot be read ends the reading. The edit created the file when every hunk starts
// at old line 0 with no old lines, or when the old side is /dev/null. Nothing when the patch
// has no hunk.
std::optional<AgentDiffData> openCodeDiffFromPatch(const QString& filePath, const QString& patch);

} // namespace zelvio
