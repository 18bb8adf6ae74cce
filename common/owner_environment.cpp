/*
 * Builds the environment for a process started for another account. AccountEnvironment keeps only
 * the starter's entries whose names pass a filter, then appends that account's HOME, USER,
 * LOGNAME, SHELL and a fixed PATH. OwnerEnvironment looks the account up by uid and feeds this
 * process's environ through it, and ReplaceEnvironment installs such a list.
 */
#include "common/owner_environment.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string_view>

namespace kv {
namespace {

bool Named(std::string_view entry, std::string_view name) {
    // A whole-name match: "TERM=vt100" matches TERM but "TERMCAP=x" does not, since the byte after
    // the name must be '='.
    return entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=';
}

bool Passes(std::string_view entry, bool boardVariables) {
    if (Named(entry, "TERM") || Named(entry, "LANG") || entry.starts_with("LC_")) return true;
    if (!boardVariables) return false;
    return Named(entry, "KV_BOARD") || Named(entry, "KIVOCNF") || entry.starts_with("KV_TEST_");
}

}  // namespace

std::vector<std::string> AccountEnvironment(const char* const* env, const std::string& home, const std::string& user,
                                            const std::string& shell, bool boardVariables) {
    std::vector<std::string> out;
    for (; env != nullptr && *env != nullptr; ++env) {
        std::string_view e = *env;
        // An entry without '=' is dropped.
        if (e.find('=') != std::string_view::npos && Passes(e, boardVariables)) out.emplace_back(e);
    }
    // The filter never passes these names, so each appears once.
    out.push_back("HOME=" + home);
    out.push_back("USER=" + user);
    out.push_back("LOGNAME=" + user);
    out.push_back("SHELL=" + shell);
    out.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    return out;
}

bool OwnerEnvironment(uid_t uid, std::vector<std::string>& env, std::string& why) {
    passwd* pw = getpwuid(uid);
    if (pw == nullptr) {
        why = "user " + std::to_string(uid) + " has no account";
        return false;
    }
    // An account without a shell of its own logs in with /bin/sh.
    const std::string shell = pw->pw_shell != nullptr && *pw->pw_shell != '\0' ? pw->pw_shell : "/bin/sh";
    env = AccountEnvironment(environ, pw->pw_dir, pw->pw_name, shell, true);
    return true;
}

void ReplaceEnvironment(const std::vector<std::string>& env) {
    clearenv();
    for (const std::string& e : env) {
        size_t eq = e.find('=');
        // Splits at the first '=', so a value may itself hold '='.
        if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
}

}  // namespace kv
