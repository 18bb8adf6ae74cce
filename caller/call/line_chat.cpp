/*
 * Lets callers on different lines see who is online, send another line a one-line message, or hold
 * a live chat. A requester writes "lineN.ask" in DataDir for the target line and sends that line's
 * program SIGUSR2. The target's OnChatRequest reads the file and, for a chat, writes "lineN.rsp"
 * for the requester, which WaitChatAnswer polls for. Both sides then meet through one shared set
 * of two semaphore values, one per side, in ChatSession. LineChat copies each typed key to the
 * local screen and straight to the partner's terminal device. A side that leaves sets a value
 * other than CHAT_READY, which the other side notices at its next key.
 */
#include "caller/call/line_chat.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "caller/call/startup.h"
#include "caller/term/activity_log.h"
#include "caller/term/call_signals.h"
#include "caller/term/call_state.h"
#include "caller/term/limits.h"
#include "caller/term/line_status.h"
#include "caller/term/prompts.h"
#include "caller/term/screen.h"
#include "caller/term/term_charset.h"
#include "caller/term/terminal.h"
#include "common/process_info.h"
#include "common/files.h"
#include "common/online_status.h"
#include "common/runtime.h"
#include "common/strings.h"
#include "common/users.h"
#include "common/whole_file.h"

namespace kv::caller {
namespace {

constexpr int kChatLines = 10;         // only lines 0-9 can be asked
constexpr size_t kRequestRoom = 127;   // characters of a request file read
constexpr size_t kAnswerRoom = 20;     // of an answer file
// Longest one-line message a caller may type for another line.
constexpr int kMessageMax = 75;
// Typing past this column wraps the line on both screens.
constexpr int kWrapColumn = 75;
constexpr int kFileNameMax = 50;
// Bytes read per piece of a sent file; a longer line arrives in several pieces.
constexpr size_t kSendLineMax = 255;
// A request "line|user|0|monitor|screen|kind|text|" has seven fields, because each field ends with
// "|".
constexpr int kRequestFields = 7;
constexpr int kSysopExactLevel = 64000;  // only this level passes do-not-disturb and sends files
// Characters that end a word, so the word-wrap in LineChat does not move them.
constexpr std::string_view kWordEnds = ".,! ";

// Set while this line's own request or chat, or an answer, runs: a request
// that comes meanwhile must not start a second chat inside the first.
bool gInChat = false;

// Sets gInChat for its own lifetime, so every early return of the function that holds it also
// clears the flag.
class ChatGuard {
public:
    ChatGuard() { gInChat = true; }
    ~ChatGuard() { gInChat = false; }
};

bool ClearScreenWanted() { return (Call().User.Options & USER_CLEAR_SCREEN) != 0; }

void Warn(const std::string& text) { PutColorText(text, true, false, 0, kColorWarning); }

void WarnAndLog(const std::string& text) {
    Warn(text);
    WriteLogLine(text);
}

// A title and a line of "-" as long as it, each in its pair.
void Underlined(const std::string& title, int titlePair, int rulePair) {
    PutColorText(title, true, false, 0, titlePair);
    PutColorText(std::string(title.size(), '-'), true, false, 0, rulePair);
}

void ClearOrNewLine() {
    if (ClearScreenWanted())
        EraseScreen();
    else
        PutLine();
}

std::string ChatFile(int line, const char* ending) {
    return Config().DataDir + "/line" + std::to_string(line) + ending;
}

// The first line of a file, at most room characters.  False when it
// cannot be opened.
bool ReadFirstLine(const std::string& path, size_t room, std::string& line) {
    // Opening succeeds even for an empty file; line is then "" and the result is still true.
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    std::vector<char> buf(room + 1, '\0');
    // fgets stops after room characters or after the first newline, whichever comes first, and
    // keeps that newline.
    line = std::fgets(buf.data(), int(buf.size()), f) != nullptr ? buf.data() : "";
    std::fclose(f);
    return true;
}

// The fields of a chat file line: the pieces that a "|" ends.
std::vector<std::string> SplitFields(const std::string& line) {
    // Example: "3|12|0|x" gives {"3", "12", "0"}. Text after the last "|" is dropped, and a line
    // with no "|" gives no fields.
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
        fields.push_back(line.substr(start, bar - start));
    return fields;
}

bool AllDigits(const std::string& s) {
    // An empty string fails, so atoi never sees an empty field, a sign or blanks when this passes.
    if (s.empty()) return false;
    for (char ch : s)
        if (ch < '0' || ch > '9') return false;
    return true;
}

// --- the semaphore set ---------------------------------------------------

union SemaphoreValue {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

int OpenChatSemaphores(bool create) {
    // Two values, one per side. With create, the set is made with mode 0660 when it is missing;
    // without it, -1 comes back when there is no set.
    return semget(kChatSemaphoreKey, 2, create ? (IPC_CREAT | 0660) : 0);
}

int GetChatValue(int id, int side) {
    return semctl(id, side, GETVAL);
}

void SetChatValue(int id, int side, int value) {
    SemaphoreValue v{};
    v.val = value;
    semctl(id, side, SETVAL, v);
}

// A chat runs when one side of the set is in it and some line still shows
// the chat mark: a value left behind by a line that died is no chat.
bool ChatRunsElsewhere(int id) {
    // No chat runs unless at least one side's value is CHAT_READY.
    if (GetChatValue(id, kChatRequester) != CHAT_READY && GetChatValue(id, kChatAnswerer) != CHAT_READY) return false;
    std::vector<OnlineEntry> entries;
    // An online file that cannot be read counts as a running chat, so the request is refused.
    if (!ReadOnlineFile(entries)) return true;
    for (size_t line = 0; line < entries.size(); ++line)
        if (int(line) != Call().LineNumber && LineInUse(entries[line]) && (entries[line].Flags & LINE_CHAT))
            return true;
    return false;
}

// Whether pid is the caller program of the line on device: it runs, and
// that terminal is its controlling terminal or its standard input.  An
// entry of "online.ctl" may outlive its process, and the number may have
// gone to another program since.
bool IsCallerOnLine(int32_t pid, const std::string& device) {
    if (pid <= 0 || !OnlineProcessAlive(pid)) return false;
    std::string tty = "/dev/" + device;
    struct stat st {};
    if (stat(tty.c_str(), &st) != 0) return false;
    ProcessInfo info;
    if (ReadProcessInfo(pid_t(pid), info)) {
        // The process's terminal number is split into major and minor the way the kernel encodes a
        // device number, then compared with the device's own numbers.
        unsigned major = (info.terminal >> 8) & 0xfff;
        unsigned minor = (info.terminal & 0xff) | ((info.terminal >> 12) & 0xfff00);
        if (major == ::major(st.st_rdev) && minor == ::minor(st.st_rdev)) return true;
    }
    std::string proc = "/proc/" + std::to_string(pid);
    char link[256];
    // Fallback: where standard input points. readlink does not end the text with a null, so only
    // the n bytes it reports are compared.
    ssize_t n = readlink((proc + "/fd/0").c_str(), link, sizeof link - 1);
    return n > 0 && std::string(link, size_t(n)) == tty;
}

// The monitor of this line follows the partner's for the chat: switched on
// when the partner is monitored and this line is not.  True when it was.
bool FollowMonitor(bool partnerMonitored) {
    // Returns true only when it switched the monitor on, so the caller switches it off again only
    // in that case.
    if (!partnerMonitored || Call().Monitoring) return false;
    ToggleMonitor();
    return true;
}

void RefuseAndPause(const std::string& text) {
    Warn(text);
    PauseWithSignals(3);
}

// The yes/no question whether to wait on; true for "no".
bool GiveUpWaiting(int seconds) {
    PutLine();
    // The question shows how many seconds have passed; only the no key gives up.
    return ChoicePrompt(FormatText(601, seconds), true, true, true, false, GetText(35)) == Call().NoKey;
}

// The chat key of LineChat: as ChatKey, under the inactivity alarm and the
// call-time check of a key wait.
int LineChatKey() {
    CallState& c = Call();
    // ChatKey gives 0 when no key is waiting; only then is the inactivity alarm taken.
    int k = ChatKey();
    if (k == 0) {
        if (TakeAlarm()) OnInactivityAlarm();  // the warning; the end does not return
    } else {
        RestartInactivityAlarm();
    }
    // Time is checked at every key wait. When it has run out, TimeUp is set and the inactivity end
    // follows.
    if (!CheckTimeLeft()) {
        c.TimeUp = 1;
        OnInactivityAlarm();
    }
    return k;
}

// What goes straight to the partner's terminal takes the form that
// terminal wants: each line's program knows only its own, so the partner's
// is read from the locale its program started with.
TerminalKind gPartner;

void ToPartner(int fd, std::string_view raw) {
    const std::string bytes = TextForTerminal(raw, gPartner);
    std::string_view text = bytes;
    // Writes again after partial writes and retries on EINTR.
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a partner's line that went away loses the text
        text.remove_prefix(size_t(n));
    }
}

// One key of the caller: in pair 0 here, then back to the partner's pair.
void EchoKey(int fd, int key) {
    char b = char(key);
    SetColorPair(kColorNormal);
    PutChar(uint8_t(b));
    SetColorPair(kColorTitle);
    ToPartner(fd, std::string_view(&b, 1));
}

// The reason the partner's value gives for leaving.
int DepartureText(int value) {
    // Any other value, CHAT_ENDED among them, gives text 618.
    switch (value) {
        case CHAT_HANGUP: return 615;
        case CHAT_INTERRUPT: return 616;
        case CHAT_TIMEOUT: return 617;
        default: return 618;
    }
}

}  // namespace

// Returns 1 and sets name when the line is in the line table. Otherwise returns 0 and leaves name
// as it was.
int LineDeviceName(int line, std::string& name) {
    std::vector<LineTableEntry> lines;
    if (line < 0 || !ReadLineTable(lines) || size_t(line) >= lines.size()) return 0;
    name = lines[size_t(line)].Device;
    return 1;
}

void WhoIsOnline() {
    CallState& c = Call();
    const ConfigRecord& cfg = Config();
    if (!cfg.MultiLine) {
        Warn(GetText(566));
        PauseWithSignals(2);
        return;
    }
    int listed = 0;
    std::vector<OnlineEntry> entries;
    if (!ReadOnlineFile(entries)) {
        WarnAndLog(FormatText(4, kOnlineFile));
        PauseWithSignals(4);
    } else {
        const std::string keys = GetText(200);  // stop, pause
        bool pausing = (c.User.Options & USER_PAGE_BREAK) != 0;
        // Counts screen rows for CheckPageFull. The no key there stops the list, and '=' turns
        // paging off for the rest of it.
        uint16_t rows = 5;  // the heading's
        bool stop = false;
        NonBlockingInput input;
        // After each column the caller may stop the list or pause it.
        auto listKeys = [&] {
            // Key 0 of text 200 stops the list. Key 1 pauses until some other key comes.
            int index = 0;
            if (!HotKeyPressed(index, 2, keys)) return;
            if (index == 0) stop = true;
            else GetKey();
        };
        for (size_t line = 0; line < entries.size() && !stop; ++line) {
            const OnlineEntry& e = entries[line];
            if (int(line) == c.LineNumber || (line == 0 && !cfg.ShowSysop) || !LineInUse(e)) continue;
            if (listed++ == 0) {
                SetColorPair(kColorTitle);
                ClearOrNewLine();
                Underlined(GetText(557), kColorTitle, kColorTitle);
                Underlined(GetText(558), kColorKeys, kColorKeys);
                SetColorPair(kColorNormal);
            }
            UserRecord u;
            std::string name, location;
            if (e.User >= 0 && ReadUserRecord(e.User, u)) {
                name = u.Name;
                location = u.Location;
            } else {
                // A line whose user cannot be read shows texts 559 and 560, cut to 25 characters.
                name = GetText(559).substr(0, 25);
                location = GetText(560).substr(0, 25);
            }
            std::string device;
            if (!LineDeviceName(int(line), device)) device = "UNKNOWN";
            // When several flags are set, the first match wins: external, then transfer, chat,
            // writing; otherwise text 564.
            int state = (e.Flags & LINE_EXTERNAL) ? 561
                        : (e.Flags & LINE_TRANSFER) ? 562
                        : (e.Flags & LINE_CHAT)     ? 563
                        : (e.Flags & LINE_WRITING)  ? 703
                                                    : 564;
            // Monitored lines show their number in the warning colour, or bold without colour.
            if (e.Flags & LINE_MONITORED) {
                if (c.ColorOn) SetColorPair(kColorWarning);
                else SetBold();
            }
            PutString(FormatChecked("%-7d", int(line)));
            if (e.Flags & LINE_MONITORED) {
                ResetAttributes();
                SetColorPair(kColorNormal);
            }
            // "%-9.8s" cuts the device to 8 characters and pads it to 9, so "ttyS10abc" becomes
            // "ttyS10ab ". The columns are built first so that keys can be checked between them.
            const std::string columns[] = {
                FormatChecked("%-9.8s", device),   FormatChecked("%-18.17s", name),
                FormatChecked("%-18.17s", location), FormatChecked("%-8.5s", e.LogonTime),
                FormatChecked("%-11.9s", GetText(state)), GetText((e.Flags & LINE_NODISTURB) ? 53 : 52),
            };
            listKeys();
            for (const std::string& column : columns) {
                if (stop) break;
                PutString(column);
                listKeys();
            }
            PutLine();
            if (!stop && pausing) {
                ++rows;
                int key = CheckPageFull(rows);
                if (key == c.NoKey) stop = true;
                else if (key == '=') pausing = false;
            }
        }
    }
    if (listed > 0) {
        PutColorText(GetText(420), false, false, 0, kColorPrompt);
        GetKey();
        PutLine();
    } else {
        PutColorText(GetText(565), true, false, 0, kColorTitle);
        PauseWithSignals(3);
    }
}

int WriteChatRequest(int targetLine, const std::string& message) {
    CallState& c = Call();
    std::string text = message.empty() ? "..." : message;
    for (char& ch : text)
        if (ch == '|') ch = '!';
    std::string line = FormatChecked("%d|%ld|%d|%d|%d|%c|%s|\n", int(c.LineNumber), long(c.CurrentUserNumber), 0,
                                     c.Monitoring ? 1 : 0, ScreenLength(), message.empty() ? 'C' : 'O', text);
    return WriteFileWhole(ChatFile(targetLine, ".ask"), line) ? 1 : 0;
}

// Written to the requester's ".rsp" as "line|0|monitor|rows|accepted|". rows is the smaller screen
// length: 25 here against the requester's 24 gives 24.
int WriteChatAnswer(int requesterLine, bool accepted, int screenLength) {
    CallState& c = Call();
    std::string line = FormatChecked("%d|%d|%d|%d|%d|\n", int(c.LineNumber), 0, c.Monitoring ? 1 : 0,
                                     std::min(ScreenLength(), screenLength), accepted ? 1 : 0);
    return WriteFileWhole(ChatFile(requesterLine, ".rsp"), line) ? 1 : 0;
}

// Run before the signal is sent, so that an answer left over from an earlier request is not taken
// for the new one.
void RemoveOwnAnswer() { unlink(ChatFile(Call().LineNumber, ".rsp").c_str()); }

// Polls once a second for this line's ".rsp". From the 15th second on, it asks each second whether
// to keep waiting. Giving up marks the requester's value CHAT_ENDED and returns with Accepted
// false.
ChatAnswer WaitChatAnswer(int targetLine) {
    CallState& c = Call();
    ChatAnswer answer;
    const std::string path = ChatFile(c.LineNumber, ".rsp");
    for (int seconds = 0;;) {
        PauseWithSignals(1);
        if (access(path.c_str(), F_OK) == 0) break;
        PutString(GetText(600));
        if (++seconds >= 15 && GiveUpWaiting(seconds)) {
            int id = OpenChatSemaphores(false);
            if (id >= 0) SetChatValue(id, kChatRequester, CHAT_ENDED);
            return answer;
        }
    }
    PutLine();
    std::string line;
    ReadFirstLine(path, kAnswerRoom, line);
    // The answer is removed once read, whether or not it turns out valid.
    unlink(path.c_str());
    std::vector<std::string> fields = SplitFields(line);
    // Padding to five fields lets a short answer fail the checks below instead of reading past the
    // fields.
    fields.resize(5);
    // The answer must come from the line that was asked; otherwise it is refused.
    if (!AllDigits(fields[0]) || std::atoi(fields[0].c_str()) != targetLine) {
        WarnAndLog(FormatText(603, fields[0], targetLine));
        PauseWithSignals(3);
        return answer;
    }
    answer.PartnerMonitored = fields[2] == "1";
    if (fields[4] != "1") {
        RefuseAndPause(GetText(602));
        return answer;
    }
    answer.Accepted = true;
    return answer;
}

// Asks for a line, checks that someone is logged in there, free and willing to be disturbed, then
// either sends a one-line message or asks for a chat and runs it once accepted. Every refusal
// shows a text and pauses.
void RequestChat() {
    CallState& c = Call();
    if (!Config().MultiLine) {
        Warn(GetText(566));
        PauseWithSignals(2);
        return;
    }
    // The requester creates the semaphore set when it is missing; the answerer only opens it.
    int sem = OpenChatSemaphores(true);
    if (sem < 0) {
        RefuseAndPause(GetText(599));
        return;
    }
    ClearOrNewLine();
    Underlined(GetText(579), kColorTitle, kColorWarning);
    std::string typed;
    AskInput(true, false, GetText(580), typed, 3);
    PutLine();
    if (typed.empty() || typed == kEscAnswer) return;
    // Input that is not all digits becomes -1 and gets the range message.
    int target = AllDigits(typed) ? std::atoi(typed.c_str()) : -1;
    if (target == c.LineNumber) {
        RefuseAndPause(GetText(597));
        return;
    }
    if (target < 0 || target >= kChatLines) {
        RefuseAndPause(FormatText(598, kChatLines - 1));
        return;
    }
    OnlineEntry e;
    if (!ReadLineStatus(target, e)) {
        WarnAndLog(FormatText(596, target));
        PauseWithSignals(3);
        return;
    }
    LogText(688, target);
    // An entry at the log-in prompt has nobody to talk to yet.
    if (e.Pid == -1 || e.User < 0 || (e.User == 0 && !Config().ShowSysop)) {
        RefuseAndPause(FormatText(595, target));
        return;
    }
    // When several flags are set, the first match wins: chat, then transfer, external, writing.
    int busy = (e.Flags & LINE_CHAT) ? 592
               : (e.Flags & LINE_TRANSFER) ? 593
               : (e.Flags & LINE_EXTERNAL) ? 594
               : (e.Flags & LINE_WRITING)  ? 704
                                           : 0;
    if (busy != 0) {
        RefuseAndPause(GetText(591) + GetText(busy));
        return;
    }
    if ((e.Flags & LINE_NODISTURB) && c.User.SecurityLevel != kSysopExactLevel) {
        Warn(GetText(589));
        PutColorText(GetText(590), true, false, 0, kColorHighlight);
        PauseWithSignals(3);
        return;
    }
    UserRecord partner;
    std::string device;
    if (!ReadUserRecord(e.User, partner)) {
        WarnAndLog(FormatText(587, int(e.User)));
        PauseWithSignals(3);
        return;
    }
    if (!LineDeviceName(target, device)) {
        WarnAndLog(FormatText(588, target));
        PauseWithSignals(3);
        return;
    }

    PutLine(FormatText(581, target, partner.Name, partner.Location));
    const std::string choices = GetText(567);  // cancel, message, chat
    int key = ChoicePrompt(GetText(582), true, true, true, false, choices);
    std::string message;
    // Key 0 of text 567 cancels and key 1 asks for a message; any other key asks for a chat. Fewer
    // than three keys cancels.
    if (choices.size() < 3 || key == choices[0]) return;
    if (key == choices[1]) {
        PutColorText(GetText(583), false, false, 0, kColorTitle);
        // High characters are let through only for the message, then restored.
        bool high = c.AcceptHighChars;
        c.AcceptHighChars = true;
        InputLine(true, kMessageMax, message);
        c.AcceptHighChars = high;
        PutLine();
        if (message.empty() || message == kEscAnswer) return;
    } else if (ChatRunsElsewhere(sem)) {
        // One set serves every line: a second chat would take over the
        // values of the one running.
        RefuseAndPause(GetText(591) + GetText(592));
        return;
    }

    ChatGuard guard;
    // Only a chat resets both values to CHAT_ENDED first, so that a CHAT_READY left from before
    // cannot pass for the partner being ready in ChatSession.
    if (message.empty()) {
        SetChatValue(sem, kChatRequester, CHAT_ENDED);
        SetChatValue(sem, kChatAnswerer, CHAT_ENDED);
    }
    if (!WriteChatRequest(target, message)) {
        WarnAndLog(GetText(586));
        PauseWithSignals(3);
        return;
    }
    RemoveOwnAnswer();
    FlushOutput();
    // The signal goes only to a process shown to be the program on that terminal; otherwise the
    // request file is taken back.
    if (!IsCallerOnLine(e.Pid, device) || kill(e.Pid, SIGUSR2) != 0) {
        unlink(ChatFile(target, ".ask").c_str());
        RefuseAndPause(GetText(585));
        return;
    }
    // A message needs no answer: once the signal is sent, it is delivered.
    if (!message.empty()) return;

    ChatAnswer answer = WaitChatAnswer(target);
    if (!answer.Accepted) return;
    bool monitored = FollowMonitor(answer.PartnerMonitored);
    gPartner = ProcessTerminal(e.Pid);
    // The line is marked as chatting only while the session runs.
    SetLineStatus(c.LineNumber, kLineChat, 1);
    ChatSession(kChatRequester, sem, device, partner.Name);
    SetLineStatus(c.LineNumber, kLineChat, 0);
    if (monitored && c.Monitoring) ToggleMonitor();
}

// Runs when a request signal arrives and reads this line's ".ask". Outside a chat it shows the
// request, answers a chat request and joins the chat when the caller says yes. The request file is
// removed after reading on every path that could read it.
void OnChatRequest() {
    CallState& c = Call();
    const std::string path = ChatFile(c.LineNumber, ".ask");
    if (gInChat) {
        // Busy with a chat of its own: a chat request is declined at once
        // rather than left waiting.
        std::string line;
        if (ReadFirstLine(path, kRequestRoom, line)) {
            std::vector<std::string> f = SplitFields(line);
            // Only a well-formed chat request from a numeric line gets a refusal; a message is
            // dropped without one.
            if (f.size() == kRequestFields && f[5] == "C" && AllDigits(f[0]))
                WriteChatAnswer(std::atoi(f[0].c_str()), false, ScreenLength());
            unlink(path.c_str());
        }
        return;
    }
    ChatGuard guard;
    InactivityPause idle;

    std::string line;
    if (!ReadFirstLine(path, kRequestRoom, line)) {
        LogText(611);
        return;
    }
    // With the newline gone, a file holding only "\n" counts as empty.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::vector<std::string> f = SplitFields(line);
    UserRecord requester;
    OnlineEntry e;
    // The requesting line comes from field 0; with no fields it is -1.
    int from = f.empty() ? -1 : std::atoi(f[0].c_str());
    if (line.empty()) {
        LogText(610);
    } else if (f.size() != kRequestFields) {
        LogText(609, int(f.size()), kRequestFields);
    } else if (!ReadLineStatus(from, e)) {
        LogText(596, from);
    } else if (e.User >= 0 && ReadUserRecord(e.User, requester)) {
        RingBell();
        RingBell();
        ClearOrNewLine();
        Underlined(GetText(579), kColorTitle, kColorWarning);
        bool chat = f[5] == "C";
        PutColorText(GetText(chat ? 605 : 604), true, false, 0, kColorPrompt);
        PutColorText(FormatText(606, requester.Name, requester.Location, from), true, false, 0, kColorNormal);
        if (!chat) {
            PutLine();
            PutLine(FormatChecked(">> %.75s", f[6]));
        } else {
            std::string device;
            if (!LineDeviceName(from, device)) LogText(588, from);
            bool yes = ChoicePrompt(GetText(607), true, true, true, false, GetText(35)) == c.YesKey;
            // A refusal is written too, so the requester stops waiting at once. Field 4 carries
            // the requester's screen length.
            if (!WriteChatAnswer(from, yes, std::atoi(f[4].c_str()))) {
                WarnAndLog(GetText(586));
                PauseWithSignals(3);
            } else if (!yes) {
                Warn(GetText(608));
            } else if (int sem = OpenChatSemaphores(false); sem < 0) {
                WarnAndLog(GetText(599));
                PauseWithSignals(3);
            } else {
                bool monitored = FollowMonitor(f[3] == "1");
                gPartner = ProcessTerminal(e.Pid);
                SetLineStatus(c.LineNumber, kLineChat, 1);
                ChatSession(kChatAnswerer, sem, device, requester.Name);
                SetLineStatus(c.LineNumber, kLineChat, 0);
                if (monitored && c.Monitoring) ToggleMonitor();
            }
        }
        PutColorText(GetText(578), true, false, 0, kColorPrompt);
    }
    unlink(path.c_str());
}

// Marks this side CHAT_READY, then waits for the partner's value to become CHAT_READY. It checks
// once a second and asks every 10 seconds whether to keep waiting. Giving up marks this side
// CHAT_ENDED. The two sides are the set's values 0 and 1, so 1 - side is the other side.
void ChatSession(int side, int semaphores, const std::string& device, const std::string& name) {
    LogText(689, name);
    int partner = 1 - side;
    SetChatValue(semaphores, side, CHAT_READY);
    for (int seconds = 0; GetChatValue(semaphores, partner) != CHAT_READY;) {
        PauseWithSignals(1);
        if (++seconds % 10 == 0 && GiveUpWaiting(seconds)) {
            SetChatValue(semaphores, side, CHAT_ENDED);
            return;
        }
    }
    if (ClearScreenWanted()) EraseScreen();
    Underlined(FormatText(612, name), kColorKeys, kColorWarning);
    LineChat(semaphores, side, device, name);
}

void WriteBoth(int fd, std::string_view text) {
    PutString(text);
    ToPartner(fd, text);
}

// Opens the partner's terminal for writing, without making it this process's controlling terminal.
// The loop runs while the sysop chat flag holds kLineChatMarker, so clearing the flag from
// elsewhere ends it. The partner's value is read only when a key arrives, so a departure shows at
// the next key.
void LineChat(int semaphores, int side, const std::string& device, const std::string& name) {
    CallState& c = Call();
    int partner = 1 - side;
    ResetAttributes();
    int fd = open(("/dev/" + device).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        SetChatValue(semaphores, side, CHAT_ENDED);
        RefuseAndPause(FormatText(622, device));
        return;
    }
    SetSysopChatFlag(kLineChatMarker);
    int column = 0;
    std::string word;
    bool left = false;  // this side or the partner ended it
    SetColorPair(kColorTitle);
    {
        NonBlockingInput input;  // so the signal that ends the chat is seen at once
        while (SysopChatFlag() == kLineChatMarker) {
            int key = LineChatKey();
            if (key == 0) continue;
            int value = GetChatValue(semaphores, partner);
            if (value != CHAT_READY) {
                PutLine();
                Warn(FormatText(613, name));
                PutColorText(GetText(614), false, false, 0, kColorPrompt);  // the reason follows on its row
                PutColorText(GetText(DepartureText(value)), true, false, 0, kColorNormal);
                // The side that sees the partner leave removes the whole semaphore set.
                semctl(semaphores, 0, IPC_RMID);
                left = true;
                PauseWithSignals(3);
                break;
            }
            if (key == kKeyBackspace) {
                // Backspace works only within the current line.
                if (column > 0) {
                    --column;
                    if (!word.empty()) word.pop_back();
                    EraseChar();
                    ToPartner(fd, "\b \b");
                }
            } else if (key == '\r') {
                if (!CheckTimeLeft()) {
                    c.TimeUp = 1;
                    OnInactivityAlarm();
                }
                column = 0;
                word.clear();
                PutLine();
                ToPartner(fd, "\r\n");
            } else if (key == kKeyEsc) {
                std::string question = GetText(690);
                PutString(question);
                int answer = 0;
                while (answer == 0 && SysopChatFlag() == kLineChatMarker) answer = ToUpperChar(char(LineChatKey()));
                if (answer == '\r' || answer == '\n' || answer == c.YesKey) {
                    SetChatValue(semaphores, side, CHAT_ENDED);
                    PutLine();
                    Warn(FormatText(619, name));
                    ToPartner(fd, GetText(620));
                    left = true;
                    PauseWithSignals(3);
                    break;
                }
                PutString(FormatChecked("\r%*s\r", int(question.size() + 1), ""));
            } else if (key == '!' && column == 0 && c.User.SecurityLevel == kSysopExactLevel) {
                SendFileToChat(fd);
            } else if (!IsChatText(key)) {
                // Dropped: a control byte on the partner's terminal could
                // clear it, change its settings or make it answer back.
            } else if (column <= kWrapColumn) {
                EchoKey(fd, key);
                ++column;
                if (kWordEnds.find(char(key)) != std::string_view::npos) word.clear();
                else word += char(key);
            } else if (kWordEnds.find(char(key)) != std::string_view::npos) {
                EchoKey(fd, key);
                WriteBoth(fd, "\n\r");
                column = 0;
                word.clear();
            } else {
                // The word moves to the next line on both screens.
                for (size_t i = 0; i < word.size(); ++i) WriteBoth(fd, "\b \b");
                WriteBoth(fd, "\r\n");
                WriteBoth(fd, word);
                EchoKey(fd, key);
                column = int(word.size()) + 2;
                word.clear();
            }
        }
    }
    // Neither side left, yet the flag changed, so the chat was ended from outside; the partner
    // learns it through this side's value.
    if (!left && SysopChatFlag() != kLineChatMarker) {
        // The sysop ended it from outside.
        SetChatValue(semaphores, side, CHAT_ENDED);
        PutLine();
        RefuseAndPause(GetText(621));
    }
    SetSysopChatFlag(0);
    ResetAttributes();
    close(fd);
}

// Sends a file from TextDir to both screens, byte by byte. After each byte, key 0 of text 200
// stops and key 1 pauses. Each piece read ends with "\r". The partner is told the file's name only
// when at least one piece was sent.
void SendFileToChat(int partnerFd) {
    const std::string keys = GetText(200);
    std::string name;
    AskInput(true, false, GetText(681), name, kFileNameMax);
    // 52 blanks wipe the prompt row.
    PutString("\r" + std::string(52, ' ') + "\r");
    if (name.empty() || name == kEscAnswer) return;
    // The name is one file of TextDir, never a path.
    FILE* f = name.find('/') == std::string::npos && name != "." && name != ".."
                  ? std::fopen((Config().TextDir + "/" + name).c_str(), "r")
                  : nullptr;
    if (f == nullptr) {
        PutLine(GetText(682));
        return;
    }
    int sent = 0;
    {
        NonBlockingInput input;
        WriteBoth(partnerFd, MakeColorCode(15, false) + MakeColorCode(0, true));
        std::vector<char> buf(kSendLineMax + 1);
        bool stop = false;
        while (!stop && std::fgets(buf.data(), int(buf.size()), f) != nullptr) {
            for (const char* p = buf.data(); *p != '\0' && !stop; ++p) {
                WriteBoth(partnerFd, std::string_view(p, 1));
                int index = 0;
                if (HotKeyPressed(index, 2, keys)) {
                    if (index == 0) stop = true;
                    else GetKey();
                }
            }
            WriteBoth(partnerFd, "\r");
            ++sent;
        }
    }
    std::fclose(f);
    if (sent > 0) ToPartner(partnerFd, GetText(683) + name + "\r\n\r\n");
    if (Call().ColorOn) SetColor(10, 0);
    else ResetAttributes();
    PutString("\rKivo v1.0" + std::string(44, ' ') + "\r");
    SetColorPair(kColorTitle);
}

// Tells the partner of any running chat why this line is leaving, by setting both values to that
// reason. DepartureText turns it into the text the partner's LineChat shows. Any other reason
// gives CHAT_ENDED. Nothing happens when there is no semaphore set.
void TellChatPartner(int reason) {
    int id = OpenChatSemaphores(false);
    if (id < 0) return;
    int value = CHAT_ENDED;
    switch (reason) {
        case kLogOffHangup: value = CHAT_HANGUP; break;
        case kLogOffInterrupt: value = CHAT_INTERRUPT; break;
        case kLogOffTimeout: value = CHAT_TIMEOUT; break;
        default: break;
    }
    SetChatValue(id, kChatRequester, value);
    SetChatValue(id, kChatAnswerer, value);
}

}  // namespace kv::caller
