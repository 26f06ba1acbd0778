#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "link/CoNetwork.h"
#include "link/DecodePool.h"
#include "link/PlaybackSteps.h"
#include "link/NxLib.h"

// The 1-based channel whose audio is played, 0 for none.
extern std::atomic<int> g_requestAudioCh;

// Search and playback state of the recorder link.
struct NetSearchInfo {
    int32_t eSearchType = 0;
    uint32_t hdd_start_time = 0;
    uint32_t hdd_end_time = 0;
    uint32_t current_frame_time = 0;
    uint32_t hdd_search_set_play_time = 0;
    bool reset_search_play_time = false;
    bool hdd_search_mode_flag = false;
    int32_t search_mode_frame_count = 0;
    int32_t ePrevPrevPlaySpeed = 0;
    int32_t ePrevPlaySpeed = 0;
    int32_t eNowPlaySpeed = 1000;
    int32_t eNowPlaySpeedForStep = 0;
    uint8_t flow_control = 1;
    uint32_t dwStepCount[16] = {};
    uint32_t dwCurrentTickTime = 0;
    uint32_t dwOldTickTime = 0;
    uint32_t dftDuration = 0;
    uint32_t dftDurationAdd = 0;
    uint32_t dwImageSpeed[16] = {};
    uint32_t dvrNowTime = 0;
    uint32_t elapseTime = 0;
    uint32_t dvrSpeedTime[16] = {};

    // Pacing of a playback frame: 1 release, 0 not yet, -1 throw away.
    // nowMs is the pacing clock in ms (time of day modulo 100,000 s).
    int canPop(int ch, float rate, uint32_t frameTime, bool slow, uint32_t nowMs);
    // A new stream: its first frame starts a stream second at once.
    void startAfresh();
};

// Builds a V1 or V2 command frame into out (capacity cap); returns its
// length, or 0 when it would not fit.
size_t writeToSendQWithFF(uint8_t* out, size_t cap, int cmd, const uint8_t* payload, size_t len);
size_t writeToSendQWithoutFF(uint8_t* out, size_t cap, int cmd, const uint8_t* payload, size_t len);
// Decodes the part of a V1 frame after its head: id and every second byte,
// at most cap payload bytes; answers the payload bytes written.
int getCommandWithoutFF(int* cmd, uint8_t* payload, size_t cap, const uint8_t* in, int len);

// The recorder link.
class NxNet : public CoNetwork {
public:
    static constexpr int kSendQSize = 61440;
    static constexpr int kBufSize = 4194304;
    static constexpr int kBufMargin = 128;  // zeroed tail readable after coded data
    // Live view: a channel with this many pictures waiting for its decoder
    // has fallen behind and skips to its next key frame.
    static constexpr int kLivePendingMax = 5;

    NxNet();
    ~NxNet() override;

    // Command writer: frames a command and queues it for the send pump.
    // payload/len carry the record of commands that have one.
    void SendCmdToServer(int cmd, const void* payload = nullptr, size_t len = 0);
    void SendCmdToServer(int cmd, int32_t arg1, int32_t arg2);
    bool WriteToSendQ(const uint8_t* frame, int len);

    // Requests (GUI thread).
    void RequestLiveCh(int keyFrameOnly, int8_t ch);
    void RequestAudioCh(int8_t ch);
    void RequestPanTilt(int8_t ch, int32_t cmd, int8_t speed);
    void RequestPreset(int8_t ch, int32_t cmd, int8_t preset);
    void RequestSearchInfo(int32_t cmd, int32_t a, int32_t b);
    // Event-log request record (command 32), 16 bytes.
    void RequestHistory(const uint8_t* record, size_t len);
    // No more pages of the event-log request are wanted.
    void EndHistory();
    bool historyOpen() const { return m_historyOpen.load(); }
    // Longest a search answer waits for room among those not yet taken by
    // the GUI thread before it is dropped; tests shorten it.
    std::chrono::milliseconds answerWait{5000};
    void RequestSearch(int32_t unused, int32_t startTime);

    // Liveness, on the link's clock (now()); new bytes extend none of them,
    // and tests shorten them. What the link expects of the recorder in each of its
    // states is one table in NxNet_Watch.cpp.
    // Connected and logged in, no byte at all for three times the longest of
    // the recorder's recent echo gaps is a lost connection: never sooner
    // than silenceFloor, never later than silenceCeiling. Until two echoes
    // have shown the rhythm, silenceCeiling: what the watchdog allows.
    std::chrono::milliseconds silenceFloor{20000};
    std::chrono::milliseconds silenceCeiling{200000};
    // From the connect until the recorder has answered the login. A try
    // that misses it connects again with twice the time, up to kLoginTries
    // tries (10, 20, 40 and 80 s); the last one missed is a failure.
    std::chrono::milliseconds loginLimit{10000};
    static constexpr int kLoginTries = 4;
    // Pictures that stop for three times the longest recent gap between
    // them, kept within these bounds, are a stalled stream.
    std::chrono::milliseconds stallMin{5000};
    std::chrono::milliseconds stallMax{9000};
    // While only key frames come (key-frames-only live, fast and reverse
    // playback): three key-frame intervals up to this, but never less than
    // one interval and stallMin; twice this until the interval is known.
    std::chrono::milliseconds keyOnlyStallMax{30000};
    bool loggedIn() const { return m_loggedIn.load(); }
    // Round trip seen on this connection, from a request to its first frame.
    std::chrono::milliseconds roundTrip() const;
    // Answers dropped because no request of theirs was outstanding.
    int unaskedAnswers() const { return m_unasked.load(); }
    bool ExitLive();
    bool PlaySpeed(int32_t speed);
    int GetEchoCount() const override { return m_echoCount.load(); }
    void SetEchoCount(int v) override { m_echoCount = v; }

    TDvrInfo _dvrInfo() const;
    NetSearchInfo searchInfo() const;
    int requestId() const;
    int getMaxCh() const;

    // Worker steps, public for tests that drive them without a thread.
    bool ConnectDVR();
    bool lookUpDDNS();
    void CloseSocket();
    void TcpSendPump();
    void TcpReceivePump();
    // Feeds received bytes through the parser as one read.
    void parseReceived(const uint8_t* data, int n);
    void InitVar();
    // Back to the state of a new link, keeping its buffers, decoders, queues
    // and hooks: the parser fuzz target reuses one link rather than allocate
    // 8 MiB of buffers for each input.
    void resetForTest();
    int eNetMode() const { return _eNetMode; }
    int sendWriteQ() const { return _sendWriteQ.load(); }
    int sendReadQ() const { return _sendReadQ.load(); }
    void setSendIndices(int w, int r)
    {
        _sendWriteQ = w;
        _sendReadQ = r;
    }
    bool cmdV2() const { return _bCmdV2 != 0; }
    void setCmdV2(bool v) { _bCmdV2 = v ? 1 : 0; }
    int cmdFixSize(int id) const { return (id >= 0 && id < 300) ? _cmd_fixsize[id] : 0; }
    void setSocketForTest(int fd, bool connected);

    // Observers for tests: every dispatched command and every whole frame.
    std::function<void(int cmd, const uint8_t* payload, int len)> onCommand;
    std::function<void(const tagNxPacket& pk)> onFrame;
    // Pacing clock source (ms); replaced in tests.
    std::function<uint32_t()> pacingClock;
    // Pause between two pacing checks of a held frame; empty sleeps 10 us.
    std::function<void()> pacingPause;

    // Called on a decoding thread before each video frame is decoded (tests).
    std::function<void(const tagNxPacket& pk)> onDecode;
    // Waits until every picture handed to the decoding threads is done.
    void waitDecodesIdle();
    // Decoding threads; takes effect before the first picture is decoded.
    // 0 decodes on the worker itself, in the order received (tests).
    void setDecodeThreads(int n);

    void discontinuityNet(int8_t unused = 0);
    // Per-channel decode gate (0: waiting for a key frame); worker side.
    uint8_t decodeGate(int ch) const { return _netInfo.bFirstDecoding[ch & 15]; }

protected:
    void ThreadHandler() override;
    void stopDecodes() override;

private:
    // Parser steps; each answers the receive-buffer bytes it consumed.
    int proc_find_header();
    int proc_cmd_id();
    int proc_video_id();
    int proc_cmd_tail();
    int proc_video_tail();
    bool appendNeeded();
    bool longConnectAnswerFollows(int from) const;
    void resetParser();
    void set_cmd_struct_size();

    void exe_cmd_fromServer(int cmd, int len);
    void onConnectAnswer(const uint8_t* p, int len);
    void onLoginAccepted(const uint8_t* p, int len);
    void onEcho(const uint8_t* p, int len);
    void SetModelParam(TDvrInfo* info, int32_t model);
    void sendLogin();

    bool readVideoHeader();
    bool ProcDvrFrame();
    bool isSkipFrame();
    void deliverAudio();
    void unscramble(uint8_t* data, int len);
    bool waitForPacing(int ch, uint32_t cut);
    tag_FrameV_Orgin* waitForVideoSlot();
    void dispatchVideo(int ch, int stream, bool search, bool hidden = false);
    DecodePool::Job* waitForJob();
    void fallBehind(int ch);
    void decodeJob(DecodePool::Job& job);
    void dropJob(DecodePool::Job& job);

    void allDataReq(bool all, bool newId);
    void IncreaseDataReq(bool newId);
    void sendDataRequest(int kind, const uint8_t switches[16]);
    void sendSpeed(int cmd, int speed, uint8_t slow);
    void searchStartPlay();
    void sendSeek();
    bool WriteToSendQHandler(int cmd, const uint8_t* payload, size_t len);
    void setNetStatus(int status, const std::string& info = std::string());

    // Liveness (NxNet_Watch.cpp), worker thread unless said.
    enum class WatchState {
        Connecting,       // until the connect answer
        LoggingIn,        // until the login answer
        NothingExpected,  // every wanted channel covert, in video loss or absent
        Live,
        KeyFramesOnly,    // key-frames-only live, fast and reverse playback
        Playing,
        StepOnItsWay,     // a frame step's picture not shown yet
        Paused,
        StepHeld,         // a frame step's picture shown, the recorder paused
    };
    // What the link expects of the recorder, each from its own start; zero
    // where nothing is expected.
    struct Expectation {
        Clock::duration answer{};    // the connect and login answers, from the connect
        Clock::duration bytes{};     // anything at all, from the last byte
        Clock::duration pictures{};  // a picture, from the last one shown or on its way
        Clock::time_point picturesFrom{};  // or from this, when set
    };
    WatchState watchState() const;
    Expectation expectation(WatchState s) const;
    void onConnected();
    void watchLiveness();
    void notePictures(Clock::time_point now);
    void judgePictures(Clock::time_point now, WatchState s, const Expectation& e);
    void onPictureShown(Clock::time_point at);
    // A wanted frame is on its way to the screen: held by the pacing,
    // waiting for room, or decoded ahead of the picture on screen after a resume.
    void noteHeld();
    // Decoding thread: a picture went to the view; stream tells what the
    // link streamed when its frame came.
    void noteShown(int ch, bool key, int stream);
    Clock::duration silenceAllowed() const;
    Clock::duration loginDeadline() const;
    void tryLoginAgain(const char* why);
    void failLogin(const char* why);
    Clock::duration stallLimit() const;
    Clock::duration firstPictureLimit() const;
    bool keyFramesOnly() const;
    int slowFactor() const;
    // Channels a picture is expected from: wanted, there, not covert and
    // not in video loss.
    uint16_t expectedChannels() const;
    void noteRoundTrip(Clock::duration d);
    void noteEcho();
    void noteFirstFrameOfRequest();
    bool echoReplyAllowed();
    // GUI thread (or the worker's own seeks): what is streamed changes; the
    // pictures' clock restarts.
    void streamChanged();

    static constexpr int kEchoGaps = 8;
    static constexpr int kEchoBurst = 20;
    static constexpr int kRoundTrips = 4;
    // The login exchange of the current try.
    struct LoginWatch {
        int earlierTries = 0;
        bool connectAnswered = false;
        bool answerAwaited = false;  // login sent, not answered
    };
    // The recorder's echoes: the recent gaps between them, and the budget
    // of replies.
    struct EchoWatch {
        bool heard = false;
        Clock::time_point lastAt{};
        Clock::duration gaps[kEchoGaps] = {};  // zero: none yet
        int nextGap = 0;
        Clock::duration heldAtLast{};  // frames-held total at the last echo
        double replyTokens = 0;
        Clock::time_point tokensAt{};
    };
    struct PictureWatch {
        Clock::time_point lastPicture{};  // last picture shown or on its way
        Clock::time_point lastShown{};
        Clock::time_point gapWindowStart{};
        Clock::duration longestGap{};   // in the current window
        Clock::duration previousGap{};  // in the window before
        bool stalled = false;
        bool awaitFirst = true;  // no picture of the stream since it changed
        bool nothingExpected = false;
        int64_t changeTicks = 0;  // when the stream last changed
        int64_t shownSeen = 0;
        int streamSeen = 0;
        int streamSampled = 0;  // round trip taken for this change
        float frameRate = 0;    // of the last video frame, as its header says
        int64_t keySeen[16] = {};
        int64_t keyPrev[16] = {};
        // Key pictures since the stream changed: the gap to the next one
        // counts from the second on (the first gap may be short).
        bool keyShownSinceChange[16] = {};
        bool keyGapCounts[16] = {};
    };
    // Owned by the worker thread.
    struct WorkerWatch {
        Clock::time_point connectedAt{};
        Clock::time_point lastByte{};
        Clock::duration heldTotal{};  // time spent holding frames for the pacing
        bool keyOnly = false;         // key frames only, as this pass sees it
        LoginWatch login;
        EchoWatch echo;
        PictureWatch pictures;
    };
    WorkerWatch m_watch;
    // Written by the decoding threads: when pictures went to the view
    // (ticks of now()).
    struct ShownClock {
        std::atomic<int64_t> any{0};
        std::atomic<int64_t> fresh{0};  // pictures of the current stream
        std::atomic<int64_t> key[16] = {};
    };
    ShownClock m_shownClock;
    // Written where requests are made: each change of what is streamed.
    struct StreamClock {
        std::atomic<int> seq{0};
        std::atomic<int64_t> at{0};
    };
    StreamClock m_streamClock;
    // Written by the worker, read anywhere: round trips of this connection,
    // newest last; the longest counts.
    struct RoundTrips {
        std::atomic<int64_t> samples[kRoundTrips] = {};
        int next = 0;
    };
    RoundTrips m_roundTrips;
    bool m_keyOnlyLive = false;  // under m_reqLock
    std::atomic<uint16_t> m_videoLoss{0};

    // Answers taken only while their request is outstanding.
    std::atomic<bool> m_loggedIn{false};  // set by the worker
    struct Asked {
        int cmd;   // 13 enter search, 15 recording information
        int kind;  // of 15: 1 day, 2 month, 3 range
        Clock::time_point at;
        // Pushed out by newer requests: its answer is still awaited, so
        // that it does not take a newer request's place, but dropped.
        bool given_up = false;
    };
    static constexpr size_t kAskedMax = 64;
    static constexpr size_t kGivenUpMax = 1024;
    static constexpr auto kAskedFor = std::chrono::seconds(60);
    std::mutex m_askedLock;
    std::deque<Asked> m_asked;
    size_t m_askedLive = 0;
    void noteAsked(int cmd, int kind);
    // Takes the oldest outstanding request the answer cmd can answer.
    bool takeAsked(int cmd);
    void dropUnasked(int cmd);
    std::atomic<int> m_unasked{0};
    // Hands a search answer to the controller once there is room for it;
    // false when it was dropped (stop, or no room in time).
    bool reportSearch(int type, int32_t v1, int32_t v2, const uint8_t* data, size_t len);
    void onHistoryPage(const uint8_t* p, int len);
    std::atomic<bool> m_historyOpen{false};
    bool connected() const { return m_bConnect.load(); }
    void failConnection(const char* why);
    void failConnectionQuietly();
    void applyDiscontinuity();
    std::atomic<bool> m_pendingDiscontinuity{false};
    // Channels whose queued pictures were dropped; their gates close.
    std::atomic<uint16_t> m_lostChannels{0};
    // Decoding side of the same: such a channel's queued pictures are
    // dropped until its next key frame.
    std::atomic<bool> m_decodeWaitsKey[16] = {};

    // Parser state (worker thread only).
    tagNetInfo _netInfo{};
    TDvrInfo _dvr;
    int _eNetProgress = 0;
    int _eNetMode = 0;
    int _eNowCmd = -1;
    uint32_t _nowHeaderID = 0;
    int _recvedSize = 0;
    int _neededSize = 4;
    int _readOffset = 0;
    int _saveOffset = 0;
    int _cmd_fixsize[300] = {};
    std::atomic<uint8_t> _bCmdV2{0};
    std::unique_ptr<uint8_t[]> _recv_buf;
    std::unique_ptr<uint8_t[]> _save_buf;
    const uint8_t* _recvPtr = nullptr;  // the read being parsed
    uint32_t _start_frame_code = 0;
    bool _connectProbeLong = false;  // connect answer: trying the long form
    int m_cmddata_send_ok_count = 0;
    std::atomic<int> m_cmddata_send_req_count{0};

    // Send ring: one reader (the pump), writers serialised by m_sendLock.
    std::unique_ptr<uint8_t[]> _sendQ;
    std::atomic<int> _sendWriteQ{0};
    std::atomic<int> _sendReadQ{0};
    std::mutex m_sendLock;

    // Request state shared with the GUI thread.
    mutable std::recursive_mutex m_reqLock;
    NetSearchInfo _searchInfo;
    int _request_id = 0;
    int8_t currentDisplayCh = 0;
    // Playback positions and frame steps (NxNet_Steps.cpp), under m_reqLock:
    // what each playback frame becomes and when the recorder is sought,
    // paused or sent back to live is m_steps's to decide.
    PlaybackSteps m_steps;
    // How the stream at hand was asked for: after a seek, the speed record
    // that follows it; asked once more when the recorder ended a recording
    // before it met the seek.
    struct StreamAsk {
        bool reverse = false;
        int cmd = 27;
        int speed = 1;
        uint8_t slow = 0;
    };
    StreamAsk m_ask;
    static StreamAsk askFor(int speed);
    // What a received video frame becomes.
    enum class Fate {
        Drop,    // not wanted, or only counted
        Audio,   // decoded into the audio queue
        Unseen,  // decoded for the pictures after it, not shown
        Paced,   // shown when the playback pacing lets it go
        Show,    // shown at once
    };
    Fate frameFate(int ch, bool search, PlaybackSteps::Order& order);
    void noteReleased(int ch);
    // Brings m_steps up to date with what the link knows.
    void prepareSteps();
    uint16_t streamedChannels() const;
    void carryOut(const PlaybackSteps::Order& o);
    // Seeks the recorder to the second and asks the stream of `a` from
    // there, entering playback again first when it left it.
    void askStream(uint32_t second, bool reenter, const StreamAsk& a, bool newRequest);
    void holdRecorder(uint32_t second);
    void tickSteps();
    void onRecordingEnd();
    void backToLive();
    void forgetPositions();
    // When the run of steps on its way last moved.
    Clock::time_point runProgress() const;
    // One more each time the stream is cut: a frame held across a cut is
    // from the old stream.
    std::atomic<uint32_t> m_streamCuts{0};
    std::atomic<int> m_echoCount{0};
    std::atomic<int> m_echoTotal{0};
    mutable std::mutex m_dvrLock;  // guards _dvr copies for the GUI thread

    // Last member: its threads end before anything they use goes.
    DecodePool m_decodePool;
};
