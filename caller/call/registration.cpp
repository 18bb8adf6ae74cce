/*
 * Handles new-user sign-up, password entry and the record write at log-off, all working on the
 * current call's record in Call().User. RegisterNewUser repeats rounds of: clear the record, ask
 * whether to register, ask NewUserQuestions (which ends with ChooseNewPassword), and confirm. It
 * then sets defaults and appends the record. Only when a user number comes back does it set the
 * number, add a last-read record, check for shared phone numbers and run the "newuser"
 * questionnaire. Every new password passes through ReadPassword and TryNewPassword, and an
 * accepted one is stored both in the record and in CurrentPassword(). AskPassword checks log-in
 * tries, and UpdateUserAtLogoff writes the last-read and user records at the end.
 */
#include "caller/call/registration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "caller/areas/area_access.h"
#include "caller/areas/file_areas.h"
#include "caller/areas/watchdog.h"
#include "caller/call/questionnaire.h"
#include "caller/term/activity_log.h"
#include "caller/term/call_signals.h"
#include "caller/term/call_state.h"
#include "caller/term/caller_record.h"
#include "caller/term/display_file.h"
#include "caller/term/prompts.h"
#include "caller/term/screen.h"
#include "caller/term/terminal.h"
#include "common/dates.h"
#include "common/runtime.h"
#include "common/users.h"

namespace kv::caller {
namespace {

constexpr int kPasswordRoom = 15;
constexpr int kLocationRoom = 25;
constexpr int kDefaultScreenLength = 24;
// ReadPassword returns this one-character string untouched, so callers can tell an ESC apart from
// any typed password.
const std::string kEscape = "\x1b";

void Warn(const std::string& text) {
    SetColorPair(kColorWarning);
    PutLine(text);
    SetColorPair(kColorNormal);
}

void Prompt(const std::string& text) {
    SetColorPair(kColorPrompt);
    PutString(text);
    SetColorPair(kColorNormal);
}

// A password as typed, without echo, capitalised; ESC stays ESC.
std::string ReadPassword() {
    std::string typed;
    InputLine(false, kPasswordRoom, typed);
    PutLine();
    // Capitalising before every compare or store makes case irrelevant; ESC is kept as it is so
    // that it can never match a stored password.
    return typed == kEscape ? typed : CapitalizePassword(typed);
}

// A yes/no setting of the configuration for a new user: 2 asks the
// question, 1 is yes, anything else no.
bool NewUserChoice(uint8_t setting, int question, int keys) {
    // Only setting 2 prompts, and only the YesKey answer counts as yes.
    if (setting == 2) return ChoicePrompt(GetText(question), true, true, true, false, GetText(keys)) == Call().YesKey;
    return setting == 1;
}

void SetOption(uint8_t& bits, uint8_t bit, bool on) { bits = on ? uint8_t(bits | bit) : uint8_t(bits & ~bit); }

// One try at a new password: long enough, allowed, different from the
// current one when asked, and typed the same twice.  Empty after ESC or any
// refusal (each refusal rings the bell).
std::string TryNewPassword(const std::string& prompt, bool mustDiffer) {
    Prompt(prompt);
    std::string pw = ReadPassword();
    if (pw == kEscape) return {};
    // Refusals are text numbers that Warn shows, with 0 meaning none. An empty entry gets the same
    // text 85 as a short one without reaching CheckNewPassword.
    int refusal = pw.empty() ? 85 : 0;
    switch (refusal == 0 ? CheckNewPassword(pw, Call().CallerName) : PasswordVerdict::kAllowed) {
        case PasswordVerdict::kTooShort: refusal = 85; break;
        case PasswordVerdict::kRefused: refusal = 93; break;
        case PasswordVerdict::kAllowed: break;
    }
    // CurrentPassword holds the capitalised form, the same form pw is in, so a change of case
    // alone does not count as different.
    if (refusal == 0 && mustDiffer && pw == CurrentPassword()) refusal = 89;
    if (refusal == 0) {
        Prompt(GetText(86));
        // The second entry must match the first after capitalisation; otherwise text 87 is shown.
        if (ReadPassword() == pw) return pw;
        refusal = 87;
    }
    Warn(GetText(refusal));
    RingBell();
    return {};
}

bool CanReadMessageArea(int area) { return CanUseMessageArea(area, kAreaRead) != 0; }
bool CanListFileArea(int area) { return CanUseFileArea(area, kFileList) != 0; }

}  // namespace

bool NewUserQuestions(const std::string& name) {
    CallState& c = Call();
    const ConfigRecord& cfg = Config();
    UserRecord& u = c.User;
    u.Name = name;

    c.AnsiOn = NewUserChoice(cfg.NewUserAnsi, 693, 35);
    // Without ANSI the no-escapes option is set, and colour is never asked.
    SetOption(u.Options2, USER_NO_ESCAPES, !c.AnsiOn);
    bool color = c.AnsiOn && NewUserChoice(cfg.NewUserColor, 75, 76);
    SetOption(u.Options, USER_ANSI, color);
    c.ColorOn = color;
    if (color) SetColorPair(kColorNormal);
    SetOption(u.Options, USER_CLEAR_SCREEN, NewUserChoice(cfg.NewUserClearScreen, 77, 35));
    SetOption(u.Options, USER_PAGE_BREAK, NewUserChoice(cfg.NewUserPause, 78, 35));

    for (;;) {
        std::string answer;
        AskInput(true, false, GetText(79), answer, 2);
        // An empty answer takes 24 and echoes it. Anything else goes through atoi, so non-digits
        // give 0; only 10 to 52 is accepted, and "60" asks again.
        int lines = kDefaultScreenLength;
        if (answer.empty()) {
            PutString(std::to_string(kDefaultScreenLength));
        } else {
            lines = std::atoi(answer.c_str());
        }
        PutLine();
        if (lines >= 10 && lines <= 52) {
            u.ScreenLength = uint32_t(lines);
            break;
        }
        Warn(GetText(80));
    }

    do {
        // Cleared before each try so the check sees only this answer; empty or ESC asks again.
        u.Location.clear();
        AskInput(false, true, GetText(81), u.Location, kLocationRoom);
    } while (u.Location.empty() || u.Location == kEscape);

    // Phones are asked only when the setting is exactly 1.
    if (cfg.AskHomePhone == 1) InputPhone(GetText(82), u.HomePhone);
    if (cfg.AskDataPhone == 1) InputPhone(GetText(83), u.DataPhone);

    ChooseNewPassword();

    u.FirstCallDate = DateString();
    u.Comment1 = FormatChecked("Inserted by Kivo on %s at %s", DateString(), TimeString());
    u.Comment2 = "Kivo bulletin-board system";
    return true;
}

void ChooseNewPassword() {
    DisplayFile(1, GetText(650));
    std::string pw;
    std::string prompt = FormatText(84, int(Config().MinPasswordLength));
    while (pw.empty()) pw = TryNewPassword(prompt, false);
    Call().User.Password = pw;
    CurrentPassword() = pw;
}

bool ChangePassword(bool forced) {
    if (forced) {
        DisplayFile(1, GetText(651));
    } else {
        PutLine();
    }
    std::string prompt = FormatText(88, int(Config().MinPasswordLength));
    std::string pw;
    do {
        pw = TryNewPassword(prompt, true);
    } while (pw.empty() && forced);
    bool changed = !pw.empty();
    if (changed) {
        LogText(90);
        Warn(GetText(91));
        Call().User.Password = pw;
        Call().User.PasswordCalls = 0;
        CurrentPassword() = pw;
    } else {
        Warn(GetText(92));
    }
    TimedPause(2);
    return changed;
}

bool AskPassword() {
    const ConfigRecord& cfg = Config();
    // The passwords tried go to the account's owner with the watchdog
    // message.  They are kept in this process alone: a call that ends at
    // the prompt, however it ends, leaves them nowhere.
    std::vector<std::string> tried;
    bool ok = false;
    // i counts only real wrong tries: with 3 tries, "Enter, x, y, z" ends after z.
    for (int i = 0; i < cfg.PasswordTries && !ok;) {
        PutString(GetText(94));
        std::string typed = ReadPassword();
        if (PasswordMatches(Call().User, typed)) {
            CurrentPassword() = CapitalizePassword(typed);
            ok = true;
            break;
        }
        // An Enter alone is no try at the password: a newcomer types one
        // after the single key that confirms the name.  It is asked again,
        // without counting it, logging it or telling the owner.
        if (typed.empty()) continue;
        ++i;
        // ESC uses up a try but is never recorded, and nothing is recorded unless a watchdog area
        // is set.
        if (cfg.WatchdogArea > 0 && typed != kEscape) tried.push_back(typed);
        LogText(95);
        PutLine(GetText(96));
        RingBell();
    }
    if (!ok) {
        // The message is posted even when the list is empty.
        PostWatchdogMessage(tried);
        PutLine(GetText(97));
    }
    return ok;
}

Registration RegisterNewUser(const std::string& name) {
    CallState& c = Call();
    bool registered = false;
    for (;;) {
        // Each round starts from a blank record: no answer of a round the
        // caller rejected stays behind.
        kv::ClearUserRecord(Call().User);
        // Any key but YesKey ends the loop as a decline; a round not confirmed at 514 starts over.
        if (ChoicePrompt(GetText(62), false, true, true, false, GetText(35)) != c.YesKey) break;
        DisplayFile(1, GetText(647));
        NewUserQuestions(name);
        if (ChoicePrompt(GetText(514), false, true, true, false, GetText(35)) == c.YesKey) {
            registered = true;
            break;
        }
    }
    if (!registered) {
        LogText(63);
        DisplayFile(1, GetText(648));
        return Registration::kDeclined;
    }
    DisplayFile(1, GetText(649));
    SetNewUserDefaults(Call().User, CanReadMessageArea, CanListFileArea);
    // The result is the record number, kNameTaken, or another negative value when the record could
    // not be saved.
    int number = AppendNewUser(Call().User);
    if (number == kNameTaken) {
        LogText(961, name);
        Warn(GetText(960));
        return Registration::kNameTaken;
    }
    if (number < 0) {
        // On this path CurrentUserNumber is left untouched and no last-read record is added.
        ShowNewUserNotice();
        return Registration::kRegistered;
    }
    LogText(64);
    c.CurrentUserNumber = number;
    UpdateUserCount();
    // A failed last-read record is only logged; registration still succeeds.
    if (!AddLastReadRecord(number, CallerLastRead())) LogText(65);
    // A non-negative result means a phone match was found; it is logged and warned about, with a
    // 3-second pause, and registration goes on.
    if (FindPhoneOwner(number, Call().User.DataPhone, Call().User.HomePhone) >= 0) {
        LogText(66);
        Warn(GetText(67));
        TimedPause(3);
    }
    RunQuestionnaire("newuser");
    return Registration::kRegistered;
}

void ShowNewUserNotice() {
    LogText(68);
    RingBell();
    RingBell();
    SetColorPair(kColorWarning);
    // Texts 69 to 72 are shown in order, in the warning colour.
    for (int t = 69; t <= 72; ++t) PutLine(GetText(t));
    SetColorPair(kColorNormal);
}

void UpdateUserAtLogoff() {
    // Signals are ignored first, so a hang-up cannot cut the writes that follow short.
    IgnoreEndSignals();
    CallState& c = Call();
    // The last-read record is written only when the call has a user number.
    if (c.CurrentUserNumber >= 0) WriteLastRead(c.CurrentUserNumber, CallerLastRead());
    CallSummary call{c.LogonTime, c.HighestRead};
    // On a failed record write the caller sees text 74 and a 2-second pause; nothing else happens.
    if (!kv::UpdateUserAtLogoff(c.User, c.CurrentUserNumber, call)) {
        Warn(GetText(74));
        TimedPause(2);
    }
}

}  // namespace kv::caller
