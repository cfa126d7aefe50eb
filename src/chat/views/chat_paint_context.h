#pragma once

#include "chat/views/chat_style.h"

#include <QList>
#include <QRect>
#include <QString>
#include <memory>

class QPainter;
class QTextDocument;

namespace zelvio {

// A place in a drawn row that reacts to the pointer.
struct ChatHitTarget {
    enum class Kind { DiffToggle, DiffLines, Document, ToolTip };

    Kind kind = Kind::ToolTip;
    QRect rect;
    // For ToolTip: the full text of something drawn cut.
    QString toolTip;
    // For Document: the laid-out text (drawn, never followed: links stay text).
    std::shared_ptr<QTextDocument> document;
    // For DiffLines: how far the lines scroll sideways, at most.
    int scrollRange = 0;
};

// What drawing one row needs. Without a painter the same code only measures and collects
// hit targets, so layout, drawing and hit testing cannot disagree.
struct ChatPaintContext {
    explicit ChatPaintContext(const ChatStyle& style, QPainter* painter = nullptr, QList<ChatHitTarget>* targets = nullptr)
        : style(style), painter(painter), targets(targets)
    {
    }

    const ChatStyle& style;
    QPainter* painter = nullptr;
    QList<ChatHitTarget>* targets = nullptr;
    // Animation time on the transcript model's clock.
    qint64 nowMs = 0;
    qint64 shownAtMs = 0;
    // How far a tool call that just completed has come in its transition, eased: 0 at the
    // moment it completed, 1 once the transition is over (and for every other row).
    double completion = 1.0;
    // How far a diff's lines are scrolled sideways, in pixels.
    int diffScrollX = 0;
    // The part of the widget that is on screen; empty means all of it.
    QRect exposed;

    void addTarget(ChatHitTarget target) const
    {
        if (targets)
            targets->append(std::move(target));
    }
};

} // namespace zelvio
