/*
 * Turns the stored terminal provider setting into a provider object the caller owns; every type
 * currently yields the embedded one.
 */
#include "sessions/terminal/terminal_provider_factory.h"

#include "sessions/terminal/embedded_terminal_provider.h"

#include <QSettings>

namespace zelvio::TerminalProviderFactory {

TerminalProviderType defaultType()
{
    return TerminalProviderType::BuiltIn;
}

std::unique_ptr<TerminalProvider> create(TerminalProviderType)
{
    return std::make_unique<EmbeddedTerminalProvider>();
}

std::unique_ptr<TerminalProvider> createFromSettings()
{
    const QString stored = QSettings().value(QStringLiteral("terminalProviderType"), toString(defaultType())).toString();
    // A missing key reads as the default's name, while text that names no type gives an empty
    // optional and falls back here.
    return create(terminalProviderTypeFromString(stored).value_or(defaultType()));
}

} // namespace zelvio::TerminalProviderFactory
