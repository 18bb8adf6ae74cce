#include "server/mailbox_lock.h"

#include <fcntl.h>
#include <lockfile.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "server/server_log.h"

namespace kv::server {
namespace {

std::string LockPath(const std::string& mailbox) { return mailbox + ".lock"; }

// What a lock file tells of its holder.
struct LockFacts {
    bool present = false;
    pid_t pid = 0;      // 0 when it names none
    time_t written = 0;
};

LockFacts ReadLock(const std::string& lock) {
    LockFacts facts;
    // Never through a link: the lock's directory is the mailbox's, which
    // the transport writes too.
    int fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        // A lock we may not read (another user's link, a directory) is
        // still somebody's lock.
        facts.present = errno != ENOENT;
        if (facts.present && lstat(lock.c_str(), &st) == 0) facts.written = st.st_mtime;
        else facts.written = time(nullptr);
        return facts;
    }
    facts.present = true;
    if (fstat(fd, &st) == 0) facts.written = st.st_mtime;
    char buf[32];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return facts;
    // liblockfile writes the PID in decimal and a line end; blanks before
    // it are allowed by older writers.
    long pid = 0;
    ssize_t i = 0;
    while (i < n && (buf[i] == ' ' || buf[i] == '\t')) ++i;
    ssize_t digits = i;
    while (i < n && buf[i] >= '0' && buf[i] <= '9' && pid < 100'000'000) pid = pid * 10 + (buf[i++] - '0');
    if (i > digits && (i == n || buf[i] == '\n' || buf[i] == ' ' || buf[i] == '\0')) facts.pid = pid_t(pid);
    return facts;
}

bool ProcessLives(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

void RemoveLock(const std::string& lock) {
    if (lockfile_remove(lock.c_str()) != 0 && errno != ENOENT)
        WriteServerLog("Cannot remove mail box lock file %s", lock);
}

// Takes away a lock whose holder is gone.  The clock here is the real
// one: the file's time is.
void ClearStaleLock(const std::string& lock) {
    LockFacts facts = ReadLock(lock);
    if (!facts.present) return;
    if (facts.pid > 0 && !ProcessLives(facts.pid)) {
        WriteServerLog("Removing stale mail box lock file %s of process %d, which is gone", lock, int(facts.pid));
        RemoveLock(lock);
    } else if (time(nullptr) - facts.written > kStaleLockSeconds) {
        WriteServerLog("Removing stale mail box lock file %s", lock);
        RemoveLock(lock);
    }
}

}  // namespace

LockTry TryMailboxLock(const std::string& mailbox) {
    const std::string lock = LockPath(mailbox);
    // The mailbox is removed once copied, which needs its directory: a
    // spool we cannot write (the system's, of group mail, where
    // liblockfile may lock through its set-group helper) is refused
    // before any lock, or its copy would be taken again at every pass.
    size_t slash = mailbox.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : mailbox.substr(0, slash);
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        WriteServerLog("Cannot create mail box lock file %s", lock);
        return LockTry::kFailed;
    }
    ClearStaleLock(lock);
    // No retries: liblockfile's own would sleep inside the server's loop.
    int rc = lockfile_create(lock.c_str(), 0, L_PID);
    if (rc == L_SUCCESS) return LockTry::kTaken;
    if (rc == L_MAXTRYS) return LockTry::kBusy;
    WriteServerLog("Cannot create mail box lock file %s", lock);
    return LockTry::kFailed;
}

void ReleaseMailboxLock(const std::string& mailbox) { RemoveLock(LockPath(mailbox)); }

void ClearLeftoverMailboxLock(const std::string& mailbox) {
    if (mailbox.empty()) return;
    const std::string lock = LockPath(mailbox);
    LockFacts facts = ReadLock(lock);
    if (facts.present && facts.pid == getpid()) {
        WriteServerLog("Removing mail box lock file %s left by a previous server", lock);
        RemoveLock(lock);
        return;
    }
    ClearStaleLock(lock);
}

}  // namespace kv::server
