#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace zelvio {

// The short summary of a finished tool call that the transcript shows as a card: a tool
// label ("Read", "Search", "Glob", "Web", "Fetch"), the main object of the call, where it
// looked when known, and what it gave in the user's language.
struct ToolDetailData {
    QString toolName {};
    QString primaryInfo {};
    std::optional<QString> secondaryInfo {};
    QString resultInfo {};

    bool operator==(const ToolDetailData&) const = default;

    QJsonObject toJson() const;
    static std::optional<ToolDetailData> fromJson(const QJsonObject& object);

    // Summaries of the five kinds of call that get a card.
    static ToolDetailData fromRead(const QString& filePath, qint64 numLines, qint64 totalLines, qint64 startLine);
    static ToolDetailData fromGrep(const QString& pattern, const std::optional<QString>& path, qint64 numFiles,
                                   qint64 numLines);
    static ToolDetailData fromGlob(const QString& pattern, const std::optional<QString>& path, qint64 numFiles,
                                   bool truncated);
    static ToolDetailData fromWebSearch(const QString& query, qint64 numResults);
    static ToolDetailData fromWebFetch(const QString& url, qint64 bytes, qint64 durationMs);

    // The summary of a Claude Code hook report of a finished call (its tool name, tool input
    // and tool response objects); nothing for tools without a card or without a response.
    static std::optional<ToolDetailData> fromHookPayload(const QString& tool, const std::optional<QJsonObject>& toolInput,
                                                         const std::optional<QJsonObject>& toolResponse);

    // The summary of an OpenCode tool part from its state object ("input", "metadata",
    // "output"); nothing for tools without a card.
    static std::optional<ToolDetailData> fromOpenCodePayload(const QString& tool, const QJsonObject& state);
};

} // namespace zelvio
