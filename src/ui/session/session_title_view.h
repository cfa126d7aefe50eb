#pragma once

#include <QByteArray>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;

namespace zelvio {

// What the title shows for one running session.
struct SessionTitleData {
    QUuid id;
    QString name;
    std::optional<QUuid> projectId;
    std::optional<QString> projectName;
    std::optional<QString> projectIconName;
    std::optional<QString> projectColorHex;
    std::optional<QByteArray> projectCustomIconData;

    bool operator==(const SessionTitleData&) const = default;
};

// The session title in the window's toolbar: project icon, project name, a chevron and the
// session name. With other sessions open it is a button that opens a switcher of them; each
// entry selects its session and, when the host allows, has a close button.
class SharedSessionTitleView : public QWidget {
    Q_OBJECT

public:
    enum class Variant { Title, Entry };

    SharedSessionTitleView(SessionTitleData currentSession, QList<SessionTitleData> otherSessions,
                           std::function<void(const QUuid&)> onSelectSession,
                           std::function<void(const QUuid&)> onCloseSession, QWidget* parent = nullptr);

    void setSessions(SessionTitleData currentSession, QList<SessionTitleData> otherSessions);
    const SessionTitleData& currentSession() const { return m_current; }
    bool isSwitchable() const { return !m_others.isEmpty(); }
    bool isShowingPopover() const { return m_popover && m_popover->isVisible(); }
    QFrame* popover() const { return m_popover; }

    // Builds a session label (used by the title and the switcher's entries). The symbols
    // shown are listed in the label's "symbols" property, in order, for tests.
    static QWidget* makeLabel(const SessionTitleData& data, Variant variant, bool switchable, QWidget* parent);

    // Gestures.
    void clickTitle();
    void clickEntry(const QUuid& id);
    void clickClose(const QUuid& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void rebuildPopover();

    SessionTitleData m_current;
    QList<SessionTitleData> m_others;
    std::function<void(const QUuid&)> m_onSelect;
    std::function<void(const QUuid&)> m_onClose;
    QHBoxLayout* m_layout = nullptr;
    QWidget* m_label = nullptr;
    QPointer<QFrame> m_popover;
};

} // namespace zelvio
