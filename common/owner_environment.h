// The environment a process begins with when it is started for an account
// by a process of another: a login's, not the starter's.  Root's
// environment names root's own things (a TMUX socket, HISTFILE, a PATH
// with root's directories in front, credentials a tool reads); a process
// of the board's owner must carry none of it, since the owner reads its
// environment and the owner's programs act on it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kv {

// From env (the starter's, null-terminated): the terminal's type (TERM)
// and the locale (LANG, LC_*) pass; HOME, USER, LOGNAME and SHELL are the
// account's, PATH the fixed one of the board's programs.  With
// boardVariables the board's own variables pass too: KV_BOARD, KIVOCNF and
// the test hooks KV_TEST_* (the test clock and the like), which root sets
// for the board on purpose.  Nothing else passes.
std::vector<std::string> AccountEnvironment(const char* const* env, const std::string& home, const std::string& user,
                                            const std::string& shell, bool boardVariables);

// AccountEnvironment of this process's environment for the account uid,
// with the board's variables: what root's commands hand to what they run
// as the board's owner.  false with why when uid has no account.
bool OwnerEnvironment(uid_t uid, std::vector<std::string>& env, std::string& why);

// This process's environment becomes env ("NAME=value" each).
void ReplaceEnvironment(const std::vector<std::string>& env);

// What the programs this process runs start with.  Once root has become
// the board's owner inside its own process, they get the owner's
// environment (SetChildrenEnvironment), while the process keeps its own:
// it still drives root's terminal, and a HOME or TERMINFO of the owner's
// would let the owner's files (a terminal description) choose what it
// sends there.
void SetChildrenEnvironment(const std::vector<std::string>& env);
// The environment for an execve: the one set, else this process's own.
char** ChildrenEnvironment();
// For popen and system, which hand on the process's own environment: it
// is the children's while the scope lasts.
class ChildrenEnvironmentScope {
public:
    ChildrenEnvironmentScope();
    ~ChildrenEnvironmentScope();
    ChildrenEnvironmentScope(const ChildrenEnvironmentScope&) = delete;
    ChildrenEnvironmentScope& operator=(const ChildrenEnvironmentScope&) = delete;

private:
    char** saved_;
};

}  // namespace kv
