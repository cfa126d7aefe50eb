/*
 * Gives backends one call that turns a device event into the matching Qt signal.
 */
#include "platform/audio/audio_backend.h"

namespace zelvio::audio {

AudioBackend::AudioBackend(QObject* parent)
    : QObject(parent)
{
}

AudioBackend::~AudioBackend() = default;

void AudioBackend::emitDeviceEvent(AudioDeviceEvent event)
{
    // Without a default case, compilers that check enum switches can point out an event that has
    // no signal yet.
    switch (event) {
    case AudioDeviceEvent::DefaultInputChanged:
        emit defaultInputDeviceChanged();
        return;
    case AudioDeviceEvent::DefaultOutputChanged:
        emit defaultOutputDeviceChanged();
        return;
    case AudioDeviceEvent::DevicesChanged:
        emit devicesChanged();
        return;
    case AudioDeviceEvent::ConfigurationChanged:
        emit configurationChanged();
        return;
    }
}

} // namespace zelvio::audio
