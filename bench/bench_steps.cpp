// Frame steps and the buttons pressed while a run of steps is on its way,
// through the real window: the test recorder on 127.0.0.1 plays its
// timeline recording (every picture one colour that tells its stream
// position, four channels at one picture a second by default), optionally
// acting on each seek late, sending an uneven number of pictures a second,
// with a channel's gap, skipping acknowledgements, over a link that delays
// each way. Each scenario presses the playback panel's buttons as a user
// does and reads every cell's picture off the view: it prints how long the
// cells took to land and whether each landed on the picture the presses add
// up to.
//
// Needs a display; run it under xvfb-run (see --help).
#include <QAbstractButton>
#include <QPushButton>
#include <QTableWidget>
#include <QApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QImage>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "BenchWindow.h"
#include "app/AppController.h"
#include "app/TitleBar.h"
#include "link/CNetDef.h"
#include "output/MyOpenGLView.h"
#include "output/ViewLayout.h"
#include "panels/ModalSearchWindow.h"
#include "panels/SearchViewController.h"
#include "panels/TimeSearchController.h"
#include "recorder/DelayProxy.h"
#include "recorder/TestRecorder.h"
#include "recorder/Timeline.h"
#include "unit/StepTruth.h"

namespace {

using Clock = std::chrono::steady_clock;
using stepsim::Pic;

// Sentinel picture number for a cell whose colour reads as second 0, picture 0 of the cycle. The
// view's empty cell reads the same way, so landed() turns it into picture 0 in the starting cells
// and accepts it only where the wanted picture is exactly that one.
constexpr int kFirstColour = -2;  // a cell that reads as the cycle's first colour

struct Options {
    int fps = 1;
    int channels = 4;
    // Left at 0, main keeps the recorder config's own modelId.
    int modelId = 0;  // 0: the recorder's default
    int seekDelayMs = 0;
    // Upper bound of the seek delay; 0 when --seek-delay gave no ":MAX" part, and the banner then
    // prints the lower value for both ends.
    int seekDelayMaxMs = 0;
    bool uneven = false;
    // -1 means no gap. main turns a channel number into a gap from start-20 to start-5, where
    // start is an hour into the recording.
    int gapChannel = -1;  // a gap from 20 s to 5 s before playback starts
    // -1 means none. Otherwise the gap runs from start-20 to the recording's end, and allShown()
    // does not wait for this channel.
    int quietChannel = -1;  // nothing from 20 s before playback starts on
    // 0 leaves every acknowledgement in place.
    int ackSkipEvery = 0;
    // A positive value puts a DelayProxy between client and recorder, and the client connects to
    // the proxy's port.
    int linkMs = 0;  // each way
    // Comma-separated list, matched by has() in main. The default leaves out ack, gap, quiet and
    // end, which need their own recorder options to mean anything.
    std::string scenarios = "back,mixed,play,ff,pause-play,landing";
    int back = 30;
    bool verbose = false;
};

void usage()
{
    std::printf(
        "bench_steps [options]: frame steps through the window against the test recorder.\n"
        "  --fps N             pictures a second (1)\n"
        "  --channels N        channels (4)\n"
        "  --model N           recorder model id (61 frames without request ids, 120 with)\n"
        "  --seek-delay MS[:MAX]  the recorder acts on a seek this late (or up to MAX)\n"
        "  --uneven            a varying number of pictures a second\n"
        "  --gap CH            channel CH has a gap from 20 s to 5 s before the start\n"
        "  --quiet CH          channel CH sends nothing from 20 s before the start on\n"
        "  --ack-skip N        every Nth data request goes unacknowledged\n"
        "  --link MS           the link delays MS each way\n"
        "  --back N            presses of a step back (30)\n"
        "  --scenarios LIST    back,mixed,play,ff,pause-play,landing,ack,gap,quiet,end\n"
        "  --verbose           the client's log on stderr\n"
        "Run under xvfb-run -a -s \"-screen 0 1280x1024x24\".\n");
}

// Scans argv once. A flag that needs a value takes the next argument through value(), which also
// advances i. A missing value yields an empty string, which atoi reads as 0.
Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--fps")
            o.fps = std::atoi(value().c_str());
        else if (a == "--channels")
            o.channels = std::atoi(value().c_str());
        else if (a == "--model")
            o.modelId = std::atoi(value().c_str());
        else if (a == "--seek-delay") {
            // "MS[:MAX]": "200:800" gives seekDelayMs 200 and seekDelayMaxMs 800. "200" gives 200
            // and 0, because atoi stops at the colon and no colon leaves the maximum at 0.
            const std::string v = value();
            o.seekDelayMs = std::atoi(v.c_str());
            const size_t colon = v.find(':');
            o.seekDelayMaxMs = colon == std::string::npos ? 0 : std::atoi(v.c_str() + colon + 1);
        } else if (a == "--uneven")
            o.uneven = true;
        else if (a == "--gap")
            o.gapChannel = std::atoi(value().c_str());
        else if (a == "--quiet")
            o.quietChannel = std::atoi(value().c_str());
        else if (a == "--ack-skip")
            o.ackSkipEvery = std::atoi(value().c_str());
        else if (a == "--link")
            o.linkMs = std::atoi(value().c_str());
        else if (a == "--back")
            o.back = std::atoi(value().c_str());
        else if (a == "--scenarios")
            o.scenarios = value();
        else if (a == "--verbose")
            o.verbose = true;
        else {
            // Any unknown argument prints usage and ends the run with status 2. Only "--help" ends
            // it with 0.
            usage();
            std::exit(a == "--help" ? 0 : 2);
        }
    }
    return o;
}

double since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

class Bench {
public:
    // Holds references only, so the options, config, recorder, window and controller must outlive
    // the Bench. StepTruth is built from the same config the recorder runs with, so it can compute
    // which picture a run of steps should reach.
    Bench(const Options& o, testrec::RecorderConfig& c, testrec::TestRecorder& r, TitleBar& w, AppController& ctrl)
        : opt(o), cfg(c), rec(r), window(w), controller(ctrl), truth(c)
    {
    }

    // Plays from `start` through the time search and pauses there.
    bool playFrom(uint32_t start)
    {
        bool chosen = false;
        // The singleShot is queued before the time-search button is pressed, so it runs from the
        // event processing that follows the click. If the panel gets no range within 10 s, the
        // lambda rejects the search window and chosen stays false.
        controller.ShowSearchView();
        QTimer::singleShot(0, &controller, [&] {
            TimeSearchController* p = controller.timeSearchPanel();
            if (p && bench::waitEvents([&] { return p->hasRange(); }, 10)) {
                const testrec::Civil c = testrec::timeToCivil(start);
                p->findChild<QDateTimeEdit*>("datePicker")
                    ->setDateTime(QDateTime(QDate(c.year, c.month, c.day), QTime(c.hour, c.minute, c.second),
                                            Qt::LocalTime));
                p->findChild<QAbstractButton*>("btnPlay")->click();
                chosen = true;
            } else if (ModalSearchWindow* sw = controller.searchWindow()) {
                sw->reject();
            }
        });
        press("btnTimeSearch");
        if (!chosen)
            return false;
        // Playback counts as started once every non-quiet cell shows a known picture and channel 0
        // is at least two seconds past start. This proves the stream is moving, not just showing
        // the first picture.
        return bench::waitEvents([&] { return allShown() && cell(0).second >= start + 2; }, 20);
    }
    void press(const char* button)
    {
        // Buttons are found by object name in the playback panel, and one pass of event processing
        // follows each click. Rapid presses therefore reach the controller one by one, as a user's
        // would.
        controller.playbackPanel()->findChild<QAbstractButton*>(button)->click();
        QApplication::processEvents();
    }
    // Pauses and answers once the cells stood still for 1.5 s.
    bool pause()
    {
        press("btnPause");
        return settle();
    }
    bool settle(double within = 20)
    {
        // Each poll compares all 16 cells with the last seen set; any change restarts the 1.5 s
        // quiet period. The function fails if the cells never stay still that long within `within`
        // seconds.
        std::array<Pic, 16> last = cells();
        auto still = Clock::now();
        return bench::waitEvents(
            [&] {
                const std::array<Pic, 16> now = cells();
                if (now != last) {
                    last = now;
                    still = Clock::now();
                }
                return since(still) > 1.5;
            },
            within);
    }

    // The picture of each channel's cell: the colour tells the second
    // within the timeline's cycle, the recorder's stream time which cycle.
    std::array<Pic, 16> cells()
    {
        // Channels that are out of range, off the layout or showing an unreadable colour keep the
        // default Pic, which allShown() and landed() treat as not known.
        std::array<Pic, 16> out{};
        const QImage img = window.mainGLView()->grabFramebuffer();
        if (img.isNull())
            return out;
        const int side = ViewLayout::gridSide(opt.channels, 0);
        const uint32_t cycle = uint32_t(testrec::timelineCycleSeconds(opt.fps));
        // The recorder's current play time anchors which cycle the colour belongs to, because the
        // colour alone only gives the second within the cycle.
        const uint32_t ref = rec.status().playTime;
        for (int ch = 0; ch < opt.channels; ++ch) {
            ViewLayout::CellRect r{};
            if (!ViewLayout::cellRect(side, ViewLayout::cellOfChannel(opt.channels, 0, ch), &r))
                continue;
            // The cell rectangle is in -1..1 view coordinates with y pointing up. A cell spanning
            // left -1, right 0, top 1, bottom 0 has its centre at 0.25 of the width and 0.25 of
            // the height, where the flip makes image rows count downward.
            const int x = int(((r.left + r.right) / 2 + 1) / 2 * float(img.width()));
            const int y = int((1 - (r.bottom + r.top) / 2) / 2 * float(img.height()));
            const QColor c = img.pixelColor(x, y);
            const auto pos = testrec::timelinePosition(
                testrec::Rgb{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())}, opt.fps);
            if (!pos)
                continue;
            // Takes the latest stream second at or before ref whose place in the cycle matches.
            // With cycle 60, ref 1000 (place 40) and colour second 10: (40+60-10)%60 = 30, so abs
            // = 970.
            uint32_t abs = ref - ((ref % cycle) + cycle - pos->second) % cycle;
            // Moves the match one cycle forward when it lies more than half a cycle behind ref, so
            // the nearest second wins. With colour second 50, the match first gives 950; 1000-950
            // = 50 is more than 30, so abs becomes 1010.
            if (ref - abs > cycle / 2)
                abs += cycle;
            // The view's empty cell reads as the cycle's first colour: that
            // picture is known only where it is the one wanted.
            out[size_t(ch)] = Pic{abs, pos->second == 0 && pos->picture == 0 ? kFirstColour : pos->picture};
        }
        return out;
    }
    Pic cell(int ch) { return cells()[size_t(ch)]; }
    bool allShown()
    {
        const auto c = cells();
        // The quiet channel is skipped because it may legitimately show nothing.
        for (int ch = 0; ch < opt.channels; ++ch)
            if (ch != opt.quietChannel && !c[size_t(ch)].known())
                return false;
        return true;
    }

    // Presses a step `n` times (back when n < 0) as fast as a user can, then
    // waits until every cell shows the picture it should; the seconds from
    // the last press, or -1 when they did not all land within `limit`.
    double steps(int n, double limit, std::string* wrong)
    {
        // The timer for the result starts only after the last press, so the press loop's own event
        // processing is not counted.
        const std::array<Pic, 16> from = cells();
        for (int i = 0; i < std::abs(n); ++i)
            press(n < 0 ? "btnPreF" : "btnNextF");
        return landed(from, n, Clock::now(), limit, wrong);
    }
    double landed(std::array<Pic, 16> from, int n, Clock::time_point t0, double limit, std::string* wrong)
    {
        for (Pic& p : from)
            if (p.picture == kFirstColour)
                p.picture = 0;
        std::array<Pic, 16> want = from;
        {
            // Finds the median shown second. Only channels within kQuietSeconds of it are expected
            // to move. For seconds 40, 100, 100, 101 the median is 100, and the channel at 40
            // keeps its picture if 60 exceeds kQuietSeconds.
            std::vector<uint32_t> shown;
            for (int ch = 0; ch < opt.channels; ++ch)
                if (from[size_t(ch)].known())
                    shown.push_back(from[size_t(ch)].second);
            std::sort(shown.begin(), shown.end());
            const uint32_t mid = shown.empty() ? 0 : shown[shown.size() / 2];
            for (int ch = 0; ch < opt.channels; ++ch) {
                const uint32_t x = from[size_t(ch)].second;
                if ((x > mid ? x - mid : mid - x) <= PlaybackSteps::kQuietSeconds)
                    want[size_t(ch)] = truth.moved(ch, from[size_t(ch)], n);
            }
        }
        // Stepping on past a channel that stays silent for long, its cell
        // keeps the picture it had.
        auto at = [&](const std::array<Pic, 16>& c, int ch) {
            const size_t i = size_t(ch);
            if (c[i].picture == kFirstColour)
                return want[i] == Pic{c[i].second, 0};
            // When stepping forward, a cell whose wanted second lies more than kSilentLaneSeconds
            // past where it began may instead keep its starting picture.
            return c[i] == want[i] ||
                   (n > 0 && want[i].second > from[i].second + PlaybackSteps::kSilentLaneSeconds && c[i] == from[i]);
        };
        auto right = [&] {
            const auto c = cells();
            for (int ch = 0; ch < opt.channels; ++ch)
                if (!at(c, ch))
                    return false;
            return true;
        };
        auto lastShow = Clock::now();
        const bool ok = bench::waitEvents(
            [&] {
                // In verbose mode, prints every cell's second#picture about once a second while
                // waiting.
                if (opt.verbose && since(lastShow) > 1.0) {
                    lastShow = Clock::now();
                    const auto c = cells();
                    std::fprintf(stderr, "%.1f s:", since(t0));
                    for (int ch = 0; ch < opt.channels; ++ch)
                        std::fprintf(stderr, " %u#%d", c[size_t(ch)].second, c[size_t(ch)].picture);
                    std::fprintf(stderr, "\n");
                }
                return right();
            },
            limit);
        // Measured when the check first passes, or when the limit runs out.
        const double took = since(t0);
        // Nothing else comes after it.
        bench::waitEvents([] { return false; }, 2);
        if (wrong) {
            std::ostringstream os;
            const auto c = cells();
            for (int ch = 0; ch < opt.channels; ++ch)
                if (!at(c, ch))
                    os << " ch" << ch + 1 << " " << c[size_t(ch)] << " (wanted " << want[size_t(ch)] << ")";
            *wrong = os.str();
        }
        if (opt.verbose) {
            const auto c = cells();
            for (int ch = 0; ch < opt.channels; ++ch)
                std::fprintf(stderr, "ch%d from %u#%d now %u#%d\n", ch + 1, from[size_t(ch)].second,
                             from[size_t(ch)].picture, c[size_t(ch)].second, c[size_t(ch)].picture);
        }
        // Success needs the wait to have passed and the post-wait check to list no wrong cell. A
        // landing that later drifts therefore reports -1.
        return ok && wrong && wrong->empty() ? took : -1;
    }
    // A button pressed while a count of `back` steps is on its way: the
    // seconds until any cell's picture moves from the one on screen, and
    // how far the first cell moved.
    double buttonDuringCount(const char* button, int back, int* moved)
    {
        // The picture before the count is the reference. The count's own presses are not awaited,
        // only given 1 s, so the button arrives while the steps are still being worked through.
        const std::array<Pic, 16> p = cells();
        for (int i = 0; i < back; ++i)
            press("btnPreF");
        bench::waitEvents([] { return false; }, 1.0);
        const Clock::time_point t0 = Clock::now();
        press(button);
        const bool ok = bench::waitEvents([&] { return cells()[0] != p[0] && cells()[0].known(); }, 60);
        const double took = since(t0);
        const Pic now = cell(0);
        *moved = int(now.second) - int(p[0].second);
        return ok ? took : -1;
    }

    const Options& opt;
    testrec::RecorderConfig& cfg;
    testrec::TestRecorder& rec;
    TitleBar& window;
    AppController& controller;
    stepsim::StepTruth truth;
};

void report(const char* what, double seconds, const std::string& wrong)
{
    if (seconds >= 0)
        std::printf("  %-44s landed in %5.1f s\n", what, seconds);
    else
        std::printf("  %-44s DID NOT LAND:%s\n", what, wrong.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const Options opt = parseOptions(argc, argv);
    testrec::RecorderConfig cfg;
    if (opt.modelId)
        cfg.modelId = opt.modelId;
    cfg.channels = opt.channels;
    cfg.fps = opt.fps;
    cfg.gop = opt.fps;
    cfg.content = testrec::ClipContent::Timeline;
    cfg.streamAudio = false;
    cfg.seekDelayMs = opt.seekDelayMs;
    cfg.seekDelayMaxMs = opt.seekDelayMaxMs;
    cfg.unevenPictures = opt.uneven;
    cfg.ackSkipEvery = opt.ackSkipEvery;
    // Playback starts an hour into the recording, leaving room for long back runs and for the gap
    // windows set just below.
    const uint32_t start = cfg.recordStart + 3600;
    if (opt.gapChannel >= 0)
        cfg.gaps.push_back({opt.gapChannel, start - 20, start - 5});
    if (opt.quietChannel >= 0)
        cfg.gaps.push_back({opt.quietChannel, start - 20, cfg.recordEnd});
    if (opt.verbose)
        cfg.log = [](const std::string& line) { std::fprintf(stderr, "recorder: %s\n", line.c_str()); };
    testrec::TestRecorder rec(cfg);
    if (!rec.start()) {
        std::fprintf(stderr, "recorder did not start\n");
        return 1;
    }
    // Without --link the client connects straight to the recorder. With it, the proxy's port is
    // used in its place.
    uint16_t port = rec.port();
    std::unique_ptr<testrec::DelayProxy> proxy;
    if (opt.linkMs > 0) {
        proxy = std::make_unique<testrec::DelayProxy>(port, std::chrono::milliseconds(opt.linkMs));
        if (!proxy->start())
            return 1;
        port = proxy->port();
    }

    // The temporary home lives until main returns, around the whole application run.
    // prepareApplication is called before the QApplication is built.
    const bench::TempHome home("steps");
    TitleBar::prepareApplication();
    QApplication app(argc, argv);
    bench::clientLog(opt.verbose);
    TitleBar window;
    AppController controller(&window);
    bench::startWindow(window, controller);
    bench::addSite(window, controller, "Steps", SITE_MODEL_DVR, port, QString::fromStdString(cfg.userId),
                   QString::fromStdString(cfg.password));
    window.btnConnect()->click();
    // Nothing is measured until the client reports "Connected" and the view is streaming, within
    // 20 s.
    if (!bench::waitEvents(
            [&] { return controller.statusText() == "Connected" && window.mainGLView()->isStreaming(); }, 20)) {
        std::fprintf(stderr, "no connection: %s\n", controller.statusText().toUtf8().constData());
        return 1;
    }
    std::printf("Frame steps through the window: %d channels at %d a second%s, seeks acted on %d..%d ms late, "
                "link %d ms each way%s%s%s\n",
                opt.channels, opt.fps, opt.uneven ? " (uneven)" : "", opt.seekDelayMs,
                std::max(opt.seekDelayMs, opt.seekDelayMaxMs), opt.linkMs,
                opt.gapChannel >= 0 ? ", a channel with a gap" : "", opt.quietChannel >= 0 ? ", a quiet channel" : "",
                opt.ackSkipEvery > 0 ? ", acknowledgements skipped" : "");

    Bench b(opt, cfg, rec, window, controller);
    // Every scenario restarts from the same paused point at start, so one scenario's end position
    // does not carry into the next. Failing to start ends the run with status 1.
    auto fresh = [&] {
        if (!b.playFrom(start) || !b.pause()) {
            std::fprintf(stderr, "playback did not start: %s\n", controller.statusText().toUtf8().constData());
            std::exit(1);
        }
    };
    // Both sides are wrapped in commas so only whole names match; "play" does not match inside
    // "pause-play".
    auto has = [&](const char* name) { return ("," + opt.scenarios + ",").find("," + std::string(name) + ",") != std::string::npos; };
    std::string wrong;
    char what[96];

    if (has("back")) {
        fresh();
        std::snprintf(what, sizeof what, "%d back", opt.back);
        // A long back run gets 240 s, and the single steps that follow get 60 s each.
        report(what, b.steps(-opt.back, 240, &wrong), wrong);
        report("then 1 back", b.steps(-1, 60, &wrong), wrong);
        report("then 1 on", b.steps(1, 60, &wrong), wrong);
    }
    if (has("mixed")) {
        fresh();
        int good = 0;
        double worst = 0;
        // The rounds are not reset in between, so each burst starts where the previous one landed.
        for (int round = 0; round < 7; ++round) {
            const std::array<Pic, 16> from = b.cells();
            // Previous x5, Next x3, Previous x2 within 2.7 s.
            const char* seq[] = {"btnPreF", "btnPreF", "btnPreF", "btnPreF", "btnPreF",
                                 "btnNextF", "btnNextF", "btnNextF", "btnPreF", "btnPreF"};
            for (const char* s : seq) {
                b.press(s);
                bench::waitEvents([] { return false; }, 0.27);
            }
            // The burst adds up to 5 back, 3 on and 2 back, a net of 4 back. The wait is timed
            // from after the last press.
            const double took = b.landed(from, -4, Clock::now(), 60, &wrong);
            if (took >= 0) {
                ++good;
                worst = std::max(worst, took);
            } else {
                std::printf("  mixed burst %d:%s\n", round + 1, wrong.c_str());
            }
        }
        std::printf("  %-44s %d of 7 landed, the slowest in %.1f s\n", "mixed bursts (P5 N3 P2 in 2.7 s)", good, worst);
    }
    for (const char* button : {"btnPlay", "btnFF"}) {
        if (!has(std::strcmp(button, "btnPlay") == 0 ? "play" : "ff"))
            continue;
        for (int back : {30, 60, 120}) {
            fresh();
            int moved = 0;
            const double took = b.buttonDuringCount(button, back, &moved);
            // button + 3 drops the "btn" prefix, giving "Play" or "FF".
            std::snprintf(what, sizeof what, "%s during a count of %d back", button + 3, back);
            if (took >= 0)
                std::printf("  %-44s first new picture in %4.1f s, %+d s from the one on screen\n", what, took,
                            moved);
            else
                std::printf("  %-44s NO NEW PICTURE in 60 s\n", what);
        }
    }
    if (has("pause-play")) {
        fresh();
        const std::array<Pic, 16> p = b.cells();
        for (int i = 0; i < 60; ++i)
            b.press("btnPreF");
        bench::waitEvents([] { return false; }, 1.0);
        b.press("btnPause");
        bench::waitEvents([] { return false; }, 1.0);
        const Clock::time_point t0 = Clock::now();
        b.press("btnPlay");
        // Timed from the Play press. Prints -1.0 seconds when cell 0 shows no new known picture
        // within 60 s.
        const bool ok = bench::waitEvents([&] { return b.cell(0) != p[0] && b.cell(0).known(); }, 60);
        std::printf("  %-44s first new picture in %4.1f s, %+d s from the one on screen\n",
                    "Pause during a count, then Play", ok ? since(t0) : -1.0,
                    int(b.cell(0).second) - int(p[0].second));
    }
    if (has("landing")) {
        // Steps into seconds counted already: no count, the run lands.
        fresh();
        // Going 8 back and then 4 on leaves earlier seconds already counted, so the next two back
        // steps land without a new count. These two runs are not reported.
        b.steps(-8, 120, &wrong);
        b.steps(4, 120, &wrong);
        for (const char* button : {"btnPlay", "btnFF"}) {
            const std::array<Pic, 16> p = b.cells();
            b.press("btnPreF");
            b.press("btnPreF");
            bench::waitEvents([] { return false; }, 0.3);
            const Clock::time_point t0 = Clock::now();
            b.press(button);
            const bool ok = bench::waitEvents([&] { return b.cell(0) != p[0] && b.cell(0).known(); }, 60);
            std::snprintf(what, sizeof what, "%s during a landing", button + 3);
            std::printf("  %-44s first new picture in %4.1f s, %+d s from the one on screen\n", what,
                        ok ? since(t0) : -1.0, int(b.cell(0).second) - int(p[0].second));
            // Pauses and settles before the next button, so its baseline picture is a still one.
            b.pause();
        }
    }
    if (has("ack")) {
        fresh();
        // Meant for a run with --ack-skip, where some data requests go unacknowledged during these
        // steps.
        report("1 on", b.steps(1, 60, &wrong), wrong);
        report("1 on", b.steps(1, 60, &wrong), wrong);
        report("1 back", b.steps(-1, 60, &wrong), wrong);
        report("10 back", b.steps(-10, 120, &wrong), wrong);
    }
    if (has("gap")) {
        fresh();
        // The 15 seconds back cross the --gap channel's gap, which ends 5 s before start.
        report("15 back across a channel's gap", b.steps(-15, 240, &wrong), wrong);
        report("then 3 back", b.steps(-3, 120, &wrong), wrong);
        report("then 2 on", b.steps(2, 120, &wrong), wrong);
    }
    if (has("quiet")) {
        fresh();
        report("1 back beside a quiet channel", b.steps(-1, 120, &wrong), wrong);
        report("then 5 back", b.steps(-5, 120, &wrong), wrong);
    }
    if (has("end")) {
        fresh();
        const std::array<Pic, 16> from = b.cells();
        b.press("btnPreF");
        // The recording is ended right after the press, while the step is still on its way.
        // landed() then gets the pictures taken before the press as its starting point.
        rec.endRecording();
        const double took = b.landed(from, -1, Clock::now(), 60, &wrong);
        report("1 back as the recorder ends the recording", took, wrong);
        report("then 1 back", b.steps(-1, 60, &wrong), wrong);
    }
    // Disconnects and gives the client half a second of event processing before the proxy is
    // stopped and main returns.
    window.btnDisconnect()->click();
    bench::waitEvents([] { return false; }, 0.5);
    if (proxy)
        proxy->stop();
    return 0;
}
