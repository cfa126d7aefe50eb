#pragma once

#include "core/result.h"

#include <QString>

#include <array>
#include <memory>
#include <span>
#include <vector>

namespace zelvio::vad {

// Why a model file could not be used.
struct VadModelError {
    enum class Kind {
        NotFound,   // no model file in any data folder
        Unreadable, // the file exists but cannot be read
        NotAModel,  // not an ONNX model, or not the Silero v5 graph
        WrongShape, // a weight tensor is missing or has unexpected dimensions
    };
    Kind kind;
    QString message;
};

// What the model carries from one 512-sample window to the next: the LSTM's hidden and cell
// vectors and the last 64 samples of the previous window, which the model sees in front of
// every new window. A default-constructed state is the state of a fresh stream.
struct SileroVadState {
    std::array<float, 128> hidden {};
    std::array<float, 128> cell {};
    std::array<float, 64> context {};
};

// The Silero voice-activity model (v5, 16 kHz path), run by a plain forward pass over weights
// read from the ONNX file: reflect padding, an STFT expressed as a convolution, four
// convolutions with ReLU, one LSTM cell, a 1x1 convolution and a sigmoid.
//
// A loaded model is immutable and may be shared between threads; each stream keeps its own
// SileroVadState.
class SileroVadModel {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kWindowSamples = 512;
    static constexpr int kContextSamples = 64;
    static constexpr const char* kFileName = "silero_vad_v5.onnx";

    // Loads the model that the build installs into the data folder: next to the program at
    // ../share/zelvio/, then in the system data folders.
    static Result<std::shared_ptr<const SileroVadModel>, VadModelError> loadInstalled();

    // Loads a model file. Only for files of our own installation and for tests: the path is
    // never taken from outside input.
    static Result<std::shared_ptr<const SileroVadModel>, VadModelError> loadFile(const QString& path);

    // Where loadInstalled() looks, first match wins.
    static QStringList installedCandidatePaths();

    // Speech probability (0...1) of one window of 512 samples at 16 kHz; advances `state`.
    float process(std::span<const float, kWindowSamples> window, SileroVadState& state) const;

    struct Weights;
    explicit SileroVadModel(std::unique_ptr<Weights> weights);
    ~SileroVadModel();

private:
    std::unique_ptr<Weights> m_weights;
};

} // namespace zelvio::vad
