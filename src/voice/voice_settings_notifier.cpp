/*
 * Builds the one notifier on the first call and hands out that same object afterwards.
 */
#include "voice/voice_settings_notifier.h"

#include <QCoreApplication>

namespace zelvio {

VoiceSettingsNotifier& VoiceSettingsNotifier::instance()
{
    static VoiceSettingsNotifier* notifier = new VoiceSettingsNotifier(QCoreApplication::instance());
    return *notifier;
}

} // namespace zelvio
