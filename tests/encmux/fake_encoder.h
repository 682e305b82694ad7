// A scripted H.264 encoder transform for the backend tests. It offers the
// input subtypes it is given, records what the backend asks of it, and
// returns one small "encoded" sample per input (a copy of the input's first
// bytes), so that the frame layout the backend hands over can be checked.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <mfcompat/comobject.h>
#include <mfcompat/comptr.h>

#include "core/platform.h"

struct FakeEncoderScript {
    std::vector<GUID> offeredInputs;  // GetInputAvailableType, in order
    bool codecApi = true;             // answers ICodecAPI
    bool fixedStreamIds = true;       // GetStreamIDs answers E_NOTIMPL
    DWORD inputId = 7, outputId = 9;  // ids when not fixed
    bool failCreation = false;        // the class factory refuses
};

struct FakeEncoderLog {
    std::mutex lock;
    int typesAsked = 0;                 // GetInputAvailableType calls
    GUID chosenInput{};                 // SetInputType's subtype
    UINT32 chosenIndex = 0;             // and the index it was offered at
    UINT64 outputFrameRate = 0;         // SetOutputType's MF_MT_FRAME_RATE
    UINT32 outputBitrate = 0;           // and MF_MT_AVG_BITRATE
    std::vector<LONGLONG> durations;    // of each input sample
    std::vector<DWORD> inputIdsUsed, outputIdsUsed;
    std::vector<std::pair<GUID, VARIANT>> codecValues;
    std::vector<std::vector<uint8_t>> inputs;  // buffer bytes of each ProcessInput
    bool started = false;
};

// A class factory making fake encoders that share one script and one log.
mfcompat::ComPtr<IClassFactory> makeFakeEncoderFactory(const FakeEncoderScript& script,
                                                       std::shared_ptr<FakeEncoderLog> log);

// Registers `factory` as a local video encoder with H.264 output for the
// life of the object.
class LocalEncoderRegistration {
public:
    explicit LocalEncoderRegistration(IClassFactory* factory);
    ~LocalEncoderRegistration();
    LocalEncoderRegistration(const LocalEncoderRegistration&) = delete;
    LocalEncoderRegistration& operator=(const LocalEncoderRegistration&) = delete;

private:
    mfcompat::ComPtr<IClassFactory> factory;
};
