// Users of the machine made for one test and removed after it, for the
// tests of what root and other users may do (they run in CI as root and
// skip elsewhere).  Each name holds the test process's PID and a count (in
// base 36), so tests running side by side on one machine never meet.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/board.h"

namespace kv::test {

class ThrowAwayUser {
public:
    // A user with a group of its own and the shell and home given (the
    // home is not made).  ok() is false when the machine would not make it.
    explicit ThrowAwayUser(const std::string& tag, const std::string& shell = "/usr/sbin/nologin",
                           const std::string& home = "/nonexistent");
    ~ThrowAwayUser();
    ThrowAwayUser(const ThrowAwayUser&) = delete;
    ThrowAwayUser& operator=(const ThrowAwayUser&) = delete;

    bool ok() const { return uid_ != uid_t(-1); }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // Gives a whole tree to the user and its group.
    void Own(const std::filesystem::path& tree) const;
    // Ends every process of the user: whatever a test started as it (a
    // server, a call) goes with the test that started it, whether the
    // test passed or not.  The destructor does it too, before the user is
    // removed: a user with processes cannot be.
    void KillProcesses() const;
    // The processes running as the user now.
    std::vector<pid_t> Processes() const;
    // Whether a process of the user's runs the command named (as /proc
    // names it), waiting a while for one to come.
    bool Runs(const std::string& command) const;
    // A command line that runs argv as this user, with none of root's
    // groups.
    std::vector<std::string> As(const std::vector<std::string>& argv) const;

private:
    std::string name_;
    uid_t uid_ = uid_t(-1);
    gid_t gid_ = gid_t(-1);
};

// A sample board that user owns, with its state directory as the board's
// scripts make it: a board root works on as another user's.
std::unique_ptr<TempBoard> BoardOwnedBy(const ThrowAwayUser& owner);

// A directory of root's alone (0700 below /tmp), removed with its holder:
// where a test keeps the files that root's programs must never reach.  With
// another mode (0755) it is root's still, but other users reach into it.
class RootOnlyDir {
public:
    explicit RootOnlyDir(mode_t mode = 0700);
    ~RootOnlyDir();
    RootOnlyDir(const RootOnlyDir&) = delete;
    RootOnlyDir& operator=(const RootOnlyDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A test of root at work on a board that a throw-away user owns: the user
// (tag in its name), its board and a directory of root's alone, gone with
// the test; skipped where this process cannot make users.  A fixture's
// SetUp calls MakeOwnersBoard first and goes on only when neither
// IsSkipped() nor HasFatalFailure(); its TearDown ends with this one's.
class OwnersBoardTest : public ::testing::Test {
protected:
    void MakeOwnersBoard(const std::string& tag);
    void TearDown() override;
    std::filesystem::path Board() const { return board_->root(); }

    std::unique_ptr<ThrowAwayUser> owner_;
    std::unique_ptr<TempBoard> board_;
    std::unique_ptr<RootOnlyDir> rootOnly_;
};

// Everything below a directory: each entry's owner, mode and bytes, to
// compare a tree of root's before and after root's commands.
std::map<std::string, std::string> TreeOf(const std::filesystem::path& dir);
// The entries below dir that are not the user's.
std::vector<std::string> NotOwnedBy(const std::filesystem::path& dir, uid_t uid);

// Whether this process can make users (root, with useradd at hand).
bool CanMakeUsers();

// What a process that is not the test's own looks like from /proc: its
// real user (-1 when it is gone).
uid_t ProcessUser(pid_t pid);

}  // namespace kv::test
