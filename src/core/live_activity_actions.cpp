/*
 * Gives the four static hooks their single storage; calling one while it is empty throws
 * std::bad_function_call.
 */
#include "core/live_activity_actions.h"

namespace zelvio {

std::function<void()> LiveActivityActions::onSkipTTS;
std::function<void()> LiveActivityActions::onToggleMicrophone;
std::function<void()> LiveActivityActions::onCancelExecution;
std::function<void(bool, bool)> LiveActivityActions::onRespondPermission;

} // namespace zelvio
