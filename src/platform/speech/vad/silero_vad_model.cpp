/*
 * Computes a speech probability for one 512-sample window directly from the weights in an ONNX
 * file, without executing the file's graph. Loading parses the file, picks the 16 kHz branch,
 * checks the type and shape of each tensor it needs and copies them into plain float vectors, so
 * the parsed file can be dropped. process() then runs padding, spectrum, encoder, LSTM step and
 * decoder over those vectors. What passes from window to window lives in the caller's state, so a
 * stream's windows must come in order, each with the state the previous one left.
 */
#include "platform/speech/vad/silero_vad_model.h"

#include "core/log_categories.h"
#include "platform/speech/recognizer/speech_resources.h"

#include <QFile>
#include <QFileInfo>

#include <onnx/onnx_pb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace zelvio::vad {

namespace {

constexpr int kHop = 128;
constexpr int kFilterLength = 256;
constexpr int kBins = kFilterLength / 2 + 1;                                      // 129
constexpr int kInputSamples = SileroVadModel::kContextSamples + SileroVadModel::kWindowSamples; // 576
// The 64 mirrored samples bring the input to 640 = 256 + 3 * 128, so four frames cover it with
// nothing left over.
constexpr int kPaddedSamples = kInputSamples + 64;                               // reflect pad on the right
constexpr int kFrames = (kPaddedSamples - kFilterLength) / kHop + 1;              // 4
constexpr int kHidden = 128;

// Channel counts and stride of one encoder layer. The kernel width of 3 and the padding of 1 are
// fixed in convRelu() and convOutputLength().
struct ConvShape {
    int out;
    int in;
    int stride;
};
// Each layer's `in` must equal the `out` of the layer before, and the first takes one channel per
// frequency bin. The strides shorten the four frames to 4, 2, 1 and 1.
constexpr ConvShape kEncoder[4] = { { 128, kBins, 1 }, { 64, 128, 2 }, { 64, 64, 2 }, { 128, 64, 1 } };

// Padding adds 2 and the kernel takes 3. Four frames at stride 2 give 3 / 2 + 1 = 2, with the
// division rounding down.
constexpr int convOutputLength(int inputLength, int stride) { return (inputLength + 2 - 3) / stride + 1; }

// Independent 8-lane accumulators: enough parallelism for the compiler to keep the vector
// units busy without -ffast-math. On x86-64 the function is built twice and the loader picks
// the AVX2/FMA copy where the processor has it; elsewhere the 8 lanes become pairs of 4.
#if defined(__x86_64__) && defined(__ELF__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
float dot(const float* a, const float* b, int n)
{
    typedef float v8 __attribute__((vector_size(32)));
    v8 s0 = {}, s1 = {};
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        v8 a0, a1, b0, b1;
        // The copies are unaligned loads: filter rows and frames start at arbitrary float
        // positions, so casting the pointers to v8 would assume an alignment they need not have.
        std::memcpy(&a0, a + i, 32);
        std::memcpy(&a1, a + i + 8, 32);
        std::memcpy(&b0, b + i, 32);
        std::memcpy(&b1, b + i + 8, 32);
        s0 += a0 * b0;
        s1 += a1 * b1;
    }
    const v8 s = s0 + s1;
    float sum = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    // Takes what is left after the blocks of 16. The first encoder layer needs it: 129 * 3 = 387
    // values are 24 blocks and 3 single ones; the other lengths used here divide evenly.
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

} // namespace

// Matrices are flattened row by row, so that each filter or gate row is contiguous and can be
// handed to dot() as a pointer: row r of lstmInput starts at r * 128. readWeights() fills every
// field before a model is built on it.
struct SileroVadModel::Weights {
    std::vector<float> stftBasis; // [258][256]
    std::vector<float> encoderWeight[4]; // [out][in][3]
    std::vector<float> encoderBias[4];
    std::vector<float> lstmInput; // [512][128], gates i, f, g, o
    std::vector<float> lstmRecurrent; // [512][128]
    std::vector<float> lstmBias; // [512], input and recurrent biases summed
    std::vector<float> decoderWeight; // [128]
    float decoderBias = 0;
};

namespace {

using Tensors = std::map<std::string, const onnx::TensorProto*>;

VadModelError error(VadModelError::Kind kind, const QString& message) { return VadModelError { kind, message }; }

// The weights sit in Constant nodes of the graph's If branches, named like
// "If_0_then_branch__Inline_0__encoder.0.reparam_conv.weight": keep the part after the last "__".
void collectConstants(const onnx::GraphProto& graph, Tensors& into)
{
    for (const auto& node : graph.node()) {
        if (node.op_type() != "Constant" || node.output_size() != 1)
            continue;
        for (const auto& attribute : node.attribute()) {
            if (attribute.name() != "value" || !attribute.has_t())
                continue;
            const std::string& name = node.output(0);
            const auto cut = name.rfind("__");
            // The map points into the parsed graph, so it must not outlive the ModelProto. When
            // two constants shorten to the same name, the later one replaces the earlier.
            into[cut == std::string::npos ? name : name.substr(cut + 2)] = &attribute.t();
        }
    }
}

// Looks a tensor up by its shortened name and returns an owned copy of its values. Missing name,
// wrong element type, wrong dimensions and wrong amount of data all come back as WrongShape, so
// later code can index by the constants above without checking again.
Result<std::vector<float>, VadModelError> readFloats(const Tensors& tensors, const std::string& name,
                                                      std::initializer_list<int64_t> dims)
{
    const auto it = tensors.find(name);
    if (it == tensors.end())
        return Failure { error(VadModelError::Kind::WrongShape, QStringLiteral("missing weight %1").arg(QString::fromStdString(name))) };
    const onnx::TensorProto& tensor = *it->second;
    // The four-iterator form also compares the number of dimensions: { 128 } does not match { 128,
    // 1 }.
    const bool dimsMatch = std::equal(tensor.dims().begin(), tensor.dims().end(), dims.begin(), dims.end());
    if (tensor.data_type() != onnx::TensorProto::FLOAT || !dimsMatch)
        return Failure { error(VadModelError::Kind::WrongShape, QStringLiteral("weight %1 has an unexpected shape").arg(QString::fromStdString(name))) };

    size_t count = 1;
    for (const int64_t d : dims)
        count *= size_t(d);
    std::vector<float> values(count);
    // ONNX lets a float tensor keep its values either as raw bytes or in the typed float_data
    // field, so both are accepted. The length is compared before copying because the declared
    // dimensions do not guarantee how much data is present.
    if (tensor.has_raw_data()) {
        if (tensor.raw_data().size() != count * sizeof(float))
            return Failure { error(VadModelError::Kind::WrongShape, QStringLiteral("weight %1 has the wrong size").arg(QString::fromStdString(name))) };
        std::memcpy(values.data(), tensor.raw_data().data(), count * sizeof(float));
        return values;
    }
    if (size_t(tensor.float_data_size()) != count)
        return Failure { error(VadModelError::Kind::WrongShape, QStringLiteral("weight %1 has the wrong size").arg(QString::fromStdString(name))) };
    std::copy(tensor.float_data().begin(), tensor.float_data().end(), values.begin());
    return values;
}

Result<std::unique_ptr<SileroVadModel::Weights>, VadModelError> readWeights(const onnx::ModelProto& model)
{
    // The 16 kHz path is the If branch whose STFT basis has 2 x 129 rows of 256 taps (the 8 kHz
    // branch has 2 x 65 rows of 128).
    const onnx::GraphProto* branch = nullptr;
    Tensors tensors;
    for (const auto& node : model.graph().node()) {
        if (node.op_type() != "If")
            continue;
        for (const auto& attribute : node.attribute()) {
            if (!attribute.has_g())
                continue;
            // Each branch gets a map of its own, since names cut down to their last part could
            // otherwise mix tensors of one sample rate with those of the other.
            Tensors found;
            collectConstants(attribute.g(), found);
            const auto basis = found.find("stft.forward_basis_buffer");
            // 2 * 129 = 258 rows identify the wanted branch; the 8 kHz one has 130. The dimension
            // count is tested first so that dims(0) exists when it is read.
            if (basis != found.end() && basis->second->dims_size() == 3 && basis->second->dims(0) == 2 * kBins) {
                branch = &attribute.g();
                tensors = std::move(found);
            }
        }
    }
    if (!branch)
        return Failure { error(VadModelError::Kind::NotAModel, QStringLiteral("no 16 kHz Silero v5 graph in the file")) };

    auto weights = std::make_unique<SileroVadModel::Weights>();
    // Reads one tensor into its destination and returns the error, if there is one, so that each
    // call below can stop the load at the first failure.
    auto take = [&](std::vector<float>& into, const std::string& name, std::initializer_list<int64_t> dims) -> std::optional<VadModelError> {
        auto values = readFloats(tensors, name, dims);
        if (!values)
            return values.error();
        into = std::move(values).value();
        return std::nullopt;
    };

    if (auto failed = take(weights->stftBasis, "stft.forward_basis_buffer", { 2 * kBins, 1, kFilterLength }))
        return Failure { *failed };
    for (int layer = 0; layer < 4; ++layer) {
        const std::string prefix = "encoder." + std::to_string(layer) + ".reparam_conv.";
        const ConvShape shape = kEncoder[layer];
        if (auto failed = take(weights->encoderWeight[layer], prefix + "weight", { shape.out, shape.in, 3 }))
            return Failure { *failed };
        if (auto failed = take(weights->encoderBias[layer], prefix + "bias", { shape.out }))
            return Failure { *failed };
    }
    std::vector<float> biasInput, biasRecurrent, decoderBias;
    if (auto failed = take(weights->lstmInput, "decoder.rnn.weight_ih", { 4 * kHidden, kHidden }))
        return Failure { *failed };
    if (auto failed = take(weights->lstmRecurrent, "decoder.rnn.weight_hh", { 4 * kHidden, kHidden }))
        return Failure { *failed };
    if (auto failed = take(biasInput, "decoder.rnn.bias_ih", { 4 * kHidden }))
        return Failure { *failed };
    if (auto failed = take(biasRecurrent, "decoder.rnn.bias_hh", { 4 * kHidden }))
        return Failure { *failed };
    if (auto failed = take(weights->decoderWeight, "decoder.decoder.2.weight", { 1, kHidden, 1 }))
        return Failure { *failed };
    if (auto failed = take(decoderBias, "decoder.decoder.2.bias", { 1 }))
        return Failure { *failed };

    // Both biases are added to the same gate row, so summing them once here saves an addition per
    // row in every window.
    weights->lstmBias.resize(4 * kHidden);
    for (int i = 0; i < 4 * kHidden; ++i)
        weights->lstmBias[i] = biasInput[i] + biasRecurrent[i];
    weights->decoderBias = decoderBias[0];
    return weights;
}

// One convolution with kernel 3 and padding 1 over `in` ([channelsIn][lengthIn]), written to
// `out` ([channelsOut][lengthOut]), followed by ReLU. Each output column is one dot product of
// the flattened [in][3] filter with the matching input patch.
void convRelu(const std::vector<float>& weight, const std::vector<float>& bias, const ConvShape& shape,
              const float* in, int lengthIn, float* out, int lengthOut, std::vector<float>& patch)
{
    // The patch is laid out as [in][3], like one filter, so a single dot() per output channel
    // covers all input channels. The caller owns the buffer, which lets its capacity be reused
    // from layer to layer.
    patch.resize(size_t(shape.in) * 3);
    for (int t = 0; t < lengthOut; ++t) {
        for (int c = 0; c < shape.in; ++c) {
            for (int k = 0; k < 3; ++k) {
                // The -1 is the padding: at stride 2, output 0 reads positions -1, 0, 1 and output
                // 1 reads 1, 2, 3. Positions outside the input count as zero.
                const int position = t * shape.stride + k - 1;
                patch[size_t(c) * 3 + k] = position >= 0 && position < lengthIn ? in[c * lengthIn + position] : 0.0f;
            }
        }
        for (int o = 0; o < shape.out; ++o) {
            const float value = bias[o] + dot(&weight[size_t(o) * shape.in * 3], patch.data(), shape.in * 3);
            out[o * lengthOut + t] = std::max(value, 0.0f);
        }
    }
}

} // namespace

// Takes ownership of the weights, which must not be null: process() dereferences them unchecked.
SileroVadModel::SileroVadModel(std::unique_ptr<Weights> weights)
    : m_weights(std::move(weights))
{
}

// Defined here, where Weights is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
SileroVadModel::~SileroVadModel() = default;

QStringList SileroVadModel::installedCandidatePaths()
{
    return SpeechResources::candidatePaths(QLatin1String(kFileName));
}

Result<std::shared_ptr<const SileroVadModel>, VadModelError> SileroVadModel::loadInstalled()
{
    for (const QString& path : installedCandidatePaths()) {
        // The first existing file decides the outcome: if it fails to load, its error is returned
        // and later folders are not tried.
        if (QFileInfo(path).isFile())
            return loadFile(path);
    }
    return Failure { error(VadModelError::Kind::NotFound, QStringLiteral("voice-activity model %1 is not installed").arg(QLatin1String(kFileName))) };
}

Result<std::shared_ptr<const SileroVadModel>, VadModelError> SileroVadModel::loadFile(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return Failure { error(VadModelError::Kind::NotFound, QStringLiteral("%1 does not exist").arg(path)) };
    if (!file.open(QIODevice::ReadOnly))
        return Failure { error(VadModelError::Kind::Unreadable, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())) };
    // The model is about 2.3 MB; anything far larger is not the file we ship.
    constexpr qint64 kLargestModel = 64 * 1024 * 1024;
    // Checked before readAll(), so an oversized file is not pulled into memory; the limit also
    // keeps the byte count well within the int that the parser takes.
    if (file.size() > kLargestModel)
        return Failure { error(VadModelError::Kind::NotAModel, QStringLiteral("%1 is too large to be the model").arg(path)) };
    const QByteArray bytes = file.readAll();

    onnx::ModelProto model;
    if (!model.ParseFromArray(bytes.constData(), int(bytes.size())) || !model.has_graph())
        return Failure { error(VadModelError::Kind::NotAModel, QStringLiteral("%1 is not an ONNX model").arg(path)) };

    // The values are copied out of the parsed model, which may therefore go away when this
    // function returns.
    auto weights = readWeights(model);
    if (!weights) {
        qCWarning(lcAudioCapture, "Voice-activity model rejected: %s", qPrintable(weights.error().message));
        return Failure { weights.error() };
    }
    return std::shared_ptr<const SileroVadModel>(std::make_shared<SileroVadModel>(std::move(weights).value()));
}

float SileroVadModel::process(std::span<const float, kWindowSamples> window, SileroVadState& state) const
{
    const Weights& w = *m_weights;

    // The window with the previous window's tail in front, reflect-padded on the right.
    float padded[kPaddedSamples];
    std::copy(state.context.begin(), state.context.end(), padded);
    std::copy(window.begin(), window.end(), padded + kContextSamples);
    // Mirrors around the last sample without repeating it: index 576 gets 574, 577 gets 573, and
    // so on until 639 gets 511.
    for (int j = 0; j < kPaddedSamples - kInputSamples; ++j)
        padded[kInputSamples + j] = padded[kInputSamples - 2 - j];

    // STFT as a strided convolution: rows 0..128 are the real parts, 129..257 the imaginary.
    float magnitude[kBins * kFrames];
    // Frames start at 0, 128, 256 and 384; the last ends exactly at 640, the end of the padded
    // buffer.
    for (int t = 0; t < kFrames; ++t) {
        const float* frame = padded + t * kHop;
        for (int f = 0; f < kBins; ++f) {
            const float re = dot(&w.stftBasis[size_t(f) * kFilterLength], frame, kFilterLength);
            const float im = dot(&w.stftBasis[size_t(f + kBins) * kFilterLength], frame, kFilterLength);
            // Stored as [bin][frame], the channel-first layout that convRelu() reads, with the
            // bins as input channels.
            magnitude[f * kFrames + t] = std::sqrt(re * re + im * im);
        }
    }

    // process() is const and may run on several threads at once, so each thread has its own
    // scratch buffer, which also keeps its capacity between calls.
    thread_local std::vector<float> patch;
    constexpr int length1 = convOutputLength(kFrames, kEncoder[0].stride);
    constexpr int length2 = convOutputLength(length1, kEncoder[1].stride);
    constexpr int length3 = convOutputLength(length2, kEncoder[2].stride);
    constexpr int length4 = convOutputLength(length3, kEncoder[3].stride);
    static_assert(length4 == 1, "the encoder must reduce one window to a single frame");
    float layer1[128 * length1], layer2[64 * length2], layer3[64 * length3], features[kHidden];
    convRelu(w.encoderWeight[0], w.encoderBias[0], kEncoder[0], magnitude, kFrames, layer1, length1, patch);
    convRelu(w.encoderWeight[1], w.encoderBias[1], kEncoder[1], layer1, length1, layer2, length2, patch);
    convRelu(w.encoderWeight[2], w.encoderBias[2], kEncoder[2], layer2, length2, layer3, length3, patch);
    convRelu(w.encoderWeight[3], w.encoderBias[3], kEncoder[3], layer3, length3, features, length4, patch);

    // One LSTM step, gate rows in the order input, forget, cell, output.
    float gates[4 * kHidden];
    // All gate rows are computed before the next loop changes anything, because every row reads
    // the whole previous hidden vector. Merging the loops would mix old and new hidden values.
    for (int row = 0; row < 4 * kHidden; ++row) {
        gates[row] = w.lstmBias[row] + dot(&w.lstmInput[size_t(row) * kHidden], features, kHidden)
            + dot(&w.lstmRecurrent[size_t(row) * kHidden], state.hidden.data(), kHidden);
    }
    float decoderInput[kHidden];
    for (int j = 0; j < kHidden; ++j) {
        const float inputGate = sigmoid(gates[j]);
        const float forgetGate = sigmoid(gates[kHidden + j]);
        const float cellGate = std::tanh(gates[2 * kHidden + j]);
        const float outputGate = sigmoid(gates[3 * kHidden + j]);
        // The cell is updated first, since the new hidden value is derived from the new cell and
        // not from the old one.
        state.cell[j] = forgetGate * state.cell[j] + inputGate * cellGate;
        state.hidden[j] = outputGate * std::tanh(state.cell[j]);
        // The ReLU belongs to the decoder's input only; the hidden state keeps its negative values
        // for the next window's gates.
        decoderInput[j] = std::max(state.hidden[j], 0.0f);
    }
    // Samples 448 to 511 become the front of the next window's input. The old context has already
    // been copied into `padded`.
    std::copy(window.end() - kContextSamples, window.end(), state.context.begin());

    // With one frame and kernel size 1, the decoder's convolution comes down to one dot product
    // plus bias. A sum of 0 gives a probability of 0.5.
    return sigmoid(w.decoderBias + dot(w.decoderWeight.data(), decoderInput, kHidden));
}

} // namespace zelvio::vad
