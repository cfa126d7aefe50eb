#pragma once

namespace zelvio {

// Listening for speech on the microphone.
class ASRServiceProtocol {
public:
    virtual ~ASRServiceProtocol() = default;

    virtual void startListening() = 0;
    virtual void stopListening() = 0;
};

} // namespace zelvio
