#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace zelvio::test {

// Speech made by flite's kal16 voice, which PocketSphinx's English model understands:
// mono floats at 16 kHz. Renders are kept per text for the rest of the run.
// Empty when flite is not installed or fails.
std::optional<std::vector<float>> fliteSpeech(const QString& text);

// The same with another of flite's voices ("kal", "kal16", "awb", "rms", "slt") and a
// speaking rate: `durationStretch` 1.0 is the voice's own, 1.3 is slower, 0.8 faster.
std::optional<std::vector<float>> fliteSpeech(const QString& text, const QString& voice, double durationStretch);

// Deterministic sound that is no speech.
std::vector<float> silence(double seconds);
std::vector<float> whiteNoise(double seconds, float amplitude, unsigned seed = 7);
// Noise whose power falls by 3 dB an octave, as fans and room rumble sound; peak about `amplitude`.
std::vector<float> pinkNoise(double seconds, float amplitude, unsigned seed = 11);
// A tune of pure tones (a few notes a second), the kind a notification or a music player makes.
std::vector<float> sineMelody(double seconds, float amplitude);
// The same tune with every pitch times `pitch` (0.25 puts it at a man's voice, 98-220 Hz), notes
// of `noteSeconds`, and a vibrato of `vibrato` (a share of the pitch, at 5.5 Hz).
std::vector<float> sineMelody(double seconds, float amplitude, double pitch, double noteSeconds, double vibrato = 0.0);
// Speech made by espeak-ng's command-line program with `voice` ("en-us", "en-gb", ...): mono
// floats at 16 kHz with the same breath of silence as fliteSpeech(). Empty when espeak-ng is
// not installed or fails.
std::optional<std::vector<float>> espeakSpeech(const QString& text, const QString& voice);
// Key presses: short sharp clicks at a typist's irregular pace.
std::vector<float> keyboardClicks(double seconds, float amplitude, unsigned seed = 5);

// Other people talking at once (a television, a room of colleagues): four flite voices saying
// lines of requests, each from another point, summed; `seconds` long at 16 kHz. Empty when
// flite is not installed or fails.
std::vector<float> babble(double seconds);

// Root-mean-square level of samples.
double rms(const std::vector<float>& samples);
// `speech` with `noise` added (repeated as needed) so the speech is `snrDb` decibels above the
// noise, the speech's level taken over its voiced part only.
std::vector<float> mixedWithNoise(const std::vector<float>& speech, const std::vector<float>& noise, double snrDb);

// The words of a recognised or reference text for scoring: lower case, letters and
// apostrophes only.
QStringList spokenWords(const QString& text);
// Word-level edit distance (substitutions, insertions and deletions) of `hypothesis` from
// `reference`: the numerator of the word error rate.
int wordEditDistance(const QStringList& reference, const QStringList& hypothesis);

// Mono 16-bit PCM samples of a RIFF/WAVE file as floats; empty on any other format.
std::vector<float> readPcm16Wave(const QByteArray& file, int* sampleRate);

} // namespace zelvio::test
