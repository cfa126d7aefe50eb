#pragma once

#include "voice/output/tts_provider.h"

#include <QObject>

#include <memory>
#include <optional>

namespace zelvio {

class EspeakSynthesizer;
struct SynthesisVoice;

// The system's speech synthesiser (espeak-ng): renders plain text to PCM on the shared
// synthesis thread and lists the installed voices with one default entry per language.
// Main thread.
class SystemTTSProvider final : public TTSProvider {
public:
    static constexpr const char* providerId = "apple";

    SystemTTSProvider();
    ~SystemTTSProvider() override;

    QString id() const override;
    QString displayName() const override;
    bool isAvailable() const override { return true; }
    QList<TTSVoice> availableVoices() const override;
    bool hasLoadedVoices() const { return m_voices.has_value(); }
    // The engine's own voice list, in its order (empty until loaded).
    QList<SynthesisVoice> installedVoices() const;

    // Loads the voice list once; `done` runs on the main thread when it is there.
    void loadVoices(std::function<void()> done);

    RenderId synthesize(const QString& text, const QString& voice, float speed, QObject* context,
                        SynthesisCallback done) override;
    void cancel(RenderId id) override;

    // The voice list for the pickers: per language (the language part of the engine's tag),
    // its default entry right before its first voice; a voice listed twice appears once; a
    // language spoken in several regions names the region after each regional voice.
    static QList<TTSVoice> buildVoiceList(const QList<SynthesisVoice>& installed);
    // "en" for "en-gb-scotland", "cmn" for "cmn-latn-pinyin".
    static QString languageCode(const QString& tag);

private:
    std::unique_ptr<EspeakSynthesizer> m_synthesizer;
    std::unique_ptr<QObject> m_context; // ends the answers meant for this provider with it
    std::optional<QList<SynthesisVoice>> m_installed;
    std::optional<QList<TTSVoice>> m_voices;
    std::vector<std::function<void()>> m_voiceWaiters;
    bool m_isLoadingVoices = false;
};

} // namespace zelvio
