// Who does the board's work when root runs a program of it, decided once
// on the whole path and kept as an open directory.
//
// How a program uses it, before it opens, asks or writes anything else:
//
//     kv::BoardHold board;
//     std::string why;
//     if (!kv::TakeBoard(dir, kv::BoardWhere::kExisting, board, why)) {
//         fputs(why) ... return 1;       // why is plain text, ready to show
//     }
//     // Now the board's owner: root only on root's own board; on another
//     // user's, root's process never gets here (see DeclareDoor).  Work
//     // from board.dir alone:
//     fchdir(board.dir.get());           // or openat(board.dir.get(), name,
//                                        //   ... | O_NOFOLLOW)
//
// For a board still to be built (kvsample board), BoardWhere::kToBuild:
// when the directory is not there yet, board.dir is its checked parent and
// board.name the directory to make there with mkdirat (board.built false).
// Never look the board's path up again as root: a rename, an exchange or a
// link on the path after the decision would move the work elsewhere.
//
// Why: the board's directories belong to its user, who can put a link or
// swap a directory wherever the board keeps a file; root working there
// would write wherever that points.  So on another user's board the work
// is that user's, and root works as root only on a board whose whole way
// from / is root's alone.
//
// And the work on another user's board is done by a process that holds
// nothing of root's: a process of the owner's may be traced, signalled and
// robbed of its descriptors by the owner's other processes, and what it
// runs (a utility, a mailer, a door) is the owner's to choose.  So root's
// process never becomes the owner: the program starts itself again as the
// owner through the relay (common/owner_relay.h), in a session of its own,
// in the board's directory, with no descriptor of root's but its standard
// three, on a pseudo-terminal of the owner's or on pipes; root's process
// only relays and ends with the work's status.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace kv {

// An open descriptor, closed with its holder.
class HeldFd {
public:
    HeldFd() = default;
    explicit HeldFd(int fd) : fd_(fd) {}
    ~HeldFd() { Reset(); }
    HeldFd(HeldFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    HeldFd& operator=(HeldFd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    HeldFd(const HeldFd&) = delete;
    HeldFd& operator=(const HeldFd&) = delete;

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

enum class BoardWhere {
    kExisting,  // the board's directory must be there
    kToBuild,   // it may be missing: then its parent is checked and held
};

// The decision on one board's directory.
struct BoardHold {
    uid_t uid = 0;               // whose board it is (0: root's own)
    gid_t gid = 0;               // that user's group
    bool becomeOwner = false;    // root must become uid (another user's board)
    HeldFd dir;                  // O_PATH descriptor of the checked board
                                 // directory, or of its parent when !built
    bool built = true;           // false: the board is still to be made as
                                 // name in dir (kToBuild only)
    std::string name;            // the board directory's last component
    std::string path;            // the directory as decided (absolute), for
                                 // messages; never to be opened again
};

// How a program's work talks with the one who runs it, declared once by
// each program (in its library, before it decides on a board): kTerminal
// for one that talks with the sysop (on a pseudo-terminal of the owner's,
// relayed to root's terminal), kPipes for one that does not (its input
// /dev/null, its output and errors through pipes, shown as plain text),
// kAsks for one that only asks a few answers (a password): kTerminal where
// root has a terminal, else kPipes with root's input passed on, as it
// would have read the answers piped in itself.
// args are the arguments its work starts again with as the owner (the
// program itself is /proc/self/exe); without them, the ones this process
// was started with.  An argument that is the board as given to TakeBoard
// becomes the board's name in the directory the work starts in.  A
// program that declares nothing gets kPipes and its own arguments.
enum class DoorTalk { kPipes, kTerminal, kAsks };
void DeclareDoor(DoorTalk talk);
void DeclareDoor(DoorTalk talk, std::vector<std::string> args);

// Decides whose board given is (see above); does not change user.  Run by
// another user than root, it holds the directory as that user finds it and
// decides nothing (uid is that user's).  Every directory on the way counts
// as its owner's, and as the users' and groups' whom its mode or its ACL
// (after the mask) lets write there; every link read on the way counts as
// its owner's.  false with why (plain text) when root must not work on the
// board: no one user owns the way (a world-writable directory that is not
// sticky, one writable by a group not its owner's, two different owners
// other than root), an owner with no account or who could not reach the
// directory on their own, or the directory cannot be reached.
bool DecideBoard(const std::string& given, BoardWhere where, BoardHold& hold, std::string& why);

// Starts this program again as the owner of the board that hold decided
// on, through the door that the program declared, and ends this process
// with the work's status.  given is the board as the program was given
// it (see DeclareDoor).
[[noreturn]] void PassToOwner(const BoardHold& hold, const std::string& given);

// DecideBoard; then, on another user's board, PassToOwner (root's process
// never comes back from it).  So a program that returns from it works as
// root on root's own board, or as the user who ran it.
bool TakeBoard(const std::string& given, BoardWhere where, BoardHold& hold, std::string& why);

// Changes into the held directory (fchdir): for a program that goes on
// by names relative to its board.  false with why otherwise.
bool EnterHeldBoard(const BoardHold& hold, std::string& why);

// Removes everything in the held board's directory, which stays, empty:
// only when it holds a board (its kvconfig.bbs and state/), through the
// held descriptor and descriptors opened below it, never following a link
// and never by a name looked up from above it again.  Those two go last:
// a directory left with nothing or an empty state/ alone is where an
// emptying cut short ended, and is finished.  Run it as whoever TakeBoard
// made this process.  false with why (plain text) when it holds no board
// (nothing is removed then) or something could not be removed.
bool EmptyHeldBoard(const BoardHold& hold, std::string& why);

// For a program that finds its board as the configuration search does
// (the working directory when it holds "kvconfig.bbs", else the directory
// of the file KIVOCNF names): TakeBoard on that directory, then, when it
// is the working directory, EnterHeldBoard.  No configuration found is no
// refusal (true, nothing held): the load that follows reports it.  false
// with why (plain text) when root must not work on the board.
// (TakeConfiguredBoard in config_file.h is this for the tools.)
bool TakeConfigBoard(BoardHold& hold, std::string& why);

// The older entry point, on the same decision: the owner (uid 0 for
// root's own board) or false with why.
bool BoardOwnerFor(const std::string& given, uid_t& uid, gid_t& gid, std::string& why);

// A user's name as plain text, ready to show ("user N" for a number the
// machine has no account of).
std::string UserName(uid_t uid);

// Gives up root for the user uid of group gid with the user's own groups;
// false with why when that fails.
bool BecomeUser(uid_t uid, gid_t gid, std::string& why);

}  // namespace kv
