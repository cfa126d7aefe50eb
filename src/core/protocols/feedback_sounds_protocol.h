#pragma once

namespace zelvio {

// The feedback tones as the dispatcher's wiring sees them. Implemented by a QObject.
class FeedbackSoundsProtocol {
public:
    virtual ~FeedbackSoundsProtocol() = default;

    virtual void playToolTone() = 0;
};

} // namespace zelvio
