#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace zelvio::test {

// Speech made by flite's kal16 voice, which PocketSphinx's English model understands:
// mono floats at 16 kHz. Renders are kept per text for the rest of the run.
// Empty when flite is not installed or fails.
std::optional<std::vector<float>> fliteSpeech(const QString& text);

// Deterministic sound that is no speech.
std::vector<float> silence(double seconds);
std::vector<float> whiteNoise(double seconds, float amplitude, unsigned seed = 7);

// Mono 16-bit PCM samples of a RIFF/WAVE file as floats; empty on any other format.
std::vector<float> readPcm16Wave(const QByteArray& file, int* sampleRate);

} // namespace zelvio::test
