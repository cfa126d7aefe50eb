#pragma once

#include "sessions/terminal_provider.h"

#include <memory>

namespace zelvio {

// Makes terminals by kind; every kind is the built-in terminal today.
namespace TerminalProviderFactory {

TerminalProviderType defaultType();
std::unique_ptr<TerminalProvider> create(TerminalProviderType type);
// Reads the "terminalProviderType" setting (the default type when absent).
std::unique_ptr<TerminalProvider> createFromSettings();

} // namespace TerminalProviderFactory

} // namespace zelvio
