#pragma once

#include <QObject>

namespace zelvio {

// The process-wide "voiceSettingsChanged" notice: the conversation settings post it whenever
// the end-of-speech silence moves, and the voice services re-apply the synced silence.
// Main thread.
class VoiceSettingsNotifier : public QObject {
    Q_OBJECT
public:
    static VoiceSettingsNotifier& instance();

    void post() { emit voiceSettingsChanged(); }

signals:
    void voiceSettingsChanged();

private:
    using QObject::QObject;
};

} // namespace zelvio
