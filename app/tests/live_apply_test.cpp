/*
 * Checks that live changes reach the sender one at a time, with only the newest value kept while
 * an answer is awaited. Each test plays both sides: it calls request() as the sliders would and
 * finished() as the service's answer would, then compares the brightness values sent.
 */
#include "live_apply.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexa::settings {
namespace {

VisualParameters withBrightness(float b) {
    VisualParameters v;
    v.brightness = b;
    return v;
}

// The callback holds this object's address, so a Recorder must stay where it was built.
struct Recorder {
    std::vector<float> sent;
    LiveApply live{[this](const VisualParameters& v) { sent.push_back(v.brightness); }};
};

TEST(LiveApply, OneRequestInFlightAndTheLatestValueLast) {
    Recorder r;
    r.live.request(withBrightness(0.1f));
    r.live.request(withBrightness(0.2f));
    r.live.request(withBrightness(0.3f));
    EXPECT_EQ(r.sent, (std::vector<float>{0.1f}));
    EXPECT_TRUE(r.live.inFlight());
    r.live.finished();
    EXPECT_EQ(r.sent, (std::vector<float>{0.1f, 0.3f}));
    // Finishing 0.1 sent the waiting 0.3, so a request is in flight again and a second finished()
    // is needed; 0.2 was overwritten.
    EXPECT_FALSE(r.live.idle());
    r.live.finished();
    EXPECT_TRUE(r.live.idle());
    EXPECT_EQ(r.sent, (std::vector<float>{0.1f, 0.3f}));
}

TEST(LiveApply, ARequestAfterTheAnswerGoesAtOnce) {
    Recorder r;
    r.live.request(withBrightness(0.1f));
    r.live.finished();
    r.live.request(withBrightness(0.4f));
    EXPECT_EQ(r.sent, (std::vector<float>{0.1f, 0.4f}));
}

TEST(LiveApply, DroppedValuesAreNotSent) {
    Recorder r;
    r.live.request(withBrightness(0.1f));
    r.live.request(withBrightness(0.9f));
    r.live.dropWaiting();
    r.live.finished();
    EXPECT_EQ(r.sent, (std::vector<float>{0.1f}));
    EXPECT_TRUE(r.live.idle());
}

}  // namespace
}  // namespace vexa::settings
