/*
 * Runs the log-in dialogue of a call: it asks for the caller's name and has it confirmed, or on a
 * fast logon takes user record 0. It then finds or registers the user, checks the password and
 * applies a chain of refusals (daily calls, calling twice in a row, another line, deleted or level
 * 0) before loading limits and showing the log-in display files. Login wraps LoginSteps in its own
 * inactivity limit and logs any refusal. UpdateLastCall records CallerName, so it must run after
 * the name is known and before the repeat-caller check, which reads the PreviousCall it fills.
 */
#include "caller/call/login.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "caller/areas/mail_check.h"
#include "caller/call/registration.h"
#include "caller/call/startup.h"
#include "caller/call/text_display.h"
#include "caller/term/activity_log.h"
#include "caller/term/call_state.h"
#include "caller/term/caller_record.h"
#include "caller/term/display_file.h"
#include "caller/term/limits.h"
#include "caller/term/line_status.h"
#include "caller/term/prompts.h"
#include "caller/term/screen.h"
#include "caller/term/terminal.h"
#include "common/counters.h"
#include "common/dates.h"
#include "common/files.h"
#include "common/runtime.h"
#include "common/strings.h"
#include "common/trash_words.h"
#include "common/users.h"
#include "common/whole_file.h"

namespace kv::caller {
namespace {

// Base name only; on a multi-line system LastCallPath puts the line number before the dot.
constexpr const char* kLastCallFile = "lastcall.bbs";
// The log-in dialogue's own inactivity limit, in seconds.
constexpr uint16_t kLoginInactivity = 120;
// Input room for the whole name; the last-name prompt gets what is left after the first name and
// its blank.
constexpr size_t kNameRoom = 35;
constexpr size_t kOneWordRoom = 33;
// Compared with FindUserLine's result; any other value counts as this user being on another line.
constexpr uint16_t kNoOtherLine = 65535;
const std::string kEscape = "\x1b";

// Trims both ends: trailing blanks by TrimRight, leading ones by SkipBlanks.
std::string Trimmed(std::string s) {
    TrimRight(s);
    return std::string(SkipBlanks(s));
}

// A refusal's display file, or its fallback text and a pause to read it.
void ShowRefusal(int displayText, int fallbackText) {
    // A result of -1 from DisplayFile is taken as no file shown, so the fallback line is printed
    // instead.
    if (DisplayFile(1, GetText(displayText)) != -1) return;
    PutLine(GetText(fallbackText));
    TimedPause(2);
}

// Asks the name until the caller confirms it.
std::string AskName() {
    const CallState& c = Call();
    for (;;) {
        PutString(GetText(30));
        std::string name;
        InputName(int(kNameRoom), name);
        name = Trimmed(name);
        PutLine();
        bool oneWord = name.find(' ') == std::string::npos;
        // A name with no blank is one word; more than 33 characters is refused with a bell and
        // asked again.
        if (oneWord && name.size() > kOneWordRoom) {
            PutLine(GetText(31));
            RingBell();
            continue;
        }
        // When one-word names are not allowed, the last name is asked with the room left: "JOHN "
        // takes 5 of 35, leaving 30. An Escape or empty last name clears the name so the loop asks
        // again.
        if (oneWord && !name.empty() && !Config().OneWordNames) {
            name += ' ';
            std::string last;
            AskInput(false, true, GetText(32), last, int(kNameRoom - name.size()));
            if (last == kEscape) last.clear();
            name = Trimmed(name + last);
            if (last.empty()) name.clear();
        }
        if (name.empty() || name == kEscape) {
            RingBell();
            continue;
        }
        CapitalizeName(name);
        PutString(GetText(33));
        PutLine(name);
        // Only the yes key accepts the name; any other answer starts the questions over.
        char key = ChoicePrompt(GetText(34), true, true, true, false, GetText(35));
        if (key == c.YesKey) return name;
        PutLine();
    }
}

// The steps of Login up to a refusal; 1 logged in, -1 refused.
int LoginSteps() {
    CallState& c = Call();
    const ConfigRecord& cfg = Config();
    UserRecord& user = c.User;
    std::string name;

    // A name that another line registers while this caller answers the
    // new-user questions sends the caller back to the name prompt.
    for (bool asking = true; asking;) {
        // The loop runs once unless registration reports the name as taken.
        asking = false;
        if (!c.FastLogon) {
            name = AskName();
            c.AnsiOn = true;
            LogText(36, name, GetLineSpeed(), c.DeviceName);
            // A name on trash-word list 1 is refused after its display file.
            if (IsTrashWord(1, name)) {
                DisplayFile(1, GetText(630));
                LogText(40);
                return -1;
            }
        } else {
            // Fast logon takes user record 0 as user number 0 and asks no password.
            LogText(37);
            if (!ReadUserRecord(0, user)) {
                LogText(38);
                return -1;
            }
            name = user.Name;
            c.CurrentUserNumber = 0;
        }
        c.CallerName = name;

        if (!c.FastLogon) {
            c.CurrentUserNumber = FindUser(name, user);
            // A negative user number means the name is not on file.
            if (c.CurrentUserNumber < 0) {
                if (cfg.ClosedSystem) {
                    LogText(707);
                    ShowRefusal(655, 706);
                    return -1;
                }
                LogText(39);
                DisplayFile(1, GetText(629));
                Registration r = RegisterNewUser(name);
                // LoggedIn 2 marks a user registered just now; it skips the password and the
                // last-read load below.
                if (r == Registration::kDeclined) return -1;
                if (r == Registration::kNameTaken)
                    asking = true;
                else
                    c.LoggedIn = 2;
            }
        }
    }

    if (c.LoggedIn != 2) {
        // Locally escapes are off; remotely colour and escapes follow the caller's option bits.
        if (!c.LocalMode) {
            c.ColorOn = (user.Options & USER_ANSI) != 0;
            c.AnsiOn = (user.Options2 & USER_NO_ESCAPES) == 0;
        } else {
            c.AnsiOn = false;
        }
        if (!c.FastLogon && !AskPassword()) return -1;
        c.LoggedIn = 1;
        // No password was typed on a fast logon, so the stored one is taken as the current
        // password.
        if (c.FastLogon) CurrentPassword() = CapitalizePassword(user.Password);
        ReadLastRead(c.CurrentUserNumber, CallerLastRead());
    }

    // New users have made no calls yet today.
    if ((c.LoggedIn == 1 || c.FastLogon) && !CheckDailyCalls()) {
        LogText(49);
        ShowRefusal(636, 50);
        return -1;
    }
    // Must come before the repeat-caller check, which compares against the PreviousCall this
    // fills.
    if (!UpdateLastCall()) {
        LogText(48);
        return -1;
    }
    // Refused for calling twice in a row unless fast logon, sysop level, the ignore-limits option
    // or AllowRecall.
    if (!c.FastLogon && !IsSysopLevel(user.SecurityLevel) && !(user.Options & USER_IGNORE_LIMITS) &&
        !cfg.AllowRecall && c.CallerName == c.PreviousCall.Name) {
        LogText(41);
        ShowRefusal(631, 42);
        return -1;
    }
    // Only a caller who logged in with a password is checked for holding another line.
    if (!c.FastLogon && !cfg.AllowMultiLogon && c.LoggedIn == 1 &&
        FindUserLine(c.LineNumber, c.CurrentUserNumber) != kNoOtherLine) {
        ShowRefusal(632, 43);
        LogText(44);
        return -1;
    }
    // A failed line-status update is only logged, not a refusal.
    if (!SetLineStatus(c.LineNumber, 5, 0)) LogText(45);
    if (user.Options & USER_NO_DISTURB) SetLineStatus(c.LineNumber, 6, 1);
    if ((user.Options & USER_DELETED) || user.SecurityLevel == 0) {
        // Log text 686 for level 0, 685 for a deleted record.
        LogText(user.SecurityLevel == 0 ? 686 : 685);
        ShowRefusal(663, 687);
        return -1;
    }

    // Limits that fail to load are logged and the call goes on.
    if (!LoadLimits(user.SecurityLevel, GetLineSpeed())) LogText(46);
    // DailyMinutes keeps the full allowance, and CallMinutes is then counted down by the minutes
    // used today: 60 allowed with 15 used leaves 45.
    c.DailyMinutes = c.CallMinutes;
    c.HighestRead = user.HighestRead;
    Count(c.CallMinutes, -user.MinutesToday);
    c.LogonTime = Now();
    if (!c.FastLogon) ClosingTimeCut();
    // A password change is forced after PasswordChangeCalls calls; 0 turns this off.
    if (cfg.PasswordChangeCalls != 0 && user.PasswordCalls >= cfg.PasswordChangeCalls) ChangePassword(true);
    // On a failed read the time log is emptied; its empty Date later makes LogOff skip writing it.
    if (!ReadTimeLog(c.LineNumber, c.TimeLogLoaded)) {
        c.TimeLogLoaded = TimeLogRecord{};
        LogText(47);
    }
    if (!c.FastLogon) {
        DisplayFile(1, GetText(633));
        DisplayFile(1, GetText(634));
    }
    // The display file chosen by the caller's security level.
    DisplayFile(1, FormatText(637, user.SecurityLevel));
    if (cfg.MailCheckAtLogon) CheckMail();
    DisplayFile(1, GetText(635));
    return 1;
}

}  // namespace

std::string LastCallPath() {
    const ConfigRecord& cfg = Config();
    std::string name = kLastCallFile;
    if (cfg.MultiLine) {
        std::string line = std::to_string(Call().LineNumber);
        size_t dot = name.rfind('.');
        name = dot == std::string::npos ? name + line : name.substr(0, dot) + line + name.substr(dot);
    }
    return cfg.DataDir + "/" + name;
}

int Login() {
    CallState& c = Call();
    // The override holds only for the log-in steps and is cleared whatever their result.
    c.InactivityOverride = kLoginInactivity;
    int result = LoginSteps();
    c.InactivityOverride = 0;
    if (result == 1) {
        // A new user's LoggedIn 2 becomes 1 once the log-in succeeds.
        c.LoggedIn = 1;
    } else {
        // Every refusal, whatever its cause, also logs text 51.
        LogText(51);
    }
    return result;
}

bool CheckDailyCalls() {
    UserRecord& user = Call().User;
    // On a new date the day's counters are reset and the call is always allowed.
    if (DateString() != user.LastCallDate) {
        user.CallsToday = 0;
        user.MinutesToday = 0;
        user.TodayKb = 0;
        return true;
    }
    uint16_t max = Config().MaxCallsPerDay;
    // A maximum of 0 means no limit; sysop levels and the ignore-limits option are exempt.
    return max == 0 || user.CallsToday < max || IsSysopLevel(user.SecurityLevel) ||
           (user.Options & USER_IGNORE_LIMITS) != 0;
}

// Returns 0 when the record cannot be read or written, 1 otherwise.
int UpdateLastCall() {
    CallState& c = Call();
    std::string path = LastCallPath();
    LastCallRecord rec;
    std::array<uint8_t, LastCallRecord::kSize> bytes{};
    bool fresh = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file starts afresh; any other open error fails the log-in.
    if (fd < 0 && errno != ENOENT) {
        WriteLog("Cannot read %s: %s", path, std::strerror(errno));
        return 0;
    }
    if (fd < 0) {
        fresh = true;
    } else {
        // One record is read from the start of the file.
        ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
        close(fd);
        if (got < 0) {
            WriteLog("Cannot read %s: %s", path, std::strerror(errno));
            return 0;
        } else if (got == 0) {
            fresh = true;  // an empty file: nobody has called yet
        } else if (got != ssize_t(bytes.size())) {
            // A record cut short (a crash mid-write, a full disk) must not
            // lock every caller out: it is started afresh and rewritten whole.
            WriteLog("Record of %s cut short; started afresh", path);
            fresh = true;
        } else {
            DecodeRecord(bytes.data(), rec);
        }
    }
    if (fresh) {
        c.PreviousCall = LastCallRecord{};
        rec.TotalCalls = 1;
        rec.Name = c.CallerName;
        // Without this the first caller of a new board would be refused as
        // calling twice in a row.
        if (!Config().AllowRecall) c.PreviousCall.Name = GetText(674);
    } else {
        c.PreviousCall = rec;
        Count(rec.TotalCalls);
        // User 0's call keeps the earlier name in the record unless ShowSysop is set.
        if (c.CurrentUserNumber != 0 || Config().ShowSysop) rec.Name = c.CallerName;
    }
    EncodeRecord(rec, bytes.data());
    // The whole record is rewritten each call, which also repairs a short one.
    if (!WriteFileWhole(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
        WriteLog("Cannot write %s: %s", path, std::strerror(errno));
        return 0;
    }
    return 1;
}

void ShowBulletins(const std::string& name) {
    // The menu name is at most 7 characters because answer room is 8 minus its length, so the
    // bulletin name never exceeds 8.
    if (name.size() > 7 || !FileExists(name, kAsciiDisplay)) return;
    for (;;) {
        DisplayFile(1, name);
        SetColorPair(kColorPrompt);
        PutString(Config().BulletinPrompt);
        SetColorPair(kColorNormal);
        std::string answer;
        InputLine(true, int(8 - name.size()), answer);
        PutLine();
        // An empty answer or one starting with a blank leaves the bulletins.
        if (answer.empty() || answer[0] == ' ') return;
        // The answer picks a bulletin beside the menu's file, never a path.
        std::string bulletin = name + answer;
        // Answers holding "/" or ".." get the same warning as a missing bulletin.
        bool oneName = answer.find('/') == std::string::npos && answer.find("..") == std::string::npos;
        // The ANSI version counts only when the caller has colour on.
        bool there = FileExists(bulletin, kAsciiDisplay) || (Call().ColorOn && FileExists(bulletin, kAnsiDisplay));
        if (oneName && there) {
            ShowFileAndWait(bulletin, true, true);
            PutLine();
        } else {
            SetColorPair(kColorWarning);
            PutLine(GetText(99));
            SetColorPair(kColorNormal);
            TimedPause(1);
        }
    }
}

}  // namespace kv::caller
