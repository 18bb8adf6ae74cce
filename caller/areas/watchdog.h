// The watchdog message: when somebody has typed a wrong password for an
// account as often as the board allows, its owner gets a private message
// from the sysop in the watchdog area, the sysop's words of "watchdog.msg"
// (in TextDir) followed by the passwords that were tried, each on a line of
// its own.  Failures go to the activity log only; the log-in goes on.
#pragma once

#include <string>
#include <vector>

namespace kv::caller {

// Posts the message to the current user record's owner.  tried: the
// passwords tried, in the order they came; the caller keeps them in memory
// only, so that nothing of them is left in a file.
void PostWatchdogMessage(const std::vector<std::string>& tried);

// The lines that follow the sysop's words: a blank line, text 710, then
// each password on a line of its own, indented as text 710 is (at least
// one blank).
std::vector<std::string> TriedPasswordLines(const std::vector<std::string>& tried);

// Stores the text file, then the lines of more, as a private message from
// the sysop to the current user in area (0-99).
void PostWatchdogFile(const std::string& path, int area, const std::vector<std::string>& more = {});

}  // namespace kv::caller
