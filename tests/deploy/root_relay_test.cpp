// What root's side hands to the board's owner's and takes back from it, on
// a board that another user owns: the owner's processes start with the
// owner's environment, not root's; and root's terminal comes back from the
// relay as it was, with nothing that the call's screen provoked waiting in
// its input, and at once when root asks, whatever the owner's side does.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "common/process_info.h"
#include "roster/settings.h"
#include "tests/support/board.h"
#include "tests/support/caller_fixture.h"
#include "tests/support/system_user.h"

namespace fs = std::filesystem;

namespace kv::test {
namespace {

constexpr const char* kPrompt = "root-shell$ ";

class RootsRelay : public OwnersBoardTest {
protected:
    void SetUp() override { MakeOwnersBoard("relay"); }
    void TearDown() override {
        if (shell_) {
            shell_->session().Hangup();
            shell_->Wait();
        }
        OwnersBoardTest::TearDown();
    }
    // Root's interactive shell on a terminal of its own.
    void StartShell() {
        PtyOptions o;
        o.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
        o.env = {std::string("PS1=") + kPrompt};
        shell_ = std::make_unique<Caller>(o);
        ASSERT_TRUE(shell_->Expect(kPrompt)) << shell_->Rest();
    }
    void Type(const std::string& line) { shell_->Send(line + "\r"); }
    // Root's command line that runs script (sh) as the owner on a terminal
    // of the owner's, between two readings of root's terminal modes.
    std::string Relayed(const std::string& script) const {
        return "stty -g >" + (rootOnly_->path() / "modes.before").string() + "; " + ProgramPath("kvline") +
               " --as-owner-on-pty " + board_->root().string() + " /bin/sh -c '" + script + "'; stty -g >" +
               (rootOnly_->path() / "modes.after").string();
    }
    // Whether root's terminal modes were the same before and after.
    std::string SameModes() const {
        return "cmp -s " + (rootOnly_->path() / "modes.before").string() + " " + (rootOnly_->path() / "modes.after").string();
    }

    std::unique_ptr<Caller> shell_;
};

std::vector<std::string> EnvironmentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> env;
    for (std::string e; std::getline(in, e, '\0');) env.push_back(e);
    return env;
}

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The server that root's start of the board's server leaves running is the
// owner's process, which the owner may read: it carries root's terminal
// type, locale and the board's variables, and the owner's own account
// values, but nothing else that root had set.
TEST_F(RootsRelay, TheServerRootStartsCarriesNothingOfRootsButTheBoardsVariables) {
    const std::vector<std::string> planted = {
        "HOME=/root",        "USER=root",   "LOGNAME=root",         "SHELL=/bin/bash",
        "PATH=/root/bin:/usr/sbin:/usr/bin:/sbin:/bin",            "HISTFILE=/root/.bash_history",
        "TMUX=/tmp/tmux-0/default,4242,0", "ROOTS_TOKEN=only-roots", "TERM=xterm-256color",
        "LANG=C.UTF-8",      "LC_TIME=C",   "KV_TEST_NOW=1700000000", "KIVOCNF=kvconfig.bbs"};
    // Root's environment: the test's own with the planted ones over it.
    std::set<std::string> roots(planted.begin(), planted.end());
    std::set<std::string> plantedNames;
    for (const std::string& e : planted) plantedNames.insert(NameOf(e));
    for (char** e = environ; *e != nullptr; ++e)
        if (!plantedNames.count(NameOf(*e))) roots.insert(*e);

    RunResult r = RunProgram({"/bin/bash", SourcePath("scripts/board-server.sh"), "start", "--bin", KV_BIN_DIR,
                              Board().string()},
                             "/", planted);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    pid_t server = 0;
    std::ifstream(Board() / "state" / "server.pid") >> server;
    ASSERT_GT(server, 0) << r.out;
    ASSERT_EQ(ProcessUser(server), owner_->uid());
    const std::vector<std::string> env = EnvironmentOf(server);
    RunProgram({"/bin/bash", SourcePath("scripts/board-server.sh"), "stop", "--bin", KV_BIN_DIR, Board().string()},
               "/");

    const passwd* pw = getpwuid(owner_->uid());
    ASSERT_NE(pw, nullptr);
    // The terminal, the locale, the board's own variables and its test
    // hooks (the test clock, the test's own waits) pass.
    auto passes = [](const std::string& name) {
        return name == "TERM" || name == "LANG" || name.starts_with("LC_") || name == "KV_BOARD" ||
               name == "KIVOCNF" || name.starts_with("KV_TEST_");
    };
    const std::set<std::string> accounts = {"HOME=" + std::string(pw->pw_dir), "USER=" + std::string(pw->pw_name),
                                            "LOGNAME=" + std::string(pw->pw_name),
                                            "SHELL=" + std::string(pw->pw_shell),
                                            "PATH=/usr/local/bin:/usr/bin:/bin"};
    std::set<std::string> got(env.begin(), env.end());
    // What the owner's shell running the script sets itself may be what
    // root's had too.
    const std::set<std::string> shells = {"PWD", "OLDPWD", "SHLVL", "_"};
    for (const std::string& e : env) {
        if (roots.count(e) && !shells.count(NameOf(e))) {
            EXPECT_TRUE(passes(NameOf(e))) << "root's " << e << " reached the server";
        }
    }
    for (const std::string& e : accounts) EXPECT_TRUE(got.count(e)) << e << " missing: " << testing::PrintToString(env);
    for (const char* e : {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_TIME=C", "KV_TEST_NOW=1700000000"})
        EXPECT_TRUE(got.count(e)) << e << " missing: " << testing::PrintToString(env);
    for (const std::string& e : env)
        EXPECT_FALSE(NameOf(e) == "HISTFILE" || NameOf(e) == "TMUX" || NameOf(e) == "ROOTS_TOKEN") << e;
}

// A utility of the owner's settings that root's user editor runs for the
// sysop is the owner's program: it gets the owner's environment, not
// root's, while the editor keeps root's terminal.
TEST_F(RootsRelay, TheUserEditorsUtilitiesGetTheOwnersEnvironment) {
    roster::RosterSettings settings;
    settings.UtilityCommands[0] = "/usr/bin/printenv ROOTS_TOKEN HOME USER";
    ASSERT_TRUE(roster::WriteSettingsFile((board_->DataDir() / roster::kSettingsFile).string(), settings));
    owner_->Own(Board());
    PtyOptions o;
    o.argv = {ProgramPath("kvroster")};
    o.dir = Board();
    o.env = {"ROOTS_TOKEN=only-roots", "HOME=/root", "USER=root"};
    PtySession s(o);
    ASSERT_TRUE(s.WaitForText(" Browse ")) << s.Screen();
    s.Send("+++\t\r");
    ASSERT_TRUE(s.WaitForText("Enter the number to execute")) << s.Screen();
    s.Send("1");
    const passwd* pw = getpwuid(owner_->uid());
    ASSERT_NE(pw, nullptr);
    EXPECT_TRUE(s.WaitForText(pw->pw_dir)) << s.Screen();
    EXPECT_TRUE(s.WaitForText(pw->pw_name)) << s.Screen();
    EXPECT_EQ(s.Screen().find("only-roots"), std::string::npos) << s.Screen();
    EXPECT_EQ(s.Screen().find("/root"), std::string::npos) << s.Screen();
    s.Hangup();
    s.Wait();
}

// A screen's last query (the kind of terminal, where the cursor stands),
// written just before the owner's side ends, never reaches root's
// terminal; what a terminal sends as if it answered, as the other side
// ends, goes nowhere, and root's shell reads only what root types next.
TEST_F(RootsRelay, TheTerminalsAnswersToTheLastScreenDoNotReachRootsShell) {
    StartShell();
    Type(Relayed("printf \"\\101sking\\033[c\\033[6n\"") + "; echo back-$((6*7)); IFS= read -r got; echo \"got[$got]\" | cat -v");
    ASSERT_TRUE(shell_->Expect("Asking")) << shell_->Rest();
    shell_->Send("\033[?1;2c\033[24;1R");
    ASSERT_TRUE(shell_->Expect("back-42")) << shell_->Rest();
    shell_->Send("typed\r");
    ASSERT_TRUE(shell_->Expect("got[")) << shell_->Rest();
    ASSERT_TRUE(shell_->Expect(kPrompt)) << shell_->Rest();
    const std::string& out = shell_->session().Output();
    EXPECT_NE(out.find("got[typed]"), std::string::npos) << out.substr(out.rfind("got["));
    EXPECT_EQ(out.find("Asking\033["), std::string::npos) << out;
}

// Enter, then "~.": root's shell is back within a second with its terminal
// modes as they were, however the owner's side holds up the relay.
TEST_F(RootsRelay, EnterTildeDotGivesRootsShellBackAtOnce) {
    struct Case {
        const char* what;
        const char* script;  // for sh, as the owner; writes "ready" first
    } cases[] = {
        {"stopped", "echo ready; kill -STOP $$"},
        {"writing without pause", "echo ready; exec yes flood"},
        {"reading no keys", "echo ready; exec sleep 600"},
    };
    StartShell();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Type(Relayed(c.script) + "; echo modes-$(" + SameModes() + " && echo same || echo changed)");
        ASSERT_TRUE(shell_->Expect("ready\r\n")) << shell_->Rest();
        shell_->Send("\r~.");
        ASSERT_TRUE(shell_->Expect("modes-", 1000)) << shell_->Rest();
        ASSERT_TRUE(shell_->Expect("same\r\n")) << shell_->Rest();
        ASSERT_TRUE(shell_->Expect(kPrompt)) << shell_->Rest();
    }
}

// Any process of the owner's may write to the owner's terminal while root
// relays it: a title, a clipboard write, a control string, a query and C1
// controls never reach root's terminal, while the screen's colours do; and
// when the owner kills the whole side, root's terminal gets its modes back
// and leaves the alternate screen and the hidden cursor the owner had
// left it on.
TEST_F(RootsRelay, OnlyWhatDrawsReachesRootsTerminalAndItsModesComeBack) {
    StartShell();
    Type(Relayed("printf \"\\033[1;31mred\\033[0m \\101ll set\\n\"; exec sleep 600") + "; echo modes-$(" +
         SameModes() + " && echo same || echo changed)");
    ASSERT_TRUE(shell_->Expect("All set")) << shell_->Rest();
    std::string pty;
    ASSERT_TRUE(WaitUntil([&] {
        for (pid_t pid : owner_->Processes()) {
            ProcessInfo info;
            std::error_code ec;
            if (ReadProcessInfo(pid, info) && info.name == "sleep")
                pty = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0", ec).string();
        }
        return pty.rfind("/dev/pts/", 0) == 0;
    }));
    const std::string written =
        "\\033]0;owned\\007\\033]52;c;aWQgPiAvdG1wL3g=\\007\\033P\\044q m\\033\\134\\033[c\\033[6n"
        "\\302\\2336n\\302\\235" "2;x\\007\\033[?1049h\\033[?25l\\033[1;32mgreen";
    RunResult w = RunProgram(owner_->As({"/bin/sh", "-c", "printf '" + written + "' >" + pty}), "/");
    ASSERT_EQ(w.status, 0) << w.err;
    ASSERT_TRUE(shell_->Expect("green")) << shell_->Rest();
    owner_->KillProcesses();
    ASSERT_TRUE(shell_->Expect("modes-same")) << shell_->Rest();
    ASSERT_TRUE(shell_->Expect(kPrompt)) << shell_->Rest();

    const std::string& out = shell_->session().Output();
    EXPECT_NE(out.find("\033[1;31mred"), std::string::npos);
    EXPECT_NE(out.find("\033[1;32mgreen"), std::string::npos);
    for (const char* never : {"\033]", "\033P", "\033[c", "\033[6n", "\xC2\x9B", "\xC2\x9D", "owned"})
        EXPECT_EQ(out.find(never), std::string::npos) << testing::PrintToString(std::string(never));
    const size_t end = out.find("green");
    for (const char* back : {"\033[0m", "\033[?1049l", "\033[?25h"})
        EXPECT_NE(out.find(back, end), std::string::npos) << testing::PrintToString(std::string(back));
}

}  // namespace
}  // namespace kv::test
