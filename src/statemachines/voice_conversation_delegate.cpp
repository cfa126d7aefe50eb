/*
 * Writes what a voice machine reports to the lcVoiceFSM log category and does nothing else:
 * transitions and effects at debug level, errors at critical level.
 */
#include "statemachines/voice_conversation_delegate.h"

#include "core/log_categories.h"

namespace zelvio {

void DebugVoiceConversationDelegate::voiceControllerDidTransition(VoiceConversationController*,
                                                                  VoiceConversationState from,
                                                                  VoiceConversationState to,
                                                                  const VoiceConversationEvent& event)
{
    // Each qUtf8Printable pointer refers to a temporary byte array that lives until the end of the
    // statement, which is long enough for the log call.
    qCDebug(lcVoiceFSM, "%s --[%s]--> %s", qUtf8Printable(toString(from)), qUtf8Printable(event.shortName()),
            qUtf8Printable(toString(to)));
}

void DebugVoiceConversationDelegate::voiceControllerDidEncounterError(VoiceConversationController*,
                                                                      const QString& error)
{
    qCCritical(lcVoiceFSM, "Error: %s", qUtf8Printable(error));
}

// An effect is only named in the log, not carried out.
void DebugVoiceConversationDelegate::voiceControllerExecute(VoiceConversationController*,
                                                            const VoiceSideEffect& effect)
{
    qCDebug(lcVoiceFSM, "Execute: %s", qUtf8Printable(effect.shortName()));
}

} // namespace zelvio
