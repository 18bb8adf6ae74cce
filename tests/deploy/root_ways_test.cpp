// Root given a way to a board that another user had a hand in: the user's
// link in a sticky directory, or a directory of root's whose ACL lets the
// user write.  The board is then that user's, or root is refused: root's
// commands never work there as root, and root's own files stay as they
// were.
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "sample/tools/builders.h"
#include "tests/support/board.h"
#include "tests/support/caller_fixture.h"
#include "tests/support/system_user.h"

namespace fs = std::filesystem;

namespace kv::test {
namespace {

class RootOnAWayTheUserShaped : public OwnersBoardTest {
protected:
    void SetUp() override {
        MakeOwnersBoard("way");
        if (IsSkipped() || HasFatalFailure()) return;
        open_ = std::make_unique<RootOnlyDir>(0755);
        ASSERT_FALSE(open_->path().empty());
    }
    void TearDown() override {
        std::error_code ec;
        for (const fs::path& link : links_) fs::remove(link, ec);
        open_.reset();
        OwnersBoardTest::TearDown();
    }

    // A board of root's at dir, as root's own scripts leave it.
    void RootsBoard(const fs::path& dir) {
        ASSERT_TRUE(sample::BuildBoard(SourcePath("sample"), dir.string(), "", KV_BIN_DIR));
        ASSERT_EQ(mkdir((dir / "state").c_str(), 02770), 0);
    }
    // The owner's link in a sticky directory of the machine, to target.
    fs::path UsersLink(const fs::path& sticky, const fs::path& target) {
        fs::path link = sticky / ("kvway" + std::to_string(getpid()) + "x" + std::to_string(links_.size()));
        fs::create_symlink(target, link);
        EXPECT_EQ(lchown(link.c_str(), owner_->uid(), owner_->gid()), 0);
        links_.push_back(link);
        return link;
    }

    // Root's commands on a board by a name: a sample board built there,
    // its server started and stopped, the run command emptying it and
    // building it again, a call.  Each runs to its end (a call that
    // reached the log-in is hung up).
    void RunAsRoot(const fs::path& way) {
        RunProgram({ProgramPath("kvsample"), "board", SourcePath("sample"), way.string()}, "/");
        for (const char* what : {"start", "stop"}) {
            RunProgram({"/bin/bash", SourcePath("scripts/board-server.sh"), what, "--bin", KV_BIN_DIR, way.string()},
                       "/");
        }
        PtyOptions o;
        o.argv = {"/bin/bash", SourcePath("scripts/run-board.sh"), "--built",
                  fs::path(KV_BIN_DIR).parent_path().string(), "--fresh"};
        o.env = {"KV_BOARD=" + way.string()};
        for (const auto& argv : {o.argv, std::vector<std::string>{ProgramPath("kvline"), way.string()}}) {
            o.argv = argv;
            Caller c(o);
            if (c.Expect("Your full name: ", 20000)) c.session().Hangup();
            c.Wait(20000);
            owner_->KillProcesses();
        }
    }

    std::unique_ptr<RootOnlyDir> open_;  // root's, 0755: the user reaches what is in it
    std::vector<fs::path> links_;
};

// The user's link in /tmp, /var/tmp or /dev/shm, to root's board below a
// directory of root's alone or to a name there: nothing of root's changes.
TEST_F(RootOnAWayTheUserShaped, AUsersLinkInAStickyDirectoryLeadsRootNowhere) {
    const fs::path victim = rootOnly_->path() / "victim";
    RootsBoard(victim);
    const auto before = TreeOf(rootOnly_->path());
    struct Case {
        const char* sticky;
        const char* target;  // below root's directory
    } cases[] = {{"/tmp", "victim"}, {"/tmp", "new"}, {"/var/tmp", "victim"}, {"/dev/shm", "victim"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sticky) + " to " + c.target);
        RunAsRoot(UsersLink(c.sticky, rootOnly_->path() / c.target));
        EXPECT_EQ(TreeOf(rootOnly_->path()), before);
    }
}

// A directory of root's that an ACL lets the user write: root's board in
// it is left as it was, and a board built there is the user's.
TEST_F(RootOnAWayTheUserShaped, AnAclLettingTheUserWriteMakesTheWayTheUsers) {
    const fs::path shared = open_->path() / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    acl_t acl = acl_from_text(("u::rwx,g::r-x,o::r-x,u:" + owner_->name() + ":rwx,m::rwx").c_str());
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(acl_set_file(shared.c_str(), ACL_TYPE_ACCESS, acl), 0) << std::strerror(errno);
    acl_free(acl);
    RootsBoard(shared / "board");
    const auto before = TreeOf(shared / "board");

    RunAsRoot(shared / "board");
    EXPECT_EQ(TreeOf(shared / "board"), before);

    RunResult r = RunProgram({ProgramPath("kvsample"), "board", SourcePath("sample"), (shared / "new").string()}, "/");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(shared / "new" / "kvconfig.bbs"));
    EXPECT_EQ(NotOwnedBy(shared / "new", owner_->uid()), std::vector<std::string>{});
    struct stat st;
    ASSERT_EQ(stat((shared / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner_->uid());
}

}  // namespace
}  // namespace kv::test
