/*
 * Makes and removes machine users for root-only tests and gives the tools to act as them and to
 * check their files and processes. ThrowAwayUser runs useradd in its constructor and userdel in
 * its destructor, after killing the user's processes, which it finds by scanning /proc and reading
 * each process's real uid. OwnersBoardTest ties a user, a board owned by that user and a root-only
 * directory to one test, and its TearDown kills the user's processes before the board and
 * directory go. TreeOf and NotOwnedBy walk a tree with lstat, so links are read, not followed.
 */
#include "tests/support/system_user.h"

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <fstream>
#include <sstream>

#include "common/process_info.h"
#include "tests/support/board.h"

namespace fs = std::filesystem;

namespace kv::test {

ThrowAwayUser::ThrowAwayUser(const std::string& tag, const std::string& shell, const std::string& home) {
    // Counts the users made by this process, so two users made in one test get distinct names.
    static int made = 0;
    // In base 36, so that a short tag leaves a name that fits where names
    // are short: a caller's mail alias holds nine characters.
    auto base36 = [](long n) {
        std::string digits;
        // Digits come most significant first: 1295 (35*36+35) gives "zz", and 0 gives "0" because
        // the do loop runs once.
        do digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
        while ((n /= 36) > 0);
        return digits;
    };
    // Tag "ab", PID 46656 (36 cubed) and count 0 give "kvab1000x0".
    name_ = "kv" + tag + base36(getpid()) + "x" + base36(made++);
    // useradd takes the lock of the user files, which another test's
    // useradd or userdel may hold this moment.
    RunResult r;
    for (int tries = 0; tries < 20; ++tries) {
        r = RunProgram({"/usr/sbin/useradd", "-M", "-U", "-s", shell, "-d", home, name_}, "/");
        // A user that getpwnam finds counts as made even when useradd reported a failure.
        if (r.status == 0 || getpwnam(name_.c_str()) != nullptr) break;
        usleep(250 * 1000);
    }
    // When the user was never made, uid_ stays -1, so ok() is false and the destructor does
    // nothing.
    if (passwd* pw = getpwnam(name_.c_str())) {
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
    }
}

ThrowAwayUser::~ThrowAwayUser() {
    if (!ok()) return;
    KillProcesses();
    // -f: a process that ended but that nobody reaps (where no init
    // collects the dead) still counts as the user's.
    for (int tries = 0; tries < 20 && getpwnam(name_.c_str()) != nullptr; ++tries) {
        if (RunProgram({"/usr/sbin/userdel", "-f", name_}, "/").status == 0) break;
        usleep(250 * 1000);
    }
}

std::vector<pid_t> ThrowAwayUser::Processes() const {
    std::vector<pid_t> found;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            // Entries of /proc that are not numbers parse as 0 and are skipped.
            pid_t pid = std::atoi(e->d_name);
            if (pid > 0 && ProcessUser(pid) == uid_) found.push_back(pid);
        }
        closedir(d);
    }
    return found;
}

bool ThrowAwayUser::Runs(const std::string& command) const {
    // Polls through WaitUntil, comparing the exact name ReadProcessInfo gives for each of the
    // user's processes.
    return WaitUntil([&] {
        for (pid_t pid : Processes()) {
            ProcessInfo info;
            if (ReadProcessInfo(pid, info) && info.name == command) return true;
        }
        return false;
    });
}

void ThrowAwayUser::KillProcesses() const {
    auto processes = [&] { return Processes(); };
    // Killed ones of the test's own are collected; the others are gone
    // once they are zombies.
    WaitUntil([&] {
        bool left = false;
        for (pid_t pid : processes()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, WNOHANG);
            ProcessInfo info;
            if (ReadProcessInfo(pid, info) && info.state != 'Z') left = true;
        }
        return !left;
    });
}

void ThrowAwayUser::Own(const fs::path& tree) const {
    // Numeric ids are given, so chown does not look the name up again.
    RunProgram({"/bin/chown", "-R", std::to_string(uid_) + ":" + std::to_string(gid_), tree.string()}, "/");
}

std::vector<std::string> ThrowAwayUser::As(const std::vector<std::string>& argv) const {
    // setpriv sets the real and effective ids and drops supplementary groups before running argv.
    std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                    "--regid=" + std::to_string(gid_), "--clear-groups", "--"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

std::unique_ptr<TempBoard> BoardOwnedBy(const ThrowAwayUser& owner) {
    auto board = std::make_unique<TempBoard>();
    // 02770 sets setgid, so files made inside take the directory's group, and leaves others no
    // access.
    fs::create_directory(board->root() / "state");
    fs::permissions(board->root() / "state", fs::perms(02770));
    owner.Own(board->root());
    return board;
}

RootOnlyDir::RootOnlyDir(mode_t mode) {
    char tmpl[] = "/tmp/kvrootonly.XXXXXX";
    // path_ stays empty when either mkdtemp or chmod fails, which MakeOwnersBoard checks.
    if (mkdtemp(tmpl) != nullptr && chmod(tmpl, mode) == 0) path_ = tmpl;
}

RootOnlyDir::~RootOnlyDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

void OwnersBoardTest::MakeOwnersBoard(const std::string& tag) {
    // GTEST_SKIP returns from this function only, so the fixture's SetUp must check IsSkipped()
    // itself.
    if (!CanMakeUsers()) GTEST_SKIP() << "needs root, to make a user and act as root on its board";
    owner_ = std::make_unique<ThrowAwayUser>(tag);
    ASSERT_TRUE(owner_->ok());
    board_ = BoardOwnedBy(*owner_);
    rootOnly_ = std::make_unique<RootOnlyDir>();
    ASSERT_FALSE(rootOnly_->path().empty());
}

void OwnersBoardTest::TearDown() {
    // The user's processes end before the board and the root-only directory are removed; the user
    // itself is removed only when the fixture is destroyed.
    if (owner_) owner_->KillProcesses();
    board_.reset();
    rootOnly_.reset();
}

std::map<std::string, std::string> TreeOf(const fs::path& dir) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    // An error opening or stepping the walk ends it early, and what was gathered so far is
    // returned.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0) continue;
        // A file's bytes, a link's target; a directory shows by its entries.
        std::string bytes;
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(it->path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code unread;
            bytes = fs::read_symlink(it->path(), unread).string();
        }
        // Keyed by full path; the value is uid, mode in decimal and contents, so a root file 0644
        // holding "hi" gives "0 33188 hi".
        tree[it->path().string()] = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " " + bytes;
    }
    return tree;
}

std::vector<std::string> NotOwnedBy(const fs::path& dir, uid_t uid) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st;
        // lstat, so a link's own owner counts, not its target's.
        if (lstat(it->path().c_str(), &st) == 0 && st.st_uid != uid) found.push_back(it->path().string());
    }
    return found;
}

bool CanMakeUsers() { return geteuid() == 0 && access("/usr/sbin/useradd", X_OK) == 0; }

uid_t ProcessUser(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The first number after "Uid:" is the real uid and the rest of the line is ignored; a
        // missing status file yields no lines, hence -1.
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        long uid = -1;
        fields >> uid;
        return uid_t(uid);
    }
    return uid_t(-1);
}

}  // namespace kv::test
