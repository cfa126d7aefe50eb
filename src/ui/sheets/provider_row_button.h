#pragma once

#include "core/agent_provider_type.h"

#include <QAbstractButton>
#include <optional>

namespace zelvio {

// One agent provider in the new-session sheet: logo, name, version or "not installed",
// and a checkmark while it is the chosen one.
class ProviderRowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ProviderRowButton(AgentProviderType type, QWidget* parent = nullptr);

    AgentProviderType providerType() const { return m_type; }
    void setState(bool installed, bool selected, const std::optional<QString>& version);
    bool isInstalled() const { return m_installed; }
    bool isChosen() const { return m_selected; }
    QString detailText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AgentProviderType m_type;
    bool m_installed = false;
    bool m_selected = false;
    std::optional<QString> m_version;
};

} // namespace zelvio
