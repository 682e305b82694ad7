// The transform rules that the sink writer, the pipeline and the transcode
// session rely on, checked for every transform the registry lists, so that
// two transforms cannot answer one call in two ways: types before
// streaming, the answer to each message, MF_E_NOTACCEPTING with output
// waiting, MF_E_TRANSFORM_NEED_MORE_INPUT, drain, flush and end of stream.
#include <gtest/gtest.h>

#include "conformance_harness.h"

using conformance::ComPtr;
using conformance::RegisteredTransform;

namespace {

// Number of input samples asked of negotiate. The tests index negotiated.inputs directly, the
// flush test up to entry 11, so this must not drop below 12. It also bounds how long two tests
// keep feeding while they wait for a refusal or a first output.
constexpr size_t kInputs = 40;

// Runs each test once per registered transform. SetUp negotiates a new instance each time, so a
// test may clear its types or leave it in the middle of a stream without affecting the next one.
class Conformance : public ::testing::TestWithParam<RegisteredTransform> {
protected:
    void SetUp() override {
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        negotiated = conformance::negotiate(GetParam(), kInputs);
        // A transform whose types cannot be negotiated is skipped with the reason and not failed,
        // so look at the skipped tests too when a transform seems to pass.
        if (!negotiated.failure.empty()) GTEST_SKIP() << GetParam().name << ": " << negotiated.failure;
        transform = negotiated.transform.get();
    }
    void TearDown() override {
        // Drops the transform and its samples before MFShutdown, since they must not outlive the
        // platform. GoogleTest calls TearDown after a skipped SetUp as well.
        negotiated = {};
        MFShutdown();
    }

    // Offers input, taking output first when the transform wants it taken.
    HRESULT feed(IMFSample* sample, std::vector<ComPtr<IMFSample>>& outputs) {
        HRESULT hr = transform->ProcessInput(0, sample, 0);
        // A refused sample was not consumed, so the same one can be offered again without being
        // processed twice. There is a single retry: a second refusal after the outputs were taken
        // goes back to the caller, whose ASSERT fails.
        if (hr == MF_E_NOTACCEPTING) {
            EXPECT_EQ(conformance::pullAll(transform, outputs), S_OK);
            hr = transform->ProcessInput(0, sample, 0);
        }
        return hr;
    }

    conformance::Negotiated negotiated;
    // Borrowed from negotiated, which owns the reference, so it is valid only until TearDown
    // clears that.
    IMFTransform* transform = nullptr;
};

// One message with the result expected from an instance without types and from a negotiated one.
// The two differ only for NOTIFY_BEGIN_STREAMING and NOTIFY_START_OF_STREAM, which need both
// types.
struct MessageAnswer {
    const char* name;
    MFT_MESSAGE_TYPE message;
    HRESULT withoutTypes;
    HRESULT withTypes;
};

// Run in this order on one object; FLUSH last leaves it idle.
const MessageAnswer kMessageAnswers[] = {
    {"SET_D3D_MANAGER", MFT_MESSAGE_SET_D3D_MANAGER, E_NOTIMPL, E_NOTIMPL},
    {"NOTIFY_BEGIN_STREAMING", MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, MF_E_TRANSFORM_TYPE_NOT_SET, S_OK},
    {"NOTIFY_START_OF_STREAM", MFT_MESSAGE_NOTIFY_START_OF_STREAM, MF_E_TRANSFORM_TYPE_NOT_SET, S_OK},
    {"NOTIFY_END_OF_STREAM", MFT_MESSAGE_NOTIFY_END_OF_STREAM, S_OK, S_OK},
    {"COMMAND_DRAIN", MFT_MESSAGE_COMMAND_DRAIN, S_OK, S_OK},
    {"NOTIFY_END_STREAMING", MFT_MESSAGE_NOTIFY_END_STREAMING, S_OK, S_OK},
    {"COMMAND_FLUSH", MFT_MESSAGE_COMMAND_FLUSH, S_OK, S_OK},
};

TEST_P(Conformance, EveryMessageHasOneAnswerBeforeAndAfterTheTypes) {
    // A second instance is needed because the fixture's own already has its types set.
    ComPtr<IMFTransform> fresh = conformance::createInstance(GetParam());
    ASSERT_TRUE(fresh);
    // Both objects go through the table in step and keep their state from row to row, so an answer
    // may depend on the rows before it. No input is ever fed, so the drain must succeed with
    // nothing to give.
    for (const auto& row : kMessageAnswers) {
        EXPECT_EQ(fresh->ProcessMessage(row.message, 0), row.withoutTypes) << row.name << " without types";
        EXPECT_EQ(transform->ProcessMessage(row.message, 0), row.withTypes) << row.name << " with types";
    }
}

TEST_P(Conformance, NothingStreamsBeforeBothTypesAreSet) {
    ComPtr<IMFTransform> fresh = conformance::createInstance(GetParam());
    ASSERT_TRUE(fresh);
    DWORD flags = 0;
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(fresh->GetInputCurrentType(0, type.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(fresh->GetOutputCurrentType(0, type.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(fresh->GetInputStatus(0, &flags), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(fresh->GetOutputStatus(&flags), MF_E_TRANSFORM_TYPE_NOT_SET);
    // The sample comes from the negotiated set, so the refusal is due to the missing types and not
    // to an unsuitable sample.
    EXPECT_EQ(fresh->ProcessInput(0, negotiated.inputs[0].get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
    MFT_OUTPUT_DATA_BUFFER slot{};
    DWORD status = 0;
    EXPECT_EQ(fresh->ProcessOutput(0, 1, &slot, &status), MF_E_TRANSFORM_TYPE_NOT_SET);
    // A failed call must not leave a sample in the slot, which the caller would then have to
    // release.
    EXPECT_EQ(slot.pSample, nullptr);

    // Clearing one type stops streaming again; a test leaves it cleared.
    ComPtr<IMFMediaType> input;
    // Fetched before the type is cleared, because it is needed below to set the same type again.
    ASSERT_EQ(transform->GetInputCurrentType(0, input.put()), S_OK);
    ASSERT_EQ(transform->SetInputType(0, nullptr, 0), S_OK);
    EXPECT_EQ(transform->ProcessInput(0, negotiated.inputs[0].get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
    // With MFT_SET_TYPE_TEST_ONLY the type is judged but not stored: the call succeeds, and the
    // next line still finds no current type.
    EXPECT_EQ(transform->SetInputType(0, input.get(), MFT_SET_TYPE_TEST_ONLY), S_OK);
    EXPECT_EQ(transform->GetInputCurrentType(0, type.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(transform->SetInputType(0, input.get(), 0), S_OK);
    // The output type was not set again, so clearing and restoring the input type alone must be
    // enough to stream.
    EXPECT_EQ(transform->ProcessInput(0, negotiated.inputs[0].get(), 0), S_OK);
}

// MFTEnumEx's type lists are what a topology loader trusts: the types the
// transform settled on (its offers included) are among them.
TEST_P(Conformance, NegotiatedTypesAreAmongTheRegisteredOnes) {
    // Major type and subtype must both be equal to those of one entry. GUID_NULL is no wildcard
    // here, unlike in an MFTEnumEx filter.
    auto listed = [](IMFMediaType* type, const std::vector<MFT_REGISTER_TYPE_INFO>& registered) {
        GUID major{}, subtype{};
        type->GetGUID(MF_MT_MAJOR_TYPE, &major);
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        for (const auto& info : registered)
            if (info.guidMajorType == major && info.guidSubtype == subtype) return true;
        return false;
    };
    ComPtr<IMFMediaType> input, output;
    ASSERT_EQ(transform->GetInputCurrentType(0, input.put()), S_OK);
    ASSERT_EQ(transform->GetOutputCurrentType(0, output.put()), S_OK);
    EXPECT_TRUE(listed(input.get(), GetParam().inputs)) << "input subtype not registered";
    EXPECT_TRUE(listed(output.get(), GetParam().outputs)) << "output subtype not registered";
}

TEST_P(Conformance, StreamsAreOneInOneOutWithIdZero) {
    DWORD inputs = 0, outputs = 0, limits[4] = {};
    ASSERT_EQ(transform->GetStreamCount(&inputs, &outputs), S_OK);
    EXPECT_EQ(inputs, 1u);
    EXPECT_EQ(outputs, 1u);
    ASSERT_EQ(transform->GetStreamLimits(&limits[0], &limits[1], &limits[2], &limits[3]), S_OK);
    // The first two limits are the smallest and largest number of input streams. Both being 1
    // agrees with AddInputStreams being refused below.
    EXPECT_EQ(limits[0], 1u);
    EXPECT_EQ(limits[1], 1u);
    DWORD ids[2] = {};
    EXPECT_EQ(transform->GetStreamIDs(1, &ids[0], 1, &ids[1]), E_NOTIMPL) << "fixed streams numbered from 0";
    EXPECT_EQ(transform->AddInputStreams(1, ids), E_NOTIMPL);

    MFT_INPUT_STREAM_INFO inputInfo{};
    DWORD flags = 0;
    ComPtr<IMFMediaType> type;
    // With one stream on each side, 1 is the first number out of range. Both types are set on this
    // object, so the errors below can only be about the stream number.
    EXPECT_EQ(transform->GetInputStreamInfo(1, &inputInfo), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(transform->GetInputStatus(1, &flags), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(transform->GetOutputCurrentType(1, type.put()), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(transform->ProcessInput(1, negotiated.inputs[0].get(), 0), MF_E_INVALIDSTREAMNUMBER);
    MFT_OUTPUT_DATA_BUFFER slot{};
    slot.dwStreamID = 1;
    DWORD status = 0;
    EXPECT_EQ(transform->ProcessOutput(0, 1, &slot, &status), MF_E_INVALIDSTREAMNUMBER);
}

// The order the sink writer and the session use: start, inputs with
// outputs taken as they come, end of stream, drain, then the last outputs.
TEST_P(Conformance, DrainGivesTheRestAndRefusesInputUntilItWasTaken) {
    std::vector<ComPtr<IMFSample>> outputs;
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    ComPtr<IMFSample> early;
    // With no input yet there is nothing to give, and the transform must say so instead of failing
    // in another way.
    EXPECT_EQ(conformance::pullOne(transform, early), MF_E_TRANSFORM_NEED_MORE_INPUT);
    // Uses inputs 0 to 7. Input 8 is kept for after the drain command, where it is first refused
    // and later accepted.
    for (size_t i = 0; i < 8; ++i) {
        ASSERT_EQ(feed(negotiated.inputs[i].get(), outputs), S_OK) << "input " << i;
        ASSERT_EQ(conformance::pullAll(transform, outputs), S_OK);
    }
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), S_OK);
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
    // Refusal is expected even if the transform holds nothing back, because the drain ends only
    // when the caller has pulled until no output is left, which pullAll does below.
    EXPECT_EQ(transform->ProcessInput(0, negotiated.inputs[8].get(), 0), MF_E_NOTACCEPTING);
    // Starts at 1, the accept bit, so the zero expected below must have been written by the call.
    DWORD flags = 1;
    EXPECT_EQ(transform->GetInputStatus(0, &flags), S_OK);
    EXPECT_EQ(flags, 0u) << "a draining transform does not ask for data";
    ASSERT_EQ(conformance::pullAll(transform, outputs), S_OK);
    // Without this check an empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(outputs.empty());
    for (const auto& sample : outputs) {
        LONGLONG time = 0;
        DWORD length = 0;
        EXPECT_EQ(sample->GetSampleTime(&time), S_OK);
        EXPECT_EQ(sample->GetTotalLength(&length), S_OK);
        EXPECT_GT(length, 0u);
    }
    // The drain is over: the next input begins a new stream.
    EXPECT_EQ(transform->ProcessInput(0, negotiated.inputs[8].get(), 0), S_OK);
    EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0), S_OK);
}

// A caller that never takes output is stopped with MF_E_NOTACCEPTING, and
// the status calls say so beforehand; taking output lets input in again.
TEST_P(Conformance, InputStatusAgreesWithProcessInputUnderBackPressure) {
    bool refused = false;
    for (size_t i = 0; i < kInputs && !refused; ++i) {
        DWORD inputFlags = 0, outputFlags = 0;
        // Asked before each ProcessInput, because taking an input may change the answer. The flag
        // must predict the result both ways: set means S_OK, clear means MF_E_NOTACCEPTING.
        ASSERT_EQ(transform->GetInputStatus(0, &inputFlags), S_OK);
        HRESULT hr = transform->ProcessInput(0, negotiated.inputs[i].get(), 0);
        const bool accepting = inputFlags & MFT_INPUT_STATUS_ACCEPT_DATA;
        EXPECT_EQ(hr, accepting ? S_OK : MF_E_NOTACCEPTING) << "input " << i;
        if (hr != MF_E_NOTACCEPTING) continue;
        // Ends the loop after this round. The rest of the body checks that output is waiting and
        // that taking a single sample makes room for the very input that was refused.
        refused = true;
        ASSERT_EQ(transform->GetOutputStatus(&outputFlags), S_OK);
        EXPECT_TRUE(outputFlags & MFT_OUTPUT_STATUS_SAMPLE_READY) << "refused input without output waiting";
        ComPtr<IMFSample> taken;
        ASSERT_EQ(conformance::pullOne(transform, taken), S_OK);
        EXPECT_EQ(transform->ProcessInput(0, negotiated.inputs[i].get(), 0), S_OK);
    }
    // A transform that takes all 40 inputs has no refusal to test, so only the agreement between
    // status and result was checked for it.
    if (!refused) SUCCEED() << GetParam().name << " accepts every input";
}

TEST_P(Conformance, FlushDropsEverythingAndKeepsTheTypes) {
    // Output is left untaken on purpose, so that the flush has something to drop. A refusal simply
    // ends the feeding, as the transform is then full.
    for (size_t i = 0; i < 12; ++i)
        if (transform->ProcessInput(0, negotiated.inputs[i].get(), 0) != S_OK) break;
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    ComPtr<IMFSample> left;
    EXPECT_EQ(conformance::pullOne(transform, left), MF_E_TRANSFORM_NEED_MORE_INPUT);
    // A first pull could come back empty merely because samples are held inside until more input
    // arrives. Draining would force those out, so the second pull shows that they are gone too.
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
    EXPECT_EQ(conformance::pullOne(transform, left), MF_E_TRANSFORM_NEED_MORE_INPUT) << "nothing survives a flush";

    ComPtr<IMFMediaType> type;
    EXPECT_EQ(transform->GetInputCurrentType(0, type.put()), S_OK);
    EXPECT_EQ(transform->GetOutputCurrentType(0, type.put()), S_OK);
    std::vector<ComPtr<IMFSample>> outputs;
    // No type is set again before this. Four inputs and a drain must give output, which shows that
    // the flush left a transform that still works.
    for (size_t i = 0; i < 4; ++i) ASSERT_EQ(feed(negotiated.inputs[i].get(), outputs), S_OK);
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
    ASSERT_EQ(conformance::pullAll(transform, outputs), S_OK);
    EXPECT_FALSE(outputs.empty());
}

// A sample of the caller's that is too small keeps the output queued.
TEST_P(Conformance, CallerSampleTooSmallKeepsTheOutput) {
    MFT_OUTPUT_STREAM_INFO info{};
    ASSERT_EQ(transform->GetOutputStreamInfo(0, &info), S_OK);
    // Such a transform allocates its output samples itself, so the size of a caller's sample does
    // not come into play.
    if (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) GTEST_SKIP() << "provides every output sample";
    std::vector<ComPtr<IMFSample>> outputs;
    // Some transforms need several inputs before the first output, so feeding goes on until one is
    // reported ready. If none ever is, the ProcessOutput check below fails.
    for (size_t i = 0; i < kInputs; ++i) {
        ASSERT_EQ(feed(negotiated.inputs[i].get(), outputs), S_OK);
        DWORD flags = 0;
        transform->GetOutputStatus(&flags);
        if (flags & MFT_OUTPUT_STATUS_SAMPLE_READY) break;
    }
    ComPtr<IMFSample> small;
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateSample(small.put()), S_OK);
    // One byte, so an output of two bytes or more cannot fit.
    ASSERT_EQ(MFCreateMemoryBuffer(1, buffer.put()), S_OK);
    small->AddBuffer(buffer.get());
    MFT_OUTPUT_DATA_BUFFER slot{};
    // The slot only borrows the pointer; small keeps the reference and releases it at the end of
    // the test.
    slot.pSample = small.get();
    DWORD status = 0;
    EXPECT_EQ(transform->ProcessOutput(0, 1, &slot, &status), MF_E_BUFFERTOOSMALL);
    ComPtr<IMFSample> kept;
    // No input was given since the failed call, so a sample here must be the one that did not fit.
    EXPECT_EQ(conformance::pullOne(transform, kept), S_OK) << "the output waits for a larger buffer";
}

// GoogleTest makes this the last part of the test name, so the names must be unique and hold only
// letters, digits and underscores.
std::string nameOf(const ::testing::TestParamInfo<RegisteredTransform>& info) { return info.param.name; }

// GoogleTest evaluates the parameter list while it registers the tests, before any SetUp runs, so
// registeredTransforms cannot count on the MFStartup call made there.
INSTANTIATE_TEST_SUITE_P(Registered, Conformance, ::testing::ValuesIn(conformance::registeredTransforms()), nameOf);

}  // namespace
