// The mailbox's dot lock, "<mailbox>.lock", as the mail transport and
// every mail reader of the machine keep it: made by liblockfile (a link
// to a unique file, so it holds on NFS too) with the holder's PID in it.
//
// A lock is the holder's while its process lives.  One whose process is
// gone, or one without a PID (a transport writes none) older than the
// convention's five minutes, was left by a holder that died: it is taken
// away, and the log says so.  Nothing here waits: a lock another holds is
// reported at once, and the server's loop tries again a second later while
// it goes on serving its pipe.
#pragma once

#include <sys/types.h>

#include <string>

namespace kv::server {

// Five minutes: what liblockfile and mail readers allow a lock without a
// live holder named in it.
inline constexpr time_t kStaleLockSeconds = 5 * 60;

enum class LockTry {
    kTaken,   // the lock is ours until ReleaseMailboxLock
    kBusy,    // a live holder has it
    kFailed,  // it could not be made (logged)
};

// One try at the lock of mailbox, after taking away a stale one.
LockTry TryMailboxLock(const std::string& mailbox);
// Removes our lock; a failure is logged.
void ReleaseMailboxLock(const std::string& mailbox);

// At start-up: a lock that a previous server of this board left (its PID
// is gone, or is now ours) is taken away and logged.  No other server of
// the board runs at this point, so a lock naming one of ours can only be
// a leftover.
void ClearLeftoverMailboxLock(const std::string& mailbox);

}  // namespace kv::server
