// The controller's user-facing side: status line, permission gates, search
// windows and their answers, the capture folder, and connection changes
// while a search window is open.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <memory>

#include "GuiTestSupport.h"
#include "app/AppController.h"
#include "app/TitleBar.h"
#include "app/VESKCtrlViewController.h"
#include "link/NxNet.h"
#include "panels/ModalSearchWindow.h"
#include "platform/Log.h"
#include "panels/TimeSearchController.h"
#include "recorder/BacklogFiller.h"
#include "recorder/TestRecorder.h"
#include "unit/ScopedLogSink.h"

using namespace std::chrono_literals;
using guitest::waitFor;

namespace {

class Controller : public guitest::AppWindowTest {
protected:
    // The config is taken by value, so forcing audio off does not change the caller's copy.
    void startRecorder(testrec::RecorderConfig cfg = {})
    {
        cfg.streamAudio = false;
        AppWindowTest::startRecorder(cfg);
    }
    void addSite(int model = 2)
    {
        // Naming each site after the current book size keeps the names distinct; port 1 is used
        // when no recorder was started.
        AppWindowTest::addSite({.name = QString("Site %1").arg(ctrl->siteBook().count()),
                                .model = model,
                                .port = rec ? rec->port() : 1,
                                .id = "admin",
                                .password = "1234"});
    }
    void connectAndLogin()
    {
        window->btnConnect()->click();
        ASSERT_EQ(rec->waitForLogin(5s), testrec::LoginResult::Accepted);
        // Login alone is not enough: the test waits until the link holds a non-zero permission
        // mask, so later steps see the recorder's permissions applied.
        ASSERT_TRUE(waitFor([&] { return ctrl->NetSource() && ctrl->NetSource()->_siteInfo().auth_mask != 0; }, 3s));
    }
};

TEST_F(Controller, StatusLineTexts)
{
    // Repeated progress calls (last argument 0) show the address and port followed by a number of
    // dots that depends on how many such calls came before.
    for (int i = 0; i < 5; ++i)
        ctrl->DisplayConnectStr("10.0.0.1", 2000, "DVR", 0);
    EXPECT_EQ(ctrl->statusText(), "Connect DVR - 10.0.0.1 [Port : 2000].");
    ctrl->DisplayConnectStr("10.0.0.1", 2000, "DVR", 0);
    EXPECT_EQ(ctrl->statusText(), "Connect DVR - 10.0.0.1 [Port : 2000]..");
    ctrl->DisplayConnectStr("10.0.0.1", 2000, "DVR", 0);
    ctrl->DisplayConnectStr("10.0.0.1", 2000, "DVR", 0);
    EXPECT_EQ(ctrl->statusText(), "Connect DVR - 10.0.0.1 [Port : 2000]...");
    // With last argument 1, the second argument picks the failure text: 21 and 22 have their own
    // texts and any other value gives the general login failure; argument 2 shows Connected
    // whatever the others are.
    ctrl->DisplayConnectStr("", 21, "", 1);
    EXPECT_EQ(ctrl->statusText(), "PASSWORD IS WRONG");
    ctrl->DisplayConnectStr("", 22, "", 1);
    EXPECT_EQ(ctrl->statusText(), "NOT MATCH USER");
    ctrl->DisplayConnectStr("", 0, "", 1);
    EXPECT_EQ(ctrl->statusText(), "DVR LOGIN FAIL");
    ctrl->DisplayConnectStr("", 0, "", 2);
    EXPECT_EQ(ctrl->statusText(), "Connected");
    // The dot cycle goes on where it stopped.
    ctrl->DisplayConnectStr("h", 1, "DDNS", 0);
    EXPECT_EQ(ctrl->statusText(), "Connect DDNS - h [Port : 1].");
}

TEST_F(Controller, PermissionGates)
{
    // No link at all: both panels are refused.
    ctrl->ShowSearchView();
    ctrl->ShowPTZView();
    // Each alert is stored as title and message joined by "/", one entry per refused panel.
    EXPECT_EQ(alerts, QStringList({"Permission denide!!/Check Authority", "Permission denide!!/Check Authority"}));

    // The alert counts below show that 0x04 lets the search view in but not PTZ, while 0x10
    // refuses search and lets PTZ in.
    for (uint32_t mask : {0x04u, 0x10u}) {
        alerts.clear();
        testrec::RecorderConfig cfg;
        cfg.permissionMask = mask;
        cfg.streamVideo = false;
        startRecorder(cfg);
        // Clearing settings and rereading the book drops the previous round's site, so the new one
        // lands on row 0, the row addSite selects.
        QSettings("vesk", "vesk").clear();
        ctrl->siteBook().ReadInfo();
        addSite();
        connectAndLogin();
        ctrl->ShowSearchView();
        EXPECT_EQ(alerts.size(), mask == 0x04 ? 0 : 1) << mask;
        if (mask == 0x04) {
            // reinterpret_cast is used only to compare the two addresses.
            EXPECT_EQ(subPanel(), reinterpret_cast<QWidget*>(ctrl->playbackPanel()));
        }
        ctrl->ShowPTZView();
        EXPECT_EQ(alerts.size(), 1) << mask;
        // Each round disconnects and stops its recorder, so the next round starts on a fresh
        // recorder and link.
        window->btnDisconnect()->click();
        rec->stop();
    }
}

TEST_F(Controller, UnknownSiteModelLeavesNoConnectionShowing)
{
    // With model 7, connecting creates no link, and the buttons must stay as they were before the
    // click.
    addSite(7);
    window->btnConnect()->click();
    EXPECT_EQ(ctrl->NetSource(), nullptr);
    EXPECT_TRUE(window->btnConnect()->isEnabled());
    EXPECT_FALSE(window->btnDisconnect()->isEnabled());
}

TEST_F(Controller, ControlBarFollowsTheConnection)
{
    startRecorder();
    addSite();
    auto* search = ctrl->controlBar()->view()->findChild<QPushButton*>("_Search");
    auto* folder = ctrl->controlBar()->view()->findChild<QPushButton*>("_Folder");
    ASSERT_TRUE(search && folder);
    EXPECT_FALSE(search->isEnabled());
    EXPECT_TRUE(folder->isEnabled());
    window->btnConnect()->click();
    EXPECT_TRUE(search->isEnabled());
    window->btnDisconnect()->click();
    EXPECT_FALSE(search->isEnabled());
    EXPECT_TRUE(folder->isEnabled());
}

TEST_F(Controller, CaptureFolderIsStoredAtOnce)
{
    // The default capture folder lies under the temporary home set up by the test support.
    EXPECT_TRUE(ctrl->capturePath().endsWith("/capture"));
    QTemporaryDir dir;
    ctrl->chooseFolder = [path = dir.path()](const QString&) { return path; };
    ctrl->OpenFolder();
    EXPECT_EQ(ctrl->capturePath(), dir.path());
    // The chosen folder is written to settings immediately, not at shutdown.
    EXPECT_EQ(QSettings("vesk", "vesk").value("capturePath").toString(), dir.path());
    // An empty choice, as from a cancelled dialog, leaves the previous folder in place.
    ctrl->chooseFolder = [](const QString&) { return QString(); };
    ctrl->OpenFolder();
    EXPECT_EQ(ctrl->capturePath(), dir.path());
}

TEST_F(Controller, TimeSearchStartsPlaybackAndLateAnswersAreDropped)
{
    testrec::RecorderConfig cfg;
    cfg.streamVideo = false;
    startRecorder(cfg);
    addSite();
    connectAndLogin();
    // Cancelled: nothing but the range request goes out.
    QTimer::singleShot(300, ctrl.get(), [&] {
        if (auto* p = ctrl->timeSearchPanel())
            ModalSearchWindow::endModal(p, 0);
    });
    rec->clearCommands();
    ctrl->ShowTimeSearchView();
    EXPECT_EQ(rec->commandCount(13), 0u);
    EXPECT_TRUE(rec->waitForCommand(15, 2s));
    // A range answer after the window closed reaches no panel.
    rec->sendCommand(17, {1, 0, 0, 0, 2, 0, 0, 0});
    QTest::qWait(200);
    EXPECT_EQ(ctrl->timeSearchPanel(), nullptr);

    // Played: the chosen time goes to the recorder.
    QTimer::singleShot(0, ctrl.get(), [&] {
        waitFor([&] { return ctrl->timeSearchPanel() && ctrl->timeSearchPanel()->hasRange(); }, 5s);
        TimeSearchController* p = ctrl->timeSearchPanel();
        ASSERT_NE(p, nullptr);
        p->btnDownPlay();
    });
    ctrl->ShowTimeSearchView();
    auto seek = rec->waitForCommand(29, 3s);
    ASSERT_TRUE(seek);
    EXPECT_TRUE(rec->waitForCommand(22, 2s));
    // The first four payload bytes are read little-endian, e.g. bytes 0x10, 0x27, 0, 0 give 10000.
    uint32_t t = uint32_t(seek->payload[0]) | uint32_t(seek->payload[1]) << 8 | uint32_t(seek->payload[2]) << 16 |
                 uint32_t(seek->payload[3]) << 24;
    EXPECT_GE(t, cfg.recordStart);
    EXPECT_LE(t, cfg.recordEnd);
}

TEST_F(Controller, SearchBusyAlertDoesNotHoldTheLink)
{
    testrec::RecorderConfig cfg;
    cfg.searchBusy = true;
    cfg.streamVideo = false;
    startRecorder(cfg);
    addSite();
    connectAndLogin();
    // The request goes straight through the recorder link; the busy answer arrives later, so the
    // test waits for the alert.
    ctrl->recorderLink()->RequestSearch(0, int32_t(cfg.recordStart));
    EXPECT_TRUE(waitFor([&] { return !alerts.isEmpty(); }, 3s));
    EXPECT_EQ(alerts.value(0), "Another user is searching/Please try again in a few minutes.");
    // The busy alert must not drop the connection.
    EXPECT_TRUE(ctrl->NetSource()->IsConnectDVR());
}

TEST_F(Controller, WatchdogLeavesAConnectInProgressAlone)
{
    testrec::BlockedListener blocked;
    ASSERT_TRUE(blocked.ok());
    // The site points at the blocked listener, where the connect stays pending for the whole wait,
    // as checked below.
    AppWindowTest::addSite({.name = "Blocked", .port = blocked.port()});
    std::string log;
    {
        linktest::ScopedLogSink sink([&](const std::string& line) { log += line + "\n"; });
        ctrl->setWatchdogInterval(5);
        window->btnConnect()->click();
        CoNetwork* first = ctrl->NetSource();
        ASSERT_NE(first, nullptr);
        QTest::qWait(1000);  // many watchdog firings during the connect wait
        // The same link object is still in its connect-request state, so the watchdog neither
        // replaced it nor moved it on.
        EXPECT_EQ(ctrl->NetSource(), first);
        EXPECT_EQ(first->state(), uint32_t(NET_CONNECT_REQ));
    }
    // The sink's scope has ended, so the log is complete when it is searched.
    EXPECT_EQ(log.find("ECHO NONE RESTART"), std::string::npos);
}

// Connect, Disconnect and watchdog restarts while a search window is open
// and search answers keep arriving: no deadlock, no crash.
TEST_F(Controller, ConnectionChurnDuringAnOpenSearch)
{
    testrec::RecorderConfig cfg;
    cfg.echoIntervalMs = 0;  // the watchdog keeps replacing the link
    startRecorder(cfg);
    addSite();
    ctrl->setWatchdogInterval(5);
    connectAndLogin();

    int rounds = 0;
    QTimer churn;
    // With ctrl as context the lambda runs from the event loop of the modal run that
    // ShowTimeSearchView starts.
    QObject::connect(&churn, &QTimer::timeout, ctrl.get(), [&] {
        ++rounds;
        // Each tick sends a search info request on whatever link exists; round 77, a multiple of
        // both 7 and 11, connects and then disconnects in one tick.
        ctrl->RequestSearchInfo(15, 3, 0);
        if (rounds % 7 == 0)
            window->btnConnect()->click();
        if (rounds % 11 == 0)
            window->btnDisconnect()->click();
        if (rounds % 13 == 0)
            window->btnConnect()->click();
        // After round 150 the timer stops and the panel is closed, which lets ShowTimeSearchView
        // return.
        if (rounds > 150) {
            churn.stop();
            if (auto* p = ctrl->timeSearchPanel())
                ModalSearchWindow::endModal(p, 0);
        }
    });
    churn.start(10);
    ctrl->ShowTimeSearchView();
    // Reaching this line with more than 150 rounds shows the modal run ended through the churn
    // timer's own close.
    EXPECT_GT(rounds, 150);
    EXPECT_GE(rec->status().connections, 3);
    // Still usable afterwards.
    window->btnConnect()->click();
    // A fresh connect after the churn must still reach an accepted login.
    EXPECT_TRUE(waitFor([&] { return rec->status().login == testrec::LoginResult::Accepted; }, 5s));
}

}  // namespace
