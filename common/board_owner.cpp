#include "common/board_owner.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

#include "common/config_file.h"
#include "common/msgbase_swap.h"
#include "common/owner_environment.h"
#include "common/owner_relay.h"
#include "common/plain_text.h"

namespace kv {

std::string UserName(uid_t uid) {
    passwd* pw = getpwuid(uid);
    return pw != nullptr ? PlainText(pw->pw_name) : "user " + std::to_string(uid);
}

namespace {

constexpr int kMostLinks = 40;  // as the kernel's own walk allows

std::string Shown(const std::string& path) { return PlainText(path); }

std::string GroupName(gid_t gid) {
    group* gr = getgrgid(gid);
    return gr != nullptr ? PlainText(gr->gr_name) : "group " + std::to_string(gid);
}

// The group that counts as a directory owner's own: root's is group 0, a
// user's the group of the user's account (none for a user without one).
bool OwnersGroup(uid_t uid, gid_t& gid) {
    if (uid == 0) {
        gid = 0;
        return true;
    }
    passwd* pw = getpwuid(uid);
    if (pw == nullptr) return false;
    gid = pw->pw_gid;
    return true;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string path;
    for (const std::string& n : names) path += "/" + n;
    return path.empty() ? "/" : path;
}

// Who besides a directory's owner may write into it.
struct Writers {
    bool others = false;
    std::vector<gid_t> groups;  // the owning group, named groups
    std::vector<uid_t> users;   // named users
};

// One ACL's write grants, each through the mask where the ACL has one, as
// the kernel checks them.  The owning group's entry counts for *group
// (nullptr: for nobody).
void AddAclWriters(acl_t acl, const gid_t* group, Writers& w) {
    bool masked = false, maskWrites = true, groupWrites = false;
    Writers named;
    acl_entry_t entry;
    for (int at = ACL_FIRST_ENTRY; acl_get_entry(acl, at, &entry) == 1; at = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0) continue;
        const bool writes = acl_get_perm(perms, ACL_WRITE) == 1;
        if (tag == ACL_MASK) {
            masked = true;
            maskWrites = writes;
        } else if (tag == ACL_GROUP_OBJ) {
            groupWrites = writes;
        } else if ((tag == ACL_USER || tag == ACL_GROUP) && writes) {
            void* qualifier = acl_get_qualifier(entry);
            if (qualifier == nullptr) continue;
            if (tag == ACL_USER) named.users.push_back(*static_cast<uid_t*>(qualifier));
            else named.groups.push_back(*static_cast<gid_t*>(qualifier));
            acl_free(qualifier);
        }
    }
    if (masked && !maskWrites) return;
    if (groupWrites && group != nullptr) w.groups.push_back(*group);
    w.groups.insert(w.groups.end(), named.groups.begin(), named.groups.end());
    w.users.insert(w.users.end(), named.users.begin(), named.users.end());
}

// Who may write into the directory held by fd (stat st, shown as path)
// besides its owner: others by its mode; its group by its mode, or by its
// access ACL where the file system keeps ACLs, with the named users and
// groups that ACL grants write.  forMade instead: who may write into what
// is made in it, by its default ACL (the mode's bits pass to nothing new).
// false with why when the ACL cannot be read.
bool WritersOf(int fd, const struct stat& st, bool forMade, const std::string& path, Writers& w, std::string& why) {
    w = Writers{};
    if (!forMade) w.others = (st.st_mode & S_IWOTH) != 0;
    // Read through the held descriptor's own name in /proc, which needs no
    // right to read the directory (root may lack it on a network file
    // system) and names nothing but what is held.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    acl_t acl = acl_get_file(self.c_str(), forMade ? ACL_TYPE_DEFAULT : ACL_TYPE_ACCESS);
    if (acl == nullptr) {
        if (errno == ENOTSUP || errno == ENOSYS) {
            // No ACLs on this file system: the mode says it all.
            if (!forMade && (st.st_mode & S_IWGRP) != 0) w.groups.push_back(st.st_gid);
            return true;
        }
        why = "Cannot read the ACL of " + Shown(path) + ": " + std::strerror(errno) +
              ": run this as the board's owner, not as root.";
        return false;
    }
    // A new entry's group is this directory's where it hands its group on
    // (set-group-ID), else its maker's own, which is no stranger's.
    const bool groupPasses = !forMade || (st.st_mode & S_ISGID) != 0;
    AddAclWriters(acl, groupPasses ? &st.st_gid : nullptr, w);
    acl_free(acl);
    return true;
}

// The facts gathered on the way from / to the board: every directory
// passed counts, those a link was read in among them, and every link.
class Way {
public:
    // One directory of the way and who besides its owner may write into
    // it; last is the board's own directory or its state (nothing lies
    // beyond them that could count as its own owner's).  false with why_
    // set when no one user owns the way.  byAcl follows path where a
    // user the ACL lets write is shown.
    bool Count(const struct stat& st, const std::string& path, bool last, const Writers& w,
               const std::string& byAcl) {
        gid_t own = 0;
        const bool known = OwnersGroup(st.st_uid, own);
        const auto stranger = std::find_if(w.groups.begin(), w.groups.end(),
                                           [&](gid_t g) { return !known || g != own; });
        // In a sticky directory others may add entries but neither rename
        // nor remove what is not theirs: the next directory on the way
        // counts as its own owner's.
        const bool sticky = (st.st_mode & S_ISVTX) != 0 && !last;
        if ((w.others || stranger != w.groups.end()) && !sticky) {
            why_ = w.others ? Shown(path) + " is open to other users' writes"
                            : Shown(path) + " is open to the writes of " + GroupName(*stranger) +
                                  ", not its owner's";
            why_ += ": run this as the board's owner, not as root.";
            return false;
        }
        if (!Add(st.st_uid, path)) return false;
        // A user the ACL lets write here can do all its owner can to the
        // way below: the directory is that user's too.
        for (uid_t u : w.users) {
            if (!sticky && !Add(u, path + byAcl)) return false;
        }
        return true;
    }
    // A link read on the way: whoever owns it chose where it leads, and
    // may replace it even in a sticky directory.
    bool CountLink(const struct stat& st, const std::string& path) { return Add(st.st_uid, path); }
    // Whose board it is, once the whole way is counted.
    bool Owner(BoardHold& hold, std::string& why) const {
        hold.uid = 0;
        hold.gid = 0;
        hold.becomeOwner = false;
        if (owners_.empty()) return true;
        passwd* pw = getpwuid(owners_.front());
        if (pw == nullptr) {
            why = Shown(where_) + " belongs to user " + std::to_string(owners_.front()) +
                  ", who has no account: run this as the board's owner.";
            return false;
        }
        hold.uid = pw->pw_uid;
        hold.gid = pw->pw_gid;
        hold.becomeOwner = true;
        return true;
    }
    const std::string& why() const { return why_; }

private:
    // One more owner of the way: root adds nothing, a second user other
    // than root makes the way no one user's.
    bool Add(uid_t uid, const std::string& path) {
        if (uid == 0) return true;
        if (!owners_.empty() && owners_.front() != uid) {
            why_ = "The way to the board belongs to two users, " + UserName(owners_.front()) + " (" +
                   Shown(where_) + ") and " + UserName(uid) + " (" + Shown(path) +
                   "): run this as the board's owner, not as root.";
            return false;
        }
        if (owners_.empty()) where_ = path;
        owners_.push_back(uid);
        return true;
    }

    std::vector<uid_t> owners_;  // the users other than root met, the first one's where_
    std::string where_;
    std::string why_;
};

std::deque<std::string> Components(const std::string& path) {
    std::deque<std::string> out;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string c = path.substr(at, slash - at);
        if (!c.empty() && c != ".") out.push_back(c);
        at = slash + 1;
    }
    return out;
}

// Another user than root holds the directory as that user finds it; the
// decision is root's alone.
bool HoldAsYourself(const std::string& given, BoardWhere where, BoardHold& hold, std::string& why) {
    hold.uid = geteuid();
    hold.gid = getegid();
    hold.becomeOwner = false;
    hold.built = true;
    std::string dir = given.empty() ? "." : given;
    // The name as it is written into the board and shown; this user looks
    // it up again as this user alone.
    hold.path = std::filesystem::absolute(dir).lexically_normal().string();
    while (hold.path.size() > 1 && hold.path.back() == '/') hold.path.pop_back();
    hold.name = Components(dir).empty() ? "." : Components(dir).back();
    int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && where == BoardWhere::kToBuild && hold.name != "..") {
        std::string parent = dir.substr(0, dir.find_last_not_of('/') + 1);
        size_t slash = parent.find_last_of('/');
        parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
        fd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        hold.built = false;
    }
    if (fd < 0) {
        why = "Cannot reach " + Shown(dir) + ": " + std::strerror(errno);
        return false;
    }
    hold.dir.Reset(fd);
    return true;
}

// Whether the owner the way gave reaches the directory root holds (at
// path, as walked) on the owner's own: a link of the user's may lead into
// a directory below one the user may not search, and the descriptor root
// hands on would let the owner's side past it.  Tried by a child that
// becomes the owner and looks the path up as the owner alone; it only
// looks, and compares what it found with what is held.
bool OwnerReaches(const BoardHold& hold, int dir, const std::string& path, std::string& why) {
    struct stat held;
    passwd* pw = getpwuid(hold.uid);
    if (fstat(dir, &held) != 0 || pw == nullptr) {
        why = "Cannot reach " + Shown(path) + ": " + std::strerror(errno);
        return false;
    }
    // The child does nothing but system calls: this process may have
    // threads, and the name service is asked here, before the fork.
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(pw->pw_name, hold.gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        getgrouplist(pw->pw_name, hold.gid, groups.data(), &count);
    }
    groups.resize(size_t(std::max(count, 0)));
    pid_t child = fork();
    if (child < 0) {
        why = std::string("Cannot check the way to the board: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        // It becomes the owner with nothing of root's: a session of its
        // own (no controlling terminal), no descriptor of root's, / to
        // work in.  The owner's processes may look at it as it looks.
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (setsid() < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir("/") != 0)
            _exit(2);
        close_range(3, ~0U, 0);
        if (setgroups(groups.size(), groups.data()) != 0 || setresgid(hold.gid, hold.gid, hold.gid) != 0 ||
            setresuid(hold.uid, hold.uid, hold.uid) != 0)
            _exit(2);
        struct stat found;
        int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        _exit(fd >= 0 && fstat(fd, &found) == 0 && found.st_dev == held.st_dev && found.st_ino == held.st_ino ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    why = Shown(path) + " is out of " + UserName(hold.uid) + "'s own reach, whose board the way to it makes it"
          ": run this as the board's owner, not as root.";
    return false;
}

}  // namespace

bool DecideBoard(const std::string& given, BoardWhere where, BoardHold& hold, std::string& why) {
    hold = BoardHold{};
    if (geteuid() != 0) return HoldAsYourself(given, where, hold, why);

    std::string start = given;
    if (start.empty() || start[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            why = std::string("Cannot tell the directory this runs in: ") + std::strerror(errno);
            return false;
        }
        start = std::string(cwd) + "/" + start;
    }
    // The way is walked one directory at a time from /, each opened below
    // the one before without following a link, so the descriptor held at
    // the end is the directory whose whole way was counted; a link met on
    // the way is read and its target walked in turn.
    std::deque<std::string> left = Components(start);
    std::vector<HeldFd> fds;
    std::vector<std::string> names;
    Way way;
    struct stat st;
    // One directory counted: who besides its owner may write into it, or
    // (made) into what is made in it.
    auto count = [&](int fd, const struct stat& dir, const std::string& path, bool last, bool made) {
        Writers w;
        if (!WritersOf(fd, dir, made, path, w, why)) return false;
        if (way.Count(dir, made ? path + " (its default ACL)" : path, last, w, made ? "" : " (its ACL)")) return true;
        why = way.why();
        return false;
    };
    fds.emplace_back(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fds.back().ok() || fstat(fds.back().get(), &st) != 0) {
        why = std::string("Cannot open /: ") + std::strerror(errno);
        return false;
    }
    if (!count(fds.back().get(), st, "/", false, false)) return false;
    int links = 0;
    while (!left.empty()) {
        std::string c = left.front();
        left.pop_front();
        if (c == "..") {
            if (fds.size() > 1) {
                fds.pop_back();
                names.pop_back();
            }
            continue;
        }
        names.push_back(c);
        const std::string path = Joined(names);
        HeldFd fd(openat(fds.back().get(), c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.ok() && errno == ENOENT && left.empty() && where == BoardWhere::kToBuild) {
            // A board still to be built: its parent is held and decides,
            // and what its default ACL hands the new directory counts as
            // the board's own.
            names.pop_back();
            hold.built = false;
            hold.name = c;
            hold.path = path;
            if (fstat(fds.back().get(), &st) != 0 || !count(fds.back().get(), st, Joined(names), true, true))
                return false;
            break;
        }
        if (!fd.ok() || fstat(fd.get(), &st) != 0) {
            why = "Cannot reach " + Shown(path) + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = readlinkat(fd.get(), "", target, sizeof target - 1);
            if (n < 0 || ++links > kMostLinks) {
                why = "Cannot follow " + Shown(path) + ": " + std::strerror(n < 0 ? errno : ELOOP);
                return false;
            }
            if (!way.CountLink(st, path)) {
                why = way.why();
                return false;
            }
            names.pop_back();
            std::deque<std::string> more = Components(std::string(target, size_t(n)));
            left.insert(left.begin(), more.begin(), more.end());
            if (target[0] == '/') {
                fds.resize(1);
                names.clear();
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            why = Shown(path) + " is not a directory.";
            return false;
        }
        if (!count(fd.get(), st, path, false, false)) return false;
        fds.push_back(std::move(fd));
    }
    if (hold.built) {
        hold.path = Joined(names);
        hold.name = names.empty() ? "/" : names.back();
        // The board's state lies below it and is written as much as the
        // board: it counts as the board's own directory does.  In both,
        // what the default ACL hands to the files made there counts too.
        HeldFd state(openat(fds.back().get(), "state", O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (state.ok()) {
            if (fstat(state.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                why = Shown(hold.path + "/state") + " is not a directory: run this as the board's owner.";
                return false;
            }
            if (!count(state.get(), st, hold.path + "/state", true, false) ||
                !count(state.get(), st, hold.path + "/state", true, true))
                return false;
        }
        // The board's own directory, however its name ended ("..", a
        // link): sticky or not, no one but its owners may write into it.
        if (fstat(fds.back().get(), &st) != 0) {
            why = "Cannot reach " + Shown(hold.path) + ": " + std::strerror(errno);
            return false;
        }
        if (!count(fds.back().get(), st, hold.path, true, false) || !count(fds.back().get(), st, hold.path, true, true))
            return false;
    }
    if (!way.Owner(hold, why)) return false;
    if (hold.becomeOwner && !OwnerReaches(hold, fds.back().get(), Joined(names), why)) return false;
    hold.dir = std::move(fds.back());
    return true;
}

bool BecomeUser(uid_t uid, gid_t gid, std::string& why) {
    passwd* pw = getpwuid(uid);
    if (pw == nullptr || initgroups(pw->pw_name, gid) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
        why = "cannot become the board's owner (user " + std::to_string(uid) + "): " + std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

// The door this program declared.
struct Door {
    DoorTalk talk = DoorTalk::kPipes;
    bool declared = false;  // args were given
    std::vector<std::string> args;
};
Door& TheDoor() {
    static Door door;
    return door;
}

// The arguments this process was started with, but its name.
std::vector<std::string> OwnArguments() {
    std::vector<std::string> args;
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return args;
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) all.append(buf, size_t(n));
    close(fd);
    for (size_t at = 0, end; at < all.size(); at = end + 1) {
        end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(at, end - at));
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
}

}  // namespace

void DeclareDoor(DoorTalk talk) {
    TheDoor() = Door{talk, false, {}};
}

void DeclareDoor(DoorTalk talk, std::vector<std::string> args) {
    TheDoor() = Door{talk, true, std::move(args)};
}

void PassToOwner(const BoardHold& hold, const std::string& given) {
    const Door& door = TheDoor();
    OwnerWork work;
    work.uid = hold.uid;
    work.gid = hold.gid;
    work.dir = hold.dir.get();
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    work.argv.push_back(n > 0 ? std::string(self, size_t(n)) : std::string("/proc/self/exe"));
    // The work starts in the directory decided on (its parent for a board
    // still to be built) and names the board from there, never by a way
    // from root's working directory, which the owner may not even reach.
    for (const std::string& a : door.declared ? door.args : OwnArguments())
        work.argv.push_back(!given.empty() && a == given ? (hold.built ? "." : hold.name) : a);
    // A configuration named from root's working directory is named from /
    // for the owner's side, which starts elsewhere.
    const char* conf = std::getenv("KIVOCNF");
    if (conf != nullptr && *conf != '\0' && *conf != '/')
        setenv("KIVOCNF", std::filesystem::absolute(conf).lexically_normal().c_str(), 1);
    // The relay takes these signals in as they come; one the program had
    // set aside before it decided would never reach it.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGWINCH}) signal(sig, SIG_DFL);
    std::fflush(nullptr);
    int status;
    work.passInput = door.talk == DoorTalk::kAsks && !isatty(0);
    if (door.talk == DoorTalk::kTerminal || (door.talk == DoorTalk::kAsks && !work.passInput)) {
        std::string why;
        status = RunOnOwnTerminal(work, why);
        if (status < 0) {
            std::fprintf(stderr, "%s\n", why.c_str());
            status = 1;
        }
    } else {
        status = RunWithoutTerminal(work);
    }
    std::fflush(nullptr);
    _exit(status);
}

bool TakeBoard(const std::string& given, BoardWhere where, BoardHold& hold, std::string& why) {
    if (!DecideBoard(given, where, hold, why)) return false;
    if (hold.becomeOwner && geteuid() == 0) PassToOwner(hold, given);
    return true;
}

bool EnterHeldBoard(const BoardHold& hold, std::string& why) {
    if (hold.built && hold.dir.ok() && fchdir(hold.dir.get()) == 0) return true;
    why = "Cannot change to " + Shown(hold.path) + ": " + std::strerror(hold.built ? errno : ENOENT);
    return false;
}

namespace {

constexpr int kDeepestTree = 200;  // levels below a board; its own have a few

// The names in the directory open as dir (readable), but "." and "..":
// read whole before anything goes, as a directory read while it shrinks
// may skip entries.  false with why.
bool EntryNames(int dir, const std::string& shown, std::vector<std::string>& names, std::string& why) {
    names.clear();
    int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listed >= 0 ? fdopendir(listed) : nullptr;
    if (d == nullptr) {
        if (listed >= 0) close(listed);
        why = "Cannot read " + Shown(shown) + ": " + std::strerror(errno);
        return false;
    }
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    return true;
}

// Removes name from the directory open as dir: a directory emptied first
// through a descriptor opened below dir, a file or a link (never what it
// leads to) at once.  shown names dir in why.
bool RemoveEntry(int dir, const std::string& shown, const std::string& name, int depth, std::string& why) {
    const std::string path = shown + "/" + name;
    HeldFd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    bool gone = false;
    if (sub.ok()) {
        std::vector<std::string> names;
        if (depth >= kDeepestTree) {
            why = "Cannot remove " + Shown(path) + ": its tree is deeper than " + std::to_string(kDeepestTree) +
                  " levels.";
            return false;
        }
        if (!EntryNames(sub.get(), path, names, why)) return false;
        for (const std::string& n : names) {
            if (!RemoveEntry(sub.get(), path, n, depth + 1, why)) return false;
        }
        gone = unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
    } else if (errno == ENOTDIR || errno == ELOOP) {
        gone = unlinkat(dir, name.c_str(), 0) == 0;
    }
    if (!gone) {
        why = "Cannot remove " + Shown(path) + ": " + std::strerror(errno);
        return false;
    }
    CrashPoint("clear");
    return true;
}

}  // namespace

bool EmptyHeldBoard(const BoardHold& hold, std::string& why) {
    if (!hold.built || !hold.dir.ok()) {
        why = Shown(hold.path) + " is not there: nothing removed.";
        return false;
    }
    std::vector<std::string> names;
    if (!EntryNames(hold.dir.get(), hold.path, names, why)) return false;
    // Nothing, or an empty state/ alone, is what an emptying cut short
    // leaves at its end: it is finished.
    struct stat st;
    auto emptyState = [&] {
        std::vector<std::string> inState;
        HeldFd state(openat(hold.dir.get(), "state", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        std::string unread;
        return state.ok() && EntryNames(state.get(), hold.path + "/state", inState, unread) && inState.empty();
    };
    if (names.empty()) return true;
    if (names == std::vector<std::string>{"state"} && emptyState())
        return RemoveEntry(hold.dir.get(), hold.path, "state", 0, why);
    // What is emptied is a board, never whatever directory a name led to.
    if (fstatat(hold.dir.get(), "kvconfig.bbs", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        why = Shown(hold.path) + " holds no board (no kvconfig.bbs): nothing removed.";
        return false;
    }
    if (fstatat(hold.dir.get(), "state", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
        why = Shown(hold.path) + " holds no board (no state/): nothing removed.";
        return false;
    }
    // What marks a board goes last, so that an emptying cut short leaves a
    // board to empty again: first everything else, then what state/
    // holds, then the configuration, then state/ itself.
    for (const std::string& name : names) {
        if (name != "kvconfig.bbs" && name != "state" && !RemoveEntry(hold.dir.get(), hold.path, name, 0, why))
            return false;
    }
    HeldFd state(openat(hold.dir.get(), "state", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> inState;
    if (!state.ok() || !EntryNames(state.get(), hold.path + "/state", inState, why)) {
        if (why.empty()) why = "Cannot read " + Shown(hold.path + "/state") + ": " + std::strerror(errno);
        return false;
    }
    for (const std::string& name : inState) {
        if (!RemoveEntry(state.get(), hold.path + "/state", name, 1, why)) return false;
    }
    return RemoveEntry(hold.dir.get(), hold.path, "kvconfig.bbs", 0, why) &&
           RemoveEntry(hold.dir.get(), hold.path, "state", 0, why);
}

bool TakeConfigBoard(BoardHold& hold, std::string& why) {
    const std::string dir = ConfigBoardDir();
    if (dir.empty()) return true;
    if (!TakeBoard(dir, BoardWhere::kExisting, hold, why)) return false;
    // The working directory's file is read from the directory decided on,
    // whatever was renamed or exchanged on its way since.  A file that
    // KIVOCNF names elsewhere is read by that name: as the board's owner,
    // or on a way that nobody but root can change.
    return dir != "." || EnterHeldBoard(hold, why);
}

bool BoardOwnerFor(const std::string& given, uid_t& uid, gid_t& gid, std::string& why) {
    BoardHold hold;
    if (!DecideBoard(given, BoardWhere::kToBuild, hold, why)) return false;
    uid = hold.becomeOwner ? hold.uid : 0;
    gid = hold.becomeOwner ? hold.gid : 0;
    return true;
}

}  // namespace kv
