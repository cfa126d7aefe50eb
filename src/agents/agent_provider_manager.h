#pragma once

#include "core/agent_provider_type.h"

#include <QHash>
#include <QList>
#include <QObject>

namespace zelvio {

class AgentProvider;

// The container's registry of agent providers. Sessions own their providers; nothing
// registers one here, so the registry stays as the container made it: no current
// provider, no provider types, no providers.
class AgentProviderManager : public QObject {
    Q_OBJECT

public:
    explicit AgentProviderManager(QObject* parent = nullptr);

    AgentProvider* currentProvider() const { return m_currentProvider; }
    const QList<AgentProviderType>& availableProviderTypes() const { return m_availableProviderTypes; }
    const QHash<AgentProviderType, AgentProvider*>& providers() const { return m_providers; }

private:
    AgentProvider* m_currentProvider = nullptr;
    QList<AgentProviderType> m_availableProviderTypes;
    QHash<AgentProviderType, AgentProvider*> m_providers;
};

} // namespace zelvio
