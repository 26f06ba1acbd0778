// A site of the second device kind through the real window: its link, its
// keypad panels and what they send, the snapshot folder, and its picture.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <atomic>
#include <memory>

#include "GuiTestSupport.h"
#include "unit/LinkClock.h"
#include "app/AppController.h"
#include "app/TitleBar.h"
#include "device/TestDevice.h"
#include "link/CNetwork.h"
#include "output/MyOpenGLView.h"
#include "panels/VorelLumoCtrl2Controller.h"
#include "panels/VorelLumoCtrlViewController.h"

using namespace std::chrono_literals;
using guitest::waitFor;

namespace {

class SecondDevice : public guitest::AppWindowTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AppWindowTest::SetUp());
        dev = std::make_unique<testdev::TestDevice>();
        ASSERT_TRUE(dev->start(0));
        addSite({.name = "Keypad device", .model = SITE_MODEL_MJPEG, .port = dev->port(), .password = "1234"});
    }
    void TearDown() override
    {
        AppWindowTest::TearDown();
        if (dev)
            dev->stop();
    }
    void connectDevice()
    {
        window->btnConnect()->click();
        ASSERT_NE(ctrl->deviceLink(), nullptr);
        ASSERT_TRUE(dev->waitUntil([](const testdev::DeviceStatus& s) { return s.logins == 1; }, 5s));
    }
    QAbstractButton* key(const QString& name) const
    {
        for (auto* b : ctrl->devicePanels()->findChildren<QAbstractButton*>())
            if (b->accessibleName() == name)
                return b;
        return nullptr;
    }
    std::vector<int> keys() const { return dev->status().keys; }
    // Waits until the middle and a corner of the view show the colour.
    bool viewShows(testdev::Bgr want, std::chrono::milliseconds timeout)
    {
        MyOpenGLView* view = window->mainGLView();
        return waitFor(
            [&] {
                QImage img = view->grabFramebuffer();
                if (img.isNull())
                    return false;
                for (QPoint p : {QPoint(img.width() / 2, img.height() / 2), QPoint(img.width() / 10, img.height() / 10)}) {
                    QColor c = img.pixelColor(p);
                    if (std::abs(c.red() - want.r) > 12 || std::abs(c.green() - want.g) > 12 ||
                        std::abs(c.blue() - want.b) > 12)
                        return false;
                }
                return true;
            },
            timeout);
    }

    static constexpr std::chrono::milliseconds kPatience = linktest::LinkClock::kPatience;
    std::unique_ptr<testdev::TestDevice> dev;
};

TEST_F(SecondDevice, KeypadsTakeThePanelBoxAndSendKeys)
{
    connectDevice();
    ASSERT_NE(ctrl->devicePanels(), nullptr);
    EXPECT_EQ(subPanel(), ctrl->devicePanels());
    for (const char* name : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "Setup", "PTZ", "AutoSeq", "Search",
                             "Select", "Quad", "Audio", "Up", "Down", "Left", "Right", "Zoom Up", "Zoom Down",
                             "Focus Up", "Focus Down", "Rewind", "Stop", "Play", "Fast Forward", "Snapshot", "Folder"}) {
        QAbstractButton* b = key(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->text(), QString(name));
    }
    for (const char* name : {"1", "2", "0", "Search", "Quad", "Stop", "Play"})
        key(name)->click();
    QTest::mousePress(key("Up"), Qt::LeftButton);
    QTest::mouseRelease(key("Up"), Qt::LeftButton);
    std::vector<int> want = {2, 4, 13, 3, 12, 14, 19, 15, 72};
    EXPECT_TRUE(dev->waitUntil([&](const testdev::DeviceStatus& s) { return s.keys.size() >= want.size(); }, 3s));
    EXPECT_EQ(keys(), want);

    // The recorder panels' buttons bring the keypads back, without the
    // recorder's permission gates.
    ctrl->ShowIpsetView();
    ctrl->ShowPTZView();
    EXPECT_EQ(subPanel(), ctrl->devicePanels());
    ctrl->ShowIpsetView();
    ctrl->ShowSearchView();
    EXPECT_EQ(subPanel(), ctrl->devicePanels());
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(waitFor([&] { return ctrl->playbackKeysPanel()->netStateText() == "Connected"; }, 5s));

    // The watchdog leaves a connected second device alone.
    ctrl->setWatchdogInterval(50);
    QTest::qWait(600);
    EXPECT_EQ(dev->status().connections, 1);

    window->btnDisconnect()->click();
    EXPECT_EQ(ctrl->NetSource(), nullptr);
    EXPECT_NE(subPanel(), ctrl->devicePanels());
    EXPECT_TRUE(dev->waitUntil([](const testdev::DeviceStatus& s) { return !s.clientConnected; }, 3s));
    EXPECT_TRUE(waitFor([&] { return ctrl->playbackKeysPanel()->netStateText() == "Disconnected"; }, 3s));
    ctrl->ShowPTZView();
    EXPECT_EQ(alerts, QStringList({"Permission denide!!/Check Authority"}));
}

TEST_F(SecondDevice, SnapshotFolderOfThePanel)
{
    connectDevice();
    QTemporaryDir dir;
    // The controller keeps its hooks after the test: they own what they use.
    auto offered = std::make_shared<QString>();
    ctrl->chooseFolder = [offered](const QString& start) {
        *offered = start;
        return QString();
    };
    key("Folder")->click();  // cancelled: nothing changes
    EXPECT_EQ(*offered, ctrl->capturePath());
    EXPECT_TRUE(ctrl->playbackKeysPanel()->capturePath().isEmpty());
    EXPECT_FALSE(QSettings("vesk", "vesk").contains("capturePath"));

    ctrl->chooseFolder = [path = dir.path()](const QString&) { return path; };
    key("Folder")->click();
    EXPECT_EQ(ctrl->playbackKeysPanel()->capturePath(), dir.path());
    auto* field = ctrl->devicePanels()->findChild<QLineEdit*>("m_PathField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), dir.path());
    EXPECT_EQ(QSettings("vesk", "vesk").value("capturePath").toString(), dir.path());
}

// The device's state reaches the status line and the view as a recorder's
// does: "Connected" while pictures come, the failure picture and
// "Disconnected" at once when the device goes away, and "Connected" again
// once it is back on its port.
TEST_F(SecondDevice, StatusLineAndViewFollowTheDevice)
{
    ctrl->prepareLink = [](CoNetwork& link) {
        if (auto* device = dynamic_cast<CNetwork*>(&link))
            device->reconnectAfter = 3s;
    };
    MyOpenGLView* view = window->mainGLView();
    connectDevice();
    EXPECT_TRUE(waitFor([&] { return ctrl->statusText() == "Connected"; }, 5s));
    EXPECT_TRUE(view->isStreaming());
    uint16_t port = dev->port();
    dev->stop();  // killed: its connection closes mid-stream
    EXPECT_TRUE(waitFor([&] { return ctrl->statusText() == "Disconnected"; }, 2500ms));
    EXPECT_FALSE(view->isStreaming());
    EXPECT_EQ(view->currentNetStatus(), 8);  // "7_Con_Fail_NetErr"
    EXPECT_FALSE(viewShows(testdev::flatColour(81, 90, 240), 300ms));
    EXPECT_TRUE(window->btnDisconnect()->isEnabled());

    ASSERT_TRUE(dev->start(port));
    EXPECT_TRUE(dev->waitUntil([](const testdev::DeviceStatus& s) { return s.logins == 2; }, 10s));
    EXPECT_TRUE(waitFor([&] { return ctrl->statusText() == "Connected"; }, 5s));
    EXPECT_TRUE(viewShows(testdev::flatColour(81, 90, 240), 10s));
}

// Pictures that stop while the device goes on sending command messages: the
// view leaves the last picture and the status line leaves "Connected" within
// the link's stall limit; both come back with the pictures.
TEST_F(SecondDevice, PicturesThatStopWhileCommandsFlowAreShownAsWaiting)
{
    ctrl->prepareLink = [](CoNetwork& link) {
        // The clock jumps further than command messages come apart.
        if (auto* device = dynamic_cast<CNetwork*>(&link))
            device->reconnectAfter = 1h;
    };
    linktest::LinkClock clock{[this]() -> CoNetwork* { return ctrl->deviceLink(); }, waitFor};
    const testdev::Bgr red = testdev::flatColour(81, 90, 240);
    MyOpenGLView* view = window->mainGLView();
    dev->setCommandInterval(200ms);
    connectDevice();
    ASSERT_TRUE(waitFor([&] { return ctrl->statusText() == "Connected" && view->isStreaming(); }, kPatience));
    EXPECT_TRUE(viewShows(red, kPatience));

    dev->setStreaming(false);
    ASSERT_GE(clock.moveOnUntil([&] { return !view->isStreaming(); }, 500ms, 60s), 0ms)
        << "link state " << ctrl->deviceLink()->state() << ", status " << ctrl->statusText().toStdString();
    EXPECT_TRUE(ctrl->statusText().startsWith("Connect DVR - 127.0.0.1 [Port : ")) << ctrl->statusText().toStdString();
    EXPECT_EQ(view->currentNetStatus(), 13);  // waiting for data
    EXPECT_FALSE(viewShows(red, 300ms));
    EXPECT_TRUE(waitFor([&] { return ctrl->playbackKeysPanel()->netStateText() == "Waiting for data"; }, kPatience));
    EXPECT_TRUE(window->btnDisconnect()->isEnabled());

    dev->setStreaming(true);
    EXPECT_TRUE(waitFor([&] { return ctrl->statusText() == "Connected" && view->isStreaming(); }, kPatience));
    EXPECT_TRUE(viewShows(red, kPatience));
    EXPECT_EQ(dev->status().connections, 1);
}

// A playback key may stop the pictures for a while (30 s here), not for
// good: pictures that go on after the keys never show as waiting, pictures
// that stop right after a key show as waiting once its pause is over.
TEST_F(SecondDevice, PicturesStoppedAfterAPlaybackKeyShowAsWaitingAfterItsPause)
{
    // Shared: the controller and the link keep the hooks after this body.
    auto frames = std::make_shared<std::atomic<int>>(0);
    ctrl->prepareLink = [frames](CoNetwork& link) {
        if (auto* device = dynamic_cast<CNetwork*>(&link)) {
            device->playbackKeyPause = 30s;
            device->reconnectAfter = 1h;
            device->onFrame = [frames](const uint8_t*, uint32_t) { ++*frames; };
        }
    };
    linktest::LinkClock clock{[this]() -> CoNetwork* { return ctrl->deviceLink(); }, waitFor};
    MyOpenGLView* view = window->mainGLView();
    auto waiting = [&] { return !view->isStreaming() || ctrl->statusText() != "Connected"; };
    dev->setCommandInterval(200ms);
    connectDevice();
    ASSERT_TRUE(waitFor([&] { return !waiting(); }, kPatience));

    // Each key followed by 10 s of pictures, two seconds at a time.
    for (const char* name : {"Play", "Fast Forward", "Stop", "Rewind"}) {
        key(name)->click();
        for (int i = 0; i < 5; ++i) {
            const uint64_t sent = dev->status().pictures;
            ASSERT_TRUE(clock.moveOn(2s));
            ASSERT_TRUE(dev->waitUntil([&](const testdev::DeviceStatus& s) { return s.pictures > sent + 1; }, kPatience));
            ASSERT_TRUE(clock.judged());
            EXPECT_FALSE(waiting()) << name;
        }
    }

    key("Play")->click();
    // The link has every picture the device sent but the last, which ends
    // only when the next one begins.
    dev->setStreaming(false);
    const uint64_t sent = dev->status().pictures;
    ASSERT_TRUE(waitFor([&] { return uint64_t(frames->load()) + 1 >= sent; }, kPatience));
    ASSERT_TRUE(clock.judged());
    const auto after = clock.moveOnUntil([&] { return !view->isStreaming(); }, 1s, 120s);
    EXPECT_GT(after, 28s) << "not inside the key's pause";
    EXPECT_LE(after, 32s);
    EXPECT_EQ(view->currentNetStatus(), 13);  // waiting for data
    EXPECT_TRUE(waitFor([&] { return ctrl->playbackKeysPanel()->netStateText() == "Waiting for data"; }, kPatience));
    EXPECT_EQ(keys(), (std::vector<int>{19, 17, 14, 16, 19}));
    dev->setStreaming(true);
    EXPECT_TRUE(waitFor([&] { return !waiting(); }, kPatience));
    EXPECT_EQ(dev->status().connections, 1);
}

// A device that sends pointer information back to back: the window takes
// the newest values a few times a second, not a queued call per message.
TEST_F(SecondDevice, ACommandFloodCostsTheWindowFewCalls)
{
    struct QueuedCalls : QObject {
        bool eventFilter(QObject*, QEvent* e) override
        {
            calls += e->type() == QEvent::MetaCall;
            return false;
        }
        int calls = 0;
    } queued;
    MyOpenGLView* view = window->mainGLView();
    dev->setCommandFlood(true);
    connectDevice();
    ASSERT_TRUE(waitFor([&] { return ctrl->statusText() == "Connected"; }, 20s));
    const uint64_t before = dev->status().commands;
    const auto start = std::chrono::steady_clock::now();
    qApp->installEventFilter(&queued);
    // However long a busy machine takes for them, the calls the GUI thread
    // gets stay few a second, not one a message.
    EXPECT_TRUE(waitFor([&] { return dev->status().commands - before > 1000; }, 20s));
    QTest::qWait(200);
    qApp->removeEventFilter(&queued);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(queued.calls, 50 * (seconds.count() + 1));
    // The offsets (-3, 5) and the 568 lines reached the view.
    EXPECT_EQ(view->WndPos2DVRPos(QPointF(640, 568), QSizeF(640, 568)), QPointF(654, 588));

    window->btnDisconnect()->click();
    EXPECT_TRUE(window->btnConnect()->isEnabled());
    EXPECT_TRUE(dev->waitUntil([](const testdev::DeviceStatus& s) { return !s.clientConnected; }, 3s));
}

TEST_F(SecondDevice, PictureIsDrawnWhateverAnEarlierRecorderLeft)
{
    MyOpenGLView* view = window->mainGLView();
    view->setMaxCH(16);
    view->SetRecOnOff(0);
    view->SetCovert(1);
    connectDevice();
    EXPECT_EQ(view->maxCh(), 1);
    EXPECT_EQ(view->recOnOff(), 1);
    EXPECT_EQ(view->covert(), 0);
    // The device's pictures go through the decoder into the view.
    EXPECT_TRUE(viewShows(testdev::flatColour(81, 90, 240), 10s));
    dev->setColour(145, 54, 34);  // green
    EXPECT_TRUE(viewShows(testdev::flatColour(145, 54, 34), 10s));
}

}  // namespace
