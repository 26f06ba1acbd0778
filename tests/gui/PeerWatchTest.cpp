// What the window shows of a recorder that misbehaves: pictures that stop,
// silence, a login never answered, no channels, and answers nobody asked
// for while the calendar is open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "GuiTestSupport.h"
#include "unit/LinkClock.h"
#include "app/AppController.h"
#include "app/TitleBar.h"
#include "link/NxNet.h"
#include "output/MyOpenGLView.h"
#include "panels/CalendarSearchController.h"
#include "panels/DisplayViewController.h"
#include "panels/SearchViewController.h"
#include "recorder/Protocol.h"

using namespace std::chrono_literals;
using guitest::waitFor;

namespace {

class PeerWatch : public guitest::AppWindowTest {
protected:
    // A recorder site with these limits on its links and a fast watchdog.
    void connectTo(testrec::RecorderConfig cfg)
    {
        cfg.streamAudio = false;
        ASSERT_NO_FATAL_FAILURE(startRecorder(cfg));
        addSite({.name = "Recorder", .port = rec->port(), .id = "admin", .password = "1234"});
        ctrl->prepareLink = [this](CoNetwork& link) {
            if (auto* nx = dynamic_cast<NxNet*>(&link)) {
                nx->silenceFloor = silence;
                nx->silenceCeiling = silenceCeiling;
                nx->loginLimit = login;
                nx->stallMin = stallMin;
                nx->stallMax = stallMax;
                nx->keyOnlyStallMax = keyOnlyMax;
            }
        };
        ctrl->setWatchdogInterval(100);
        window->btnConnect()->click();
    }
    // Disconnects, ends the recorder and deletes its site, for the next one.
    void endSite()
    {
        window->btnDisconnect()->click();
        rec->stop();
        rec.reset();
        ctrl->DeleteDVR();
    }
    MyOpenGLView* view() const { return window->mainGLView(); }
    QString progress() const { return QString("Connect DVR - 127.0.0.1 [Port : %1]").arg(rec->port()); }
    bool connected() const { return ctrl->statusText() == "Connected" && view()->isStreaming(); }

    // Waits for done, noting each text the status line shows meanwhile.
    bool waitSeeing(QStringList& seen, const std::function<bool()>& done, std::chrono::milliseconds d)
    {
        return waitFor(
            [&] {
                if (seen.isEmpty() || seen.back() != ctrl->statusText())
                    seen << ctrl->statusText();
                return done();
            },
            d);
    }
    // The status line and the view say nothing but "Connected" for d.
    bool steady(std::chrono::milliseconds d)
    {
        bool ok = true;
        waitFor(
            [&] {
                ok = ok && connected();
                return !ok;
            },
            d);
        return ok;
    }
    // Whatever the recorder sent until now has been read and its pictures
    // decoded: the link answered an echo sent after this call.
    bool caughtUp()
    {
        const int sent = rec->status().echoesSent;
        if (!waitFor([&] { return rec->status().echoReplies > sent; }, kPatience))
            return false;
        if (NxNet* nx = ctrl->recorderLink())
            nx->waitDecodesIdle();
        return clock.judged();
    }
    // `total` passes on the link's clock in steps, each followed by an echo
    // the link answered; the line and the view say "Connected" throughout.
    bool steadyFor(std::chrono::milliseconds total, std::chrono::milliseconds step)
    {
        for (std::chrono::milliseconds moved{0}; moved < total; moved += step) {
            if (NxNet* nx = ctrl->recorderLink())
                nx->advanceClock(std::min(step, total - moved));
            if (!caughtUp() || !steady(50ms))
                return false;
        }
        return true;
    }
    // A key picture made by hand, read and decoded before this returns.
    bool keyPicture()
    {
        auto clip = rec->clipFor(0);
        return clip && clip->ok() &&
               rec->sendMediaFrame(rec->headerFor(0, testrec::FrameType::Key), clip->frames()[0].data) && caughtUp();
    }

    static constexpr std::chrono::milliseconds kPatience = linktest::LinkClock::kPatience;
    // The link's own limits; the tests move its clock.
    std::chrono::milliseconds silence{20000};
    std::chrono::milliseconds silenceCeiling{200000};
    std::chrono::milliseconds login{10000};
    std::chrono::milliseconds stallMin{5000};
    std::chrono::milliseconds stallMax{9000};
    std::chrono::milliseconds keyOnlyMax{30000};
    linktest::LinkClock clock{[this]() -> CoNetwork* { return ctrl->recorderLink(); }, waitFor};
};

TEST_F(PeerWatch, PicturesThatStopLeaveConnectedAndComeBack)
{
    testrec::RecorderConfig cfg;
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(connectTo(cfg));
    ASSERT_TRUE(waitFor([&] { return connected(); }, kPatience));
    rec->setStreaming(false, false);
    ASSERT_TRUE(caughtUp());
    EXPECT_GE(clock.moveOnUntil([&] { return !view()->isStreaming(); }, 500ms, 60s), 0ms);
    EXPECT_EQ(view()->currentNetStatus(), 13);  // waiting for data
    EXPECT_TRUE(ctrl->statusText().startsWith(progress())) << ctrl->statusText().toStdString();
    EXPECT_EQ(rec->status().connections, 1);
    rec->setStreaming(true, false);
    EXPECT_TRUE(waitFor([&] { return connected(); }, kPatience));
}

// From Connect to the first picture the line tells the progress; a login
// never answered through every try (10, 20, 40 and 80 s) is a failed login,
// and the watchdog tries again.
TEST_F(PeerWatch, TheStatusLineTellsEachStep)
{
    testrec::RecorderConfig cfg;
    cfg.answerLogin = false;
    ASSERT_NO_FATAL_FAILURE(connectTo(cfg));
    // The watchdog waits for echoes longer than the tries take.
    ctrl->setWatchdogInterval(2000);
    ASSERT_TRUE(rec->waitForCommand(3, kPatience).has_value());
    QStringList seen;
    auto note = [&] {
        if (seen.isEmpty() || seen.back() != ctrl->statusText())
            seen << ctrl->statusText();
    };
    const auto after = clock.moveOnUntil(
        [&] {
            note();
            return ctrl->statusText() == "DVR LOGIN FAIL";
        },
        5s, 400s);
    ASSERT_GE(after, 0ms);
    EXPECT_GT(after, 140s) << "every try had its whole time";
    seen.removeLast();
    ASSERT_FALSE(seen.isEmpty());
    for (const QString& s : seen)
        EXPECT_TRUE(s.startsWith(progress())) << s.toStdString();
    EXPECT_EQ(view()->currentNetStatus(), 11);  // the login failed
    EXPECT_EQ(rec->status().connections, NxNet::kLoginTries);
    ctrl->setWatchdogInterval(100);
    ASSERT_TRUE(waitFor([&] { return rec->status().connections > NxNet::kLoginTries; }, kPatience));

    rec->updateConfig([](testrec::RecorderConfig& c) { c.answerLogin = true; });
    EXPECT_TRUE(waitFor([&] { return connected(); }, kPatience));
}

TEST_F(PeerWatch, ARecorderWithoutChannelsIsShownAsUnusable)
{
    testrec::RecorderConfig cfg;
    cfg.channels = 0;
    ASSERT_NO_FATAL_FAILURE(connectTo(cfg));
    ASSERT_TRUE(waitFor([&] { return view()->currentNetStatus() == 14; }, kPatience));  // the recorder does not fit
    EXPECT_EQ(ctrl->statusText(), "Disconnected");
    EXPECT_TRUE(window->btnConnect()->isEnabled());
    EXPECT_EQ(rec->commandCount(3), 0u);
}

TEST_F(PeerWatch, ASilentRecorderIsLostAndLoggedInAgain)
{
    testrec::RecorderConfig cfg;
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(connectTo(cfg));
    ASSERT_TRUE(waitFor([&] { return connected(); }, kPatience));
    // Its echoes have shown its rhythm.
    ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.echoesSent >= 3; }, kPatience));
    // A slower watchdog leaves the lost state on screen long enough to see.
    ctrl->setWatchdogInterval(1000);
    rec->setSilent(true);
    EXPECT_GE(clock.moveOnUntil([&] { return view()->currentNetStatus() == 8; }, 2s, 300s), 0ms);
    EXPECT_EQ(ctrl->statusText(), "Disconnected");
    rec->setSilent(false);
    EXPECT_TRUE(waitFor([&] { return rec->status().connections >= 2 && connected(); }, kPatience));
}

// A recorder that echoes every 15 s stays connected through five minutes
// of a paused playback, then plays on from where it stood.
TEST_F(PeerWatch, AQuietRecorderKeepsAPausedPlayback)
{
    testrec::RecorderConfig cfg;
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(connectTo(cfg));
    ASSERT_TRUE(waitFor([&] { return connected(); }, kPatience));
    ASSERT_TRUE(guitest::playFromTimeSearch(*ctrl, cfg.recordStart + 600));
    ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.play == testrec::PlayState::Playing; },
                               kPatience));
    ASSERT_TRUE(waitFor([&] { return connected(); }, kPatience));
    guitest::pressPlayback(*ctrl, "btnPause");
    const uint32_t pausedAt = ctrl->recorderLink()->searchInfo().hdd_search_set_play_time;
    ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.play == testrec::PlayState::Paused; },
                               kPatience));
    EXPECT_TRUE(steadyFor(300s, 15s));
    rec->clearCommands();
    guitest::pressPlayback(*ctrl, "btnPlay");
    auto seek = rec->waitForCommand(29, kPatience);
    ASSERT_TRUE(seek.has_value());
    EXPECT_EQ(testrec::readLe32(seek->payload, 0), pausedAt);
    EXPECT_TRUE(rec->waitUntil([&](const testrec::RecorderStatus& s) { return s.playTime > pausedAt + 1; }, kPatience));
    EXPECT_TRUE(steady(1s));
    EXPECT_EQ(rec->status().connections, 1);
}

// Pictures the decoder rejects are no pictures: the view leaves the last
// good one for the waiting state, and shows the next good one.
TEST_F(PeerWatch, RejectedPicturesShowAsWaiting)
{
    testrec::RecorderConfig cfg;
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(connectTo(cfg));
    ASSERT_TRUE(waitFor([&] { return connected(); }, kPatience));
    rec->setGarbleVideo(true);
    ASSERT_TRUE(caughtUp());
    EXPECT_GE(clock.moveOnUntil([&] { return !view()->isStreaming(); }, 500ms, 60s), 0ms);
    EXPECT_TRUE(ctrl->statusText().startsWith(progress())) << ctrl->statusText().toStdString();
    rec->setGarbleVideo(false);
    EXPECT_TRUE(waitFor([&] { return connected(); }, kPatience));
    EXPECT_EQ(rec->status().connections, 1);
}

// A login answered after 12 s against a 10 s deadline: the next try waits
// longer and connects; the line tells the progress meanwhile and never a
// failure.
TEST_F(PeerWatch, ASlowLoginConnectsOnALaterTry)
{
    testrec::RecorderConfig cfg;
    cfg.loginDelayMs = 3600000;  // held until the test lets it be answered
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(connectTo(cfg));
    ctrl->setWatchdogInterval(2000);
    QStringList seen;
    auto slowLogin = [&](size_t logins) {
        ASSERT_TRUE(rec->waitForCommand(3, kPatience, logins).has_value());
        ASSERT_TRUE(clock.moveOn(12s));
        ASSERT_TRUE(rec->waitForCommand(3, kPatience, logins + 1).has_value());
        rec->setLoginDelay(0);
        ASSERT_TRUE(waitSeeing(seen, [&] { return connected(); }, kPatience));
    };
    ASSERT_NO_FATAL_FAILURE(slowLogin(1));
    EXPECT_EQ(rec->status().connections, 2);
    for (const QString& s : seen)
        EXPECT_TRUE(s.startsWith(progress()) || s == "Connected") << s.toStdString();
    // A new Connect starts from the first deadline again: it is missed once
    // more.
    rec->setLoginDelay(3600000);
    window->btnDisconnect()->click();
    window->btnConnect()->click();
    ASSERT_NO_FATAL_FAILURE(slowLogin(3));
    EXPECT_EQ(rec->status().connections, 4);
}

// Every channel in video loss, or covert: "Connected" at once after the
// login and for as long as the quiet recorder stays.
TEST_F(PeerWatch, ChannelsThatSendNothingShowWhatTheyAre)
{
    for (bool covert : {false, true}) {
        SCOPED_TRACE(covert ? "covert" : "video loss");
        testrec::RecorderConfig cfg;
        cfg.echoIntervalMs = 100;
        if (covert)
            cfg.covertMask = 0xF;
        else
            cfg.videoLossMask = 0xF, cfg.streamVideo = false;
        ASSERT_NO_FATAL_FAILURE(connectTo(cfg));
        ASSERT_TRUE(waitFor([&] { return connected(); }, kPatience)) << ctrl->statusText().toStdString();
        EXPECT_TRUE(steadyFor(120s, 10s)) << ctrl->statusText().toStdString();
        EXPECT_EQ(rec->status().connections, 1);
        endSite();
    }
}

// Key frames only, a key frame every 6 or 10 s against a least stall time
// of 5 s: the box toggled on and off never shows a stall. The key frames
// are the recorder's, sent by hand.
TEST_F(PeerWatch, SeldomKeyFramesByChoiceStayConnected)
{
    for (auto interval : {6s, 10s}) {
        SCOPED_TRACE(interval.count());
        testrec::RecorderConfig cfg;
        cfg.echoIntervalMs = 100;
        ASSERT_NO_FATAL_FAILURE(connectTo(cfg));
        ASSERT_TRUE(waitFor([&] { return connected(); }, kPatience));
        rec->setStreaming(false, false);
        ASSERT_TRUE(caughtUp());
        ctrl->ShowDisplayView();
        auto* box = ctrl->displayPanel()->findChild<QAbstractButton*>("iframe");
        ASSERT_NE(box, nullptr);
        for (int i = 0; i < 2; ++i) {
            box->click();
            ASSERT_TRUE(box->isChecked());
            // One still on its way comes right before the new stream's first.
            ASSERT_TRUE(keyPicture());
            for (int k = 0; k < 3; ++k) {
                ASSERT_TRUE(keyPicture());
                EXPECT_TRUE(steadyFor(interval, interval / 2));
            }
            box->click();
            ASSERT_TRUE(keyPicture());
            EXPECT_TRUE(steady(50ms));
        }
        EXPECT_EQ(rec->status().connections, 1);
        endSite();
    }
}

// Range answers nobody asked for reach no panel and ask for nothing more.
TEST_F(PeerWatch, UnaskedAnswersWithTheCalendarOpen)
{
    testrec::RecorderConfig cfg;
    cfg.streamVideo = false;
    cfg.echoIntervalMs = 0;
    ASSERT_NO_FATAL_FAILURE(connectTo(cfg));
    ASSERT_EQ(rec->waitForLogin(5s), testrec::LoginResult::Accepted);
    ASSERT_TRUE(rec->waitForCommand(6, 5s, 2).has_value());
    ctrl->ShowSearchView();
    size_t asked = 0;
    guitest::Soon during(ctrl.get(), [&] {
        CalendarSearchController* p = ctrl->calendarSearchPanel();
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(waitFor([&] { return p->recDay() != 0 || rec->commandCount(15) >= 2; }, kPatience));
        QTest::qWait(200);
        asked = rec->commandCount(15);
        for (int i = 0; i < 300; ++i)
            rec->sendCommand(17, testrec::rangeAnswer(cfg.recordStart, cfg.recordEnd));
        QTest::qWait(500);
        EXPECT_EQ(rec->commandCount(15), asked);
        ctrl->searchWindow()->reject();
    });
    QAbstractButton* b = ctrl->playbackPanel()->findChild<QAbstractButton*>("btnCalendarSearch");
    ASSERT_NE(b, nullptr);
    b->click();
    EXPECT_GE(asked, 2u);
}

}  // namespace
