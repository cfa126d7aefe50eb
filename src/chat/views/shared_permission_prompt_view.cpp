/*
 * Asks a yes, no or always question on a card, and redraws itself from four stored values: tool,
 * message, whether always is offered, and the voice choice. The setters only store a value and
 * call refresh(), which derives texts, visibility and highlights from all four together, so their
 * order does not matter. Colours go a separate way through applyColors(), run once at construction
 * and again when the palette changes. A click passes through answer() to the callback set at that
 * moment; the card neither hides nor disables itself afterwards.
 */
#include "chat/views/shared_permission_prompt_view.h"

#include "chat/views/chat_style.h"
#include "chat/views/chat_symbols.h"
#include "chat/views/chat_text.h"
#include "core/tool_info.h"
#include "l10n/l10n.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zelvio {
namespace {

constexpr qsizetype kMaxToolChars = 80;
constexpr qsizetype kMaxMessageChars = 500;

} // namespace

SharedPermissionPromptView::SharedPermissionPromptView(QWidget* parent) : ChatCardFrame(parent)
{
    // The child pointers have no initial values in the class, and applyColors() and refresh() use
    // them without a check. Both calls must therefore stay after the widgets are created.
    setObjectName(QStringLiteral("permissionCard"));
    const ChatStyle style = ChatStyle::fromPalette(palette());
    QVBoxLayout* layout = contentLayout();

    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(8);
    m_symbol = new QLabel(this);
    m_symbol->setTextFormat(Qt::PlainText);
    m_header = makePlainLabel(L10n::permissionRequired(), 200, this);
    m_header->setObjectName(QStringLiteral("header"));
    m_header->setFont(style.headline);
    headerRow->addStretch();
    headerRow->addWidget(m_symbol, 0, Qt::AlignVCenter);
    headerRow->addWidget(m_header, 0, Qt::AlignVCenter);
    headerRow->addStretch();
    layout->addLayout(headerRow);

    auto* toolRow = new QHBoxLayout;
    toolRow->setSpacing(6);
    QFont toolFont = style.subheadline;
    toolFont.setWeight(QFont::Bold);
    m_toolText = makePlainLabel(QString(), kMaxToolChars, this);
    m_toolText->setObjectName(QStringLiteral("tool"));
    m_toolText->setFont(toolFont);
    m_messageText = makePlainLabel(QString(), kMaxMessageChars, this);
    m_messageText->setObjectName(QStringLiteral("message"));
    m_messageText->setFont(style.subheadline);
    // One line, cut at the card's edge; the tooltip has the whole message.
    m_messageText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The message has stretch 1 and takes the spare width of the row. When refresh() hides it, the
    // two outer stretches share that width instead and centre the tool name.
    toolRow->addStretch();
    toolRow->addWidget(m_toolText, 0, Qt::AlignVCenter);
    toolRow->addWidget(m_messageText, 1, Qt::AlignVCenter);
    toolRow->addStretch();
    layout->addLayout(toolRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_deny = new ChatCapsuleButton(L10n::cancel(), style.red, this);
    m_deny->setObjectName(QStringLiteral("deny"));
    m_allow = new ChatCapsuleButton(L10n::allow(), style.blue, this);
    m_allow->setObjectName(QStringLiteral("allow"));
    m_always = new ChatCapsuleButton(L10n::always(), style.green, this);
    m_always->setObjectName(QStringLiteral("always"));
    // Equal stretch gives visible buttons equal widths, as far as their minimum sizes allow. In a
    // 312 pixel row, three buttons get (312 - 24) / 3 = 96 each; with always hidden, two get (312
    // - 12) / 2 = 150.
    for (ChatCapsuleButton* button : { m_deny, m_allow, m_always })
        buttons->addWidget(button, 1);
    layout->addLayout(buttons);

    applyColors();
    // The lambdas read the callback members when the click comes, so a caller may set or replace
    // them after construction.
    connect(m_deny, &QAbstractButton::clicked, this, [this] { answer(onDeny); });
    connect(m_allow, &QAbstractButton::clicked, this, [this] { answer(onAllow); });
    connect(m_always, &QAbstractButton::clicked, this, [this] { answer(onAlways); });
    refresh();
}

void SharedPermissionPromptView::changeEvent(QEvent* event)
{
    ChatCardFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

void SharedPermissionPromptView::applyColors()
{
    const ChatStyle style = ChatStyle::fromPalette(palette());
    // The pixmap has the colour baked in, so a new palette needs a new pixmap.
    m_symbol->setPixmap(ChatSymbols::pixmap(QStringLiteral("exclamationmark.shield"), style.orange,
                                            QFontMetrics(style.headline).height(), devicePixelRatioF()));
    // Starts from the label's own palette so that only the text colour changes and its other roles
    // stay.
    QPalette secondary = m_messageText->palette();
    secondary.setColor(QPalette::WindowText, style.secondary);
    m_messageText->setPalette(secondary);
    // Outlines in the named colours, titles in tones that read on the material.
    m_deny->setColor(style.red);
    m_deny->setTextColor(style.redTitle);
    // The allow title and check mark are white in both themes, so the allow capsule is filled
    // with blue: white on the light material could not be read. The outline stays blue.
    m_allow->setColor(style.blue);
    m_allow->setTextColor(style.white);
    m_allow->setFill(style.prominentBlue);
    m_always->setColor(style.green);
    m_always->setTextColor(style.greenTitle);
}

void SharedPermissionPromptView::setPermission(const QString& tool, const QString& message)
{
    if (tool == m_tool && message == m_message)
        return;
    m_tool = tool;
    m_message = message;
    refresh();
}

void SharedPermissionPromptView::setAllowAlways(bool allowAlways)
{
    m_allowAlways = allowAlways;
    refresh();
}

// The choice is stored even while always is not offered; a stored Always is highlighted once
// setAllowAlways(true) arrives.
void SharedPermissionPromptView::setVoiceSelection(PermissionResponseSelection selection)
{
    m_voiceSelection = selection;
    refresh();
}

void SharedPermissionPromptView::answer(const std::function<void()>& callback)
{
    // Calling an empty std::function throws, so a button without a callback does nothing.
    if (callback)
        callback();
}

void SharedPermissionPromptView::refresh()
{
    // An MCP tool goes by its own words; a built-in tool's short name stands in capitals.
    const QString readable = ToolInfo::readableName(m_tool);
    setPlainLabelText(m_toolText, readable == m_tool ? m_tool.toUpper() : readable, kMaxToolChars);
    // A message that only repeats the tool's name counts as no message.
    const bool showsMessage = !m_message.isEmpty() && m_message != m_tool;
    setPlainLabelText(m_messageText, showsMessage ? m_message : QString(), kMaxMessageChars);
    if (showsMessage)
        m_messageText->setToolTip(plainToolTip(m_message));
    m_messageText->setVisible(showsMessage);
    m_always->setVisible(m_allowAlways);
    m_deny->setHighlighted(m_voiceSelection == PermissionResponseSelection::Deny);
    m_allow->setHighlighted(m_voiceSelection == PermissionResponseSelection::Allow);
    // Checked against the offer too, so that a hidden button is not left highlighted.
    m_always->setHighlighted(m_allowAlways && m_voiceSelection == PermissionResponseSelection::Always);
}

} // namespace zelvio
