// Recorder link: command frames, the command writer and received commands.
#include "link/NxNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>


#include "decode/CFFmpeg.h"
#include "link/AESCrypt.h"
#include "link/INetController.h"
#include "link/INetView.h"
#include "output/RingBuffer.h"
#include "platform/Crypto.h"
#include "platform/Log.h"

#include "link/NxWire.h"

using namespace nxwire;

namespace {

// SendCmdToServer checks these command ids before its switch and sends each of them as a bare
// frame with no payload; for example, the echo reply 12 that onEcho sends goes out this way.
bool isNoPayloadCommand(int cmd)
{
    switch (cmd) {
    case 12: case 13: case 22: case 23: case 25: case 30: case 47:
    case 50: case 57: case 72: case 75: case 76:
        return true;
    default:
        return false;
    }
}

// A frame must fit the send queue and the caller's buffer.
bool fitsSendQ(size_t total, size_t cap)
{
    // The frame must fit both the fixed send queue size and the caller's capacity. If either check
    // fails, the size is logged and the builders return 0 without writing anything.
    if (total <= size_t(NxNet::kSendQSize) && total <= cap)
        return true;
    vlog("network command size over !\r");
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame builders

size_t writeToSendQWithFF(uint8_t* out, size_t cap, int cmd, const uint8_t* payload, size_t len)
{
    // Every payload byte is followed by 0xFF, so a frame is an 8-byte header, 2*len interleaved
    // bytes and a 4-byte tail. For example, len 8 gives 8+16+4 = 28 bytes.
    size_t total = 2 * len + 12;
    if (!fitsSendQ(total, cap))
        return 0;
    out[0] = 0x00;
    out[1] = 0x00;
    out[2] = 0xAD;
    out[3] = 0xC2;
    // The command goes in bytes 4 and 6, low byte first, and each is padded with 0xFF. Only the
    // low 16 bits of cmd are carried.
    out[4] = uint8_t(cmd);
    out[5] = 0xFF;
    out[6] = uint8_t(cmd >> 8);
    out[7] = 0xFF;
    for (size_t i = 0; i < len; ++i) {
        out[8 + 2 * i] = payload[i];
        out[9 + 2 * i] = 0xFF;
    }
    // The tail starts right after the last interleaved pair, at offset 8+2*len.
    uint8_t* tail = out + 8 + 2 * len;
    tail[0] = 0x00;
    tail[1] = 0x00;
    tail[2] = 0x01;
    tail[3] = 0xB4;
    return total;
}

size_t writeToSendQWithoutFF(uint8_t* out, size_t cap, int cmd, const uint8_t* payload, size_t len)
{
    // This layout is an 8-byte header, the raw payload and a "NEND" trailer. For example, a
    // 24-byte record makes a 36-byte frame.
    size_t total = len + 12;
    if (!fitsSendQ(total, cap))
        return 0;
    out[0] = 0x00;
    out[1] = 0x00;
    out[2] = 0xAD;
    out[3] = 0xC3;
    put32(out + 4, uint32_t(cmd));
    // For an empty payload the copy is skipped, so a null payload pointer is never handed to
    // memcpy.
    if (len)
        std::memcpy(out + 8, payload, len);
    std::memcpy(out + 8 + len, "NEND", 4);
    return total;
}

// This reads the command from in[0] (low) and in[2] (high), then takes payload bytes at even
// offsets from 4 and skips the odd ones. For example, len 12 yields 4 bytes from in[4], in[6],
// in[8] and in[10], capped at cap. When there are fewer than 4 bytes it returns 0 and leaves *cmd
// untouched.
int getCommandWithoutFF(int* cmd, uint8_t* payload, size_t cap, const uint8_t* in, int len)
{
    if (len < 4)
        return 0;
    *cmd = in[0] + 256 * in[2];
    // len - 4 cannot be negative here because of the check above.
    int n = int(std::min<size_t>(size_t(len - 4) / 2, cap));
    for (int i = 0; i < n; ++i)
        payload[i] = in[4 + 2 * i];
    return n;
}

// ---------------------------------------------------------------------------
// Command writer

void NxNet::SendCmdToServer(int cmd, int32_t arg1, int32_t arg2)
{
    // The two int32 arguments are packed into 8 bytes with put32. Command 35 sends only the first
    // 4.
    uint8_t rec[8];
    put32(rec, uint32_t(arg1));
    put32(rec + 4, uint32_t(arg2));
    // This goes through the record overload, so commands that need more than 8 bytes (6, 53, 79,
    // or 32 on newer versions) are logged as too short and not sent when reached this way.
    SendCmdToServer(cmd, rec, cmd == 35 ? 4 : 8);
}

void NxNet::SendCmdToServer(int cmd, const void* payload, size_t len)
{
    // After a stop is requested nothing more is queued.
    if (stopRequested())
        return;
    const uint8_t* rec = static_cast<const uint8_t*>(payload);
    // withRecord sends exactly need bytes from the start of the record and ignores any extra. A
    // null or shorter record is logged and dropped.
    auto withRecord = [&](size_t need) {
        if (!rec || len < need) {
            vlog("command record too short %d", cmd);
            return;
        }
        WriteToSendQHandler(cmd, rec, need);
    };
    // Bare commands are handled before the switch, so they never reach its default branch.
    if (isNoPayloadCommand(cmd)) {
        WriteToSendQHandler(cmd, nullptr, 0);
        vlog("COMMAND_SEND OK %d", cmd);
        return;
    }
    switch (cmd) {
    case 3:
        sendLogin();
        break;
    case 6:
        // The count is paired with case 7 in exe_cmd_fromServer, which clears both counters once
        // the acknowledgements catch up with it.
        m_cmddata_send_req_count++;
        // Counted once queued: the recorder acknowledges each one it gets.
        if (!rec || len < 24)
            vlog("command record too short %d", cmd);
        else
            WriteToSendQHandler(cmd, rec, 24);
        break;
    case 15:
        withRecord(8);
        break;
    case 26: case 27: case 28: case 35:
        withRecord(4);
        break;
    case 29:
        sendSeek();
        break;
    case 32: {
        std::unique_lock<std::mutex> lock(m_dvrLock);
        // The record size depends on the version read under m_dvrLock. The lock is released before
        // the record is queued, so WriteToSendQHandler runs without it.
        size_t need = _dvr.nw_ver <= 5 ? 8 : 16;
        lock.unlock();
        withRecord(need);
        break;
    }
    case 44: {
        // The buffer is zero-filled and its last byte is forced to 0, so the 32-byte id sent is
        // always terminated.
        uint8_t id[32] = {};
        tagTSiteInfo site = _siteInfo();
        std::memcpy(id, site.ddnsId, sizeof id);
        id[31] = 0;
        WriteToSendQHandler(cmd, id, sizeof id);
        break;
    }
    case 53:
        withRecord(16);
        break;
    case 79:
        withRecord(12);
        break;
    default:
        vlog("Unknown send command %d\n", cmd);
        break;
    }
}

void NxNet::sendLogin()
{
    uint16_t ver;
    {
        std::lock_guard<std::mutex> lock(m_dvrLock);
        ver = _dvr.nw_ver;
    }
    vlog("SendCmdToServer - LOGIN_REQ %d", ver);
    tagTSiteInfo site = _siteInfo();
    // The record has the user field at offset 0, the password field at 50 and a zero 32-bit word
    // at 100. Versions up to 1 send only the first 100 bytes.
    uint8_t rec[104] = {};
    // From version 24 each field holds a 32-byte SHA-256 of the salt followed by the text, and the
    // rest of the field stays zero.
    if (ver >= 24) {
        auto digest = [](const char* text, uint8_t* out) {
            std::vector<uint8_t> data(kLoginSalt, kLoginSalt + sizeof kLoginSalt);
            // At most 16 characters are hashed. If any of them is 0x80 or above, only the salt is
            // hashed.
            size_t n = strnlen(text, 16);
            bool ascii = std::all_of(text, text + n, [](char c) { return (unsigned char)c < 0x80; });
            if (ascii)
                data.insert(data.end(), text, text + n);
            auto d = Crypto::sha256(data.data(), data.size());
            std::memcpy(out, d.data(), d.size());
        };
        digest(site.userId, rec);
        digest(site.userPass, rec + 50);
    } else {
        // Older versions copy up to 15 bytes of plain text, so each field keeps a zero byte inside
        // its 50.
        std::memcpy(rec, site.userId, strnlen(site.userId, 15));
        std::memcpy(rec + 50, site.userPass, strnlen(site.userPass, 15));
    }
    put32(rec + 100, 0);
    WriteToSendQHandler(3, rec, ver <= 1 ? 100 : 104);
}

void NxNet::sendSeek()
{
    std::lock_guard<std::recursive_mutex> lock(m_reqLock);
    // The seek target also becomes current_frame_time under m_reqLock, so frame delivery sees the
    // new position from the same point on.
    uint32_t hold = _searchInfo.hdd_search_set_play_time;
    _searchInfo.current_frame_time = hold;
    uint8_t rec[4];
    put32(rec, hold);
    WriteToSendQHandler(29, rec, 4);
    // Logged in the recorder's local time (nine hours ahead of the stored base).
    tm_t tm{};
    to_tm(hold - 32400, &tm);
    vlog("SEARCH MOVE SEND %04d-%02d-%02d %02d:%02d:%02d", tm.year, tm.mon, tm.mday, tm.hour, tm.min, tm.sec);
}

// ---------------------------------------------------------------------------
// Received commands

void NxNet::set_cmd_struct_size()
{
    // This fills _cmd_fixsize with each received command's fixed size, chosen by the recorder's
    // group, version and model. Each entry is the payload size plus 4, and the payload counts
    // twice unless _bCmdV2 is set. For example, command 4 on version 11 is 24, giving 28 with V2
    // and 52 without. Ids not set below keep a payload of 0, so their entry is 4.
    int group = _dvr.group;
    int ver = _dvr.nw_ver;
    int model = _dvr.model;
    int payload[300] = {};
    for (int id : {2, 5, 20, 21})
        payload[id] = 56;
    // Version 3 or lower gives 8, 4 to 10 gives 12, and 11 or higher gives 24. This matches the
    // 8-, 12- and 14-byte layouts read in onLoginAccepted.
    payload[4] = ver <= 3 ? 8 : (ver <= 10 ? 12 : 24);
    payload[7] = 16;
    // Version 5 or lower gives 0, 6 gives 12, 7 gives 16 and anything higher gives 28. Commands 11
    // and 73 share this size.
    int echo = ver <= 5 ? 0 : (ver == 6 ? 12 : (ver == 7 ? 16 : 28));
    payload[11] = echo;
    payload[73] = echo;
    for (int id : {14, 17, 18, 45, 65, 66, 69})
        payload[id] = 8;
    int day = group == 7 ? 17388 : (group == 2 ? 14460 : 11628);
    payload[19] = day;
    payload[67] = day;
    // Groups not listed here get a history page size of 0.
    int hist = 0;
    if (group == 7)
        hist = 262160;
    else if (group == 1)
        hist = ver <= 6 ? 3856 : 8208;
    else if (group == 2)
        hist = ver <= 5 ? 3856 : (ver <= 13 ? 6256 : 13328);
    else if (group == 8 || group == 9 || group == 11 || group == 12)
        hist = 8208;
    payload[33] = hist;
    payload[38] = 1028;
    payload[39] = 1116;
    payload[42] = 4;
    payload[60] = 4;
    payload[48] = group == 1 ? 768 : 0;
    payload[51] = 44;
    // Group 7 gets 128. Groups 2, 8 and 9 get 0, and any other group takes its size from the
    // model, which is 0 for models other than 11, 12 and 13.
    int p58 = 0;
    if (group == 7)
        p58 = 128;
    else if (group != 2 && group != 8 && group != 9)
        p58 = model == 11 ? 2200 : (model == 12 ? 4580 : (model == 13 ? 7912 : 0));
    payload[58] = p58;
    payload[61] = 36;
    payload[70] = 88;
    payload[86] = 16512;
    bool v2 = _bCmdV2 != 0;
    _cmd_fixsize[0] = 0;
    // Entry 0 stays 0 while ids 1 to 299 are filled.
    for (int id = 1; id < 300; ++id)
        _cmd_fixsize[id] = (v2 ? payload[id] : 2 * payload[id]) + 4;
}

void NxNet::SetModelParam(TDvrInfo* info, int32_t model)
{
    // This sets the group from GetModelGroup and the start frame code from the group. It then maps
    // the model to one of the listed ids, for example 42 to 11 and 71 to 61, or to 0 when the
    // model is unknown. model_name follows the mapped id.
    info->group = int32_t(GetModelGroup(model));
    switch (info->group) {
    case 1: case 3: _start_frame_code = kCodeF3; break;
    case 2: case 4: _start_frame_code = kCodeF5; break;
    case 7: _start_frame_code = kCodeNDAV; break;
    case 8: _start_frame_code = kCodeBADJ; break;
    case 9: _start_frame_code = kCodeNDAg; break;
    case 10: _start_frame_code = kCodeNDAv; break;
    case 11: case 12: _start_frame_code = kCodeNDAp; break;
    // Groups without a known start code get 0.
    default: _start_frame_code = 0; break;
    }
    int mapped = 0;
    switch (model) {
    case 1: case 11: case 12: case 13: case 21: case 22: case 51: case 52: case 53:
    case 61: case 62: case 63:
        mapped = model;
        break;
    case 41: case 42: case 45: mapped = 11; break;
    case 43: mapped = 12; break;
    case 44: mapped = 13; break;
    case 71: case 74: mapped = 61; break;
    case 72: mapped = 62; break;
    case 73: mapped = 63; break;
    default: mapped = 0; break;
    }
    info->model = mapped;
    GetModelName(mapped, info->model_name);
}

void NxNet::exe_cmd_fromServer(int cmd, int len)
{
    // The payload starts 8 bytes into _save_buf. The onCommand hook sees every command before the
    // switch, including unknown and unasked ones.
    const uint8_t* p = &_save_buf[8];
    if (onCommand)
        onCommand(cmd, p, len);
    // need logs and refuses any payload shorter than n bytes.
    auto need = [&](int n) {
        if (len >= n)
            return true;
        vlog("short command %d (%d bytes)\r\n", cmd, len);
        return false;
    };
    // Answers count only while their request is outstanding.
    auto asked = [&](bool outstanding) {
        // An answer that is not outstanding goes to dropUnasked and is otherwise ignored.
        if (!outstanding)
            dropUnasked(cmd);
        return outstanding;
    };
    switch (cmd) {
    case 1:
        // Only the first connect answer is taken, because onConnectAnswer sets connectAnswered.
        if (asked(!m_watch.login.connectAnswered))
            onConnectAnswer(p, len);
        break;
    case 2:
        if (asked(!m_loggedIn)) {
            vlogFailure("connection refused: too many users\r\n");
            setNetStatus(NET_MAX_USER);
            failConnectionQuietly();
        }
        break;
    case 4:
        // Answers 4 and 5 are taken only while answerAwaited is set, which onConnectAnswer does
        // before it sends the login. Each of them clears the flag, so a second answer is dropped.
        if (asked(m_watch.login.answerAwaited) && need(4))
            onLoginAccepted(p, len);
        break;
    case 5:
        if (asked(m_watch.login.answerAwaited)) {
            m_watch.login.answerAwaited = false;
            vlogFailure("login refused (%d)\r\n", len > 0 ? int(p[0]) : 0);
            // The status text carries the first payload byte, or is empty when there is no
            // payload.
            setNetStatus(NET_LOGIN_FAIL, std::string(reinterpret_cast<const char*>(p), len > 0 ? 1 : 0));
            failConnectionQuietly();
        }
        break;
    case 7:
        vlog("COMMAND_DATA_SEND_OK recv");
        // For example, after three requests the third acknowledgement brings the count level and
        // clears both counters.
        if (++m_cmddata_send_ok_count >= m_cmddata_send_req_count.load()) {
            m_cmddata_send_ok_count = 0;
            m_cmddata_send_req_count = 0;
        }
        break;
    case 11:
        onEcho(p, len);
        break;
    case 14:
        if (asked(takeAsked(cmd)) && need(8)) {
            vlog("COMMAND_SEARCH_START_OK recv");
            std::lock_guard<std::recursive_mutex> lock(m_reqLock);
            NetSearchInfo& s = _searchInfo;
            s.hdd_start_time = le32(p);
            s.hdd_end_time = le32(p + 4);
            if (s.hdd_start_time >= s.hdd_end_time)
                vlog("Error time : p->start_time >= p->end_time");
            vlog("Server p->start_time = %d, end_time = %d hdd_search_start_time %d\r\n", int(s.hdd_start_time),
                 int(s.hdd_end_time), int(s.hdd_search_set_play_time));
            // A zero time at either end, or an empty range, switches search mode on.
            if (s.hdd_start_time == 0 || s.hdd_end_time == 0 || s.hdd_start_time == s.hdd_end_time)
                s.hdd_search_mode_flag = true;
            m_steps.setRecordingStart(s.hdd_start_time);
        }
        break;
    case 16: {
        if (!asked(takeAsked(cmd)))
            break;
        vlog("COMMAND_SEARCH_INFO_FAIL");
        NetSearchInfo s = searchInfo();
        reportSearch(SEARCH_INFO_FAIL, int32_t(s.hdd_start_time), int32_t(s.hdd_end_time), nullptr, 0);
        break;
    }
    case 17:
        if (asked(takeAsked(cmd)) && need(8)) {
            vlog("COMMAND_SEARCH_INFO recv");
            uint32_t start = le32(p);
            uint32_t end = le32(p + 4);
            {
                std::lock_guard<std::recursive_mutex> lock(m_reqLock);
                _searchInfo.hdd_start_time = start;
                _searchInfo.hdd_end_time = end;
                m_steps.setRecordingStart(start);
            }
            vlog("start %d end %d", int(start), int(end));
            // A range is reported only when both ends are nonzero; otherwise a failure is
            // reported.
            reportSearch(start && end ? SEARCH_INFO_RANGE : SEARCH_INFO_FAIL, int32_t(start), int32_t(end), nullptr, 0);
        }
        break;
    case 18:
        if (asked(takeAsked(cmd)) && need(8)) {
            vlog("COMMAND_SEARCH_INFO_MONTH");
            // The second payload word goes out as v1 and the first as v2.
            reportSearch(SEARCH_INFO_MONTH, int32_t(le32(p + 4)), int32_t(le32(p)), nullptr, 0);
        }
        break;
    case 19:
        if (asked(takeAsked(cmd)) && need(8)) {
            vlog("COMMAND_SEARCH_INFO_DAYS");
            uint32_t t = le32(p);
            tm_t tm{};
            to_tm(t, &tm);
            vlog("DAY %d/%d/%d %d:%d:%d", tm.year, tm.mon, tm.mday, tm.hour, tm.min, tm.sec);
            // need(8) keeps len - 8 from going negative. The day data after the two words is
            // passed on as it is.
            if (t != 0)
                reportSearch(SEARCH_INFO_DAY, int32_t(le32(p + 4)), 0, p + 8, size_t(len - 8));
            else
                reportSearch(SEARCH_INFO_FAIL, 0, 0, nullptr, 0);
        }
        break;
    case 20:
        if (!asked(takeAsked(cmd)))
            break;
        vlog("START FAIL");
        // The alert is shown only for codes 45 and 46 and only when there is a controller.
        if (need(4) && (le32(p) == 45 || le32(p) == 46) && _pMain)
            _pMain->ShowSearchAlertView();
        break;
    case 21: {
        // A failed search matters only while recordings play.
        std::lock_guard<std::recursive_mutex> lock(m_reqLock);
        // The lock is taken before the flag is read, so the check and the reset happen under one
        // hold.
        if (!asked(_searchInfo.hdd_search_mode_flag))
            break;
        vlog("SEARCH FAIL");
        _searchInfo.reset_search_play_time = true;
        break;
    }
    case 24:
    // These two commands are accepted and ignored without being logged as unknown.
    case 70:
        break;
    case 31: {
        std::lock_guard<std::recursive_mutex> lock(m_reqLock);
        onRecordingEnd();
        break;
    }
    case 33:
        onHistoryPage(p, len);
        break;
    case 73:
        // hardErr is taken from the second word, and only from version 7 on.
        if (_dvr.nw_ver >= 7 && need(8))
            _netInfo.hardErr = le32(p + 4);
        break;
    default:
        vlog("Unknown recv command %d\r\n", cmd);
        break;
    }
}

bool NxNet::reportSearch(int type, int32_t v1, int32_t v2, const uint8_t* data, size_t len)
{
    // Without a controller the answer is refused at once.
    if (!_pMain)
        return false;
    // The worker holds the answer back (and reads nothing more) while the
    // GUI thread has too many waiting; a stop or a stuck GUI drops it.
    auto deadline = std::chrono::steady_clock::now() + answerWait;
    // This polls every millisecond until the controller has room or answerWait runs out. It
    // returns true only when the answer was handed over.
    while (!_pMain->hasRoomForAnswer(len)) {
        if (stopRequested() || std::chrono::steady_clock::now() >= deadline) {
            vlog("search answer dropped (type %d)", type);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    _pMain->SetSearchInfo(type, v1, v2, data, len);
    return true;
}

// Event-log pages are taken only while a request is open: from the request
// to its last page (any status but "more follow"), or EndHistory.
void NxNet::onHistoryPage(const uint8_t* p, int len)
{
    if (!m_historyOpen) {
        vlog("event-log page without a request dropped");
        return;
    }
    // Status 2 keeps the request open. Any other status, or fewer than 4 bytes, closes it, but
    // that last page is still reported, with a negative length counted as 0.
    if (len < 4 || le32(p) != 2)
        m_historyOpen = false;
    reportSearch(SEARCH_INFO_HISTORY, 0, 0, p, size_t(std::max(len, 0)));
}

// A refused or failed login ends the session; the watchdog starts a new one.
void NxNet::failConnectionQuietly()
{
    // Only the socket is closed here; callers set the failure status first.
    CloseSocket();
}

void NxNet::onConnectAnswer(const uint8_t* p, int len)
{
    // NET_CONNECT_OK is set before the size check, so an answer of unknown size leaves that status
    // and sends no login.
    setNetStatus(NET_CONNECT_OK);
    vlog("S -> COMMAND_CONNECT_OK size %d (v10 %d, v7 %d)\r\n", len, 552, 272);
    // Only two sizes are taken: 552 bytes for the newer layout and 272 for the older one.
    if (len != 272 && len != 552) {
        vlog("Error connect_ok (UNKNOWN size %d)\r\n", len);
        return;
    }
    TDvrInfo info = _dvrInfo();
    // Titles are cleared so channels beyond the count stay empty.
    std::memset(info.chTitle, 0, sizeof info.chTitle);
    int32_t model = int32_t(le32(p));
    int chCount;
    if (len == 552) {
        // The count is read as a signed 16-bit value, so 0x8000 and above becomes negative and
        // fails the check below.
        chCount = int16_t(le16(p + 4));
        info.maxAudioCh = le16(p + 6);
        info.ntsc_pal = p[8];
        info.bandWidth = p[9];
        info.nw_ver = le16(p + 12);
        info.vendor = info.nw_ver >= 13 ? p[10] : 0;
        info.video_encypt = info.nw_ver >= 27 ? p[11] : 0;
        info.hw_ver = le16(p + 14);
        info.fw_ver = uint16_t(le32(p + 16));
        std::memset(info.webcode, 0, sizeof info.webcode);
        std::memcpy(info.webcode, p + 20, 16);
        info.title_type = uint16_t(le32(p + 36));
        // Up to 16 titles of 32 bytes are read from offset 40, and 40 + 32*16 = 552 exactly.
        for (int i = 0; i < std::clamp(chCount, 0, 16); ++i)
            std::memcpy(info.chTitle[i], p + 40 + 32 * i, 32);
    } else {
        // In this layout up to 16 titles of 16 bytes are read from offset 12, ending at 268 where
        // nw_ver starts.
        chCount = le16(p + 4);
        info.maxAudioCh = le16(p + 6);
        info.nw_ver = le16(p + 268);
        info.hw_ver = le16(p + 270);
        // Version 6 or lower keeps the video standard in a 32-bit word and fixes the bandwidth at
        // 1.
        if (info.nw_ver <= 6) {
            info.ntsc_pal = uint16_t(le32(p + 8));
            info.bandWidth = 1;
        } else {
            info.ntsc_pal = p[8];
            info.bandWidth = p[9];
        }
        // This form carries no scrambling field.
        info.video_encypt = 0;
        info.vendor = 0;
        info.fw_ver = 0;
        info.title_type = 0;
        std::memset(info.webcode, 0, sizeof info.webcode);
        for (int i = 0; i < std::clamp(chCount, 0, 16); ++i)
            std::memcpy(info.chTitle[i], p + 12 + 16 * i, 16);
    }
    // The flag is set before the channel check, so later connect answers are dropped even when
    // this one fails.
    m_watch.login.connectAnswered = true;
    SetModelParam(&info, model);
    vlog("MAX CH %d", chCount);
    if (chCount < 1) {
        // A recorder without channels cannot be used: a failure the user sees.
        vlogFailure("channel count %d: recorder not usable\r\n", chCount);
        setNetStatus(NET_MODEL_MISMATCH);
        failConnectionQuietly();
        return;
    }
    // More than 16 channels are cut to 16.
    info.maxch = uint16_t(std::min(chCount, 16));
    if (chCount > 16)
        vlog("channel count %d cut to %d", chCount, int(info.maxch));
    // The size table and the delivery use the model as reported.
    info.model = model;
    {
        std::lock_guard<std::mutex> lock(m_dvrLock);
        _dvr = info;
    }
    if (_pMain)
        _pMain->SetModelGroup(uint32_t(info.group));
    vlog("========================================\r\n");
    vlog("     Model ID Net %d(%s)(Org %d), Rev %d(sw %d, hw %d), bandwidth %d, webcode %s\r\n", model,
         info.model_name, info.model_org, info.fw_ver, info.nw_ver, info.hw_ver, info.bandWidth, info.webcode);
    vlog("========================================\r\n");
    vlog("SET MODEL NUM %d", model);
    // The size table is built only after _dvr is stored, because it reads _dvr.
    set_cmd_struct_size();
    _eNetProgress = 2;
    setNetStatus(NET_LOGIN_REQ);
    if (m_pView) {
        m_pView->setMaxCH(info.maxch);
        m_pView->SetChTitle(info.chTitle);
    }
    // The flag is set before the login is queued, so answer 4 or 5 is accepted when it arrives.
    m_watch.login.answerAwaited = true;
    SendCmdToServer(3, 0, 0);
}

void NxNet::onLoginAccepted(const uint8_t* p, int len)
{
    m_watch.login.answerAwaited = false;
    m_loggedIn = true;
    setNetStatus(NET_LOGIN_OK);
    // The login answer's layout depends on the version. Version 4 or lower carries only the auth
    // mask, which group 1 ignores. Versions 5 to 10 carry auth and covert masks and report
    // recording as 0xFFFF. Later versions add a 16-bit recording word. A payload that is too short
    // keeps the site's auth mask and zero for the rest.
    int ver = _dvr.nw_ver;
    tagTSiteInfo site = _siteInfo();
    uint32_t auth = site.auth_mask;
    uint32_t covert = 0;
    uint32_t rec = 0;
    if (ver <= 4) {
        if (_dvr.group != 1 && len >= 8)
            auth = le32(p + 4);
    } else if (ver <= 10) {
        if (len >= 12) {
            auth = le32(p + 4);
            covert = le32(p + 8);
        }
        rec = 0xFFFF;
    } else if (len >= 14) {
        auth = le32(p + 4);
        covert = le32(p + 8);
        rec = le16(p + 12);
    }
    setAuthMasks(auth, covert);
    SetADecoder(uint32_t(_dvr.group));
    setNetStatus(NET_WAIT_DATA);
    if (m_pView) {
        m_pView->SetCovert(uint16_t(covert));
        m_pView->SetRecOnOff(uint16_t(rec));
    }
    // Once logged in, live view starts with RequestLiveCh(0, 0).
    RequestLiveCh(0, 0);
}

void NxNet::onEcho(const uint8_t* p, int len)
{
    // Video loss is read only for versions above 6 with at least 2 bytes; otherwise the previous
    // value is reported again.
    if (_dvr.nw_ver > 6 && len >= 2)
        _netInfo.vl = le16(p);
    m_videoLoss = uint16_t(_netInfo.vl);
    if (m_pView)
        m_pView->SetVideoLoss(uint16_t(_netInfo.vl));
    noteEcho();
    // Every echo counts and is answered; a flood of them is not answered
    // one for one.
    if (echoReplyAllowed())
        SendCmdToServer(12, 0, 0);
    // Both counters grow for every echo, whether or not it was answered.
    m_echoCount++;
    m_echoTotal++;
}
