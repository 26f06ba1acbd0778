/*
 * Checks the video view's parts, from the pure layout and status tables up to a live OpenGL
 * window. ViewLayout, StatusTable and GuiDisplayLink are tested as plain functions. FrameDrain is
 * drained without a window, against a fake clock and an uploader that only records channels. The
 * window tests push frames into the view's RingBuffer with fillFrame, let drainFrames take them,
 * grab the framebuffer and compare pixels at cellPoint positions with near. CallLog turns each
 * controller call into a string, so the order of status-line, button, audio and live requests is
 * checked as a list.
 */
#include <gtest/gtest.h>

#include "GuiTestSupport.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QFileInfo>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "output/FrameDrain.h"
#include "output/IViewController.h"
#include "output/MyOpenGLView.h"
#include "output/StatusPictures.h"
#include "output/StatusTable.h"
#include "output/ViewLayout.h"
#include "platform/GuiDisplayLink.h"

namespace {

using guitest::ensureApp;

// The view never looks inside a link; any distinct address stands for one.
alignas(16) char g_linkA[16];
alignas(16) char g_linkB[16];
// Two static buffers give two different non-null addresses. Switching the view from one to the
// other is what makes a reporter made for the first one stale.
CoNetwork* linkA() { return reinterpret_cast<CoNetwork*>(g_linkA); }
CoNetwork* linkB() { return reinterpret_cast<CoNetwork*>(g_linkB); }

// Fills a queue slot as one solid picture. outsize is w*h*4, so a 96x64 frame carries 24576 bytes.
// The event flags are cleared, so the frame sets no recording or motion bits.
void fillFrame(tag_FrameV_Orgin& f, int ch, QRgb colour, int w, int h)
{
    f.ch = int8_t(ch);
    f.w = w;
    f.h = h;
    f.outsize = w * h * 4;
    f.time = 1000;
    f.now_type = 0;
    f.evt_rec = f.evt_md = f.evt_ss = 0;
    // The pixel array is not 4-byte aligned inside the slot: write bytes.
    const uint8_t px[4] = {uint8_t(qBlue(colour)), uint8_t(qGreen(colour)), uint8_t(qRed(colour)), 255};
    // The pixel count is taken in size_t, so w*h is not formed in int.
    for (size_t i = 0; i < size_t(w) * h; ++i)
        std::memcpy(f.outbuff + 4 * i, px, 4);
}

// Gives each of sixteen channels its own hue, ch*360/16 degrees with integer division, so channel
// 4 is hue 90. The value is 230, so no channel colour is black like an empty cell.
QRgb channelColour(int ch)
{
    return QColor::fromHsv(ch * 360 / 16, 255, 230).rgb();
}

// Compares red, green and blue separately, each allowed to differ by tol; alpha is not compared.
bool near(QRgb a, QRgb b, int tol = 8)
{
    return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
           std::abs(qBlue(a) - qBlue(b)) <= tol;
}

// Turns a spot inside a cell into an image pixel. fx runs left to right and fy top to bottom
// across the cell rectangle, which is in -1..1 view coordinates with y pointing up. The middle
// cell of a 3x3 grid spans -0.34..0.34, so its centre is (0, 0) and lands at (240, 240) in a
// 480x480 image.
QPoint cellPoint(const QImage& img, int side, int cell, float fx = 0.5f, float fy = 0.5f)
{
    ViewLayout::CellRect r{};
    ViewLayout::cellRect(side, cell, &r);
    float x = r.left + (r.right - r.left) * fx;
    float y = r.top - (r.top - r.bottom) * fy;
    // x maps -1..1 onto 0..width; y is flipped because image rows count down from the top.
    return QPoint(int((x + 1) / 2 * img.width()), int((1 - y) / 2 * img.height()));
}

struct CallLog : IViewController {
    std::vector<std::string> calls;
    void DisplayConnectStr(const std::string&, int code, const std::string&, int kind) override
    {
        calls.push_back("line " + std::to_string(kind) + " " + std::to_string(code));
    }
    void SetButtonStatus(int status) override { calls.push_back("buttons " + std::to_string(status)); }
    void RequestAudio(int8_t ch) override { calls.push_back("audio " + std::to_string(ch)); }
    void RequestLiveCh(int32_t ch) override { calls.push_back("live " + std::to_string(ch)); }
};

// ---- layout and tables

TEST(ViewLayout, LayoutFollowsChannelCountAndZoom)
{
    // Only 4, 8, 9 and 16 channels get a split grid, and 8 shares the 3x3 grid of 9.
    EXPECT_EQ(ViewLayout::gridSide(4, 0), 2);
    EXPECT_EQ(ViewLayout::gridSide(8, 0), 3);
    EXPECT_EQ(ViewLayout::gridSide(9, 0), 3);
    EXPECT_EQ(ViewLayout::gridSide(16, 0), 4);
    for (int n : {-1, 0, 1, 2, 6, 10, 17, 32})
        EXPECT_EQ(ViewLayout::gridSide(n, 0), 1) << n;
    // A non-zero zoom value turns any grid into a single cell.
    EXPECT_EQ(ViewLayout::gridSide(16, 5), 1);

    EXPECT_EQ(ViewLayout::cellOfChannel(4, 0, 3), 3);
    EXPECT_EQ(ViewLayout::cellOfChannel(4, 0, 4), -1);  // no cell in 2x2
    EXPECT_EQ(ViewLayout::cellOfChannel(2, 0, 1), 0);   // whole view
    // Zoom value 5 shows channel 4, because the zoom counts channels from one, and only that
    // channel has a cell.
    EXPECT_EQ(ViewLayout::cellOfChannel(16, 5, 4), 0);
    EXPECT_EQ(ViewLayout::cellOfChannel(16, 5, 3), -1);
    EXPECT_EQ(ViewLayout::cellOfChannel(16, 0, 16), -1);
    EXPECT_EQ(ViewLayout::cellOfChannel(16, 0, -1), -1);
}

// Cells are numbered row by row from the top-left, in -1..1 coordinates. The 3x3 middle cell is
// expected at ±0.34 rather than ±1/3.
TEST(ViewLayout, CellRectangles)
{
    ViewLayout::CellRect r{};
    ASSERT_TRUE(ViewLayout::cellRect(3, 4, &r));  // the middle of 3x3
    EXPECT_FLOAT_EQ(r.left, -0.34f);
    EXPECT_FLOAT_EQ(r.bottom, -0.34f);
    EXPECT_FLOAT_EQ(r.right, 0.34f);
    EXPECT_FLOAT_EQ(r.top, 0.34f);
    // Cell 15 of a 4x4 grid is the bottom-right corner.
    ASSERT_TRUE(ViewLayout::cellRect(4, 15, &r));
    EXPECT_FLOAT_EQ(r.left, 0.5f);
    EXPECT_FLOAT_EQ(r.bottom, -1.0f);
    EXPECT_FLOAT_EQ(r.right, 1.0f);
    EXPECT_FLOAT_EQ(r.top, -0.5f);
    ASSERT_TRUE(ViewLayout::cellRect(2, 2, &r));  // bottom-left quarter
    EXPECT_FLOAT_EQ(r.left, -1.0f);
    EXPECT_FLOAT_EQ(r.top, 0.0f);
    ASSERT_TRUE(ViewLayout::cellRect(1, 0, &r));
    EXPECT_FLOAT_EQ(r.left, -1.0f);
    EXPECT_FLOAT_EQ(r.top, 1.0f);
    // An index of side*side or more, an unsupported side such as 5, and a negative index all fail.
    EXPECT_FALSE(ViewLayout::cellRect(2, 4, &r));
    EXPECT_FALSE(ViewLayout::cellRect(5, 0, &r));
    EXPECT_FALSE(ViewLayout::cellRect(3, -1, &r));
}

// clickedCell numbers cells from 1, top-left first, and returns 0 when the channel count has no
// split grid. With 9 channels a 400-wide view has columns 133.33 wide. So x 133.3 at depth 99.9 is
// cell 1, while x 133.4 at depth 100 is cell 5 (row 1 times 3, plus column 1, plus one).
TEST(ViewLayout, CellUnderAClick)
{
    // (channel count, x, distance from the top) -> cell, in a 400 x 300 view.
    struct Case {
        int maxCh;
        double x, d;
        int cell;
    };
    const Case cases[] = {
        {4, 10, 10, 1},   {4, 10, 290, 3},     {4, 390, 290, 4},    {4, 199.9, 149.9, 1},
        {4, 200, 150, 4},  // on the borders: the next column and row
        {9, 200, 150, 5}, {9, 133.3, 99.9, 1}, {9, 133.4, 100, 5},  {8, 390, 290, 9},
        {16, 250, 10, 3}, {16, 399, 299, 16},  {16, 100, 75, 6},    {16, 99.9, 74.9, 1},
        {16, 0, 225, 13}, {1, 200, 150, 0},    {2, 10, 10, 0},      {6, 10, 10, 0},
        {17, 10, 10, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ViewLayout::clickedCell(c.maxCh, 400, 300, c.x, c.d), c.cell)
            << c.maxCh << " channels at " << c.x << "," << c.d;
}

TEST(ViewLayout, ShownFrameSizes)
{
    // Only the listed source sizes change; 1920 wide and 480 high are kept as they are.
    EXPECT_EQ(ViewLayout::displayWidth(704), 720);
    EXPECT_EQ(ViewLayout::displayWidth(352), 360);
    EXPECT_EQ(ViewLayout::displayWidth(472), 480);
    EXPECT_EQ(ViewLayout::displayWidth(944), 960);
    EXPECT_EQ(ViewLayout::displayWidth(1920), 1920);
    EXPECT_EQ(ViewLayout::displayHeight(176), 180);
    EXPECT_EQ(ViewLayout::displayHeight(480), 480);
}

TEST(StatusTable, StatesToPicturesLinesAndButtons)
{
    // actionFor gives a state's picture, its status-line kind and whether buttons are turned off.
    // States 7 and 17 share the login-request picture.
    StatusTable::Action a;
    ASSERT_TRUE(StatusTable::actionFor(7, &a));
    EXPECT_STREQ(StatusTable::pictureName(a.picture), "8_Login_req");
    ASSERT_TRUE(StatusTable::actionFor(17, &a));
    EXPECT_STREQ(StatusTable::pictureName(a.picture), "8_Login_req");
    EXPECT_FALSE(a.buttonsOff);

    ASSERT_TRUE(StatusTable::actionFor(10, &a));
    EXPECT_STREQ(StatusTable::pictureName(a.picture), "9_PassError");
    EXPECT_EQ(a.lineKind, CONNECT_STR_LOGIN_FAIL);
    EXPECT_TRUE(a.buttonsOff);

    ASSERT_TRUE(StatusTable::actionFor(0, &a));
    EXPECT_STREQ(StatusTable::pictureName(a.picture), "0_Dvr_Disconn");
    EXPECT_EQ(a.lineKind, CONNECT_STR_DISCONNECTED);
    EXPECT_FALSE(a.buttonsOff);

    // State 18 means streaming: no picture (-1) and the connected line.
    ASSERT_TRUE(StatusTable::actionFor(18, &a));
    EXPECT_EQ(a.picture, -1);
    EXPECT_TRUE(a.streaming);
    EXPECT_EQ(a.lineKind, CONNECT_STR_CONNECTED);

    // These failure states turn buttons off and have no status-line kind of their own (-1).
    for (int s : {3, 5, 8, 12, 16}) {
        ASSERT_TRUE(StatusTable::actionFor(s, &a)) << s;
        EXPECT_TRUE(a.buttonsOff) << s;
        EXPECT_EQ(a.lineKind, -1) << s;
    }
    const char* names[] = {"3_DDNS_DVR_Fail", "5_DDNS_Info_Fail", "7_Con_Fail_NetErr", "MaxUser", "Model_Mis"};
    int states[] = {3, 5, 8, 12, 16};
    for (int i = 0; i < 5; ++i) {
        StatusTable::actionFor(states[i], &a);
        EXPECT_STREQ(StatusTable::pictureName(a.picture), names[i]);
    }
    // States without an entry, including out-of-range values, give false.
    for (int s : {11, 13, 14, 19, -1, 127})
        EXPECT_FALSE(StatusTable::actionFor(s, &a)) << s;
}

// The timer period is the refresh period in whole milliseconds: 16.67 ms at 60 Hz becomes 17, and
// 6.94 ms at 144 Hz becomes 7. A rate of zero or below falls back to the 60 Hz period.
TEST(GuiDisplayLink, PeriodFollowsTheRefreshRate)
{
    EXPECT_EQ(GuiDisplayLink::periodForRate(60.0), 17);
    EXPECT_EQ(GuiDisplayLink::periodForRate(144.0), 7);
    EXPECT_EQ(GuiDisplayLink::periodForRate(0.0), 17);  // unknown rate
    EXPECT_EQ(GuiDisplayLink::periodForRate(-1.0), 17);
}

// ---- frame drain without a window

struct RecordingUploader : IFrameUploader {
    // Keeps the channel of each frame handed to the uploader, in order.
    std::vector<int> channels;
    void uploadFrame(const tag_FrameV_Orgin& f) override { channels.push_back(f.ch); }
};

// Feeds FrameDrain straight from a RingBuffer, with a clock the test sets by hand.
class FrameDrainTest : public ::testing::Test {
protected:
    // Writes only the slot header, no pixels. time is 5000 plus the channel, so ChTime shows which
    // frame came last. When the queue is full, the ASSERT returns only from this helper.
    void push(int ch, int w = 16, int h = 8, uint8_t rec = 0, uint8_t md = 0)
    {
        tag_FrameV_Orgin* slot = queue.tryGetWriteBuffer();
        ASSERT_NE(slot, nullptr);
        slot->ch = int8_t(ch);
        slot->w = w;
        slot->h = h;
        slot->time = 5000 + ch;
        slot->now_type = 1;
        slot->evt_rec = rec;
        slot->evt_md = md;
        slot->evt_ss = 0;
        queue.putWriteBuffer();
    }
    int drain() { return fd.drain(queue, rule, up); }

    RingBuffer queue;
    // Fake clock, stepped by one per second in the frame-rate test; FrameDrain reads it through
    // the lambda on each drain.
    int64_t now = 1000;
    FrameDrain fd{[this] { return now; }};
    DrawRule rule;
    RecordingUploader up;
};

TEST_F(FrameDrainTest, OnlyDrawableFramesReachTheUploaderButAllAreCounted)
{
    // zoomCh 5 shows channel 4 alone.
    rule.maxCh = 9;
    rule.zoomCh = 5;
    rule.recOnOff = 0xFFFF;
    for (int ch : {0, 4, 8, 4})
        push(ch);
    // drain returns the number of frames it took from the queue, drawn or not.
    EXPECT_EQ(drain(), 4);
    // Two pictures of the zoomed channel were waiting: only the newer one
    // is drawn, both are counted.
    EXPECT_EQ(up.channels, (std::vector<int>{4}));
    EXPECT_EQ(fd.channel(4).frameCount, 2);
    EXPECT_EQ(fd.channel(0).frameCount, 1);
    EXPECT_EQ(fd.channel(8).frameCount, 1);
    EXPECT_EQ(fd.channel(8).ChTime, 5008u);
    EXPECT_EQ(queue.count(), 0);

    up.channels.clear();
    rule.zoomCh = 0;
    rule.maxCh = 4;
    rule.recOnOff = 0x0007;  // channel 3 not recording
    rule.covert = 0x0002;    // channel 1 covert
    for (int ch : {0, 1, 2, 3})
        push(ch);
    drain();
    push(5);  // no cell in 2x2
    drain();
    // Of the two batches, only channels 0 and 2 were drawn.
    EXPECT_EQ(up.channels, (std::vector<int>{0, 2}));
}

TEST_F(FrameDrainTest, BadChannelsAndSizesAreReleasedUnread)
{
    // Channels outside 0..maxCh-1, a zero width and a height over 1080 are counted as rejected but
    // still taken off the queue; 1920x1080 is accepted.
    rule.maxCh = 16;
    rule.recOnOff = 0xFFFF;
    push(-1);
    push(16);
    push(3, 0, 10);
    push(3, 1920, 1081);
    EXPECT_EQ(drain(), 4);
    EXPECT_TRUE(up.channels.empty());
    EXPECT_EQ(fd.rejectedFrames(), 4u);
    EXPECT_EQ(queue.count(), 0);
    push(3, 1920, 1080);
    drain();
    EXPECT_EQ(up.channels, (std::vector<int>{3}));
}

TEST_F(FrameDrainTest, EventBitsAndShownSizes)
{
    // Event bits are kept per channel even for frames that are not drawn, so channel 2 sets bit
    // 0x0004. Drawn frames also record their shown size and their now_type.
    rule.maxCh = 4;
    rule.recOnOff = 0x0001;
    push(2, 704, 480, 1, 2);  // not drawn, events still collected
    push(0, 352, 176);
    drain();
    EXPECT_EQ(fd.events().recStatus, 0x0004);
    EXPECT_EQ(fd.events().md, 0x0004);  // any non-zero flag sets one bit
    // 352x176 is shown as 360x180.
    EXPECT_EQ(fd.channel(0).videoW, 360);
    EXPECT_EQ(fd.channel(0).videoH, 180);
    EXPECT_EQ(fd.channel(0).videoType, 1);
    EXPECT_EQ(fd.channel(2).videoW, 0);  // not drawn: size untouched
    // Bit 2 is now set, so channel 2 is drawn and its width of 704 becomes 720.
    rule.recOnOff = 0x0005;
    push(2, 704, 480);
    drain();
    EXPECT_EQ(fd.channel(2).videoW, 720);
    EXPECT_EQ(fd.channel(2).videoH, 480);
}

TEST_F(FrameDrainTest, FrameRateOverFourSecondChanges)
{
    // frameCount2 is the count of the last closed period divided by four. With now starting at
    // 1000, periods close on the first frames of seconds 1003, 1007 and 1011. The period closing
    // at 1007 holds 24+75+1 = 100 frames, giving 25. The one closing at 1011 holds 2+9+1 = 12,
    // giving 3.
    rule.maxCh = 1;
    rule.recOnOff = 0x0001;
    // Each second sends perSecond frames, drains each one at once, then advances now by one.
    auto runSeconds = [&](int seconds, int perSecond) {
        for (int s = 0; s < seconds; ++s, ++now) {
            for (int i = 0; i < perSecond; ++i) {
                push(0);
                drain();
            }
        }
    };
    // The first frame of each fourth new second closes a period.
    runSeconds(7, 25);
    runSeconds(1, 3);
    EXPECT_EQ(fd.channel(0).frameCount2, 25);
    // 12 frames in the next period, the closing one included.
    runSeconds(3, 3);
    EXPECT_EQ(fd.channel(0).frameCount2, 25);
    push(0);
    drain();
    EXPECT_EQ(fd.channel(0).frameCount2, 3);
}

// ---- the view with OpenGL

class VideoViewTest : public ::testing::Test {
protected:
    // QApplication is made once for the whole suite.
    static void SetUpTestSuite() { ensureApp(); }

    void SetUp() override { view = makeView(true); }
    void TearDown() override { delete view; }

    // Shows the window and waits until it is exposed before the test draws into it or grabs it.
    // The second constructor argument is the flag the layout test varies; with false the view must
    // not use rect textures.
    MyOpenGLView* makeView(bool rect, int w = 400, int h = 300)
    {
        auto* v = new MyOpenGLView(nullptr, rect);
        v->resize(w, h);
        v->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(v));
        v->SetMainPointer(&log);
        return v;
    }

    // Feeds one picture per channel through the video queue.
    void feedChannels(MyOpenGLView& v, int count, int w = 96, int h = 64)
    {
        // When the queue has no free slot, draining makes room; after 100 tries the ASSERT fails.
        // The last loop drains until a drain takes nothing, so every fed frame has been handled
        // before a grab.
        RingBuffer* q = v.getRingBuffer();
        for (int ch = 0; ch < count; ++ch) {
            tag_FrameV_Orgin* slot = nullptr;
            for (int tries = 0; tries < 100 && !(slot = q->tryGetWriteBuffer()); ++tries)
                v.drainFrames();
            ASSERT_NE(slot, nullptr);
            fillFrame(*slot, ch, channelColour(ch), w, h);
            q->putWriteBuffer();
        }
        while (v.drainFrames() > 0) {
        }
    }

    void startStreaming(MyOpenGLView& v, int maxCh)
    {
        // Attaches a link, sets the channel count, turns recording on for every channel so each
        // one is drawn, and enters state 18, the streaming state.
        v.SetNetPointer(linkA());
        v.setMaxCH(maxCh);
        v.SetRecOnOff(0xFFFF);
        v.setNetStatus(18, "");
    }

    CallLog log;
    MyOpenGLView* view = nullptr;
};

class VideoViewLayouts : public VideoViewTest, public ::testing::WithParamInterface<std::pair<int, bool>> {};

TEST_P(VideoViewLayouts, EachCellShowsItsChannel)
{
    // For every grid, the centre and a spot near the bottom-left corner of each cell must show
    // that channel's colour, so the picture fills its cell. Cells past the channel count, such as
    // cell 8 with 8 channels, stay black.
    auto [maxCh, rect] = GetParam();
    delete view;
    view = makeView(rect, 480, 480);
    ASSERT_TRUE(view->hasGl());
    if (!rect) {
        EXPECT_FALSE(view->usesRectTextures());
    }
    startStreaming(*view, maxCh);
    feedChannels(*view, maxCh);
    QImage img = view->grabFramebuffer();
    int side = ViewLayout::gridSide(maxCh, 0);
    for (int ch = 0; ch < maxCh; ++ch) {
        QRgb got = img.pixel(cellPoint(img, side, ch));
        EXPECT_TRUE(near(got, channelColour(ch))) << "channel " << ch << " got " << std::hex << got;
        got = img.pixel(cellPoint(img, side, ch, 0.1f, 0.9f));
        EXPECT_TRUE(near(got, channelColour(ch))) << "channel " << ch << " near its corner";
    }
    for (int cell = maxCh; cell < side * side; ++cell)
        EXPECT_TRUE(near(img.pixel(cellPoint(img, side, cell)), qRgb(0, 0, 0))) << "empty cell " << cell;
}

INSTANTIATE_TEST_SUITE_P(Grids, VideoViewLayouts,
                         ::testing::Values(std::make_pair(4, true), std::make_pair(8, true), std::make_pair(9, true),
                                           std::make_pair(16, true), std::make_pair(4, false),
                                           std::make_pair(16, false)));

TEST_F(VideoViewTest, QueueIsLeftAloneWithoutALink)
{
    // Without a link, drainFrames takes nothing and the two frames stay queued.
    RingBuffer* q = view->getRingBuffer();
    for (int i = 0; i < 2; ++i) {
        fillFrame(*q->tryGetWriteBuffer(), 0, qRgb(255, 0, 0), 8, 8);
        q->putWriteBuffer();
    }
    EXPECT_EQ(view->drainFrames(), 0);
    EXPECT_EQ(q->count(), 2);
    view->SetNetPointer(linkA());  // attaching empties the queue
    EXPECT_EQ(q->count(), 0);
}

TEST_F(VideoViewTest, ZoomedChannelFillsTheViewAndOthersAreOnlyCounted)
{
    // Zoom value 5 makes channel 4 fill the view from edge to edge. Channel 0 is counted but never
    // drawn, so its shown width stays 0; channel 4's width of 96 is kept as it is.
    startStreaming(*view, 9);
    view->setM_MouseClickCh(5);
    feedChannels(*view, 9);
    QImage img = view->grabFramebuffer();
    for (QPoint p : {QPoint(5, 150), QPoint(200, 150), QPoint(394, 150)})
        EXPECT_TRUE(near(img.pixel(p), channelColour(4))) << p.x() << "," << p.y();
    EXPECT_EQ(view->frames().channel(0).frameCount, 1);
    EXPECT_EQ(view->frames().channel(0).videoW, 0);
    EXPECT_EQ(view->frames().channel(4).videoW, 96);

    // Detaching leaves the zoom and shows the disconnected picture.
    view->SetNetPointer(nullptr);
    EXPECT_EQ(view->getMouseClickCh(), 0);
    EXPECT_FALSE(view->isStreaming());
    img = view->grabFramebuffer();
    EXPECT_TRUE(near(img.pixel(5, 5), StatusPictures::background(StatusTable::kPicDisconnected).rgb()));
}

TEST_F(VideoViewTest, FailureStatesDrawTheirPictureAndResetButtons)
{
    // Each failure state must show its picture. The grab is compared pixel by pixel with a
    // tolerance of 24 per colour, and fewer than 1 in 100 pixels may differ. The grab and the
    // picture must also be the same size.
    view->SetNetPointer(linkA());
    const int states[] = {3, 5, 8, 10, 12, 16};
    for (int state : states) {
        log.calls.clear();
        view->setNetStatus(state, std::string(1, char(22)));
        StatusTable::Action act;
        StatusTable::actionFor(state, &act);
        EXPECT_EQ(view->currentNetStatus(), act.picture);

        QImage got = view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        QImage want = StatusPictures::make(act.picture).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(got.size(), want.size());
        int bad = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                bad += !near(got.pixel(x, y), want.pixel(x, y), 24);
        EXPECT_LT(bad, want.width() * want.height() / 100) << "state " << state;
        // Every failure tells the status line: the login text, or
        // "Disconnected".
        std::vector<std::string> calls = {state == 10 ? "line 1 22" : "line 3 0", "buttons 0"};
        EXPECT_EQ(log.calls, calls) << "state " << state;
    }
    // Failure backgrounds differ from progress ones.
    EXPECT_NE(StatusPictures::background(8), StatusPictures::background(6));
}

TEST_F(VideoViewTest, StreamingStateAndIgnoredStates)
{
    // State 6 is a progress step with line kind 4. The listed states have no table entry, so the
    // view stays in state 6 and makes no calls. State 18 reports the connected line and state 0
    // the disconnected one.
    view->SetNetPointer(linkA());
    view->setNetStatus(6, "");
    // Steps on the way to pictures keep the connection's progress text.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"line 4 0"}));
    log.calls.clear();
    for (int s : {11, 13, 14, 19, -1})
        view->setNetStatus(s, "");
    EXPECT_EQ(view->currentNetStatus(), 6);
    EXPECT_TRUE(log.calls.empty());
    view->setNetStatus(18, "");
    EXPECT_TRUE(view->isStreaming());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"line 2 0"}));
    view->setNetStatus(0, "");
    EXPECT_EQ(log.calls.back(), "line 3 0");
}

TEST_F(VideoViewTest, CellMarkersForRecordingOffAndCovertChannels)
{
    delete view;
    // In a 2x2 grid, recOnOff 0x000B leaves only channel 2's bit clear, so cell 2 shows the
    // rec-off marker, and covert 0x0002 marks cell 1. Points 3% in from a cell's top-left corner
    // hit the marker. Cell 0 is black until a frame arrives.
    view = makeView(true, 400, 400);
    startStreaming(*view, 4);
    view->SetRecOnOff(0x000B);
    view->SetCovert(0x0002);
    QImage img = view->grabFramebuffer();
    QRgb recOff = StatusPictures::background(StatusTable::kPicRecOff).rgb();
    QRgb covert = StatusPictures::background(StatusTable::kPicCovert).rgb();
    EXPECT_TRUE(near(img.pixel(cellPoint(img, 2, 2, 0.03f, 0.03f)), recOff));
    EXPECT_TRUE(near(img.pixel(cellPoint(img, 2, 1, 0.03f, 0.03f)), covert));
    EXPECT_TRUE(near(img.pixel(cellPoint(img, 2, 0, 0.03f, 0.03f)), qRgb(0, 0, 0)));

    // Frames of a covert channel never reach its cell.
    feedChannels(*view, 4);
    img = view->grabFramebuffer();
    EXPECT_TRUE(near(img.pixel(cellPoint(img, 2, 0)), channelColour(0)));
    EXPECT_TRUE(near(img.pixel(cellPoint(img, 2, 1, 0.03f, 0.03f)), covert));
    EXPECT_TRUE(near(img.pixel(cellPoint(img, 2, 3)), channelColour(3)));
}

TEST_F(VideoViewTest, ClearGlViewBlanksUntilTheNextPicture)
{
    startStreaming(*view, 1);
    feedChannels(*view, 1);
    view->ClearGlView();
    QImage img = view->grabFramebuffer();
    EXPECT_TRUE(near(img.pixel(200, 150), qRgb(0, 0, 0)));
    feedChannels(*view, 1);
    img = view->grabFramebuffer();
    EXPECT_TRUE(near(img.pixel(200, 150), channelColour(0)));
}

TEST_F(VideoViewTest, ReportsFromAStaleLinkAreDropped)
{
    // makeLinkReporter ties a reporter to the link attached when it is made. After the switch to
    // linkB, the first reporter is stale: its channel count, recording mask and state are dropped,
    // while the current reporter's arrive. The calls run on a worker thread, and qWait processes
    // events for 20 ms before the checks.
    view->SetNetPointer(linkA());
    std::unique_ptr<INetView> stale = view->makeLinkReporter();
    view->SetNetPointer(linkB());
    std::unique_ptr<INetView> current = view->makeLinkReporter();

    // Only channel 0 gets a title, "A".
    char titles[16][32] = {};
    titles[0][0] = 'A';
    std::thread worker([&] {
        stale->setMaxCH(9);
        stale->SetRecOnOff(0x00FF);
        stale->setNetStatus(8, "");
        current->setMaxCH(4);
        current->SetChTitle(titles);
        current->setNetStatus(6, "");
    });
    worker.join();
    QTest::qWait(20);
    EXPECT_EQ(view->maxCh(), 4);
    // A value of 0 shows that the stale 0x00FF never arrived.
    EXPECT_EQ(view->recOnOff(), 0);
    EXPECT_EQ(view->currentNetStatus(), 6);
    EXPECT_EQ(view->chTitle(0), QString("A"));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"line 4 0"}));

    // After a detach the last reporter is stale too, and one that outlives
    // the view is harmless.
    view->SetNetPointer(nullptr);
    current->setNetStatus(8, "");
    QTest::qWait(20);
    // The view stays in state 0 after the detach.
    EXPECT_EQ(view->currentNetStatus(), 0);
    delete view;
    view = nullptr;
    current->setNetStatus(8, "");
    QTest::qWait(20);
}

TEST_F(VideoViewTest, ChannelTitlesAreBoundedPerChannel)
{
    // Each title row is 32 bytes, read as up to sixteen 16-bit units, low byte first. Channel 0
    // fills its row with no terminator and still reads as sixteen letters, so reading stops at the
    // row end.
    view->setMaxCH(2);
    char titles[16][32];
    for (int i = 0; i < 16; ++i) {  // channel 0: sixteen units, no terminator
        titles[0][2 * i] = char('a' + i);
        titles[0][2 * i + 1] = 0;
    }
    std::memset(titles[1], 0, sizeof titles[1]);
    titles[1][0] = 'Z';
    // Rows 2 to 15 are zeroed.
    std::memset(titles[2], 0, 14 * 32);
    titles[2][0] = 'Q';
    view->SetChTitle(titles);
    EXPECT_EQ(view->chTitle(0), QString("abcdefghijklmnop"));
    EXPECT_EQ(view->chTitle(1), QString("Z"));
    EXPECT_EQ(view->chTitle(2), QString());  // beyond the channel count
    EXPECT_EQ(view->chTitle(16), QString());
}

// ---- zoom click and snapshots

TEST_F(VideoViewTest, ClickZoomsACellAndTheNextReturns)
{
    // A click before streaming does nothing. In a 2x2 grid the lower-left quarter is cell 3, which
    // zooms channel 2 over the whole view and asks for audio and live on 3. Any left click on the
    // zoomed view returns to 0 and asks for 0.
    auto click = [&](int x, int y, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mouseClick(view, b, Qt::NoModifier, QPoint(x, y));
    };
    click(200, 150);  // not streaming
    EXPECT_TRUE(log.calls.empty());
    startStreaming(*view, 4);
    feedChannels(*view, 4);
    log.calls.clear();
    click(20, 280);  // lower-left quarter
    EXPECT_EQ(view->getMouseClickCh(), 3);
    EXPECT_TRUE(near(view->grabFramebuffer().pixel(200, 150), channelColour(2)));  // over the whole view
    click(390, 10);  // anywhere on the zoomed view
    EXPECT_EQ(view->getMouseClickCh(), 0);
    click(5, 5, Qt::RightButton);  // other buttons do nothing
    EXPECT_EQ(log.calls, (std::vector<std::string>{"audio 3", "live 3", "audio 0", "live 0"}));

    log.calls.clear();
    view->setMaxCH(16);
    click(390, 290);  // cells beyond the fourth turn audio off
    EXPECT_EQ(view->getMouseClickCh(), 16);
    click(390, 290);
    view->setMaxCH(1);  // no split layout: nothing zooms
    click(390, 290);
    EXPECT_EQ(view->getMouseClickCh(), 0);
    // With one channel a click still asks for audio 0 and live 0, though nothing zooms.
    EXPECT_EQ(log.calls,
              (std::vector<std::string>{"audio 0", "live 16", "audio 0", "live 0", "audio 0", "live 0"}));
    EXPECT_EQ(view->accessibleName(), "Video");

    view->setNetMouseInfo(7, 2, -3, 480);  // the second device's pointer values
    EXPECT_EQ(view->WndPos2DVRPos(QPointF(200.7, 150.2), QSizeF(400, 300)), QPointF(324, 276));
    EXPECT_EQ(view->WndPos2DVRPos(QPointF(1, 1), QSizeF(0, 300)), QPointF(324, 276));  // no size: unchanged
}

TEST_F(VideoViewTest, SnapshotIsNamedByTheClockAndShowsTheView)
{
    // The view keeps its hook after the test: it owns the list.
    auto alertList = std::make_shared<QStringList>();
    QStringList& alerts = *alertList;
    view->showAlert = [alertList](const QString& t, const QString& m) { *alertList << t + "|" + m; };
    view->snapshotClock = [] { return QDateTime(QDate(2026, 12, 7), QTime(21, 5, 9)); };
    startStreaming(*view, 4);
    feedChannels(*view, 4);
    QTemporaryDir home;
    const QString folder = home.path() + "/capture/new";  // made when missing
    view->imageFromOpenGLView(folder);
    const QString path = folder + "/20261207_210509.jpg";
    ASSERT_EQ(alerts, QStringList{"Done!!|" + path});
    QImage img(path, "JPEG");
    // The JPEG has the view's size in device pixels, and its colours get a tolerance of 12.
    EXPECT_EQ(img.size(), view->size() * view->devicePixelRatio());
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_TRUE(near(img.pixel(cellPoint(img, 2, ch)), channelColour(ch), 12)) << "channel " << ch;

    // A second snapshot in the same second keeps the first.
    const qint64 firstSize = QFileInfo(path).size();
    // Zooming on channel 2 makes the second picture differ, so the two file sizes can tell the
    // pictures apart.
    view->setM_MouseClickCh(2);
    view->imageFromOpenGLView(folder);
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[1], "Done!!|" + folder + "/20261207_210509_1.jpg");
    EXPECT_EQ(QFileInfo(path).size(), firstSize);
    EXPECT_NE(QFileInfo(folder + "/20261207_210509_1.jpg").size(), firstSize);

    // A file where the folder should be: the failure is said, with the path.
    QFile blocker(home.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    // The folder path runs through an open file, so creating the folder fails.
    view->imageFromOpenGLView(blocker.fileName() + "/capture");
    ASSERT_EQ(alerts.size(), 3);
    EXPECT_TRUE(alerts[2].startsWith("Snapshot failed|Could not write " + blocker.fileName() +
                                     "/capture/20261207_210509.jpg"))
        << alerts[2].toStdString();
}

}  // namespace
