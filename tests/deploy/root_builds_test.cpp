// Root building a board inside another user's directory, and root calling
// a board of its own that lies in another user's directory while that
// user swaps directories under it: the work is that user's (or refused),
// never root's, and no name is looked up again after the decision.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "sample/tools/builders.h"
#include "tests/support/board.h"
#include "tests/support/caller_fixture.h"
#include "tests/support/server_process.h"
#include "tests/support/system_user.h"

namespace fs = std::filesystem;

namespace kv::test {
namespace {

class RootBuildsInAnotherUsersDirectory : public OwnersBoardTest {
protected:
    void SetUp() override {
        MakeOwnersBoard("bld");
        if (IsSkipped() || HasFatalFailure()) return;
        std::ofstream(rootOnly_->path() / "kvconfig.bbs") << "root's own\n";
        ASSERT_EQ(chmod((rootOnly_->path() / "kvconfig.bbs").c_str(), 0600), 0);
    }
    void TearDown() override {
        if (owner_) owner_->KillProcesses();
        if (int id = SegmentId(); id >= 0) shmctl(id, IPC_RMID, nullptr);
        OwnersBoardTest::TearDown();
    }
    // A board of root's and one of the owner's side by side in a directory
    // of the owner's, which may exchange the two whenever it likes.
    fs::path RootsBoard() const { return Board() / "nest" / "rb"; }
    fs::path OwnersBoard() const { return Board() / "nest" / "ub"; }
    void MakeNest() {
        ASSERT_TRUE(fs::create_directory(Board() / "nest"));
        ASSERT_TRUE(sample::BuildBoard(SourcePath("sample"), OwnersBoard().string(), "", KV_BIN_DIR));
        owner_->Own(Board() / "nest");
        ASSERT_TRUE(sample::BuildBoard(SourcePath("sample"), RootsBoard().string(), "", KV_BIN_DIR));
        ASSERT_TRUE(fs::create_directory(RootsBoard() / "state"));
        ASSERT_EQ(chmod((RootsBoard() / "state").c_str(), 02770), 0);
    }
    // Runs root's work up to runs times (bounded in time) while a process
    // of the owner's exchanges the two boards in a loop.
    template <typename Work>
    void SwapWhile(Work work, int runs = 60) {
        pid_t swapper = fork();
        ASSERT_GE(swapper, 0);
        if (swapper == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(owner_->gid(), owner_->gid(), owner_->gid()) != 0 ||
                setresuid(owner_->uid(), owner_->uid(), owner_->uid()) != 0)
                _exit(1);
            alarm(60);  // bounded, whatever happens to the test
            for (;;)
                renameat2(AT_FDCWD, RootsBoard().c_str(), AT_FDCWD, OwnersBoard().c_str(), RENAME_EXCHANGE);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ScaledTimeout(15000));
        for (int run = 0; run < runs && std::chrono::steady_clock::now() < deadline; ++run) work();
        kill(swapper, SIGKILL);
        waitpid(swapper, nullptr, 0);
    }
    // A link of the owner's at name in the owner's board, to root's
    // directory.
    void Plant(const fs::path& name) {
        fs::create_symlink(rootOnly_->path(), name);
        ASSERT_EQ(lchown(name.c_str(), owner_->uid(), owner_->gid()), 0);
    }

};

// kvsample board into a new directory of the owner's board directory: the
// board is built as the owner, and a link the owner puts at its name while
// root types the password is not followed.
TEST_F(RootBuildsInAnotherUsersDirectory, KvsampleBuildsAsTheOwnerAndFollowsNoLinkPutWhileItAsks) {
    const auto before = TreeOf(rootOnly_->path());
    for (bool plant : {false, true}) {
        SCOPED_TRACE(plant ? "a link put at the name while the password is typed" : "nothing in the way");
        fs::path out = Board() / (plant ? "b3" : "b2");
        PtyOptions o;
        o.argv = {ProgramPath("kvsample"), "board", SourcePath("sample"), out.string(), "--sysop", "Jane Doe",
                  "--name", "Harbour Lights"};
        Caller k(o);
        ASSERT_TRUE(k.Expect("Password for Jane Doe: ")) << k.Rest();
        if (plant) Plant(out);
        k.Send("Quiet-Harbour-7\r");
        ASSERT_TRUE(k.Answer("The same again: ", "Quiet-Harbour-7\r")) << k.Rest();
        int status = k.Wait();
        EXPECT_EQ(TreeOf(rootOnly_->path()), before);
        if (plant) {
            EXPECT_NE(status, 0) << k.Rest();
            continue;
        }
        EXPECT_EQ(status, 0) << k.Rest();
        EXPECT_TRUE(fs::exists(out / "kvconfig.bbs"));
        EXPECT_EQ(NotOwnedBy(out, owner_->uid()), std::vector<std::string>{});
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, owner_->uid());
    }
}

// The same through run-board.sh with KV_BOARD naming a new directory
// there: the sample board and its server are the owner's, and a link at
// the name leaves root's directory as it was.
TEST_F(RootBuildsInAnotherUsersDirectory, RunBoardBuildsAsTheOwnerAndFollowsNoLink) {
    const auto before = TreeOf(rootOnly_->path());
    const std::string built = fs::path(KV_BIN_DIR).parent_path().string();
    for (bool plant : {false, true}) {
        SCOPED_TRACE(plant ? "a link at the name" : "nothing in the way");
        fs::path out = Board() / (plant ? "b10" : "b9");
        if (plant) Plant(out);
        PtyOptions o;
        o.argv = {"/bin/bash", SourcePath("scripts/run-board.sh"), "--built", built};
        o.env = {"KV_BOARD=" + out.string()};
        Caller c(o);
        if (!plant) {
            ASSERT_TRUE(c.Expect("Your full name: ", 20000)) << c.Rest();
            c.session().Hangup();
        }
        c.Wait(20000);
        owner_->KillProcesses();
        EXPECT_EQ(TreeOf(rootOnly_->path()), before);
        if (!plant) {
            EXPECT_TRUE(fs::exists(out / "kvconfig.bbs"));
            EXPECT_TRUE(fs::exists(out / "state" / "server.lock"));
            EXPECT_EQ(NotOwnedBy(out, owner_->uid()), std::vector<std::string>{});
        }
    }
}

// kvhubd and kivo started by hand as root in the owner's board (or with
// KIVOCNF naming its file): the server serves as the owner; the call runs
// as the owner on a terminal of the owner's, root's process only relays.
TEST_F(RootBuildsInAnotherUsersDirectory, ServerAndCallStartedByHandDecideOnTheBoard) {
    struct Case {
        const char* program;
        bool fromKivocnf;
    } cases[] = {{"kvhubd", false}, {"kvhubd", true}, {"kivo", false}, {"kivo", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.fromKivocnf ? " with KIVOCNF" : " in the board"));
        const fs::path dir = c.fromKivocnf ? fs::path("/") : Board();
        const std::vector<std::string> env = {c.fromKivocnf ? "KIVOCNF=" + (Board() / "kvconfig.bbs").string()
                                                            : "KIVOCNF="};
        if (std::string(c.program) == "kivo") {
            PtyOptions o;
            o.argv = {ProgramPath("kivo")};
            o.dir = dir;
            o.env = env;
            // No server runs: what the owner's call says reaches root's
            // terminal, which root's process never gave away.
            PtySession s(o);
            EXPECT_TRUE(s.WaitForText("server must be running")) << s.Screen();
            s.Hangup();
            s.Wait();
        }
        RunResult r = RunProgram({ProgramPath(c.program)}, dir, env);
        if (std::string(c.program) == "kvhubd") {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            pid_t pid = std::atoi(r.out.substr(r.out.rfind("PID = ") + 6).c_str());
            EXPECT_EQ(ProcessUser(pid), owner_->uid()) << r.out;
            kill(pid, SIGTERM);
            WaitUntil([&] { return ProcessUser(pid) == uid_t(-1); });
            if (int id = SegmentId(); id >= 0) shmctl(id, IPC_RMID, nullptr);
        } else {
            // Without a terminal there is none of the owner's to relay.
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find("needs a terminal"), std::string::npos) << r.err;
        }
        EXPECT_EQ(NotOwnedBy(Board(), owner_->uid()), std::vector<std::string>{});
    }
}

// A board of root's inside the owner's directory, swapped with a board of
// the owner's (an exchange of the two names, in a loop, by a process of
// the owner's) while root calls it again and again: kivo (a probe that
// says who runs it and where) never runs as root.
TEST_F(RootBuildsInAnotherUsersDirectory, KvlineNeverRunsAsRootWhileTheOwnerSwapsTheWay) {
    const fs::path rootsBoard = RootsBoard(), ownersBoard = OwnersBoard();
    MakeNest();

    char tmpl[] = "/tmp/kvprobe.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path probe = tmpl, log = probe / "log";
    ASSERT_EQ(chmod(probe.c_str(), 0755), 0);
    std::ofstream(probe / "kivo") << "#!/bin/sh\necho \"$(id -u) $(pwd -P)\" >> " << log.string() << "\n";
    std::ofstream{log};
    ASSERT_EQ(chmod((probe / "kivo").c_str(), 0755), 0);
    ASSERT_EQ(chmod(log.c_str(), 0666), 0);
    auto call = [&](const fs::path& board) {
        PtyOptions o;
        o.argv = {ProgramPath("kvline"), "--bin", probe.string(), board.string()};
        Caller c(o);
        c.Wait(5000);
    };
    auto logged = [&] {
        std::ifstream in(log);
        std::vector<std::pair<long, std::string>> runs;
        long uid;
        std::string where;
        while (in >> uid >> where) runs.emplace_back(uid, where);
        return runs;
    };
    // The probe answers from the owner's board.
    call(ownersBoard);
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0].first, long(owner_->uid()));

    SwapWhile([&] { call(rootsBoard); });

    for (const auto& [uid, where] : logged()) EXPECT_NE(uid, 0) << "kivo ran as root in " << where;
    std::error_code ec;
    fs::remove_all(probe, ec);
}

// The same swap while root runs kvprune and kvroster in root's board: each
// runs as the owner (kvroster is seen at its screen), so the prune log of
// the owner's board, a link to a file of root's alone, is never written.
TEST_F(RootBuildsInAnotherUsersDirectory, ToolsNeverRunAsRootWhileTheOwnerSwapsTheWay) {
    MakeNest();
    ConfigRecord c;
    ASSERT_TRUE(sample::ReadConfigRecord((OwnersBoard() / "kvconfig.bbs").string(), c));
    const fs::path log = fs::path(c.DataDir) / "kivo0.log", target = rootOnly_->path() / "log.target";
    std::ofstream(target) << "root's own\n";
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    std::error_code ec;
    fs::remove(log, ec);
    fs::create_symlink(target, log);
    ASSERT_EQ(lchown(log.c_str(), owner_->uid(), owner_->gid()), 0);

    std::vector<uid_t> editors;
    auto editor = [&](const fs::path& dir) {
        PtyOptions o;
        o.argv = {ProgramPath("kvroster")};
        o.dir = dir;
        o.utf8 = true;
        PtySession s(o);
        // Its frame, drawn once it has decided, by a process of the
        // owner's that root's only relays.  As the owner it may find the
        // board the swap put there unreadable, say so and end at once:
        // then root's relay ends too, where root's own editor would stay
        // at its screen waiting for keys.
        if (s.WaitForText("\u250c", ScaledTimeout(3000))) {
            bool ended = false;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ScaledTimeout(500));
            while (!ended && std::chrono::steady_clock::now() < end) ended = !s.Pump(50);
            editors.push_back(ended || owner_->Runs("kvroster") ? owner_->uid() : ProcessUser(s.pid()));
        }
        s.Hangup();
        s.Wait();
    };
    bool prune = true;
    SwapWhile([&] {
        if (prune) RunProgram({ProgramPath("kvprune"), "-p", "-n"}, RootsBoard(), {}, 10);
        else editor(RootsBoard());
        prune = !prune;
    }, 20);
    // A swap that never rests may have had every run refused (the way
    // changed under the decision) or sent to root's board, which the owner
    // cannot read; once it rests, one of the two names is the owner's.
    if (editors.empty()) {
        editor(OwnersBoard());
        editor(RootsBoard());
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "root's own\n");
    EXPECT_FALSE(editors.empty());
    for (uid_t uid : editors) EXPECT_EQ(uid, owner_->uid());
}

}  // namespace
}  // namespace kv::test
