// MFPImpl's event sink as MFPlay calls it: which events reach the host's
// listener, as what, and what auto-play does with the item-set event.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "player/mfp_impl.h"

namespace {

// Both callbacks append to one list, tagged 1 for an event and 2 for an error, so a comparison
// checks the kind, the argument and the order of calls together.
struct Recorder : corvane_impl::MFPListener {
    void onPlayerEvent(int32_t type) override { calls.push_back({1, type}); }
    void onPlayerError(int32_t hr) override { calls.push_back({2, hr}); }
    std::vector<std::pair<int, int32_t>> calls;  // slot, argument
};

// One table row: an event goes in with its type and result, and an empty `heard` means the
// listener must not be called.
struct Routed {
    int32_t type;
    HRESULT hr;
    std::vector<std::pair<int, int32_t>> heard;
};

// Each call uses a new sink, which starts with one reference; Release returning 0 shows that
// handling the event left no extra reference behind.
void deliver(corvane_impl::MFPImpl& owner, int32_t type, HRESULT hr) {
    auto* sink = new corvane_impl::MFPImpl::MediaPlayerCallback(&owner);
    MFP_EVENT_HEADER header{};
    static_assert(sizeof header.eEventType == sizeof type);
    std::memcpy(&header.eEventType, &type, sizeof type);  // any 32-bit value, as MFPlay may send
    header.hrEvent = hr;
    sink->OnMediaPlayerEvent(&header);
    EXPECT_EQ(sink->Release(), 0u);
}

TEST(PlayerEventRouting, EachEventReachesTheListenerAsItShould) {
    const HRESULT failure = static_cast<HRESULT>(0xC00D36B2u);
    // Type 10 is the one row that arrives as an error, carrying hrEvent instead of the type. Type
    // 6 is absent because its outcome depends on auto-play, which the next test covers.
    const Routed table[] = {
        {0, S_OK, {{1, 0}}},           {0, failure, {{1, 0}}},  // a play that failed is still a play event
        {1, S_OK, {{1, 1}}},           {2, S_OK, {{1, 2}}},     {3, S_OK, {{1, 3}}},
        {4, S_OK, {{1, 4}}},           {7, S_OK, {{1, 7}}},     {11, S_OK, {{1, 11}}},
        {10, failure, {{2, failure}}}, {5, S_OK, {}},           {8, S_OK, {}},
        {9, S_OK, {}},                 {12, S_OK, {}},          {13, S_OK, {}},
        {-1, S_OK, {}},
    };
    Recorder listener;
    corvane_impl::MFPImpl owner;
    ASSERT_EQ(owner.init(nullptr, &listener), 0);
    for (const Routed& r : table) {
        // Without this, calls from earlier rows would stay in the list and break the comparison.
        listener.calls.clear();
        deliver(owner, r.type, r.hr);
        EXPECT_EQ(listener.calls, r.heard) << "event " << r.type;
    }
    owner.close();
}

TEST(PlayerEventRouting, ItemSetStartsPlaybackOrIsReportedWithoutAutoPlay) {
    Recorder listener;
    corvane_impl::MFPImpl owner;
    ASSERT_EQ(owner.init(nullptr, &listener), 0);
    // Relies on auto-play being on until setAutoPlay(false) is called.
    deliver(owner, 6, S_OK);
    EXPECT_TRUE(listener.calls.empty()) << "auto-play tells MFPlay to play instead";
    owner.setAutoPlay(false);
    deliver(owner, 6, S_OK);
    EXPECT_EQ(listener.calls, (std::vector<std::pair<int, int32_t>>{{1, 6}}));
    owner.close();
}

TEST(PlayerEventRouting, TheSinkAnswersOnlyItsOwnInterface) {
    corvane_impl::MFPImpl owner;
    auto* sink = new corvane_impl::MFPImpl::MediaPlayerCallback(&owner);
    void* found = nullptr;
    ASSERT_EQ(sink->QueryInterface(IID_IMFPMediaPlayerCallback, &found), S_OK);
    EXPECT_EQ(found, static_cast<IMFPMediaPlayerCallback*>(sink));
    // The count goes 1, 2 on the successful query, then back to 1.
    EXPECT_EQ(sink->Release(), 1u);
    EXPECT_EQ(sink->QueryInterface(IID_IUnknown, &found), S_OK);
    EXPECT_EQ(sink->Release(), 1u);
    // `found` still holds the pointer from the previous query, so the null check below proves that
    // a refused query clears it. The last Release reaching 0 shows that it added no reference.
    EXPECT_EQ(sink->QueryInterface(IID_IMFPMediaPlayer, &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(sink->Release(), 0u);
}

}  // namespace
