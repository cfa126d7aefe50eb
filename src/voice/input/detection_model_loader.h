#pragma once

#include "voice/input/voice_clock.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;

namespace zelvio {

class CloudSettingsService;
class SpeechRecognizer;
namespace vad {
class SileroVadModel;
}

// Loads what listening needs: the voice-activity model (read on a pool thread) and then the
// streaming recogniser for the conversation language. Calls that come while a load runs wait
// for it; a failed load is tried afresh by the next call. Main thread; the results arrive on
// `context` and are dropped with it.
class DetectionModelLoader {
public:
    using ModelLoader = std::function<std::optional<QString>(std::shared_ptr<const vad::SileroVadModel>& model)>;
    using Done = std::function<void(const std::optional<QString>& error)>;

    DetectionModelLoader(std::shared_ptr<SpeechRecognizer> recognizer, std::shared_ptr<VoiceClock> clock, QObject* context);

    // Where the synced conversation language is read (default: the shared settings).
    void setSettings(CloudSettingsService* settings) { m_settings = settings; }
    // How the voice-activity model is read (default: the installed model file); runs on a
    // pool thread and returns an error text or nothing.
    void setModelLoader(ModelLoader loader) { m_modelLoader = std::move(loader); }

    // The model is read: the owner builds its detector on it before the recogniser loads.
    std::function<void(std::shared_ptr<const vad::SileroVadModel> model)> onModelLoaded;
    // The recogniser is loaded for `locale`: detection is ready.
    std::function<void(const QString& locale)> onReady;

    // Starts a load, or waits for the one under way; `done` (may be empty) hears how it ended.
    void load(Done done);

private:
    void loadRecognizer();
    void finish(const std::optional<QString>& error);

    std::shared_ptr<SpeechRecognizer> m_recognizer;
    std::shared_ptr<VoiceClock> m_clock;
    QObject* m_context;
    CloudSettingsService* m_settings = nullptr;
    ModelLoader m_modelLoader;
    bool m_isLoading = false;
    std::vector<Done> m_waiters;
    VoiceClock::TimePoint m_loadStart;
};

} // namespace zelvio
