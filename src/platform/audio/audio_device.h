#pragma once

#include <QList>
#include <QString>

namespace zelvio::audio {

// One device as the audio system lists it.
struct AudioDevice {
    QString name;
    int maxInputChannels = 0;
    int maxOutputChannels = 0;
    double defaultSampleRate = 0;
    bool isDefaultInput = false;
    bool isDefaultOutput = false;

    bool operator==(const AudioDevice&) const = default;
};

// What changed in the audio system while the program runs.
enum class AudioDeviceEvent {
    DefaultInputChanged,
    DefaultOutputChanged,
    DevicesChanged,        // a device came or went
    ConfigurationChanged,  // a running stream stopped or changed format on its own
};

} // namespace zelvio::audio
