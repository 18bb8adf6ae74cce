// Root's side of the board's work on a board that another user owns.
//
// That work runs as the board's owner in a process that execs a program of
// the owner's: the owner's other processes (a door, a transfer program, a
// caller who broke out of kivo) may trace it and take its descriptors as
// they like.  So it never gets a terminal of root's, neither among its
// descriptors nor as its controlling terminal: it runs in a session of its
// own, and root's process, which stays root, relays between root's
// terminal and what the work was given instead.  Every program's door
// (PassToOwner in board_owner.h) and the scripts' (kvline --as-owner)
// come through here.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/plain_text.h"

namespace kv {

// The owner's work: argv (argv[0] a path) run as user uid of group gid,
// in the directory dir (a descriptor, O_PATH will do; / when -1), with the
// owner's environment (OwnerEnvironment), in a session of its own and with
// no descriptor of this process's but the three it is given.
struct OwnerWork {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<std::string> argv;
    int dir = -1;
    // Without a terminal: standard input is what this process reads on
    // its own, passed on through a pipe (a program that asks the sysop,
    // run where root pipes the answers in), instead of /dev/null.
    bool passInput = false;
};

// The work with standard input from /dev/null (or passed on, passInput) and its output and error
// through pipes whose text this process copies to its own, cleaned
// (TextCleaner).  SIGINT, SIGQUIT, SIGTERM and
// SIGHUP go on to it; at a second one this returns at once, 128 + that
// signal, and leaves it running alone.  Returns its exit status, 128 + the
// signal that ended it, 126 when it could not be started as that user,
// 127 when it could not be run.
int RunWithoutTerminal(const OwnerWork& work);

// The work on a pseudo-terminal of its own (the user's, as a login's
// terminal is), with the modes, speed and size of this process's terminal,
// which is raw and relayed both ways while it runs and gets its modes back
// after.  What comes from the work reaches this terminal through a
// DrawingFilter, whose Restore ends the relay: the screen's modes come back
// however the work ended (killed by its user included).  A hang-up of this terminal, SIGHUP, SIGTERM, SIGINT
// and SIGQUIT hang up the other, and a second of those signals ends the
// wait for it.  Enter, then "~." (EscapeReader) ends the relay at once,
// whatever the other side does: its line is hung up and whatever runs
// there is left to itself, status 128 + SIGHUP.  Once the other side has
// ended, what this terminal sends until it has been quiet a moment (its
// answers to queries that the last screen sent) is dropped, never left
// for root's shell to read.  Returns as RunWithoutTerminal; -1, with
// why, when there is no terminal here or no pseudo-terminal to be had.
int RunOnOwnTerminal(const OwnerWork& work, std::string& why);

// Root's way out of the relay, read from the keys typed here as a remote
// shell's escape is: a "~" first on a line (the relay's first key, or the
// one after Enter, CR or LF) is held back until the next key.  "~." then
// ends the relay, "~~" sends one "~", "~" and any other key send both.
// Every other key goes on as typed.
class EscapeReader {
public:
    // Adds to toLine what of keys is to go to the other side; true once
    // "~." was typed (the keys after it are dropped).
    bool Pass(std::string_view keys, std::string& toLine);

private:
    bool lineStart_ = true;
    bool held_ = false;  // a "~" first on its line, not sent yet
};

// Waits for a child to end: its exit status, or 128 + the signal that
// ended it (1 when there is no such child).
int WaitFor(pid_t child);

}  // namespace kv
