/*
 * Passes the parent to QObject; the member initialisers supply the rest.
 */
#include "agents/agent_provider_manager.h"

namespace zelvio {

AgentProviderManager::AgentProviderManager(QObject* parent)
    : QObject(parent)
{
}

} // namespace zelvio
