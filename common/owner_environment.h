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

}  // namespace kv
