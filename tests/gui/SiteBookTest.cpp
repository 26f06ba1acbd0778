/*
 * Tests SiteBook, which keeps a list of dvrList site records in the QSettings store of
 * organization and application "vesk". It also tests GuiSettingsFile, which edits that INI file's
 * text in place. Each fixture test starts from a cleared store, seeds it through QSettings or as
 * raw file bytes, then drives books through ReadInfo, AddDVR, UpdateDVR, DeleteDVR, SyncDVRINfo
 * and setCapturePath. Sites are kept as keys named base_index, with dvrCount giving the row count;
 * checks read those keys back, re-read them with a fresh book, or compare the file's exact bytes.
 * Tests with two books on one file act as separate clients, and the last group checks
 * GuiSettingsFile against QSettings' own parsing.
 */
#include <gtest/gtest.h>

#include "GuiTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/SiteBook.h"
#include "platform/GuiSettingsFile.h"
#include "link/AESCrypt.h"
#include "platform/Log.h"

namespace {

using guitest::configHome;

// Builds a new QSettings on each call, so the value comes from the store a book has written, not
// from any book's rows.
QVariant stored(const QString& name)
{
    return QSettings(QStringLiteral("vesk"), QStringLiteral("vesk")).value(name);
}

// The sync makes the value reach the file before a SiteBook built afterwards reads it.
void store(const QString& name, const QVariant& value)
{
    QSettings s(QStringLiteral("vesk"), QStringLiteral("vesk"));
    s.setValue(name, value);
    s.sync();
}

// Tests that compare or rewrite raw bytes open this path directly.
QString confFileName()
{
    return QSettings(QStringLiteral("vesk"), QStringLiteral("vesk")).fileName();
}

// Builds a minimal site: model 2, port 3000, and an address made from the name, so "A" gives
// "A.example.net". Id and password default to null strings, which lets tests check how empty
// credentials are stored.
std::shared_ptr<dvrList> site(const QString& name, const QString& id = QString(), const QString& pwd = QString())
{
    auto r = std::make_shared<dvrList>();
    r->setNsStrRegName(name);
    r->setModelNum(2);
    r->setNsStrDVRID(id);
    r->setNsStrDVRPwd(pwd);
    r->setNsStrDVRIP(name + QStringLiteral(".example.net"));
    r->setDvrport(3000);
    return r;
}

// Collects the names in row order through record(i), so a result can be compared with an expected
// order.
std::vector<QString> names(const SiteBook& book)
{
    std::vector<QString> out;
    for (int i = 0; i < book.count(); ++i)
        out.push_back(book.record(i)->nsStrRegName());
    return out;
}

class SiteBookTest : public ::testing::Test {
protected:
    // configHome must be valid before anything is cleared. Clearing and syncing leaves no keys, so
    // each test starts from an empty book.
    void SetUp() override
    {
        ASSERT_TRUE(configHome().isValid());
        QSettings s(QStringLiteral("vesk"), QStringLiteral("vesk"));
        s.clear();
        s.sync();
    }
    // Clearing again on teardown keeps one test's keys from reaching the next one.
    void TearDown() override { SetUp(); }
};

// The first book lives only in the inner block, so everything checked afterwards must come from
// storage.
TEST_F(SiteBookTest, AddedSitesAreStoredExactlyAndReadBackAfterRestart)
{
    {
        SiteBook book;
        book.ReadInfo();
        auto a = site(QStringLiteral("Warehouse"), QStringLiteral("admin"), QString::fromUtf8("pässwörd, 1"));
        // The model group is set here but reads back as 0 after the restart, so it is not among
        // the stored fields.
        a->setModelGroup(9);
        a->setBDDNSUSe(1);
        a->setNsStrDDNSID(QStringLiteral("h12345"));
        a->setNsStrDDNSIP(QStringLiteral("203.0.113.7"));
        a->setDdnsPort(2400);
        ASSERT_TRUE(book.AddDVR(a));
        auto b = site(QStringLiteral("Shop, north"));
        b->setModelNum(1);
        ASSERT_TRUE(book.AddDVR(b));
    }
    // The store is a native-format file named after the organization and the application.
    EXPECT_TRUE(confFileName().endsWith(QStringLiteral("/vesk/vesk.conf")));
    EXPECT_EQ(stored("dvrCount").toInt(), 2);
    EXPECT_EQ(stored("regname_0").toString(), QStringLiteral("Warehouse"));
    EXPECT_EQ(stored("dvrmodel_0").toInt(), 2);
    // The id is stored as cipher text, not as it was typed.
    EXPECT_EQ(stored("dvrid_0").toString(), QStringLiteral("0wthgNlQ0UmJHZK8RKEk8w=="));
    // An empty password is not stored as an empty value but as the cipher text of an empty string
    // under the fixed key.
    EXPECT_EQ(stored("dvrpwd_1").toString(),
              QString::fromStdString(AESCrypt::AES256EncryptWithKey(std::string(), AESCrypt::kFixedKey)));
    EXPECT_EQ(stored("dvrport_0").toInt(), 3000);
    EXPECT_EQ(stored("ddnsuse_0").toInt(), 1);
    // The DDNS id is stored under the key "webcode".
    EXPECT_EQ(stored("webcode_0").toString(), QStringLiteral("h12345"));
    EXPECT_EQ(stored("ddnsport_0").toInt(), 2400);

    SiteBook book;
    book.ReadInfo();
    ASSERT_EQ(book.count(), 2);
    const auto a = book.record(0);
    EXPECT_EQ(a->nsStrRegName(), QStringLiteral("Warehouse"));
    EXPECT_EQ(a->modelNum(), 2);
    EXPECT_EQ(a->modelGroup(), 0);
    EXPECT_EQ(a->nsStrDVRID(), QStringLiteral("admin"));
    EXPECT_EQ(a->nsStrDVRPwd(), QString::fromUtf8("pässwörd, 1"));
    EXPECT_EQ(a->nsStrDVRIP(), QStringLiteral("Warehouse.example.net"));
    EXPECT_EQ(a->dvrport(), 3000);
    EXPECT_EQ(a->bDDNSUSe(), 1);
    EXPECT_EQ(a->nsStrDDNSID(), QStringLiteral("h12345"));
    EXPECT_EQ(a->nsStrDDNSIP(), QStringLiteral("203.0.113.7"));
    EXPECT_EQ(a->ddnsPort(), 2400);
    EXPECT_EQ(book.record(1)->nsStrRegName(), QStringLiteral("Shop, north"));
    EXPECT_EQ(book.record(1)->modelNum(), 1);
    EXPECT_TRUE(book.record(1)->nsStrDVRPwd().isEmpty());
    // A row at or past the count yields nullptr rather than a record.
    EXPECT_EQ(book.record(2), nullptr);
}

// UpdateDVR copies the edited fields into the row's existing shared record, so the pointer stays
// the same and the unstored model group keeps its value.
TEST_F(SiteBookTest, UpdateCopiesIntoTheRowsRecordAndStoresIt)
{
    SiteBook book;
    book.ReadInfo();
    ASSERT_TRUE(book.AddDVR(site(QStringLiteral("A"))));
    ASSERT_TRUE(book.AddDVR(site(QStringLiteral("B"))));
    const auto row1 = book.record(1);
    row1->setModelGroup(11);

    dvrList edited;
    // A null name is accepted and stored as such.
    edited.setNsStrRegName(QString());
    edited.setModelNum(1);
    edited.setNsStrDVRID(QStringLiteral("admin"));
    edited.setNsStrDVRIP(QStringLiteral("192.0.2.1"));
    edited.setDvrport(4000);
    ASSERT_TRUE(book.UpdateDVR(1, edited));
    EXPECT_EQ(book.record(1), row1);
    EXPECT_EQ(row1->modelGroup(), 11);
    EXPECT_EQ(row1->nsStrRegName(), QString());
    EXPECT_EQ(row1->dvrport(), 4000);
    EXPECT_EQ(stored("regname_1").toString(), QString());
    EXPECT_EQ(stored("dvrmodel_1").toInt(), 1);
    EXPECT_EQ(stored("dvrid_1").toString(), QStringLiteral("0wthgNlQ0UmJHZK8RKEk8w=="));
    EXPECT_EQ(stored("dvrCount").toInt(), 2);

    // Rows below zero or at the count are refused and leave the book unchanged.
    EXPECT_FALSE(book.UpdateDVR(-1, edited));
    EXPECT_FALSE(book.UpdateDVR(2, edited));
    EXPECT_EQ(book.count(), 2);
}

// DeleteDVR returns the row to select: the row above the deleted one, or -1 when row 0 goes.
TEST_F(SiteBookTest, DeleteShiftsRowsAndSelectsTheRowAbove)
{
    SiteBook book;
    book.ReadInfo();
    for (const char* n : {"A", "B", "C", "D"})
        ASSERT_TRUE(book.AddDVR(site(QString::fromLatin1(n))));
    const auto connected = book.record(2);

    // With A, B, C, D, deleting row 2 (C) selects row 1, and D's stored keys move down to index 2.
    EXPECT_EQ(book.DeleteDVR(2), 1);
    EXPECT_EQ(names(book), (std::vector<QString>{"A", "B", "D"}));
    EXPECT_EQ(stored("dvrCount").toInt(), 3);
    EXPECT_EQ(stored("regname_2").toString(), QStringLiteral("D"));
    EXPECT_EQ(stored("dvrip_2").toString(), QStringLiteral("D.example.net"));
    EXPECT_EQ(stored("regname_3").toString(), QStringLiteral("D"));  // beyond the count, left in place
    connected->setModelGroup(12);  // the connected record outlives its row
    EXPECT_EQ(connected->modelGroup(), 12);

    // Row 0 has no row above it, so -1 is returned.
    EXPECT_EQ(book.DeleteDVR(0), -1);
    EXPECT_EQ(names(book), (std::vector<QString>{"B", "D"}));
    // Row -1 gives -1, and row 2 of a two-row book gives 2 back; neither removes anything.
    EXPECT_EQ(book.DeleteDVR(-1), -1);
    EXPECT_EQ(book.DeleteDVR(2), 2);
    EXPECT_EQ(book.count(), 2);

    // The add goes to index 2, the current count, so the stale index-3 keys stay beyond the count
    // and a fresh book reads three sites.
    ASSERT_TRUE(book.AddDVR(site(QStringLiteral("E"))));
    SiteBook reread;
    reread.ReadInfo();
    EXPECT_EQ(names(reread), (std::vector<QString>{"B", "D", "E"}));
}

// Three names are stored but dvrCount says 2, so only indexes 0 and 1 are read.
TEST_F(SiteBookTest, CountSmallerThanStoredKeysReadsOnlyCountedSites)
{
    for (int i = 0; i < 3; ++i)
        store(QStringLiteral("regname_%1").arg(i), QStringLiteral("S%1").arg(i));
    store(QStringLiteral("dvrCount"), 2);

    SiteBook book;
    book.ReadInfo();
    EXPECT_EQ(names(book), (std::vector<QString>{"S0", "S1"}));
    // Keys that are absent read as 0 or an empty text.
    EXPECT_EQ(book.record(0)->dvrport(), 0);
    EXPECT_TRUE(book.record(0)->nsStrDVRIP().isEmpty());
    // Syncing leaves the uncounted regname_2 in place.
    ASSERT_TRUE(book.SyncDVRINfo());
    EXPECT_EQ(stored("dvrCount").toInt(), 2);
    EXPECT_EQ(stored("regname_2").toString(), QStringLiteral("S2"));
    EXPECT_EQ(stored("dvrid_0").toString(), stored("dvrpwd_1").toString());  // absent reads as none
}

// Stored credentials that do not decipher, whether they are not cipher text at all or end in bad
// padding, load as empty values while the stored text is kept.
TEST_F(SiteBookTest, UndecipherableCredentialKeepsItsStoredText)
{
    const QString admin = QStringLiteral("0wthgNlQ0UmJHZK8RKEk8w==");
    const QString garbage = QStringLiteral("not a cipher");
    const QString badPadding = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA==");
    store(QStringLiteral("dvrCount"), 2);
    store(QStringLiteral("regname_0"), QStringLiteral("Old"));
    store(QStringLiteral("dvrid_0"), admin);
    store(QStringLiteral("dvrpwd_0"), garbage);
    store(QStringLiteral("regname_1"), QStringLiteral("Other"));
    store(QStringLiteral("dvrid_1"), badPadding);

    SiteBook book;
    book.ReadInfo();
    ASSERT_EQ(book.count(), 2);
    EXPECT_EQ(book.record(0)->nsStrDVRID(), QStringLiteral("admin"));
    EXPECT_TRUE(book.record(0)->nsStrDVRPwd().isEmpty());
    EXPECT_TRUE(book.record(1)->nsStrDVRID().isEmpty());
    ASSERT_TRUE(book.SyncDVRINfo());
    // After a sync, every stored credential text is unchanged.
    EXPECT_EQ(stored("dvrid_0").toString(), admin);
    EXPECT_EQ(stored("dvrpwd_0").toString(), garbage);
    EXPECT_EQ(stored("dvrid_1").toString(), badPadding);

    // An update that leaves the unreadable value as shown keeps it too.
    auto shown = site(QStringLiteral("Renamed"), QStringLiteral("admin"), QString());
    ASSERT_TRUE(book.UpdateDVR(0, *shown));
    EXPECT_EQ(stored("regname_0").toString(), QStringLiteral("Renamed"));
    EXPECT_EQ(stored("dvrpwd_0").toString(), garbage);

    // A new value replaces it.
    shown->setNsStrDVRPwd(QStringLiteral("admin"));
    // A password entered anew is stored enciphered; it was typed like the id, so its stored text
    // equals the id's.
    ASSERT_TRUE(book.UpdateDVR(0, *shown));
    EXPECT_EQ(stored("dvrpwd_0").toString(), admin);
    // Deleting row 0 moves row 1's stored text down, its undeciphered id included, byte for byte.
    EXPECT_EQ(book.DeleteDVR(0), -1);
    EXPECT_EQ(stored("dvrid_0").toString(), badPadding);
}

TEST_F(SiteBookTest, CaptureFolderDefaultsToHomeAndIsStored)
{
    std::vector<std::string> logged;
    // The log sink is swapped in only while ReadInfo runs, and the old sink is restored right
    // after.
    const LogSink old = setLogSink([&](const std::string& line) { logged.push_back(line); });
    SiteBook book;
    // Nothing is stored, so ReadInfo falls back to the home folder's "capture" and logs that path.
    book.ReadInfo();
    setLogSink(old);
    const QString fallback = QDir::homePath() + QStringLiteral("/capture");
    EXPECT_EQ(book.count(), 0);
    EXPECT_EQ(book.capturePath(), fallback);
    EXPECT_EQ(logged, std::vector<std::string>{"path " + fallback.toStdString()});

    const QString chosen = configHome().path() + QStringLiteral("/shots");
    // setCapturePath stores the folder, and a new book then reads it.
    ASSERT_TRUE(book.setCapturePath(chosen));
    EXPECT_EQ(book.capturePath(), chosen);
    SiteBook next;
    next.ReadInfo();
    EXPECT_EQ(next.capturePath(), chosen);

    // A stored empty path also falls back to home on a repeat ReadInfo of the same book.
    store(QStringLiteral("capturePath"), QString());
    next.ReadInfo();
    EXPECT_EQ(next.capturePath(), fallback);
}

TEST_F(SiteBookTest, BookWrittenByAnotherProgramIsRead)
{
    // Any file QSettings wrote is removed first, and its folder is created, so the book reads only
    // these bytes.
    QFile::remove(confFileName());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(confFileName()).path()));
    QFile conf(confFileName());
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    // The file has CRLF line ends, a quoted value and a UTF-8 path, as another program may write
    // them.
    conf.write("[General]\r\n"
               "dvrCount=1\r\n"
               "regname_0=Shop, north\r\n"
               "dvrmodel_0=2\r\n"
               "dvrid_0=0wthgNlQ0UmJHZK8RKEk8w==\r\n"
               "dvrpwd_0=\"0wthgNlQ0UmJHZK8RKEk8w==\"\r\n"
               "dvrip_0=192.0.2.10\r\n"
               "dvrport_0=3000\r\n"
               "ddnsuse_0=1\r\n"
               "webcode_0=d4711\r\n"
               "ddnsip_0=203.0.113.7\r\n"
               "ddnsport_0=2500\r\n"
               "capturePath=/srv/B\xc3\xbcro shots\r\n");
    conf.close();

    SiteBook book;
    book.ReadInfo();
    ASSERT_EQ(book.count(), 1);
    const auto r = book.record(0);
    EXPECT_EQ(r->nsStrRegName(), QStringLiteral("Shop, north"));
    EXPECT_EQ(r->modelNum(), 2);
    EXPECT_EQ(r->nsStrDVRID(), QStringLiteral("admin"));
    EXPECT_EQ(r->nsStrDVRPwd(), QStringLiteral("admin"));
    EXPECT_EQ(r->nsStrDVRIP(), QStringLiteral("192.0.2.10"));
    EXPECT_EQ(r->dvrport(), 3000);
    EXPECT_EQ(r->bDDNSUSe(), 1);
    EXPECT_EQ(r->nsStrDDNSID(), QStringLiteral("d4711"));
    EXPECT_EQ(r->nsStrDDNSIP(), QStringLiteral("203.0.113.7"));
    EXPECT_EQ(r->ddnsPort(), 2500);
    EXPECT_EQ(book.capturePath(), QString::fromUtf8("/srv/Büro shots"));

    // A sync followed by a fresh read still gives the same name and the deciphered password.
    ASSERT_TRUE(book.SyncDVRINfo());
    SiteBook again;
    again.ReadInfo();
    EXPECT_EQ(again.record(0)->nsStrRegName(), QStringLiteral("Shop, north"));
    EXPECT_EQ(again.record(0)->nsStrDVRPwd(), QStringLiteral("admin"));
}

// A book as another program (or a hand) left it: CRLF lines, a comment, a
// section of its own, keys this client does not know, and values it cannot
// read: a name that is not UTF-8, names that QSettings takes for a rectangle,
// ports that are not numbers.
using RawSite = std::vector<std::pair<QByteArray, QByteArray>>;

// The name is not valid UTF-8, the password is not cipher text, and the port has letters after its
// digits.
const RawSite kGate = {{"regname", "Gate \xff\xfe"}, {"dvrmodel", "2"}, {"dvrid", "0wthgNlQ0UmJHZK8RKEk8w=="},
                       {"dvrpwd", "not a cipher"}, {"dvrip", "192.0.2.10"}, {"dvrport", "9000abc"},
                       {"webcode", "h1"}};
// QSettings reads this name as a rectangle rather than a string. The address has blanks around it,
// and the port does not fit an int.
const RawSite kRect = {{"regname", "@Rect(1 2 3 4)"}, {"dvrmodel", "2"}, {"dvrid", "0wthgNlQ0UmJHZK8RKEk8w=="},
                       {"dvrip", " 192.0.2.11 "}, {"dvrport", "99999999999"}};
// A name in QSettings' variant form, which also does not read as a string.
const RawSite kVariant = {{"regname", "@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\aQRect\\0)"}, {"dvrmodel", "1"},
                          {"dvrport", "3000"}};

// Builds a book file: a comment, the General section with the count, each site's keys suffixed
// with its list index (kGate first gives regname_0, dvrmodel_0 and so on), an unknown key, a UTF-8
// capture path, and an Other section whose regname_0 must not be read as a site.
QByteArray rawBook(const std::vector<RawSite>& sites, const QByteArray& count)
{
    QByteArray text = "; sites kept by hand\r\n[General]\r\ndvrCount=" + count + "\r\n";
    for (size_t i = 0; i < sites.size(); ++i)
        for (const auto& [base, value] : sites[i])
            text += base + '_' + QByteArray::number(qsizetype(i)) + '=' + value + "\r\n";
    return text + "extra_key=kept, as is\r\ncapturePath=/srv/B\xc3\xbcro\r\n\r\n[Other]\r\nregname_0=not a site\r\n";
}

// Truncates the file and fails the test unless every byte was written.
void writeBook(const QByteArray& text)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(confFileName()).path()));
    QFile conf(confFileName());
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(conf.write(text), text.size());
}

// As text, so that a difference shows readably.
std::string bookBytes()
{
    QFile conf(confFileName());
    return conf.open(QIODevice::ReadOnly) ? conf.readAll().toStdString() : std::string();
}

// Copies the ten fields that the tests see stored. The model group is left out, as the book does
// not keep it.
void copyStored(dvrList& to, const dvrList& from)
{
    to.setNsStrRegName(from.nsStrRegName());
    to.setModelNum(from.modelNum());
    to.setNsStrDVRID(from.nsStrDVRID());
    to.setNsStrDVRPwd(from.nsStrDVRPwd());
    to.setNsStrDVRIP(from.nsStrDVRIP());
    to.setDvrport(from.dvrport());
    to.setBDDNSUSe(from.bDDNSUSe());
    to.setNsStrDDNSID(from.nsStrDDNSID());
    to.setNsStrDDNSIP(from.nsStrDDNSIP());
    to.setDdnsPort(from.ddnsPort());
}

// Values that cannot be read load as empty or 0. A sync, and setting the same capture path, then
// change nothing in the file.
TEST_F(SiteBookTest, UnreadableValuesLoadAsBeforeAndExitLeavesTheFileUntouched)
{
    const QByteArray original = rawBook({kGate, kRect, kVariant}, "3");
    writeBook(original);
    // The modification time is kept so the check at the end can tell whether the file was written
    // at all.
    const QDateTime written = QFileInfo(confFileName()).lastModified();

    SiteBook book;
    book.ReadInfo();
    ASSERT_EQ(book.count(), 3);
    const auto gate = book.record(0);
    // The name reads as QString::fromUtf8 of the raw bytes.
    EXPECT_EQ(gate->nsStrRegName(), QString::fromUtf8("Gate \xff\xfe"));
    EXPECT_EQ(gate->nsStrDVRID(), QStringLiteral("admin"));
    EXPECT_TRUE(gate->nsStrDVRPwd().isEmpty());
    EXPECT_EQ(gate->dvrport(), 0);
    EXPECT_EQ(gate->nsStrDDNSID(), QStringLiteral("h1"));
    // The rectangle name cannot be a string, so it loads as a null string.
    EXPECT_EQ(book.record(1)->nsStrRegName(), QString());
    // The blanks around the address are trimmed, and the port that does not fit an int reads as 0.
    EXPECT_EQ(book.record(1)->nsStrDVRIP(), QStringLiteral("192.0.2.11"));
    EXPECT_EQ(book.record(1)->dvrport(), 0);
    EXPECT_EQ(book.record(2)->nsStrRegName(), QString());
    EXPECT_EQ(book.record(2)->modelNum(), 1);
    EXPECT_EQ(book.record(2)->dvrport(), 3000);
    EXPECT_EQ(book.capturePath(), QString::fromUtf8("/srv/B\xc3\xbcro"));

    ASSERT_TRUE(book.SyncDVRINfo());
    ASSERT_TRUE(book.setCapturePath(book.capturePath()));
    EXPECT_EQ(bookBytes(), original.toStdString());
    EXPECT_EQ(QFileInfo(confFileName()).lastModified(), written);  // not even rewritten
}

// Each update rewrites only the lines of the keys whose values changed; every other byte is kept.
TEST_F(SiteBookTest, UpdateRewritesOnlyTheEditedKeys)
{
    QByteArray expected = rawBook({kGate, kRect, kVariant}, "3");
    writeBook(expected);
    SiteBook book;
    book.ReadInfo();
    ASSERT_EQ(book.count(), 3);
    dvrList shown;
    copyStored(shown, *book.record(1));
    shown.setDvrport(4000);
    ASSERT_TRUE(book.UpdateDVR(1, shown));
    // Only the port line changes.
    expected.replace("dvrport_1=99999999999", "dvrport_1=4000");
    EXPECT_EQ(bookBytes(), expected.toStdString());

    shown.setNsStrRegName(QStringLiteral("North, gate"));
    ASSERT_TRUE(book.UpdateDVR(1, shown));
    // The new name holds a comma, so it is written in quotes.
    expected.replace("regname_1=@Rect(1 2 3 4)", "regname_1=\"North, gate\"");
    EXPECT_EQ(bookBytes(), expected.toStdString());

    // QSettings takes a file of the size and time it saw last as unchanged,
    // so a write moves the time forward, even past a time ahead of the clock.
    const QDateTime ahead = QDateTime::currentDateTime().addSecs(3600);
    {
        QFile conf(confFileName());
        ASSERT_TRUE(conf.open(QIODevice::ReadWrite));
        // Sets the file's time one hour past the clock, after which the next write must still
        // produce a later time.
        ASSERT_TRUE(conf.setFileTime(ahead, QFileDevice::FileModificationTime));
    }
    // Reading through QSettings first makes it see the file at that size and future time; without
    // a later time after the write, the 5000 below would not be seen.
    EXPECT_EQ(stored(QStringLiteral("dvrport_1")).toInt(), 4000);
    shown.setDvrport(5000);
    ASSERT_TRUE(book.UpdateDVR(1, shown));
    EXPECT_GT(QFileInfo(confFileName()).lastModified(), ahead);
    EXPECT_EQ(stored(QStringLiteral("dvrport_1")).toInt(), 5000);
    SiteBook again;
    again.ReadInfo();
    EXPECT_EQ(again.record(1)->nsStrRegName(), QStringLiteral("North, gate"));
    EXPECT_EQ(again.record(0)->nsStrRegName(), QString::fromUtf8("Gate \xff\xfe"));
}

// Deleting row 0 moves each later row's stored text down one index, and the count falls to 2.
TEST_F(SiteBookTest, DeleteMovesTheLaterSitesStoredTextDown)
{
    writeBook(rawBook({kGate, kRect, kVariant}, "3"));
    SiteBook book;
    book.ReadInfo();
    ASSERT_EQ(book.DeleteDVR(0), -1);
    // The last row's keys stay beyond the count.
    EXPECT_EQ(bookBytes(), rawBook({kRect, kVariant, kVariant}, "2").toStdString());

    SiteBook again;
    again.ReadInfo();
    ASSERT_EQ(again.count(), 2);
    EXPECT_EQ(again.record(0)->nsStrDVRIP(), QStringLiteral("192.0.2.11"));
    // kRect has no webcode key, so the move also removes the DDNS id that row 0 held before.
    EXPECT_TRUE(again.record(0)->nsStrDDNSID().isEmpty());
    EXPECT_EQ(again.record(1)->modelNum(), 1);
    EXPECT_EQ(again.record(1)->dvrport(), 3000);
    // kVariant has no dvrid key, so its moved copy has no id either.
    EXPECT_TRUE(again.record(1)->nsStrDVRID().isEmpty());
}

// The new site's keys follow the last General key, before the blank line and the Other section,
// and the count changes in place to 4.
TEST_F(SiteBookTest, AddAppendsTheNewSiteAndKeepsTheRest)
{
    writeBook(rawBook({kGate, kRect, kVariant}, "3"));
    SiteBook book;
    book.ReadInfo();
    ASSERT_TRUE(book.AddDVR(site(QStringLiteral("New"))));
    // Base64 ends in '=', which is quoted as QSettings does.
    const QByteArray none =
        '"' + QByteArray::fromStdString(AESCrypt::AES256EncryptWithKey(std::string(), AESCrypt::kFixedKey)) + '"';
    QByteArray expected = rawBook({kGate, kRect, kVariant}, "4");
    expected.replace("capturePath=/srv/B\xc3\xbcro\r\n",
                     "capturePath=/srv/B\xc3\xbcro\r\nregname_3=New\r\ndvrmodel_3=2\r\ndvrid_3=" + none +
                         "\r\ndvrpwd_3=" + none +
                         "\r\ndvrip_3=New.example.net\r\ndvrport_3=3000\r\nddnsuse_3=0\r\nwebcode_3=\r\nddnsip_3="
                         "\r\nddnsport_3=0\r\n");
    EXPECT_EQ(bookBytes(), expected.toStdString());

    // The capture path line changes in place; nothing else moves.
    ASSERT_TRUE(book.setCapturePath(QStringLiteral("/srv/shots")));
    expected.replace("capturePath=/srv/B\xc3\xbcro", "capturePath=/srv/shots");
    EXPECT_EQ(bookBytes(), expected.toStdString());
    SiteBook again;
    again.ReadInfo();
    EXPECT_EQ(names(again).back(), QStringLiteral("New"));
    EXPECT_EQ(again.capturePath(), QStringLiteral("/srv/shots"));
}

// Names with leading or trailing blanks, a leading '@', quotes, backslashes, ';', '=', brackets,
// control characters, a NUL, characters outside the BMP, and a null string all read back equal.
TEST_F(SiteBookTest, StoredTextsReadBackAsWritten)
{
    const std::vector<QString> texts = {
        QStringLiteral(" lead"), QStringLiteral("trail "), QStringLiteral("@Rect(1 2 3 4)"), QStringLiteral("@@x"),
        QStringLiteral("a\"b\\c"), QStringLiteral("semi;colon"), QStringLiteral("eq=ual"), QStringLiteral("[General]"),
        QStringLiteral("; no comment"), QStringLiteral("tab\there\nline"), QString(QChar(0)) + QStringLiteral("1"),
        QString::fromUtf8("\x01" "fa\x7f" "b"), QString::fromUtf8("B\xc3\xbcro \xe2\x98\x83 \xf0\x9d\x84\x9e"),
        QString()};
    SiteBook book;
    book.ReadInfo();
    for (const QString& text : texts)
        ASSERT_TRUE(book.AddDVR(site(text)));
    SiteBook again;
    again.ReadInfo();
    EXPECT_EQ(names(again), texts);
}

// Two books on one file, as two clients: a delete in one moves down the
// sites as the file holds them by then, what the other renamed or added
// included, and a book with nothing of its own to store writes nothing.
TEST_F(SiteBookTest, DeleteInOneBookKeepsWhatAnotherStoredMeanwhile)
{
    {
        // The seed book is in its own block so that only the stored file connects it to the books
        // below.
        SiteBook seed;
        seed.ReadInfo();
        for (const char* n : {"A", "B", "C"})
            ASSERT_TRUE(seed.AddDVR(site(QString::fromLatin1(n))));
    }
    SiteBook one;
    one.ReadInfo();
    SiteBook other;
    other.ReadInfo();
    // The other book adds D at index 3 and renames its row 2 from C to C2, while the first book
    // still holds its earlier reading.
    ASSERT_TRUE(other.AddDVR(site(QStringLiteral("D"))));
    dvrList renamed;
    copyStored(renamed, *other.record(2));
    renamed.setNsStrRegName(QStringLiteral("C2"));
    ASSERT_TRUE(other.UpdateDVR(2, renamed));

    // The first book deletes A against the file as it is now, so C2 and D move down rather than
    // the first book's own rows.
    EXPECT_EQ(one.DeleteDVR(0), -1);
    SiteBook reread;
    reread.ReadInfo();
    ASSERT_EQ(names(reread), (std::vector<QString>{"B", "C2", "D"}));
    EXPECT_EQ(reread.record(2)->nsStrDVRIP(), QStringLiteral("D.example.net"));

    // The deleting book edits its rows where they are now, and adds last.
    dvrList b;
    copyStored(b, *one.record(0));
    b.setDvrport(4000);
    // Row 0 of the deleting book is now B; it is edited in place, and E is added after D.
    ASSERT_TRUE(one.UpdateDVR(0, b));
    ASSERT_TRUE(one.AddDVR(site(QStringLiteral("E"))));
    const std::string bytes = bookBytes();
    // The other book has nothing left of its own to store, so its sync leaves the bytes unchanged.
    ASSERT_TRUE(other.SyncDVRINfo());
    EXPECT_EQ(bookBytes(), bytes);
    reread.ReadInfo();
    ASSERT_EQ(names(reread), (std::vector<QString>{"B", "C2", "D", "E"}));
    EXPECT_EQ(reread.record(0)->dvrport(), 4000);
    // C2's port was not touched by the first book's edit of B.
    EXPECT_EQ(reread.record(1)->dvrport(), 3000);
}


// A book of sites named so, each with a user id of its own.
void seedBook(std::initializer_list<const char*> sites)
{
    SiteBook seed;
    seed.ReadInfo();
    for (const char* n : sites)
        ASSERT_TRUE(seed.AddDVR(site(QString::fromLatin1(n), QStringLiteral("id-") + QString::fromLatin1(n))));
}

// Each stored site as "name/user id/port", as a client starting now reads it.
using Sites = std::vector<std::string>;
Sites storedSites()
{
    SiteBook book;
    book.ReadInfo();
    Sites out;
    for (int i = 0; i < book.count(); ++i) {
        const auto r = book.record(i);
        // One arg call fills name and id, and a second fills the port, so this prints for example
        // "one/id-one/3000".
        const QString text = QStringLiteral("%1/%2/%3").arg(r->nsStrRegName(), r->nsStrDVRID()).arg(r->dvrport());
        out.push_back(text.toStdString());
    }
    return out;
}

// The row's site with a new name and port, as the editor hands it over.
std::shared_ptr<dvrList> edited(const SiteBook& book, int row, const QString& name, int port)
{
    // Starts from the row's stored fields, so the fields that are not given keep their stored
    // values.
    auto r = std::make_shared<dvrList>();
    copyStored(*r, *book.record(row));
    r->setNsStrRegName(name);
    r->setDvrport(port);
    return r;
}

// Two books that do not read each other's changes, as two clients. An edit
// in one lands on the site it read wherever a delete in the other moved it,
// in either order, even when another program rewrote that site's values
// in another form, and neither book has anything left to store afterwards.
// Two deletes of one site delete one. An edit of a site the other book
// deleted stores it again, once, and the next edit changes that copy. Of
// two sites alike, each book deleting one leaves one.
TEST_F(SiteBookTest, TwoBooksFindEachSiteByWhatTheyReadOfIt)
{
    // Both books are built once and made to re-read by start.
    SiteBook a;
    SiteBook b;
    // Clears the store, seeds the given sites, then lets both books read the same file.
    const auto start = [&](std::initializer_list<const char*> sites) {
        SetUp();
        seedBook(sites);
        a.ReadInfo();
        b.ReadInfo();
    };
    for (bool deleteFirst : {true, false}) {
        start({"one", "two", "three"});
        // After both books have read, row 1's name line is rewritten with blanks and quotes, a
        // form that QSettings still reads as "two".
        writeBook(QByteArray::fromStdString(bookBytes()).replace("regname_1=two\n", "regname_1 = \"two\"\n"));
        // a deletes row 0, which has no row above, so -1.
        const auto deleteOne = [&] { EXPECT_EQ(a.DeleteDVR(0), -1); };
        if (deleteFirst)
            deleteOne();
        // b edits the site it read as row 1; when the delete comes first, that site is stored at
        // row 0.
        ASSERT_TRUE(b.UpdateDVR(1, *edited(b, 1, QStringLiteral("two, renamed"), 4000)));
        if (!deleteFirst)
            deleteOne();
        // Both orders end with the renamed site and "three", and the streamed flag names the
        // failing order.
        EXPECT_EQ(storedSites(), (Sites{"two, renamed/id-two/4000", "three/id-three/3000"})) << deleteFirst;
        const std::string bytes = bookBytes();
        // Neither book has changes left, so two syncs leave the bytes unchanged.
        ASSERT_TRUE(a.SyncDVRINfo());
        ASSERT_TRUE(b.SyncDVRINfo());
        EXPECT_EQ(bookBytes(), bytes) << deleteFirst;
    }

    start({"one", "two", "three"});
    // Both books delete "two" at their row 1 and get row 0 to select, but only one site is
    // removed.
    EXPECT_EQ(a.DeleteDVR(1), 0);
    EXPECT_EQ(b.DeleteDVR(1), 0);
    EXPECT_EQ(storedSites(), (Sites{"one/id-one/3000", "three/id-three/3000"}));

    start({"one", "two", "three"});
    // b edits "two" after a deleted it, so the edit stores it again at the end, and the second
    // edit changes that copy instead of adding another.
    EXPECT_EQ(a.DeleteDVR(1), 0);
    ASSERT_TRUE(b.UpdateDVR(1, *edited(b, 1, QStringLiteral("two, kept"), 4000)));
    ASSERT_TRUE(b.UpdateDVR(1, *edited(b, 1, QStringLiteral("two, kept"), 5000)));
    EXPECT_EQ(storedSites(), (Sites{"one/id-one/3000", "three/id-three/3000", "two, kept/id-two/5000"}));

    // The two sites are alike; a deletes row 0 and b row 1, and one site remains.
    start({"two", "two"});
    EXPECT_EQ(a.DeleteDVR(0), -1);
    EXPECT_EQ(b.DeleteDVR(1), 0);
    EXPECT_EQ(storedSites(), (Sites{"two/id-two/3000"}));
}

// A book file whose mode lets nobody write it is refused, also for root
// (whom the system lets write any file): nothing is replaced, the failure
// names the file and says why, and the changes are stored once it is
// writable again.
TEST_F(SiteBookTest, ReadOnlyBookFileIsRefused)
{
    seedBook({"one", "two"});
    SiteBook book;
    book.ReadInfo();
    const QString path = confFileName();
    // Read bits only, for owner, group and others.
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(path, readOnly));
    const std::string before = bookBytes();
    std::vector<std::string> logged;
    const LogSink old = setLogSink([&](const std::string& line) { logged.push_back(line); });
    // Both the update and the add return false while the file cannot be written.
    EXPECT_FALSE(book.UpdateDVR(0, *edited(book, 0, QStringLiteral("one, renamed"), 3000)));
    EXPECT_FALSE(book.AddDVR(site(QStringLiteral("three"), QStringLiteral("id-three"))));
    setLogSink(old);
    // writeError gives the reason, and the log line gives the file's path together with it.
    EXPECT_EQ(book.writeError().toStdString(), "Permission denied");
    const std::string failure = "settings file could not be written: " + path.toStdString() + ": Permission denied";
    EXPECT_NE(std::find(logged.begin(), logged.end(), failure), logged.end());
    // The file's bytes and its mode are both unchanged.
    EXPECT_EQ(bookBytes(), before);
    EXPECT_EQ(QFile::permissions(path) & 0x7077, readOnly);

    // Once the owner may write again, a sync stores the rename and the add that failed before.
    ASSERT_TRUE(QFile::setPermissions(path, readOnly | QFile::WriteOwner));
    ASSERT_TRUE(book.SyncDVRINfo());
    EXPECT_EQ(storedSites(), (Sites{"one, renamed/id-one/3000", "two/id-two/3000", "three/id-three/3000"}));
}

}  // namespace

namespace {

// A count that does not match the stored sites neither invents empty sites
// nor hides stored ones, and the next Add lands after them.
TEST(SiteBookLimits, BadCountsKeepExactlyTheStoredSites)
{
    // These tests are not in the fixture, so they clear the store themselves, at the start and at
    // the end.
    QSettings s(QStringLiteral("vesk"), QStringLiteral("vesk"));
    // A count too large, a negative one and one that is not a number all give the same result.
    for (const char* count : {"2147483647", "-3", "many"}) {
        s.clear();
        s.setValue(QStringLiteral("dvrCount"), QString::fromLatin1(count));
        s.setValue(QStringLiteral("regname_0"), QStringLiteral("First"));
        s.setValue(QStringLiteral("regname_2"), QStringLiteral("Third"));
        s.setValue(QStringLiteral("dvrport_2"), 9000);
        s.sync();
        SiteBook book;
        // Only indexes 0 and 2 are stored, and the book reads both as two rows, with the third
        // index's port kept on row 1.
        book.ReadInfo();
        ASSERT_EQ(book.count(), 2) << count;
        EXPECT_EQ(book.record(1)->nsStrRegName(), QStringLiteral("Third"));
        EXPECT_EQ(book.record(1)->dvrport(), 9000);
        auto added = std::make_shared<dvrList>();
        added->setNsStrRegName(QStringLiteral("Added"));
        book.AddDVR(added);
        book.SyncDVRINfo();

        SiteBook again;
        again.ReadInfo();
        // After the add and the sync, a fresh book has three rows in order, and no key is stored
        // under index 3.
        ASSERT_EQ(again.count(), 3) << count;
        EXPECT_EQ(again.record(0)->nsStrRegName(), QStringLiteral("First"));
        EXPECT_EQ(again.record(1)->nsStrRegName(), QStringLiteral("Third"));
        EXPECT_EQ(again.record(2)->nsStrRegName(), QStringLiteral("Added"));
        EXPECT_FALSE(QSettings(QStringLiteral("vesk"), QStringLiteral("vesk")).contains(QStringLiteral("regname_3")));
    }
    s.clear();
}

// A stored password that does not decipher goes back to the file with the
// same bytes, even when they are not valid text.
TEST(SiteBookLimits, UndecipheredValueIsWrittenBackByteForByte)
{
    QString file;
    {
        // The password is first stored as a placeholder through QSettings, so that the file has
        // the form QSettings writes.
        QSettings s(QStringLiteral("vesk"), QStringLiteral("vesk"));
        s.clear();
        s.setValue(QStringLiteral("dvrCount"), 1);
        s.setValue(QStringLiteral("regname_0"), QStringLiteral("Gate"));
        s.setValue(QStringLiteral("dvrpwd_0"), QStringLiteral("PLACEHOLDER"));
        s.sync();
        file = s.fileName();
    }
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    f.close();
    // The placeholder is then replaced in the file with bytes that are not valid UTF-8.
    const QByteArray raw("ab\xff\xfe=cd");
    text.replace("PLACEHOLDER", raw);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();

    SiteBook book;
    book.ReadInfo();
    ASSERT_EQ(book.count(), 1);
    // Those bytes do not decipher, so the password loads as empty.
    EXPECT_TRUE(book.record(0)->nsStrDVRPwd().isEmpty());
    // The shared record is changed directly, and SyncDVRINfo then stores the new name.
    book.record(0)->setNsStrRegName(QStringLiteral("Gate 2"));
    EXPECT_TRUE(book.SyncDVRINfo());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray after = f.readAll();
    // The password line keeps the same raw bytes.
    EXPECT_TRUE(after.contains("\ndvrpwd_0=" + raw + "\n")) << after.toStdString();
    EXPECT_TRUE(after.contains("Gate 2"));
    QSettings(QStringLiteral("vesk"), QStringLiteral("vesk")).clear();
}

}  // namespace

namespace {

// Gathers every key and value as QSettings reads the file, so two readings of a file can be
// compared.
QMap<QString, QVariant> iniValues(const QString& path)
{
    QSettings s(path, QSettings::IniFormat);
    QMap<QString, QVariant> values;
    for (const QString& k : s.allKeys())
        values[k] = s.value(k);
    return values;
}

// Files that only a hand or another program makes: the edited keys read as
// asked, every other key as before, and the new lines never join an old one.
TEST(SettingsFileEdits, OddFilesChangeOnlyTheEditedKeys)
{
    // The input text, then the edits to make: a value sets the key, and nullopt removes it.
    struct Case {
        QByteArray text;
        std::vector<std::pair<QString, std::optional<QString>>> edits;
    };
    const std::vector<Case> cases = {
        {"a=1\rk=\"open\rx=2", {{"n", "new"}}},                        // a quote open to the end
        {"a=1\nk=tail\\\n", {{"n", "new"}, {"a", std::nullopt}}},        // an escaped last line break
        {"\xef\xbb\xbfk1=v\n k2=w\n", {{"k1", std::nullopt}}},           // the next line must not take the mark
        {"; c\r  k1=a, b\r[Other]\rk1=o\r", {{"k1", std::nullopt}}},     // blanks after a comment
        {"[Other]\nx=1\n", {{"k", "v, w"}}},                             // no top-level section yet
        {"k=1\nj = 2 ; c\nk=2\n", {{"k", "3"}, {"j", std::nullopt}}},    // a repeated key, a comment after a value
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString path = configHome().path() + QStringLiteral("/odd%1.ini").arg(i);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(cases[i].text);
        f.close();
        // The expected result is QSettings' reading of the original text with the same edits
        // applied.
        QMap<QString, QVariant> expected = iniValues(path);
        GuiSettingsFile file(path);
        for (const auto& [key, value] : cases[i].edits) {
            // Values are passed through encode before setStored, so the stored text is the one
            // QSettings would read back.
            file.setStored(key, value ? std::optional(GuiSettingsFile::encode(*value)) : std::nullopt);
            if (value)
                expected[key] = *value;
            else
                expected.remove(key);
        }
        ASSERT_TRUE(file.write()) << i;
        // After the write, the file reads as expected, and every key that was not edited keeps its
        // value.
        EXPECT_EQ(iniValues(path), expected) << i;
        QFile::remove(path);
    }
}

// What the book reads from the file's text itself (the count, a value that
// moves to another row) reads as QSettings reads it.
TEST(SettingsFileEdits, DecodedTextsReadAsQSettingsReadsThem)
{
    // Each text becomes the value of a key k0, k1 and so on. The last one has no line break after
    // it, so its open quote runs to the end of the file.
    const std::vector<QByteArray> texts = {
        "plain", "  padded  ", "\"quoted, with comma\"", "a, b,c", "x ,  y ,", "a\\tb", "\"x\\\"y\"",
        "\\x41\\x42C", "\\101", "\\xg", "a\\ b", "\"  keep  \" ", "caf\xc3\xa9", "@@at", "@Rect(1 2 3 4)",
        "@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\aQRect\\0)", "@other", " 3 ", "\"3\"", "", "\"open to the end"};
    const QString path = configHome().path() + QStringLiteral("/decode.ini");
    QByteArray ini;
    for (size_t i = 0; i < texts.size(); ++i)
        ini += "k" + QByteArray::number(qsizetype(i)) + '=' + texts[i] + (i + 1 < texts.size() ? "\n" : "");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(ini);
    f.close();
    QSettings settings(path, QSettings::IniFormat);
    for (size_t i = 0; i < texts.size(); ++i) {
        const QVariant v = settings.value(QStringLiteral("k%1").arg(i));
        const std::optional<QString> decoded = GuiSettingsFile::decode(texts[i]);
        // A value QSettings reads as a list must decode to its items joined with ", ". A string
        // must decode to itself, and any other type must give nullopt.
        if (v.metaType().id() == QMetaType::QStringList)
            EXPECT_EQ(decoded, v.toStringList().join(QStringLiteral(", "))) << texts[i].toStdString();
        else if (v.metaType().id() == QMetaType::QString)
            EXPECT_EQ(decoded, v.toString()) << texts[i].toStdString();
        else
            EXPECT_EQ(decoded, std::nullopt) << texts[i].toStdString();
    }
    QFile::remove(path);
}

}  // namespace
