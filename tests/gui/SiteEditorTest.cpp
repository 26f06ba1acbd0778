/*
 * Tests the site editor, its controller and the control bar through real widgets. Buttons are
 * found by accessible name and text is typed key by key, and the results are checked in the
 * in-memory site book, the window's table, the settings store and the alerts recorded through the
 * controller's showAlert hook. SiteEditorTest builds one window, controller and editor per test.
 * Client repeats the startup path so several instances can share one settings file, which
 * SharedBookTest seeds with two sites. FileSizeLimit makes file writes fail, and the log sink and
 * clock are swapped and restored around the checks that read them.
 */
#include <gtest/gtest.h>

#include "GuiTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <sys/resource.h>

#include "app/AppController.h"
#include "app/IControlBarTarget.h"
#include "app/IPSetViewController.h"
#include "app/TitleBar.h"
#include "app/VESKCtrlViewController.h"
#include "app/dvrList.h"
#include "platform/Log.h"

namespace {

using guitest::configHome;

using guitest::ensureApp;

// Empties the application's settings store and syncs it, so the file on disk is emptied too and
// each test starts from an empty site book; both SetUp and TearDown call this.
void clearSettings()
{
    QSettings s(QStringLiteral("vesk"), QStringLiteral("vesk"));
    s.clear();
    s.sync();
}

// Reads one key through a fresh QSettings on the same store; an absent key yields an invalid
// QVariant, which AddWithoutNameWarnsAndStoresNothing checks for dvrCount.
QVariant stored(const QString& name)
{
    return QSettings(QStringLiteral("vesk"), QStringLiteral("vesk")).value(name);
}

// What assistive technology reads as a control's name.
QString accessibleName(QWidget* w)
{
    // A widget without an accessible interface reads as an empty name, so the naming test counts
    // it as unnamed.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Returns the first descendant button, in findChildren order, whose accessible name equals name,
// or nullptr when none matches; press asserts on that null.
QAbstractButton* buttonNamed(QWidget* root, const QString& name)
{
    for (auto* b : root->findChildren<QAbstractButton*>()) {
        if (accessibleName(b) == name)
            return b;
    }
    return nullptr;
}

// The editor wired to a real window and controller, with alerts recorded.
class SiteEditorTest : public ::testing::Test {
protected:
    // Order matters: settings are isolated and cleared before the controller reads them, and the
    // editor gets the controller and is handed to it before ShowIpsetView. onSiteSelected copies
    // the chosen record into the editor, so selecting a table row fills the fields.
    // quitApplication does nothing, so Exit cannot end the test process.
    void SetUp() override
    {
        ASSERT_TRUE(configHome().isValid());
        ensureApp();
        clearSettings();
        window = std::make_unique<TitleBar>();
        ctrl = std::make_unique<AppController>(window.get());
        editor = std::make_unique<IPSetViewController>();
        editor->setMainCtrlPointer(ctrl.get());
        ctrl->setSiteEditorView(editor->view());
        IPSetViewController* e = editor.get();
        ctrl->onSiteSelected = [e](std::shared_ptr<dvrList> r) { e->setDVRInfo(*r); };
        ctrl->showAlert = [this](const QString& title, const QString& text) { alerts.emplace_back(title, text); };
        ctrl->quitApplication = [] {};
        ctrl->ReadInfo();
        ctrl->ShowIpsetView();
    }
    // Tears down in reverse order of creation: the editor was given the controller pointer, and
    // the controller was built with the window pointer.
    void TearDown() override
    {
        editor.reset();
        ctrl.reset();
        window.reset();
        clearSettings();
    }

    // Looks the field up by objectName inside the editor's view; callers dereference the result
    // without a null check.
    QLineEdit* field(const char* name) const { return editor->view()->findChild<QLineEdit*>(name); }
    QComboBox* modelBox() const { return editor->view()->findChild<QComboBox*>("model"); }
    QCheckBox* ddnsUseBox() const { return editor->view()->findChild<QCheckBox*>("ddnsUse"); }
    // A failed ASSERT here records the failure and returns from press only, so nothing is clicked
    // but the test goes on.
    void press(const char* text) const
    {
        QAbstractButton* b = buttonNamed(editor->view(), text);
        ASSERT_NE(b, nullptr) << text;
        b->click();
    }
    // Types as a user does: every key is an edit.
    void typeInto(const char* name, const QString& text) const
    {
        // Select-all plus one Backspace clears the field as a single edit, then keyClicks sends
        // one key per character; Qt counts key events as user edits, which setText does not.
        QLineEdit* f = field(name);
        f->selectAll();
        QTest::keyClick(f, Qt::Key_Backspace);
        QTest::keyClicks(f, text);
    }
    // Only the name and address are set, so every other field keeps whatever it holds, such as the
    // DVR model and port 3000 by default.
    void addSite(const QString& name)
    {
        field("regName")->setText(name);
        field("dvrIp")->setText(name + QStringLiteral(".example.net"));
        press("Add");
    }
    // A reference into the controller's book, so the checks see the in-memory records rather than
    // the file.
    SiteBook& book() { return ctrl->siteBook(); }
    int selectedRow() const { return ctrl->selectedRow(); }

    std::unique_ptr<TitleBar> window;
    std::unique_ptr<AppController> ctrl;
    std::unique_ptr<IPSetViewController> editor;
    std::vector<std::pair<QString, QString>> alerts;
};

// The combo box holds MJPEG then DVR with DVR current, and every line edit, button and combo box
// must have an accessible name, since buttonNamed and screen readers depend on it.
TEST_F(SiteEditorTest, StartsOnDvrWithDefaultsAndEveryControlIsNamed)
{
    EXPECT_EQ(modelBox()->count(), 2);
    EXPECT_EQ(modelBox()->itemText(0), QStringLiteral("MJPEG"));
    EXPECT_EQ(modelBox()->currentText(), QStringLiteral("DVR"));
    EXPECT_TRUE(modelBox()->isEnabled());
    EXPECT_FALSE(ddnsUseBox()->isChecked());
    EXPECT_EQ(field("ddnsIp")->text(), QString::fromLatin1(IPSetViewController::kDefaultDDNSAddress));
    EXPECT_EQ(field("dvrPort")->text(), QStringLiteral("3000"));
    EXPECT_EQ(editor->view()->parentWidget(), static_cast<QWidget*>(window->boxSubMenu()));

    for (QWidget* w : editor->view()->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w)) {
            EXPECT_FALSE(accessibleName(w).isEmpty()) << w->objectName().toStdString();
        }
    }
    for (const char* text : {"Add", "Update", "Delete"})
        EXPECT_NE(buttonNamed(editor->view(), text), nullptr) << text;
}

TEST_F(SiteEditorTest, UserChoosesTheSiteModel)
{
    // Key_Up moves from DVR (index 1) to MJPEG (index 0); the stored model numbers show MJPEG as 1
    // and DVR as 2, which is the combo index plus one.
    QTest::keyClick(modelBox(), Qt::Key_Up);
    EXPECT_EQ(modelBox()->currentText(), QStringLiteral("MJPEG"));
    typeInto("regName", QStringLiteral("Keypad device"));
    press("Add");
    ASSERT_EQ(book().count(), 1);
    EXPECT_EQ(book().record(0)->modelNum(), 1);
    QTest::keyClick(modelBox(), Qt::Key_Down);
    typeInto("regName", QStringLiteral("Recorder"));
    press("Add");
    ASSERT_EQ(book().count(), 2);
    EXPECT_EQ(book().record(1)->modelNum(), 2);
}

TEST_F(SiteEditorTest, AddWithoutNameWarnsAndStoresNothing)
{
    // An address alone is not enough: the missing name gives one Warning alert, and neither the
    // book, the table nor the stored dvrCount changes.
    field("dvrIp")->setText(QStringLiteral("192.0.2.5"));
    press("Add");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, QStringLiteral("Warning"));
    EXPECT_EQ(alerts[0].second, QStringLiteral("Input RegName"));
    EXPECT_EQ(book().count(), 0);
    EXPECT_EQ(window->tableView()->rowCount(), 0);
    EXPECT_FALSE(stored("dvrCount").isValid());
}

// A port the link cannot use is refused on Add and Update, not wrapped.
TEST_F(SiteEditorTest, PortOutsideTheRangeIsRefused)
{
    field("regName")->setText(QStringLiteral("Far"));
    // Each of the three refused dvr ports adds one alert, and the ddns port below adds a fourth,
    // hence four alerts in all.
    for (const char* port : {"104185", "0", "-1"}) {
        field("dvrPort")->setText(QString::fromLatin1(port));
        press("Add");
        EXPECT_EQ(book().count(), 0) << port;
    }
    field("dvrPort")->setText(QStringLiteral("3000"));
    field("ddnsPort")->setText(QStringLiteral("70000"));
    press("Add");
    EXPECT_EQ(book().count(), 0);
    ASSERT_EQ(alerts.size(), 4u);
    EXPECT_EQ(alerts[0], std::make_pair(QStringLiteral("Warning"), QStringLiteral("Input Port (1 - 65535)")));

    // With both ports valid, Add succeeds; the Update below with dvr port 65536 is refused, keeps
    // the stored 3000 and adds the fifth alert.
    field("ddnsPort")->setText(QStringLiteral("2000"));
    press("Add");
    ASSERT_EQ(book().count(), 1);
    // selectRow both selects the row and, through onSiteSelected, fills the editor, so Update
    // works on row 0.
    window->tableView()->selectRow(0);
    field("dvrPort")->setText(QStringLiteral("65536"));
    press("Update");
    EXPECT_EQ(book().record(0)->dvrport(), 3000);
    EXPECT_EQ(alerts.size(), 5u);
}

TEST_F(SiteEditorTest, DdnsIdFirstCharacterChoosesServerAndPort)
{
    // The first character of the typed id picks server and port, ignoring case: h gives the
    // default address and 2400, d gives 2500, L 2600, g 2000, a digit 3000, while a, F and s give
    // the default host and 17000.
    const QString address = QString::fromLatin1(IPSetViewController::kDefaultDDNSAddress);
    const QString host = QString::fromLatin1(IPSetViewController::kDefaultDDNSHost);
    const struct {
        const char* typed;
        QString server;
        const char* port;
    } cases[] = {
        {"h1234", address, "2400"}, {"H1234", address, "2400"}, {"d9", address, "2500"},
        {"L9", address, "2600"},    {"g9", address, "2000"},    {"0123", address, "3000"},
        {"a55", host, "17000"},     {"F55", host, "17000"},     {"s55", host, "17000"},
    };
    for (const auto& c : cases) {
        // The server is first set to a marker, so each case shows that typing replaced it.
        field("ddnsIp")->setText(QStringLiteral("before"));
        typeInto("ddnsId", QString::fromLatin1(c.typed));
        EXPECT_EQ(field("ddnsIp")->text(), c.server) << c.typed;
        EXPECT_EQ(field("ddnsPort")->text(), QString::fromLatin1(c.port)) << c.typed;
    }

    // An id starting with an unlisted character keeps the server as it was and empties the port.
    field("ddnsIp")->setText(QStringLiteral("kept.example"));
    typeInto("ddnsId", QStringLiteral("x1"));
    EXPECT_EQ(field("ddnsIp")->text(), QStringLiteral("kept.example"));
    EXPECT_TRUE(field("ddnsPort")->text().isEmpty());

    // Emptying the id empties the port the earlier keystroke filled in.
    typeInto("ddnsId", QStringLiteral("h"));
    ASSERT_EQ(field("ddnsPort")->text(), QStringLiteral("2400"));
    typeInto("ddnsId", QString());
    EXPECT_TRUE(field("ddnsId")->text().isEmpty());
    EXPECT_TRUE(field("ddnsPort")->text().isEmpty());

    // Showing a site does not apply the rule.
    dvrList shown;
    // Under the typing rule a77 would give the default host and 17000, but setDVRInfo shows the
    // stored server and port unchanged.
    shown.setModelNum(2);
    shown.setNsStrDDNSID(QStringLiteral("a77"));
    shown.setNsStrDDNSIP(QStringLiteral("203.0.113.9"));
    shown.setDdnsPort(2000);
    editor->setDVRInfo(shown);
    EXPECT_EQ(field("ddnsIp")->text(), QStringLiteral("203.0.113.9"));
    EXPECT_EQ(field("ddnsPort")->text(), QStringLiteral("2000"));
}

TEST_F(SiteEditorTest, AddStoresTheFieldsThroughTheController)
{
    // One site is added first so the new record lands at index 1 and its settings keys carry the
    // _1 suffix.
    addSite(QStringLiteral("First"));
    typeInto("regName", QStringLiteral("Warehouse"));
    typeInto("dvrId", QStringLiteral("admin"));
    typeInto("dvrPassword", QStringLiteral("secret"));
    typeInto("dvrIp", QStringLiteral("192.0.2.7"));
    // The port field reads its leading digits, so 3100x is stored as 3100; below, abc gives 0.
    typeInto("dvrPort", QStringLiteral("3100x"));
    // Clicking the checkbox stores bDDNSUSe as 1; typing d4711 afterwards fills in the default
    // address and port 2500, which Add then stores.
    ddnsUseBox()->click();
    typeInto("ddnsId", QStringLiteral("d4711"));
    press("Add");

    EXPECT_TRUE(alerts.empty());
    ASSERT_EQ(book().count(), 2);
    EXPECT_EQ(window->tableView()->item(1, 0)->text(), QStringLiteral("Warehouse"));
    const auto r = book().record(1);
    EXPECT_EQ(r->nsStrRegName(), QStringLiteral("Warehouse"));
    EXPECT_EQ(r->modelNum(), 2);
    EXPECT_EQ(r->nsStrDVRID(), QStringLiteral("admin"));
    EXPECT_EQ(r->nsStrDVRPwd(), QStringLiteral("secret"));
    EXPECT_EQ(r->nsStrDVRIP(), QStringLiteral("192.0.2.7"));
    EXPECT_EQ(r->dvrport(), 3100);
    EXPECT_EQ(r->bDDNSUSe(), 1);
    EXPECT_EQ(r->nsStrDDNSID(), QStringLiteral("d4711"));
    EXPECT_EQ(r->nsStrDDNSIP(), QString::fromLatin1(IPSetViewController::kDefaultDDNSAddress));
    EXPECT_EQ(r->ddnsPort(), 2500);
    EXPECT_EQ(stored("dvrCount").toInt(), 2);
    EXPECT_EQ(stored("regname_1").toString(), QStringLiteral("Warehouse"));
    EXPECT_EQ(stored("ddnsport_1").toInt(), 2500);

    // An empty DDNS server is stored as the default; a port without digits as 0.
    field("regName")->setText(QStringLiteral("Third"));
    // On Add an empty DDNS server is replaced by the default address.
    field("ddnsIp")->clear();
    field("ddnsPort")->setText(QStringLiteral("abc"));
    press("Add");
    ASSERT_EQ(book().count(), 3);
    EXPECT_EQ(book().record(2)->nsStrDDNSIP(), QString::fromLatin1(IPSetViewController::kDefaultDDNSAddress));
    EXPECT_EQ(book().record(2)->ddnsPort(), 0);
}

// A DDNS port of 0 shows as an empty field, and model 1 selects MJPEG; the password field keeps
// Password echo mode.
TEST_F(SiteEditorTest, ShownSiteFillsFieldsAndItsModelGoesToTheNextAdd)
{
    dvrList s;
    s.setNsStrRegName(QStringLiteral("Door"));
    s.setModelNum(1);
    s.setNsStrDVRID(QStringLiteral("user"));
    s.setNsStrDVRPwd(QStringLiteral("pw"));
    s.setNsStrDVRIP(QStringLiteral("door.example.net"));
    s.setDvrport(8000);
    s.setBDDNSUSe(1);
    s.setNsStrDDNSID(QStringLiteral("web123"));
    s.setNsStrDDNSIP(QStringLiteral("198.51.100.1"));
    s.setDdnsPort(0);
    editor->setDVRInfo(s);

    EXPECT_EQ(field("regName")->text(), QStringLiteral("Door"));
    EXPECT_EQ(field("dvrId")->text(), QStringLiteral("user"));
    EXPECT_EQ(field("dvrPassword")->text(), QStringLiteral("pw"));
    EXPECT_EQ(field("dvrPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field("dvrPort")->text(), QStringLiteral("8000"));
    EXPECT_EQ(modelBox()->currentText(), QStringLiteral("MJPEG"));
    EXPECT_TRUE(ddnsUseBox()->isChecked());
    EXPECT_EQ(field("ddnsId")->text(), QStringLiteral("web123"));
    EXPECT_TRUE(field("ddnsPort")->text().isEmpty());

    // Add takes the model shown, 1, from the displayed site and leaves the selection unset.
    field("regName")->setText(QStringLiteral("Door 2"));
    press("Add");
    ASSERT_EQ(book().count(), 1);
    EXPECT_EQ(book().record(0)->modelNum(), 1);
    EXPECT_EQ(stored("dvrmodel_0").toInt(), 1);
    EXPECT_EQ(selectedRow(), -1);  // adding does not select the new row
}

TEST_F(SiteEditorTest, UpdateRewritesTheSelectedRowAndKeepsItsModelGroup)
{
    // Update without a selected row leaves both records as they were.
    addSite(QStringLiteral("A"));
    addSite(QStringLiteral("B"));
    field("regName")->setText(QStringLiteral("ignored"));
    press("Update");  // no row selected
    EXPECT_EQ(book().record(0)->nsStrRegName(), QStringLiteral("A"));
    EXPECT_EQ(book().record(1)->nsStrRegName(), QStringLiteral("B"));

    window->tableView()->selectRow(1);
    ASSERT_EQ(field("regName")->text(), QStringLiteral("B"));
    // The book hands out shared records: Update must write into this same object and keep its
    // modelGroup, which the editor does not show.
    const auto row1 = book().record(1);
    row1->setModelGroup(9);
    field("regName")->setText(QStringLiteral("B renamed"));
    // Unlike Add, Update stores an empty DDNS server as empty.
    field("ddnsIp")->clear();
    press("Update");

    EXPECT_EQ(book().record(1), row1);
    EXPECT_EQ(row1->nsStrRegName(), QStringLiteral("B renamed"));
    EXPECT_EQ(row1->modelGroup(), 9);
    EXPECT_TRUE(row1->nsStrDDNSIP().isEmpty());  // no default on update
    EXPECT_EQ(window->tableView()->item(1, 0)->text(), QStringLiteral("B renamed"));
    EXPECT_EQ(stored("regname_1").toString(), QStringLiteral("B renamed"));
    EXPECT_EQ(book().count(), 2);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(SiteEditorTest, DeleteRemovesTheSelectedRowAndShowsTheRowAbove)
{
    // Deleting row 2 (C) of A, B, C, D moves D to index 2 and selects the row above, whose site,
    // B, fills the editor; dvrCount drops to 3.
    for (const char* n : {"A", "B", "C", "D"})
        addSite(QString::fromLatin1(n));
    window->tableView()->selectRow(2);
    press("Delete");
    ASSERT_EQ(book().count(), 3);
    EXPECT_EQ(book().record(2)->nsStrRegName(), QStringLiteral("D"));
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_EQ(field("regName")->text(), QStringLiteral("B"));
    EXPECT_EQ(stored("dvrCount").toInt(), 3);

    // Deleting row 0 leaves no row above to select, and Delete with nothing selected changes
    // nothing.
    window->tableView()->selectRow(0);
    press("Delete");
    EXPECT_EQ(book().count(), 2);
    EXPECT_EQ(selectedRow(), -1);
    press("Delete");  // nothing selected
    EXPECT_EQ(book().count(), 2);
}

TEST_F(SiteEditorTest, ModelOutsideOneAndTwoIsNeverStored)
{
    addSite(QStringLiteral("A"));
    window->tableView()->selectRow(0);
    // Models 0, 3 and -1 all display as DVR, and Update then stores 2, so only 1 or 2 ever reach
    // the book.
    for (int bad : {0, 3, -1}) {
        dvrList s;
        s.setNsStrRegName(QStringLiteral("Odd"));
        s.setModelNum(bad);
        s.setDvrport(2000);
        editor->setDVRInfo(s);
        EXPECT_EQ(modelBox()->currentText(), QStringLiteral("DVR")) << bad;
        press("Update");
        EXPECT_EQ(book().record(0)->modelNum(), 2) << bad;
    }
    press("Add");
    ASSERT_EQ(book().count(), 2);
    EXPECT_EQ(book().record(1)->modelNum(), 2);
    EXPECT_EQ(stored("dvrmodel_0").toInt(), 2);
    EXPECT_EQ(stored("dvrmodel_1").toInt(), 2);

    // A book whose stored model is unknown shows and saves "DVR".
    QSettings(QStringLiteral("vesk"), QStringLiteral("vesk")).setValue(QStringLiteral("dvrmodel_1"), 7);
    ctrl->ReadInfo();
    window->tableView()->clearSelection();
    window->tableView()->selectRow(1);
    EXPECT_EQ(modelBox()->currentText(), QStringLiteral("DVR"));
    press("Update");
    EXPECT_EQ(stored("dvrmodel_1").toInt(), 2);
}

// One running client as main() makes it: its window, its controller and
// its own site editor, with alerts kept (or shown, as the application
// shows them) and quitting only noted.
struct Client {
    // window is built by its member initializer before this body, so the controller gets a live
    // pointer. quitApplication only sets quit; with showAlerts true the controller keeps its own
    // alert display. After awakeFromNib the editor's fields are found under the window's
    // boxSubMenu.
    explicit Client(bool showAlerts = false)
    {
        ctrl = std::make_unique<AppController>(window.get());
        ctrl->quitApplication = [this] { quit = true; };
        if (!showAlerts)
            ctrl->showAlert = [this](const QString& title, const QString& text) { alerts.emplace_back(title, text); };
        ctrl->awakeFromNib();
        window->show();
    }
    // Searches the window's boxSubMenu, since Client keeps no editor object of its own.
    QLineEdit* field(const char* name) const { return window->boxSubMenu()->findChild<QLineEdit*>(name); }
    void press(const char* text) const
    {
        // Searches the whole window, so Exit can be found as well as the editor's buttons.
        QAbstractButton* b = buttonNamed(window.get(), text);
        ASSERT_NE(b, nullptr) << text;
        b->click();
    }
    void rename(int row, const QString& name) const
    {
        window->tableView()->selectRow(row);
        field("regName")->setText(name);
        press("Update");
    }
    void add(const QString& name) const
    {
        field("regName")->setText(name);
        field("dvrIp")->setText(name + QStringLiteral(".example.net"));
        press("Add");
    }
    // The first-column text of each table row: this client's view of the book, which may differ
    // from the file.
    std::vector<QString> rows() const
    {
        std::vector<QString> out;
        for (int i = 0; i < window->tableView()->rowCount(); ++i)
            out.push_back(window->tableView()->item(i, 0)->text());
        return out;
    }

    // Declared before ctrl, so it is built first and destroyed after the controller.
    std::unique_ptr<TitleBar> window = std::make_unique<TitleBar>();
    std::unique_ptr<AppController> ctrl;
    std::vector<std::pair<QString, QString>> alerts;
    bool quit = false;
};

// The path of the settings file behind the site book, used to compare bytes, timestamps and the
// directory listing.
QString bookFile()
{
    return QSettings(QStringLiteral("vesk"), QStringLiteral("vesk")).fileName();
}

// A file that cannot be opened reads as an empty array.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The names of the sites the file holds, as a client starting now reads them.
std::vector<QString> storedNames()
{
    // A fresh book tied to no client, so the result is what the file holds at this moment.
    SiteBook book;
    book.ReadInfo();
    std::vector<QString> out;
    for (int i = 0; i < book.count(); ++i)
        out.push_back(book.record(i)->nsStrRegName());
    return out;
}

// Several clients open on one site book, as two windows of the application.
class SharedBookTest : public ::testing::Test {
protected:
    // Seeds North and South through one client that exits, then checks that the file holds them;
    // the looping tests call this again to reseed before each pass.
    void SetUp() override
    {
        ASSERT_TRUE(configHome().isValid());
        ensureApp();
        clearSettings();
        Client first;
        first.add(QStringLiteral("North"));
        first.add(QStringLiteral("South"));
        first.press("Exit");
        ASSERT_EQ(storedNames(), (std::vector<QString>{"North", "South"}));
    }
    void TearDown() override { clearSettings(); }
};

TEST_F(SharedBookTest, EachClientStoresOnlyItsOwnChangesWhateverOrderTheyExitIn)
{
    // Both clients start from North, South. Each edit reaches the file at once on top of what the
    // file holds, so the file shows both edits while each window keeps its own view. The loop
    // tries both exit orders; no exit, nor the late client's, may write back a stale view.
    for (bool renamerExitsFirst : {true, false}) {
        SetUp();
        auto renamer = std::make_unique<Client>();
        auto adder = std::make_unique<Client>();
        renamer->rename(0, QStringLiteral("North gate"));
        adder->add(QStringLiteral("East"));
        EXPECT_EQ(storedNames(), (std::vector<QString>{"North gate", "South", "East"}));
        // Each shows its own view of the book.
        EXPECT_EQ(renamer->rows(), (std::vector<QString>{"North gate", "South"}));
        EXPECT_EQ(adder->rows(), (std::vector<QString>{"North", "South", "East"}));

        // References to the owning pointers, so reset destroys the chosen client.
        auto& firstOut = renamerExitsFirst ? renamer : adder;
        auto& lastOut = renamerExitsFirst ? adder : renamer;
        firstOut->press("Exit");
        firstOut.reset();
        // A client started now adds after both and its exit undoes nothing.
        Client late;
        late.add(QStringLiteral("West"));
        lastOut->press("Exit");
        EXPECT_TRUE(lastOut->quit);
        lastOut.reset();
        late.press("Exit");
        EXPECT_EQ(storedNames(), (std::vector<QString>{"North gate", "South", "East", "West"})) << renamerExitsFirst;
    }
}

TEST_F(SharedBookTest, ExitWithoutEditsLeavesTheFileAsAnotherClientLeftIt)
{
    // idle opens before the other client's edits and changes nothing, so its Exit must leave the
    // file's bytes and modification time exactly as the other client left them, without any alert.
    Client idle;
    {
        Client other;
        other.rename(1, QStringLiteral("South yard"));
        other.add(QStringLiteral("East"));
        other.press("Exit");
    }
    const QByteArray bytes = fileBytes(bookFile());
    const QDateTime time = QFileInfo(bookFile()).lastModified();
    idle.press("Exit");
    EXPECT_TRUE(idle.quit);
    EXPECT_EQ(fileBytes(bookFile()).toStdString(), bytes.toStdString());
    EXPECT_EQ(QFileInfo(bookFile()).lastModified(), time);
    EXPECT_EQ(storedNames(), (std::vector<QString>{"North", "South yard", "East"}));
    EXPECT_TRUE(idle.alerts.empty());
}

// File writes fail past this size for the whole process (also for root);
// the signal that would end the process is ignored meanwhile.
class FileSizeLimit {
public:
    // Saves the old limit and SIGXFSZ handler and ignores that signal, so a write past the limit
    // fails with File too large instead of ending the process. Only the soft limit is lowered,
    // keeping the hard limit, so the destructor can restore it.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limit first, then the signal handler.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }

private:
    rlimit m_old{};
    void (*m_oldSignal)(int) = SIG_DFL;
};

TEST_F(SharedBookTest, FailedWriteSaysWhyKeepsTheEditAndTheFileAndIsStoredAtExit)
{
    std::vector<std::string> logged;
    // The sink collects every log line so the failure line can be found; the old sink is put back
    // before Exit.
    const LogSink oldSink = setLogSink([&](const std::string& line) { logged.push_back(line); });
    const QString path = bookFile();
    const QByteArray before = fileBytes(path);
    Client client;
    {
        // The limit equals the current file size, so the longer name makes the rewrite fail; the
        // limit is lifted when this block ends.
        const FileSizeLimit full(rlim_t(before.size()));
        client.rename(0, QStringLiteral("North gate, renamed"));
    }
    ASSERT_EQ(client.alerts.size(), 1u);
    EXPECT_EQ(client.alerts[0].first, QStringLiteral("Site book not saved"));
    EXPECT_TRUE(client.alerts[0].second.contains(path)) << client.alerts[0].second.toStdString();
    EXPECT_TRUE(client.alerts[0].second.contains(QStringLiteral("File too large")));
    // The log line carries the same path and reason as the alert.
    const std::string failure = "settings file could not be written: " + path.toStdString() + ": File too large";
    EXPECT_NE(std::find(logged.begin(), logged.end(), failure), logged.end());
    // The edit stays on screen and in memory; the file keeps every byte.
    EXPECT_EQ(client.field("regName")->text(), QStringLiteral("North gate, renamed"));
    EXPECT_EQ(client.rows(), (std::vector<QString>{"North gate, renamed", "South"}));
    EXPECT_EQ(fileBytes(path).toStdString(), before.toStdString());
    // The folder holds only the settings file, so the failed write left no other file behind.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});

    // Where the file was, a folder: the reason says so, and it fails the
    // same way for root.
    const QString aside = path + QStringLiteral(".aside");
    // A folder is put where the file was, so the next write fails with Is a directory; both steps
    // are undone before Exit.
    ASSERT_TRUE(QFile::rename(path, aside));
    ASSERT_TRUE(QDir().mkdir(path));
    client.add(QStringLiteral("East"));
    ASSERT_EQ(client.alerts.size(), 2u);
    EXPECT_TRUE(client.alerts[1].second.contains(path));
    EXPECT_TRUE(client.alerts[1].second.contains(QStringLiteral("Is a directory")));
    EXPECT_EQ(client.rows(), (std::vector<QString>{"North gate, renamed", "South", "East"}));
    ASSERT_TRUE(QDir().rmdir(path));
    ASSERT_TRUE(QFile::rename(aside, path));
    setLogSink(oldSink);

    // Exit writes the edits still pending from both failures without raising a third alert.
    client.press("Exit");
    EXPECT_EQ(client.alerts.size(), 2u);
    EXPECT_EQ(storedNames(), (std::vector<QString>{"North gate, renamed", "South", "East"}));
}

// The alert of a write that fails at Exit is shown while the window is
// still there, and Exit ends once the user dismisses it, whether Exit is
// pressed or the window is closed.
TEST_F(SharedBookTest, FailedWriteAtExitIsShownWhileTheWindowIsThere)
{
    for (bool closeWindow : {false, true}) {
        SetUp();
        // Real alerts are modal, so a 10 ms timer finds the active QMessageBox, records whether
        // the window is visible and whether quit is set, then presses OK.
        Client client(true);
        // Whether the window was visible and Exit done at each alert.
        std::vector<std::pair<bool, bool>> shown;
        QTimer dismiss;
        dismiss.setInterval(10);
        QObject::connect(&dismiss, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown.emplace_back(client.window->isVisible(), client.quit);
                box->button(QMessageBox::Ok)->click();
            }
        });
        dismiss.start();
        {
            // The limit equals the current size, so renaming North to the longer North gate fails
            // and raises the first alert; the write at Exit, still under the limit, raises the
            // second.
            const FileSizeLimit full(rlim_t(fileBytes(bookFile()).size()));
            client.rename(0, QStringLiteral("North gate"));
            ASSERT_EQ(shown.size(), 1u);
            if (closeWindow)
                client.window->close();
            else
                client.press("Exit");
        }
        // Both alerts come while the window is visible and before quit is set; quit is set only
        // after the second is dismissed.
        EXPECT_EQ(shown, (std::vector<std::pair<bool, bool>>{{true, false}, {true, false}})) << closeWindow;
        EXPECT_TRUE(client.quit);
    }
}

// A fixed steady_clock point, two hours past the clock's epoch, so the time the log reads never
// advances during the test.
std::chrono::steady_clock::time_point frozenClock()
{
    return std::chrono::steady_clock::time_point(std::chrono::hours(2));
}

TEST_F(SharedBookTest, ExitPrintsTheSummaryOfRepeatsStillOwed)
{
    Client client;
    std::vector<std::string> logged;
    const LogSink oldSink = setLogSink([&](const std::string& line) { logged.push_back(line); });
    const LogClock oldClock = setLogClock(frozenClock);
    // Fifteen identical lines at one frozen time; Exit must then log the summary that 5 more
    // repeats are still owed.
    for (int i = 0; i < 15; ++i)
        vlog("%s", "frame dropped");
    client.press("Exit");
    // Clock and sink are restored in the reverse order they were set.
    setLogClock(oldClock);
    setLogSink(oldSink);
    EXPECT_NE(std::find(logged.begin(), logged.end(), "last message repeated 5 more times: frame dropped"),
              logged.end());
}

// For the leak check only (tests/lsan-exit-check.sh): a block of ours that
// nothing frees, which the checker must report.
dvrList* volatile g_planted = nullptr;

// The pointer is overwritten with null right away, so no reference to the block remains for the
// leak checker.
[[gnu::noinline]] void plantLeak()
{
    g_planted = new dvrList;
    g_planted = nullptr;
}

TEST(LeakCheck, PlantedBlockIsReported)
{
    // Skipped unless the environment variable is set, so ordinary runs report no leak.
    if (!qEnvironmentVariableIsSet("VESK_PLANT_LEAK"))
        GTEST_SKIP() << "planted only for the leak check";
    plantLeak();
}

// Records what the control bar asks of its controller.
class RecordingTarget : public IControlBarTarget {
public:
    void ShowDisplayView() override { calls.push_back("ShowDisplayView"); }
    void Capture() override { calls.push_back("Capture"); }
    void OpenFolder() override { calls.push_back("OpenFolder"); }
    void ShowSearchView() override { calls.push_back("ShowSearchView"); }
    void ShowPTZView() override { calls.push_back("ShowPTZView"); }
    void ShowAudioView() override { calls.push_back("ShowAudioView"); }
    std::vector<std::string> calls;
};

class SiteEditorControlBarTest : public ::testing::Test {
protected:
    // The bar's controller is the recorder; no window or settings are needed.
    void SetUp() override
    {
        ensureApp();
        bar = std::make_unique<VESKCtrlViewController>();
        bar->SetMainController(&target);
    }
    QAbstractButton* button(const char* objectName) const
    {
        return bar->view()->findChild<QAbstractButton*>(objectName);
    }
    // In the order Display, Capture, Search, Ptz, Audio; Folder is left out because the status
    // never switches it.
    std::vector<bool> connectionButtonsEnabled() const
    {
        std::vector<bool> out;
        for (const char* n : {"_Display", "_Capture", "_Search", "_Ptz", "_Audio"})
            out.push_back(button(n)->isEnabled());
        return out;
    }

    RecordingTarget target;
    std::unique_ptr<VESKCtrlViewController> bar;
};

TEST_F(SiteEditorControlBarTest, ButtonsAreNamedAndEachSendsItsRequest)
{
    // Each button's objectName, visible text and accessible name must agree.
    const std::pair<const char*, const char*> expected[] = {
        {"_Display", "Display"}, {"_Capture", "Capture"}, {"_Folder", "Folder"},
        {"_Search", "Search"},   {"_Ptz", "PTZ"},         {"_Audio", "Audio"},
    };
    for (const auto& [objectName, text] : expected) {
        ASSERT_NE(button(objectName), nullptr) << objectName;
        EXPECT_EQ(button(objectName)->text(), QString::fromLatin1(text));
        EXPECT_EQ(buttonNamed(bar->view(), text), button(objectName)) << text;
    }
    // Status 1 enables the connection buttons first, so each click below reaches the target in
    // order.
    bar->SetButtonStatus(1);
    for (const char* text : {"Display", "Capture", "Folder", "Search", "PTZ", "Audio"})
        buttonNamed(bar->view(), text)->click();
    EXPECT_EQ(target.calls, (std::vector<std::string>{"ShowDisplayView", "Capture", "OpenFolder", "ShowSearchView",
                                                      "ShowPTZView", "ShowAudioView"}));
}

TEST_F(SiteEditorControlBarTest, ButtonStatusSwitchesTheFiveConnectionButtonsOnly)
{
    const std::vector<bool> none(5, false), all(5, true);
    // At start the five are off and Folder is on; a click on the disabled Display sends nothing.
    EXPECT_EQ(connectionButtonsEnabled(), none);
    EXPECT_TRUE(button("_Folder")->isEnabled());
    button("_Display")->click();
    EXPECT_TRUE(target.calls.empty());

    bar->SetButtonStatus(2);
    EXPECT_EQ(connectionButtonsEnabled(), all);
    bar->SetButtonStatus(0);
    EXPECT_EQ(connectionButtonsEnabled(), none);
    EXPECT_TRUE(button("_Folder")->isEnabled());

    // Folder disabled by hand stays disabled after SetButtonStatus(1), which shows the status
    // leaves it untouched.
    button("_Folder")->setEnabled(false);
    bar->SetButtonStatus(1);
    EXPECT_EQ(connectionButtonsEnabled(), all);
    EXPECT_FALSE(button("_Folder")->isEnabled());
}

TEST_F(SiteEditorControlBarTest, StatusFromAnotherThreadIsAppliedInOrderOnTheGuiThread)
{
    // Calls made off the GUI thread are queued: right after join nothing has changed, and
    // processEvents applies all three in order, so the last, 1, leaves every button enabled.
    std::thread worker([this] {
        bar->SetButtonStatus(1);
        bar->SetButtonStatus(0);
        bar->SetButtonStatus(1);
    });
    worker.join();
    EXPECT_EQ(connectionButtonsEnabled(), std::vector<bool>(5, false));  // nothing touched off the GUI thread
    QCoreApplication::processEvents();
    EXPECT_EQ(connectionButtonsEnabled(), std::vector<bool>(5, true));
}

}  // namespace
