// Whose board it is when root runs a program of it, decided on the whole
// way from /: root's own only where no other user can write anywhere on
// that way, else the one user who owns it, else nobody (refused).  The
// descriptor held is the directory that was counted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/board_owner.h"
#include "tests/support/system_user.h"

namespace fs = std::filesystem;

namespace kv::test {
namespace {

class BoardDecision : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CanMakeUsers()) GTEST_SKIP() << "needs root, to decide on boards of throw-away users";
        alice_ = std::make_unique<ThrowAwayUser>("dca");
        bob_ = std::make_unique<ThrowAwayUser>("dcb");
        ASSERT_TRUE(alice_->ok() && bob_->ok());
        topDir_ = std::make_unique<RootOnlyDir>(0755);
        top_ = topDir_->path();
        ASSERT_FALSE(top_.empty());
    }

    // A directory below the top, of owner:group with mode (parents must be
    // there).
    fs::path Dir(const std::string& rel, uid_t uid, gid_t gid, mode_t mode) {
        fs::path p = top_ / rel;
        EXPECT_EQ(mkdir(p.c_str(), 0700), 0) << p;
        EXPECT_EQ(chown(p.c_str(), uid, gid), 0) << p;
        EXPECT_EQ(chmod(p.c_str(), mode), 0) << p;
        return p;
    }
    // An ACL (access or default) set on a directory below the top.
    void Acl(const std::string& rel, acl_type_t type, const std::string& text) {
        acl_t acl = acl_from_text(text.c_str());
        ASSERT_NE(acl, nullptr) << text;
        EXPECT_EQ(acl_set_file((top_ / rel).c_str(), type, acl), 0) << rel << ": " << std::strerror(errno);
        acl_free(acl);
    }
    // A link at rel to target, of owner uid.
    void Link(const fs::path& target, const std::string& rel, uid_t uid, gid_t gid) {
        fs::create_symlink(target, top_ / rel);
        EXPECT_EQ(lchown((top_ / rel).c_str(), uid, gid), 0) << rel;
    }
    // A board of root's as root's own programs make it: the directory and
    // its state.
    fs::path RootBoard(const std::string& rel) {
        Dir(rel, 0, 0, 0755);
        Dir(rel + "/state", 0, 0, 02770);
        return top_ / rel;
    }

    std::unique_ptr<ThrowAwayUser> alice_, bob_;
    std::unique_ptr<RootOnlyDir> topDir_;
    fs::path top_;
};

TEST_F(BoardDecision, TheWholeWayFromTheRootDecides) {
    const uid_t a = alice_->uid(), b = bob_->uid();
    const gid_t ag = alice_->gid();
    // The shapes a way can have; each case's directories are made below
    // the top (root's, 0755, in /tmp, sticky and root's).
    RootBoard("rootonly");
    Dir("alice", a, ag, 0750);
    RootBoard("alice/board");                 // root's board in a user's directory
    Dir("sticky", 0, 0, 01777);
    RootBoard("sticky/rootsub");              // root's own below a sticky directory
    Dir("sticky/alicesub", a, ag, 0755);
    RootBoard("sticky/alicesub/board");
    Dir("open", 0, 0, 0777);
    RootBoard("open/board");
    Dir("foreign", 0, ag, 0775);              // root's, writable by alice's group
    RootBoard("foreign/board");
    Dir("shared", a, ag, 02770);              // alice's, writable by her own group
    Dir("shared/board", a, ag, 0750);
    Dir("alice/bobs", b, bob_->gid(), 0755);  // bob's inside alice's
    RootBoard("alice/bobs/board");
    RootBoard("openstate");
    ASSERT_EQ(chmod((top_ / "openstate/state").c_str(), 0777), 0);
    Dir("esc\033]2;owned\007", 0, 0, 0777);   // a name that would drive a terminal
    RootBoard("esc\033]2;owned\007/board");
    fs::create_symlink(top_ / "rootonly", top_ / "alice/link");  // alice's link to root's board
    fs::create_symlink(top_ / "alice/board", top_ / "rootlink");  // root's link into alice's
    // Links in the sticky directory count as their owners' ways.
    Link(top_ / "rootonly", "sticky/alicelink", a, ag);
    Link(top_ / "rootonly", "sticky/rootslink", 0, 0);
    Link(top_ / "newboard", "sticky/alicenew", a, ag);
    Link(top_ / "rootonly", "alice/boblink", b, bob_->gid());
    Dir("closed", 0, 0, 0700);                // where alice's link leads past
    RootBoard("closed/board");
    Link(top_ / "closed/board", "sticky/aliceclosed", a, ag);
    // Directories of root's whose ACL lets others write, through the mask
    // or not; a default ACL hands writes to what is made below.
    const std::string alice = alice_->name(), bob = bob_->name();
    Dir("aclu", 0, 0, 0755);
    RootBoard("aclu/board");
    Acl("aclu", ACL_TYPE_ACCESS, "u::rwx,g::r-x,o::r-x,u:" + alice + ":rwx,m::rwx");
    Dir("aclmasked", 0, 0, 0755);
    RootBoard("aclmasked/board");
    Acl("aclmasked", ACL_TYPE_ACCESS, "u::rwx,g::r-x,o::r-x,u:" + alice + ":rwx,m::r-x");
    Dir("aclg", 0, 0, 0755);
    RootBoard("aclg/board");
    Acl("aclg", ACL_TYPE_ACCESS, "u::rwx,g::r-x,o::r-x,g:" + alice + ":rwx,m::rwx");
    RootBoard("aclstate");
    Acl("aclstate/state", ACL_TYPE_ACCESS, "u::rwx,g::rwx,o::---,u:" + alice + ":rwx,m::rwx");
    Dir("acldef", 0, 0, 0755);
    Acl("acldef", ACL_TYPE_DEFAULT, "u::rwx,g::r-x,o::r-x,u:" + alice + ":rwx,m::rwx");
    RootBoard("acldefboard");
    Acl("acldefboard", ACL_TYPE_DEFAULT, "u::rwx,g::r-x,o::r-x,u:" + alice + ":rwx,m::rwx");
    Dir("alice/aclbob", a, ag, 0755);
    Acl("alice/aclbob", ACL_TYPE_ACCESS, "u::rwx,g::r-x,o::r-x,u:" + bob + ":rwx,m::rwx");

    struct Case {
        const char* rel;
        BoardWhere where;
        bool ok;
        uid_t owner;         // 0: root's own
        const char* held;    // the directory held, below the top
        const char* refused; // a part of why
    } cases[] = {
        {"rootonly", BoardWhere::kExisting, true, 0, "rootonly", ""},
        {"alice/board", BoardWhere::kExisting, true, a, "alice/board", ""},
        {"sticky/rootsub", BoardWhere::kExisting, true, 0, "sticky/rootsub", ""},
        {"sticky/alicesub/board", BoardWhere::kExisting, true, a, "sticky/alicesub/board", ""},
        {"sticky/new", BoardWhere::kToBuild, true, 0, "sticky", ""},
        {"sticky/rootsub/..", BoardWhere::kExisting, false, 0, "", "sticky is open to other users' writes"},
        {"sticky", BoardWhere::kToBuild, false, 0, "", "sticky is open to other users' writes"},
        {"open/board", BoardWhere::kExisting, false, 0, "", "open is open to other users' writes"},
        {"foreign/board", BoardWhere::kExisting, false, 0, "", "open to the writes of"},
        {"shared/board", BoardWhere::kExisting, true, a, "shared/board", ""},
        {"alice/bobs/board", BoardWhere::kExisting, false, 0, "", "belongs to two users"},
        {"openstate", BoardWhere::kExisting, false, 0, "", "openstate/state is open"},
        {"alice/b2", BoardWhere::kToBuild, true, a, "alice", ""},
        {"alice/b2", BoardWhere::kExisting, false, 0, "", "Cannot reach"},
        {"alice/board", BoardWhere::kToBuild, true, a, "alice/board", ""},
        {"rootonly/../alice/./board/", BoardWhere::kExisting, true, a, "alice/board", ""},
        {"alice/link", BoardWhere::kExisting, true, a, "rootonly", ""},
        {"rootlink", BoardWhere::kExisting, true, a, "alice/board", ""},
        {"esc\033]2;owned\007/board", BoardWhere::kExisting, false, 0, "", "esc?]2;owned?"},
        {"sticky/alicelink", BoardWhere::kExisting, true, a, "rootonly", ""},
        {"sticky/rootslink", BoardWhere::kExisting, true, 0, "rootonly", ""},
        {"sticky/alicenew", BoardWhere::kToBuild, true, a, "", ""},
        {"alice/boblink", BoardWhere::kExisting, false, 0, "", "belongs to two users"},
        {"sticky/aliceclosed", BoardWhere::kExisting, false, 0, "", "closed/board is out of"},
        {"aclu/board", BoardWhere::kExisting, true, a, "aclu/board", ""},
        {"aclu/new", BoardWhere::kToBuild, true, a, "aclu", ""},
        {"aclmasked/board", BoardWhere::kExisting, true, 0, "aclmasked/board", ""},
        {"aclg/board", BoardWhere::kExisting, false, 0, "", "aclg is open to the writes of"},
        {"aclstate", BoardWhere::kExisting, true, a, "aclstate", ""},
        {"acldef/new", BoardWhere::kToBuild, true, a, "acldef", ""},
        {"acldefboard", BoardWhere::kExisting, true, a, "acldefboard", ""},
        {"alice/aclbob/board", BoardWhere::kToBuild, false, 0, "", "belongs to two users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rel) + (c.where == BoardWhere::kToBuild ? " (to build)" : ""));
        BoardHold hold;
        std::string why;
        bool ok = DecideBoard((top_ / c.rel).string(), c.where, hold, why);
        EXPECT_EQ(ok, c.ok) << why;
        if (ok != c.ok) continue;
        if (!ok) {
            EXPECT_NE(why.find(c.refused), std::string::npos) << why;
            EXPECT_EQ(why.find('\033'), std::string::npos) << why;
            EXPECT_EQ(why.find('\007'), std::string::npos) << why;
            continue;
        }
        EXPECT_EQ(hold.becomeOwner, c.owner != 0);
        EXPECT_EQ(hold.uid, c.owner);
        if (c.owner != 0) {
            EXPECT_EQ(hold.gid, ag);
        }
        EXPECT_EQ(hold.built, c.where == BoardWhere::kExisting || fs::exists(top_ / c.rel));
        struct stat held, named;
        ASSERT_EQ(fstat(hold.dir.get(), &held), 0);
        ASSERT_EQ(stat((top_ / c.held).c_str(), &named), 0);
        EXPECT_TRUE(held.st_dev == named.st_dev && held.st_ino == named.st_ino) << "held is not " << c.held;
    }
}

// A board to be built is made from its checked parent by the owner, as the
// relay's child does before its exec.
TEST_F(BoardDecision, TheOwnerBuildsFromTheHeldParent) {
    Dir("alice", alice_->uid(), alice_->gid(), 0750);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        BoardHold hold;
        std::string why;
        if (!DecideBoard((top_ / "alice/b2").string(), BoardWhere::kToBuild, hold, why) || hold.built ||
            !hold.becomeOwner || !BecomeUser(hold.uid, hold.gid, why))
            _exit(10);
        if (getuid() != alice_->uid() || geteuid() != alice_->uid() || getgid() != alice_->gid()) _exit(11);
        if (mkdirat(hold.dir.get(), hold.name.c_str(), 0750) != 0) _exit(13);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st;
    ASSERT_EQ(stat((top_ / "alice/b2").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, alice_->uid());
}

}  // namespace
}  // namespace kv::test
