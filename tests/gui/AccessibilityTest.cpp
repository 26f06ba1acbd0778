// What assistive tools read in every window and panel: a label, or a
// read-only field, whose text the program sets is read by that text, never
// by a fixed word standing in for it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

#include "GuiTestSupport.h"
#include "app/AppController.h"
#include "app/IPSetViewController.h"
#include "app/TitleBar.h"
#include "app/VESKCtrlViewController.h"
#include "device/TestDevice.h"
#include "link/CNetDef.h"
#include "link/NxLib.h"
#include "panels/CalendarSearchController.h"
#include "panels/HistorySearchController.h"
#include "panels/ModalSearchWindow.h"
#include "panels/SearchViewController.h"
#include "panels/TimeSearchController.h"
#include "panels/VorelLumoCtrl2Controller.h"
#include "recorder/TestRecorder.h"

namespace {

using namespace std::chrono_literals;
using guitest::waitFor;

// Returns the name an assistive tool reads for w, or an empty string when Qt gives no accessible
// interface, so a label without one passes only when its own text is empty too.
QString nameOf(QWidget* w)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Every label under root is named by its text; a read-only field has no
// fixed name, or its text as its name.
void expectTextsAreNames(QWidget* root, const char* where)
{
    // findChildren searches the whole subtree but never returns root itself, so root is put first
    // to check a root that is itself a label or field.
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
        // Labels are tested before line edits, so each widget goes through at most one of the two
        // checks.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(nameOf(label), label->text()) << where << ": " << label->objectName().toStdString();
        } else if (auto* field = qobject_cast<QLineEdit*>(w); field && field->isReadOnly()) {
            // Only a read-only field whose accessibleName is set is checked; the name read must
            // then equal its current text, so code that sets such a name has to keep it in step
            // with every text change.
            if (!field->accessibleName().isEmpty()) {
                EXPECT_EQ(nameOf(field), field->text()) << where << ": " << field->objectName().toStdString();
            }
        }
    }
}

QString labelText(QWidget* panel, const char* name)
{
    auto* label = panel->findChild<QLabel*>(name);
    // A missing label gives a placeholder such as "(no labelStartTime)" instead of a null pointer,
    // so a waitFor on it just times out and the failure message names the absent label.
    return label ? label->text() : QString("(no %1)").arg(name);
}

class Accessibility : public guitest::AppWindowTest {
protected:
    // A recorder that sends no pictures, sound or echoes, and its site.
    void addQuietRecorder(testrec::RecorderConfig& cfg)
    {
        cfg.streamVideo = false;
        cfg.streamAudio = false;
        cfg.echoIntervalMs = 0;
        // The assertion inside this void helper only leaves the helper, which is why callers wrap
        // it in ASSERT_NO_FATAL_FAILURE as well to stop the test.
        ASSERT_NO_FATAL_FAILURE(startRecorder(cfg));
        addSite({.name = "Recorder", .port = rec->port(), .id = "admin", .password = "1234"});
    }
    void TearDown() override
    {
        // The base teardown ends the application and destroys the controller and window first, so
        // the device outlives the controller that connected to it.
        AppWindowTest::TearDown();
        if (dev)
            dev->stop();
    }
    // Presses a playback panel button; `during` runs inside the search run,
    // which is cancelled afterwards if still open.
    void pressSearch(const char* button, const std::function<void(QWidget* panel)>& during)
    {
        // The job is queued before the click because the click starts a modal search run, and Soon
        // only fires once an event loop turns, here the modal one.
        guitest::Soon job(ctrl.get(), [this, during] {
            // The first panel found among the time, calendar and history panels is the one handed
            // to `during`.
            QWidget* panel = ctrl->timeSearchPanel();
            if (!panel)
                panel = ctrl->calendarSearchPanel();
            if (!panel)
                panel = ctrl->historySearchPanel();
            if (panel)
                during(panel);
            else
                ADD_FAILURE() << "no search panel";
            // Rejecting ends the modal run so the click below returns; it is skipped when `during`
            // already closed the window.
            if (ModalSearchWindow* w = ctrl->searchWindow(); w && w->isVisible())
                w->reject();
        });
        ctrl->playbackPanel()->findChild<QAbstractButton*>(button)->click();
    }

    // Only the keypad test creates a device; elsewhere it stays null and TearDown leaves it alone.
    std::unique_ptr<testdev::TestDevice> dev;
};

TEST_F(Accessibility, RecorderWindowsAndSearchPanelsReadTheirTexts)
{
    testrec::RecorderConfig cfg;
    ASSERT_NO_FATAL_FAILURE(addQuietRecorder(cfg));
    // The site editor is checked before connecting, while it shows the site just added.
    expectTextsAreNames(ctrl->siteEditor()->view(), "site editor");
    window->btnConnect()->click();
    // Connecting is asynchronous; waiting until the recorder has logged command 6 keeps the
    // control bar check from running before the link exists.
    ASSERT_TRUE(rec->waitForCommand(6, 5s, 2).has_value());
    expectTextsAreNames(ctrl->controlBar()->view(), "control bar");
    // Each panel is shown once so that its labels are in the main window's tree for the next
    // check.
    ctrl->ShowDisplayView();
    ctrl->ShowAudioView();
    ctrl->ShowPTZView();
    ctrl->ShowSearchView();
    // The main window holds every panel shown so far, and the status line.
    expectTextsAreNames(window.get(), "main window");
    EXPECT_EQ(nameOf(window->netStatus()), ctrl->statusText());
    // A non-empty status keeps the previous check from passing by matching two empty strings.
    EXPECT_FALSE(ctrl->statusText().isEmpty());

    // The recorder's first recorded moment, in the text form the time search label shows.
    const QString start = QString::fromStdString(timeText(cfg.recordStart));
    pressSearch("btnTimeSearch", [&](QWidget* p) {
        // The label fills only when the range answer arrives, so the test waits for the text
        // before reading the name.
        ASSERT_TRUE(waitFor([&] { return labelText(p, "labelStartTime") == start; }, 5s));
        EXPECT_EQ(nameOf(p->findChild<QLabel*>("labelStartTime")), start);
        expectTextsAreNames(p, "time search");
    });
    pressSearch("btnCalendarSearch", [&](QWidget* p) {
        ASSERT_TRUE(waitFor([&] { return labelText(p, "labelDataStatus") == "Data receiving is completed"; }, 5s));
        expectTextsAreNames(p, "calendar search");
        // The recorder fails the next search.
        rec->updateConfig([](testrec::RecorderConfig& c) { c.searchInfoFail = true; });
        ctrl->RequestSearchInfo(15, SEARCH_KIND_DAY, int32_t(cfg.recordStart));
        ASSERT_TRUE(waitFor([&] { return labelText(p, "labelDataStatus") == "Data receiving is failed"; }, 5s));
        EXPECT_EQ(nameOf(p->findChild<QLabel*>("labelDataStatus")), "Data receiving is failed");
    });
    pressSearch("btnEventSearch", [&](QWidget* p) {
        // The date is set before Search is pressed, so the request is for that day and the
        // recorder's answer fills the count label.
        p->findChild<QDateEdit*>("datePickerTimeSel")->setDate(QDate(2024, 1, 15));
        p->findChild<QPushButton*>("btnHistory")->click();
        ASSERT_TRUE(waitFor([&] { return labelText(p, "labelHistoryCount") == "Count : 3"; }, 5s));
        EXPECT_EQ(nameOf(p->findChild<QLabel*>("labelHistoryCount")), "Count : 3");
        expectTextsAreNames(p, "event search");
    });
}

TEST_F(Accessibility, KeypadPanelsReadTheLinkState)
{
    // The device is started on port 0 and its actual port is read back with port() for the site.
    dev = std::make_unique<testdev::TestDevice>();
    ASSERT_TRUE(dev->start(0));
    addSite({.name = "Keypad device", .model = SITE_MODEL_MJPEG, .port = dev->port(), .password = "1234"});
    window->btnConnect()->click();
    ASSERT_NE(ctrl->devicePanels(), nullptr);
    // The keypad panel's link text changes asynchronously, so the test waits for it before
    // checking the field's name.
    ASSERT_TRUE(waitFor([&] { return ctrl->playbackKeysPanel()->netStateText() == "Connected"; }, 5s));
    auto* state = ctrl->devicePanels()->findChild<QLineEdit*>("m_NetField");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(nameOf(state), "Connected");
    QTemporaryDir dir;
    // The folder dialog is replaced by a function returning the temporary folder, so clicking
    // Folder opens no dialog.
    ctrl->chooseFolder = [path = dir.path()](const QString&) { return path; };
    // The button is found by its accessible name, the way a tool finds it, and every match is
    // clicked.
    for (auto* b : ctrl->devicePanels()->findChildren<QAbstractButton*>())
        if (b->accessibleName() == "Folder")
            b->click();
    EXPECT_EQ(ctrl->devicePanels()->findChild<QLineEdit*>("m_PathField")->text(), dir.path());
    EXPECT_EQ(nameOf(ctrl->devicePanels()->findChild<QLineEdit*>("m_PathField")), dir.path());
    expectTextsAreNames(ctrl->devicePanels(), "keypad panels");

    window->btnDisconnect()->click();
    // After Disconnect the same field object must read the new state, not keep the name it had
    // while connected.
    ASSERT_TRUE(waitFor([&] { return ctrl->playbackKeysPanel()->netStateText() == "Disconnected"; }, 3s));
    EXPECT_EQ(nameOf(state), "Disconnected");
}

// The site editor's DDNS box and the event search's boxes act on their new
// state when a screen reader toggles them, as from the keyboard: the whole
// boxes free or lock the single ones, and the request and the stored site
// follow what the boxes show.
TEST_F(Accessibility, CheckBoxesActWhenAToolOrTheKeyboardTogglesThem)
{
    testrec::RecorderConfig cfg;
    ASSERT_NO_FATAL_FAILURE(addQuietRecorder(cfg));
    window->btnConnect()->click();
    ASSERT_TRUE(rec->waitForCommand(6, 5s, 2).has_value());
    ctrl->ShowSearchView();
    pressSearch("btnEventSearch", [&](QWidget* p) {
        auto box = [p](const char* n) { return p->findChild<QCheckBox*>(n); };
        // Each request waits until the send button is enabled again, so the next box changes
        // happen only after that request has been handled.
        auto request = [&] {
            auto* send = p->findChild<QPushButton*>("btnHistory");
            send->click();
            ASSERT_TRUE(waitFor([&] { return send->isEnabled(); }, 5s));
        };
        p->findChild<QDateEdit*>("datePickerTimeSel")->setDate(QDate(2024, 1, 15));
        QCheckBox* wholeCh = box("checkWholeCh");
        QCheckBox* wholeEvent = box("checkWholeEvent");
        // At the start both whole boxes are clear and the single boxes they govern are locked.
        ASSERT_FALSE(box("checkCh1")->isEnabled() || box("checkVideo")->isEnabled());
        // Tool toggles and Space presses are mixed, so both input paths must free the boxes and
        // change what is sent.
        guitest::toggleByTool(wholeCh);
        EXPECT_TRUE(box("checkCh1")->isEnabled() && box("checkCH4")->isEnabled());
        guitest::toggleByTool(box("checkCH2"));
        guitest::pressSpace(box("checkCH3"));
        guitest::pressSpace(wholeEvent);
        EXPECT_TRUE(box("checkVideo")->isEnabled() && box("checkSensor")->isEnabled());
        guitest::toggleByTool(box("checkVideo"));
        guitest::pressSpace(box("checkSystem"));
        request();
        // And back: the single boxes are locked again and no longer read.
        guitest::toggleByTool(wholeEvent);
        EXPECT_FALSE(box("checkVideo")->isEnabled());
        guitest::pressSpace(wholeCh);
        EXPECT_FALSE(box("checkCh1")->isEnabled());
        request();
    });
    // Only payloads of command id 32 are collected, in the order received, one per request.
    std::vector<testrec::Bytes> sent;
    for (const auto& c : rec->commands())
        if (c.id == 32)
            sent.push_back(c.payload);
    const uint32_t day = testrec::civilToTime(2024, 1, 15);
    // The first record carries masks built from the single boxes as toggled; the second, sent
    // after both whole boxes were cleared, has every bit set in both masks.
    EXPECT_EQ(sent,
              (std::vector<testrec::Bytes>{guitest::historyRecord(day, 0x0009, 0x0003),
                                           guitest::historyRecord(day, 0xFFFF, 0xFFFF)}));

    ctrl->ShowIpsetView();
    IPSetViewController* editor = ctrl->siteEditor();
    auto* ddns = editor->view()->findChild<QCheckBox*>("ddnsUse");
    auto* name = editor->view()->findChild<QLineEdit*>("regName");
    ASSERT_TRUE(ddns && name);
    for (int i = 1; i <= 2; ++i) {
        // Round one toggles by tool and round two presses Space; each flips the box, so the stored
        // flag goes 1 and then 0.
        i == 1 ? guitest::toggleByTool(ddns) : guitest::pressSpace(ddns);
        name->setText(QString("Site %1").arg(i));
        editor->view()->findChild<QPushButton*>("addButton")->click();
        // The book already holds the recorder's site at index 0, so the i-th new site is record i
        // and the count is i + 1.
        ASSERT_EQ(ctrl->siteBook().count(), i + 1);
        EXPECT_EQ(ctrl->siteBook().record(i)->bDDNSUSe(), i == 1 ? 1 : 0);
    }
}

}  // namespace
