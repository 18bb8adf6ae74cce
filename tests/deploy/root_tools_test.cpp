// Root running the sysop's tools (kvprune, kvroster, kvpost, kvhalt,
// kvrefresh) in a board that another user owns.  They read the owner's
// configuration and write where it says: as root they would write through
// any link the owner planted and into any file the configuration names.
// So they become the owner first, and a configuration that names root's
// files gets root nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "sample/tools/builders.h"
#include "tests/support/board.h"
#include "tests/support/pty_session.h"
#include "tests/support/system_user.h"

namespace fs = std::filesystem;

namespace kv::test {
namespace {

std::string Contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RootToolsOnAnotherUsersBoard : public OwnersBoardTest {
protected:
    void SetUp() override { MakeOwnersBoard("tool"); }
    // A directory of the owner's configuration, changed as the owner could:
    // any bytes, escapes too, which kvsample would refuse.
    void SetField(std::string ConfigRecord::*dir, const std::string& value) {
        ConfigRecord c;
        ASSERT_TRUE(sample::ReadConfigRecord((Board() / "kvconfig.bbs").string(), c));
        c.*dir = value;
        ASSERT_TRUE(sample::WriteConfigRecord((Board() / "kvconfig.bbs").string(), c));
        owner_->Own(Board() / "kvconfig.bbs");
    }
    fs::path RootOnlyFile(const std::string& name) {
        fs::path p = rootOnly_->path() / name;
        std::ofstream(p) << "root's own\n";
        EXPECT_EQ(chmod(p.c_str(), 0600), 0);
        return p;
    }

};

// kvprune appends its log to the line's log in DataDir: a link there to a
// file of root's alone must not take it.
TEST_F(RootToolsOnAnotherUsersBoard, ThePruneLogIsWrittenAsTheOwner) {
    fs::path target = RootOnlyFile("log.target");
    fs::path log = board_->DataDir() / "kivo0.log";
    std::error_code ec;
    fs::remove(log, ec);
    fs::create_symlink(target, log);
    ASSERT_EQ(lchown(log.c_str(), owner_->uid(), owner_->gid()), 0);

    RunResult r = RunProgram({ProgramPath("kvprune"), "-p", "-n"}, Board());
    EXPECT_EQ(Contents(target), "root's own\n") << r.out << r.err;
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// kvhalt and kvrefresh send into the pipe DataDir names: one of root's
// elsewhere gets nothing, and a DataDir that holds escape sequences is
// shown to root's terminal as plain text.
TEST_F(RootToolsOnAnotherUsersBoard, AConfigurationNamingRootsPipeOrHoldingEscapesGetsRootNothing) {
    ASSERT_EQ(mkfifo((rootOnly_->path() / "kivopipe.bbs").c_str(), 0600), 0);
    int reader = open((rootOnly_->path() / "kivopipe.bbs").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    SetField(&ConfigRecord::DataDir, rootOnly_->path().string());
    for (const char* tool : {"kvhalt", "kvrefresh"}) {
        RunResult r = RunProgram({ProgramPath(tool)}, Board());
        EXPECT_EQ(r.status, 1) << tool << ": " << r.err;
        char byte;
        EXPECT_LE(read(reader, &byte, 1), 0) << tool << " wrote into root's pipe";
    }
    close(reader);

    // A directory of the owner's whose name would retitle root's window and
    // make its terminal answer; "kivopipe.bbs" there is no pipe, so the
    // tools name the path.
    const std::string hostile = "dd\x1b]2;owned\x07\x1b[c\x1b[6n\x9b" "31m";
    fs::path dir = Board() / hostile;
    fs::create_directory(dir);
    std::ofstream(dir / "kivopipe.bbs") << "not a pipe";
    owner_->Own(Board());
    SetField(&ConfigRecord::DataDir, dir.string());
    auto expectPlain = [](const std::string& tool, const std::string& said) {
        for (char c : said) {
            const unsigned char b = static_cast<unsigned char>(c);
            EXPECT_TRUE(b == '\n' || b >= 0x20) << tool << " passed byte " << int(b);
            EXPECT_NE(b, 0x7f) << tool;
        }
        EXPECT_EQ(said.find("\xc2\x9b"), std::string::npos) << tool << " passed a C1 control";
    };
    for (const char* tool : {"kvhalt", "kvrefresh"}) {
        RunResult r = RunProgram({ProgramPath(tool)}, Board(), {"LANG=C.UTF-8"});
        EXPECT_EQ(r.status, 1) << tool;
        EXPECT_NE(r.err.find("it is not a pipe"), std::string::npos) << r.err;
        expectPlain(tool, r.err + r.out);
    }
    // kvprune with no log to write to says on its terminal what it would
    // have logged, the base's paths among it.
    SetField(&ConfigRecord::DataDir, (dir / "gone").string());
    SetField(&ConfigRecord::MsgBaseDir, (dir / "base").string());
    RunResult r = RunProgram({ProgramPath("kvprune"), "-p", "-n"}, Board(), {"LANG=C.UTF-8"});
    EXPECT_NE(r.err.find("/base"), std::string::npos) << r.err;
    expectPlain("kvprune", r.err + r.out);
}

// kvroster, which would run the utility commands of the owner's settings,
// does its whole work as the owner; root's process only relays, and root's
// terminal shows its screens as the owner's own terminal does, cell for
// cell, colours and all.
TEST_F(RootToolsOnAnotherUsersBoard, TheUserEditorRunsAsTheOwner) {
    auto screens = [&](std::vector<std::string> argv, bool relayed) {
        PtyOptions o;
        o.argv = std::move(argv);
        o.dir = Board();
        o.utf8 = true;
        PtySession s(o);
        std::vector<std::string> shown;
        EXPECT_TRUE(s.WaitForText(" Browse ", ScaledTimeout(5000))) << s.Screen();
        if (relayed) {
            EXPECT_TRUE(owner_->Runs("kvroster"));
            EXPECT_EQ(ProcessUser(s.pid()), 0u);
        }
        // The first screen, then the utilities' window over it.
        for (const char* keys : {"", "+++\t\r"}) {
            s.Send(keys);
            EXPECT_TRUE(s.WaitForQuiet(300));
            std::string cells;
            for (int row = 0; row < 24; ++row)
                for (int col = 0; col < 80; ++col) {
                    ScreenCell c = s.Cell(row, col);
                    cells += c.text + char('0' + c.fg + 1) + char('0' + c.bg + 1) + (c.bold ? "b" : "") +
                             (c.reverse ? "r" : "");
                }
            shown.push_back(s.Screen() + cells);
        }
        s.Hangup();
        s.Wait();
        return shown;
    };
    const auto own = screens(owner_->As({ProgramPath("kvroster")}), false);
    const auto relayed = screens({ProgramPath("kvroster")}, true);
    ASSERT_EQ(own.size(), relayed.size());
    for (size_t i = 0; i < own.size(); ++i) EXPECT_EQ(own[i], relayed[i]) << "screen " << i;
}

// Where no one user owns the way to the board, every tool refuses before it
// reads anything, saying why; a board of root's alone is root's to work on.
TEST(RootsTools, AWayThatNoOneUserOwnsIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root decides whose board it is";
    TempBoard b;
    fs::path open = b.root() / "open";
    fs::create_directory(open);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    fs::path board = open / "board";
    fs::create_directory(board);
    fs::copy_file(b.root() / "kvconfig.bbs", board / "kvconfig.bbs");
    struct Tool {
        std::vector<std::string> argv;
    };
    const Tool tools[] = {
        {{ProgramPath("kvhalt")}},
        {{ProgramPath("kvrefresh")}},
        {{ProgramPath("kvprune"), "-p", "-n"}},
        {{ProgramPath("kvroster")}},
        {{ProgramPath("kvpost"), "request"}},
    };
    for (const auto& t : tools) {
        const std::string name = fs::path(t.argv[0]).filename().string();
        RunResult r = RunProgram(t.argv, board);
        EXPECT_NE(r.status, 0) << name;
        EXPECT_NE(r.err.find(name + ": "), std::string::npos) << name << ": " << r.err;
        EXPECT_NE(r.err.find(open.string()), std::string::npos) << name << ": " << r.err;
    }
    EXPECT_EQ(fs::directory_iterator(board)->path().filename(), "kvconfig.bbs");
    EXPECT_EQ(std::distance(fs::directory_iterator(board), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kv::test
