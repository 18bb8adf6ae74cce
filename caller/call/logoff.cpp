/*
 * Ends a call. LogOff frees this line's status entry if this process registered it. For a
 * logged-in caller it also tells a line-chat partner, rescues files of an aborted transfer, and
 * writes the user record, time log and callers log. It then writes a separator, merges the log and
 * runs ExitHook. Each handler starts with BeginEnd; the hang-up and SIGTERM ones save the user
 * record before LogOff.
 */
#include "caller/call/logoff.h"

#include <unistd.h>

#include <cstdio>

#include "caller/areas/uploads.h"
#include "caller/call/callers_log.h"
#include "caller/call/line_chat.h"
#include "caller/call/registration.h"
#include "caller/term/activity_log.h"
#include "caller/term/call_end.h"
#include "caller/term/call_signals.h"
#include "caller/term/line_status.h"
#include "caller/term/screen.h"
#include "caller/term/terminal.h"
#include "common/runtime.h"

namespace kv::caller {
namespace {

constexpr const char* kLogSeparator = "------------------------------------------\n";

// From here the call is ending and further end signals are ignored.
void BeginEnd() {
    Call().Ending = true;
    IgnoreEndSignals();
}

}  // namespace

void LogOff(int reason) {
    CallState& c = Call();
    BeginEnd();
    ResetAttributes();
    // Only the entry this process made is freed: a call refused before it
    // registered must not wipe the entry of the caller who holds the line.
    if (c.LineRegistered) {
        SetLineStatus(c.LineNumber, 4, 0);
        c.LineRegistered = false;
    }
    if (c.LoggedIn != 0) {
        if (SysopChatFlag() == kLineChatMarker) TellChatPartner(reason);
        if (c.PendingTransfer != kNoTransfer) {
            // Codes up to 999 rescue kind 2 under that number; higher ones kind 1 with 1000 taken
            // off, so 1003 gives 3.
            if (c.PendingTransfer <= 999) {
                RescueAbortedFiles(2, c.PendingTransfer, reason == kLogOffHangup);
            } else {
                RescueAbortedFiles(1, c.PendingTransfer - 1000, reason == kLogOffHangup);
            }
            if (chdir(Config().DataDir.c_str()) != 0) WriteLog("Cannot go back to %s", Config().DataDir);
        }
        // A hang-up skips this because both hang-up handlers saved the record before calling
        // LogOff.
        if (reason != kLogOffHangup && c.LoggedIn == 1) UpdateUserAtLogoff();
        // An empty Date means no time log was loaded, so none is written.
        if (!c.TimeLogLoaded.Date.empty() && !UpdateTimeLog(c.LineNumber, c.TimeLogLoaded)) LogText(11);
        LogCaller();
    }
    WriteLog(kLogSeparator);
    MergeLog();
    ExitHook(0);
}

void OnHangup() {
    BeginEnd();
    if (Call().LoggedIn != 0) UpdateUserAtLogoff();
    LogText(10);
    LogOff(kLogOffHangup);
    ExitProgram(99);
}

void OnTerminate() {
    BeginEnd();
    if (Call().LoggedIn != 0) UpdateUserAtLogoff();
    WriteLog("Call ended by SIGTERM");
    LogOff(kLogOffHangup);
    ExitProgram(99);
}

void OnInterrupt() {
    BeginEnd();
    if (Call().ColorOn) ResetAttributes();
    LogText(8);
    LogOff(kLogOffInterrupt);
    // The terminal's mode is restored before the text goes to standard output.
    if (Call().RawMode) RestoreTtyMode();
    std::printf("%s\n", GetText(9).c_str());
    ExitProgram(98);
}

}  // namespace kv::caller
