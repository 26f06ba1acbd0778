// Where playback frames lie, judged by what they carry, against the orders
// in which a recorder that acts on seeks late can send them.
#include <gtest/gtest.h>

#include <vector>

#include "link/StreamPath.h"

namespace {

using Clock = StreamPath::Clock;
using Verdict = StreamPath::Verdict;

constexpr uint32_t S = 1000;

class StreamPathTest : public ::testing::Test {
protected:
    // Frame k of second t on a channel; key frames start a second.
    StreamPath::Frame frame(uint32_t t, int k, int ch = 0) const
    {
        StreamPath::Frame f;
        f.ch = ch;
        f.second = t;
        f.key = k == 0;
        f.hash = f.key ? (uint64_t(t) << 8) + uint64_t(ch) + 1 : 0;
        return f;
    }
    Verdict feed(uint32_t t, int k, int ch = 0)
    {
        return path.frame(frame(t, k, ch), now, pos);
    }
    // Every frame of seconds [from, to] on the channel, n a second.
    void play(uint32_t from, uint32_t to, int n, int ch = 0)
    {
        for (uint32_t t = from; t <= to; ++t)
            for (int k = 0; k < n; ++k)
                ASSERT_EQ(feed(t, k, ch), Verdict::OnPath) << t << "#" << k;
    }
    void seek(uint32_t second, StreamFlow flow = StreamFlow::Forward)
    {
        path.seek(second, flow, true, 0x0001, now, std::chrono::seconds(5));
    }

    StreamPath path;
    StreamPos pos;
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
};

// After a seek back, the old stream's frames are not the path, however
// they arrive; the path starts at the key frame of the second sought and
// counts each second it passes whole.
TEST_F(StreamPathTest, TheOldStreamBeforeTheStartIsNotThePath)
{
    seek(S);
    play(S, S + 12, 4);
    seek(S - 5);
    EXPECT_EQ(feed(S + 12, 3), Verdict::BeforeStart);
    EXPECT_EQ(feed(S + 13, 0), Verdict::BeforeStart) << "a key frame the old stream goes on with";
    EXPECT_EQ(feed(S - 5, 0), Verdict::OnPath);
    EXPECT_EQ(pos.second, S - 5);
    EXPECT_EQ(pos.ord, 0);
    EXPECT_EQ(feed(S - 5, 1), Verdict::OnPath);
    EXPECT_EQ(pos.ord, 1);
    EXPECT_EQ(feed(S - 4, 0), Verdict::OnPath);
    EXPECT_EQ(path.framesIn(0, S - 5), 2);
    EXPECT_EQ(path.framesIn(0, S - 6), -1) << "nothing counted before the start";
    EXPECT_EQ(feed(S + 14, 0), Verdict::OffPath) << "past frames counted before it";
    EXPECT_EQ(path.framesIn(0, S), 4);
}

// The old stream reached the second sought before the recorder acted on
// the seek: its frames there are the path's own, and when the recorder
// starts that second once more, the path starts over with it.
TEST_F(StreamPathTest, AStreamStartedOnceMoreAtTheSecondSoughtIsCountedOnce)
{
    seek(S - 3);
    play(S - 3, S - 1, 5);
    seek(S);
    play(S, S, 5);  // the old stream, reaching S
    EXPECT_EQ(feed(S + 1, 0), Verdict::OnPath);
    EXPECT_EQ(feed(S + 1, 1), Verdict::OnPath);
    EXPECT_EQ(feed(S, 0), Verdict::OnPath) << "the recorder acts: S again";
    EXPECT_EQ(pos.second, S);
    EXPECT_EQ(pos.ord, 0);
    for (int k = 1; k < 5; ++k)
        EXPECT_EQ(feed(S, k), Verdict::OnPath);
    EXPECT_EQ(pos.ord, 4);
    EXPECT_EQ(feed(S + 1, 0), Verdict::OnPath);
    EXPECT_EQ(pos.ord, 0);
    EXPECT_EQ(feed(S + 1, 1), Verdict::OnPath);
    EXPECT_EQ(feed(S + 2, 0), Verdict::OnPath);
    EXPECT_EQ(path.framesIn(0, S), 5);
    EXPECT_EQ(path.framesIn(0, S + 1), 2);
}

// An older seek the recorder still acts on after the newest one's stream
// seemed to begin: its stream is not the path, and the seconds it jumps
// over are not taken for empty.
TEST_F(StreamPathTest, AnOlderSeekActingLaterIsNotThePath)
{
    seek(S - 20);
    play(S - 20, S - 18, 3);
    seek(S + 30);  // a seek the recorder has not acted on yet
    seek(S);
    EXPECT_EQ(feed(S, 0), Verdict::OnPath);  // seemed to begin
    EXPECT_EQ(feed(S, 1), Verdict::OnPath);
    EXPECT_EQ(feed(S + 30, 0), Verdict::BeforeStart) << "the older seek acts";
    EXPECT_EQ(feed(S + 30, 1), Verdict::BeforeStart);
    EXPECT_EQ(feed(S + 31, 0), Verdict::BeforeStart);
    EXPECT_EQ(feed(S, 0), Verdict::OnPath) << "the newest acts";
    play(S, S + 2, 3);
    EXPECT_EQ(feed(S + 3, 0), Verdict::OnPath);
    for (uint32_t t = S + 4; t < S + 30; ++t)
        EXPECT_EQ(path.framesIn(0, t), -1) << t;
    EXPECT_EQ(path.framesIn(0, S + 1), 3);
}

// Steps back from reverse play: the reverse stream still on its way
// passes through the seconds sought, one after the other, before the
// recorder acts on each seek in turn. Its key frames begin no path for
// sure, and the older seek's stream is not the newest one's.
TEST_F(StreamPathTest, ReverseFramesPassingTheSecondsSoughtBeginNoPath)
{
    seek(S + 5, StreamFlow::Reverse);
    EXPECT_EQ(feed(S + 5, 0), Verdict::OnPath);
    EXPECT_EQ(feed(S + 4, 0), Verdict::OnPath);
    EXPECT_EQ(feed(S + 3, 0), Verdict::OnPath);
    seek(S + 1);
    EXPECT_EQ(feed(S + 2, 0), Verdict::BeforeStart);
    EXPECT_EQ(feed(S + 1, 0), Verdict::OnPath);  // the reverse stream, or the new one
    EXPECT_TRUE(path.awaitingStart()) << "not sure yet";
    seek(S);
    EXPECT_EQ(feed(S, 0), Verdict::OnPath);  // the reverse stream again
    EXPECT_TRUE(path.awaitingStart());
    EXPECT_EQ(feed(S - 1, 0), Verdict::BeforeStart) << "it goes on back: the reverse stream's";
    // The recorder acts on the older seek, then on the newest.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(feed(S + 1, k), Verdict::BeforeStart) << k;
    EXPECT_EQ(feed(S + 2, 0), Verdict::BeforeStart);
    EXPECT_EQ(feed(S, 0), Verdict::OnPath);
    EXPECT_EQ(feed(S, 1), Verdict::OnPath);
    EXPECT_FALSE(path.awaitingStart());
    EXPECT_EQ(pos.second, S);
    EXPECT_EQ(pos.ord, 1);
}

// A channel that sends nothing for a while has empty seconds, not a new
// start; the others passing on settle them.
TEST_F(StreamPathTest, AQuietChannelsSecondsAreEmptyOnceTheOthersPassThem)
{
    path.seek(S, StreamFlow::Forward, true, 0x0003, now, std::chrono::seconds(5));
    EXPECT_EQ(feed(S, 0, 0), Verdict::OnPath);
    EXPECT_EQ(feed(S, 0, 1), Verdict::OnPath);
    for (uint32_t t = S + 1; t <= S + 6; ++t)
        EXPECT_EQ(feed(t, 0, 0), Verdict::OnPath);
    EXPECT_EQ(path.framesIn(1, S), 1);
    EXPECT_EQ(path.framesIn(1, S + 3), 0);
    EXPECT_EQ(path.framesIn(1, S + 5), -1) << "not yet: channel 1 may lag by a second";
    EXPECT_EQ(feed(S + 6, 0, 1), Verdict::OnPath);
    EXPECT_EQ(pos.second, S + 6);
    EXPECT_EQ(pos.ord, 0);
    EXPECT_EQ(path.framesIn(1, S + 5), 0);
}

// In reverse each key frame is its second's; frames later than the last
// one are not where the stream goes. Key frames only count no second.
TEST_F(StreamPathTest, ReverseAndKeyFramesOnlyCountNothing)
{
    seek(S, StreamFlow::Reverse);
    EXPECT_EQ(feed(S, 0), Verdict::OnPath);
    EXPECT_EQ(feed(S - 1, 0), Verdict::OnPath);
    EXPECT_EQ(feed(S + 4, 0), Verdict::OffPath);
    EXPECT_EQ(feed(S - 2, 0), Verdict::OnPath);
    EXPECT_EQ(pos.second, S - 2);
    EXPECT_EQ(path.framesIn(0, S - 1), -1);

    path.seek(S + 10, StreamFlow::Forward, false, 0x0001, now, std::chrono::seconds(5));
    EXPECT_EQ(feed(S + 10, 0), Verdict::OnPath);
    EXPECT_EQ(feed(S + 11, 0), Verdict::OnPath);
    EXPECT_EQ(feed(S + 12, 0), Verdict::OnPath);
    EXPECT_EQ(path.framesIn(0, S + 11), -1) << "key frames only";
    path.setEveryFrame(true);
    EXPECT_EQ(feed(S + 12, 1), Verdict::OnPath);
    EXPECT_EQ(feed(S + 13, 0), Verdict::OnPath);
    EXPECT_EQ(path.framesIn(0, S + 12), -1) << "entered mid-second";
    EXPECT_EQ(feed(S + 13, 1), Verdict::OnPath);
    EXPECT_EQ(feed(S + 14, 0), Verdict::OnPath);
    EXPECT_EQ(path.framesIn(0, S + 13), 2);
}

// A seek into seconds that hold nothing lands later: the seconds between
// are empty, for every channel. A start that only time can tell is taken
// once the recorder has had long enough to act on each seek in turn.
TEST_F(StreamPathTest, ALandingLaterAndAStartOnlyTimeTells)
{
    seek(S);
    play(S, S + 2, 2);
    seek(S - 10);
    EXPECT_EQ(feed(S - 7, 0), Verdict::OnPath) << "before where the old stream was: the new one";
    EXPECT_EQ(path.framesIn(0, S - 9), 0);
    EXPECT_TRUE(path.landedLater());

    seek(S + 5);
    EXPECT_EQ(feed(S + 7, 0), Verdict::BeforeStart) << "the old stream may send it";
    now += std::chrono::seconds(6);
    EXPECT_EQ(feed(S + 8, 0), Verdict::BeforeStart) << "the seeks before may have taken their time";
    now += std::chrono::seconds(10);
    EXPECT_EQ(feed(S + 8, 1), Verdict::BeforeStart) << "never a frame that is not a key frame";
    EXPECT_EQ(feed(S + 8, 0), Verdict::OnPath);
}

// A run's seek keeps the data request, so the old stream goes on and never
// sends its latest key frame twice: that frame once more begins the new
// stream, however long the recorder took to reach it through empty
// seconds. After a new data request, which may start the old stream's
// second again, the same frame tells nothing.
TEST_F(StreamPathTest, TheOldStreamsLatestKeyFrameOnceMoreBeginsTheNewStream)
{
    seek(S - 4);
    play(S - 4, S - 1, 2);
    EXPECT_EQ(feed(S, 0), Verdict::OnPath);
    seek(S - 10);
    path.keptRequest();
    EXPECT_EQ(feed(S, 1), Verdict::BeforeStart);
    EXPECT_EQ(feed(S, 0), Verdict::OnPath) << "the new stream, through empty seconds";
    EXPECT_FALSE(path.awaitingStart());
    EXPECT_EQ(path.framesIn(0, S - 10), 0);
    EXPECT_EQ(path.framesIn(0, S - 1), 0);

    path.clear();
    seek(S - 4);
    play(S - 4, S - 1, 2);
    EXPECT_EQ(feed(S, 0), Verdict::OnPath);
    seek(S - 10);  // with a new data request
    EXPECT_EQ(feed(S, 0), Verdict::BeforeStart) << "the old stream started again";
}

// The recorder acts on an older seek after all: its stream goes on from
// there, so a key frame after it is no proof of the newest seek's stream.
TEST_F(StreamPathTest, AnOlderSeeksStreamGoesOnPastItsFirstKeyFrame)
{
    seek(S);
    play(S, S, 2);
    EXPECT_EQ(feed(S + 1, 0), Verdict::OnPath);
    seek(S - 1);
    path.keptRequest();
    EXPECT_EQ(feed(S + 1, 1), Verdict::BeforeStart);
    EXPECT_EQ(feed(S, 0), Verdict::BeforeStart) << "the seek before acts once more";
    EXPECT_EQ(feed(S, 1), Verdict::BeforeStart);
    EXPECT_EQ(feed(S + 1, 0), Verdict::BeforeStart) << "its stream goes on";
    EXPECT_EQ(feed(S - 1, 0), Verdict::OnPath);
    EXPECT_EQ(path.framesIn(0, S - 1), -1);
}

// Several older seeks wait their turn: the recorder acting on a later one
// (or an old stream passing its second) does not end the earlier ones.
TEST_F(StreamPathTest, OlderSeeksStayUntilTheirTimeIsUp)
{
    seek(S);
    play(S, S + 1, 2);
    seek(S + 2);
    seek(S + 3);
    seek(S - 5);
    EXPECT_EQ(feed(S + 4, 1), Verdict::BeforeStart);
    EXPECT_EQ(feed(S + 3, 0), Verdict::BeforeStart);
    EXPECT_EQ(feed(S + 2, 0), Verdict::BeforeStart) << "the earlier seek may act too";
    EXPECT_EQ(feed(S - 5, 0), Verdict::OnPath);
}

// While a seek's stream may still begin, a key frame at its second on the
// path may be that stream cutting the second at hand short: the second is
// not counted. The path's own key frame coming again starts the second
// over rather than adding to it.
TEST_F(StreamPathTest, ASecondAnOlderSeekMayCutShortIsNotCounted)
{
    seek(S);
    play(S, S, 3);
    seek(S + 1);  // not acted on yet
    seek(S);
    EXPECT_EQ(feed(S, 0), Verdict::OnPath);
    EXPECT_EQ(feed(S, 1), Verdict::OnPath);
    EXPECT_EQ(feed(S + 1, 0), Verdict::OnPath);
    play(S + 1, S + 1, 3);
    EXPECT_EQ(feed(S + 2, 0), Verdict::OnPath);
    EXPECT_EQ(path.framesIn(0, S), -1);
    EXPECT_EQ(path.framesIn(0, S + 1), 3);

    EXPECT_EQ(feed(S + 2, 1), Verdict::OnPath);
    EXPECT_EQ(feed(S + 2, 0), Verdict::OnPath) << "its key frame again";
    EXPECT_EQ(pos.ord, 0);
    play(S + 2, S + 2, 3);
    EXPECT_EQ(feed(S + 3, 0), Verdict::OnPath);
    EXPECT_EQ(path.framesIn(0, S + 2), 3);
}

// A seek made before a pause may begin its stream only once the recorder
// plays again: the time paused does not use up its wait.
TEST_F(StreamPathTest, TheTimePausedDoesNotEndAnOlderSeeksWait)
{
    seek(S);
    play(S, S + 1, 1);
    seek(S + 2);
    play(S + 2, S + 4, 1);  // the old stream passing there, or the seek's own
    path.paused(now);
    now += std::chrono::seconds(20);
    seek(S - 5);
    path.keptRequest();
    EXPECT_EQ(feed(S + 2, 0), Verdict::BeforeStart) << "the seek before the pause acts";
    EXPECT_EQ(feed(S - 5, 0), Verdict::OnPath);
}

// A start past the second sought says the seconds between are empty, but
// not on a channel whose frame from those seconds just came.
TEST_F(StreamPathTest, ALaterStartLeavesUncountedWhatAChannelSentBetween)
{
    // Fast forward, channel 1 quiet.
    path.seek(S - 2, StreamFlow::Forward, false, 0x0003, now, std::chrono::seconds(5));
    for (uint32_t t = S - 2; t <= S + 5; ++t)
        EXPECT_EQ(feed(t, 0, 0), Verdict::OnPath);
    path.seek(S - 3, StreamFlow::Forward, true, 0x0003, now, std::chrono::seconds(5));
    path.keptRequest();
    EXPECT_EQ(feed(S - 1, 0, 1), Verdict::BeforeStart) << "channel 1's old stream may send it";
    EXPECT_EQ(feed(S, 0, 0), Verdict::OnPath) << "never channel 0's old stream";
    EXPECT_EQ(path.framesIn(0, S - 1), 0);
    EXPECT_EQ(path.framesIn(1, S - 1), -1);
}

}  // namespace
