#pragma once

#include "platform/speech/recognizer/decoder_tuning.h"
#include "platform/speech/recognizer/pocket_sphinx_handles.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace zelvio {



// How loud the noise of an utterance was taken to be, and so which search the final pass
// heard it with and, where the noise is steady, which acoustic model.
enum class NoiseLevel { quiet, moderate, loud };

// The acoustic model as noise changes it: transforms of the model's means for loud and for
// moderate noise, and the plain model, one of which the engine holds at a time.
class NoiseAdaptation {
public:
    NoiseAdaptation(const LoudNoiseAdaptation& settings, const QString& locale);

    // Reads the transforms that fit the streams of `decoder`'s features; false when there is
    // none for loud noise, and speech in it is heard with the plain model.
    bool load(ps_decoder_s* decoder);
    NoiseLevel levelOf(const std::vector<int16_t>& samples) const;
    // Whether the noise of `samples` is steady (a fan, hiss), which the transforms were made
    // for, and not other people talking.
    bool isSteady(const std::vector<int16_t>& samples) const;
    // Gives `decoder` the model for `level` (the plain one where `level` has none or the
    // noise is not steady), unless it already has it.
    void adaptTo(ps_decoder_s* decoder, NoiseLevel level, bool isSteady);
    NoiseLevel current() const { return m_current; }
    // Whether the current model is a transform for noise.
    bool isAdapted() const { return m_applied != NoiseLevel::quiet; }

private:
    MeanTransform loadTransform(const QString& chosen, const char* installed, const std::vector<int>& streamLengths) const;

    LoudNoiseAdaptation m_settings;
    QString m_locale;
    MeanTransform m_loud;     // null without one
    MeanTransform m_moderate; // null without one
    MeanTransform m_plain;    // the model as it is
    NoiseLevel m_current = NoiseLevel::quiet;
    NoiseLevel m_applied = NoiseLevel::quiet; // whose transform the engine holds
};

} // namespace zelvio
