// A real machine as the README sets it up, on this machine, which has no
// systemd: the README's own lines, with the test's account, directories
// and installed tree put in for bbs, /srv/board and /opt/kivo, run in the
// order the README gives them: sshd checked and reloaded without systemd,
// the server started as the cron line starts it at boot, a call; a serial
// line through getty, with socat's pseudo-terminal in place of the cable;
// and a backup restored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "common/online_status.h"
#include "common/runtime.h"
#include "sample/tools/builders.h"
#include "tests/support/caller_fixture.h"
#include "tests/support/readme.h"
#include "tests/support/server_process.h"
#include "tests/support/sshd.h"
#include "tests/support/system_user.h"

namespace fs = std::filesystem;

namespace kv::test {
namespace {

constexpr const char* kSysop = "jane doe";
constexpr const char* kPassword = "Quiet-Harbour-7";

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \n"), b = s.find_last_not_of(" \n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The first count - 1 fields of a table's line (crontab's, inittab's), each
// ended by sep, and the rest of the line.
std::vector<std::string> Fields(const std::string& line, char sep, size_t count) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t end; fields.size() + 1 < count && (end = line.find(sep, at)) != std::string::npos; at = end + 1)
        fields.push_back(line.substr(at, end - at));
    fields.push_back(line.substr(at));
    return fields;
}

// Whether a call showed the machine's message of the day, which login
// prints on a terminal line unless the account's .hushlogin keeps it off
// (a machine without one shows nothing either way).
bool ShowedTheMotd(Caller& c) {
    std::ifstream motd("/etc/motd");
    for (std::string line; std::getline(motd, line);)
        if (!Trimmed(line).empty()) return c.session().Output().find(Trimmed(line)) != std::string::npos;
    return false;
}

// A line of inittab as init runs it: by the shell, in a session of its own,
// with nothing open but /dev/null and init's bare environment.  Ended by its
// PID with the test.
class InitLine {
public:
    explicit InitLine(const std::string& process) {
        const std::string command = "exec " + process;
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            int null = open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
            const char* env[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
            execle("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr), env);
            _exit(127);
        }
    }
    ~InitLine() {
        if (pid_ > 0 && !Ended(0)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    InitLine(const InitLine&) = delete;
    InitLine& operator=(const InitLine&) = delete;
    // Whether the process ended within timeoutMs.
    bool Ended(int timeoutMs = 5000) {
        if (ended_) return true;
        WaitUntil([&] { return ended_ = waitpid(pid_, nullptr, WNOHANG) == pid_; }, timeoutMs);
        return ended_;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

// A board's files as a restore must give them back: kind, mode, owner and
// bytes (a link's target), by path below the board; the scripts' state/
// left out.
std::map<std::string, std::string> Snapshot(const fs::path& board) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(board); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = fs::relative(it->path(), board);
        if (rel == "state") {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
        if (S_ISREG(st.st_mode)) what += " " + Slurp(it->path());
        if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(it->path()).string();
        files[rel.string()] = what;
    }
    return files;
}

class RealMachine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CanMakeUsers()) GTEST_SKIP() << "needs root, to make the callers' account and run sshd and getty";
        char tmpl[] = "/tmp/kvrm.XXXXXX";  // short: the sample's door path must fit its field
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top_ = tmpl;
        // The account reaches the installed tree, as it reaches /opt.
        fs::permissions(top_, fs::perms(0755));
        fs::create_directory(top_ / "srv");
        fs::create_directory(top_ / "root");
        {
            ScopedUmask open(022);
            RunResult r = RunProgram({KV_CMAKE, "--install", fs::path(KV_BIN_DIR).parent_path().string(), "--prefix",
                                      (top_ / "opt").string()},
                                     "/", {}, 120);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
        }
        account_ = std::make_unique<ThrowAwayUser>("bbs", (top_ / "opt/bin/kvline").string(), Board().string());
        ASSERT_TRUE(account_->ok());
        // Steps 2 (the account is this test's), 3 and 4.
        for (const char* step : {"passwd -d bbs", "install -d ", "install -o bbs -g bbs -m 0640 /dev/null",
                                 "echo /srv/board/mail/mailbox | install"}) {
            RunResult r = Run(ReadmeCommandLine(step));
            ASSERT_EQ(r.status, 0) << step << ": " << r.out << r.err;
        }
        std::string build = ReadmeCommandLine("/opt/kivo/bin/kvsample board ");
        ASSERT_NE(build.find("--sysop \"Your Name\" --name \"Your Board\""), std::string::npos) << build;
        RunResult r = Run("printf '%s\\n' " + std::string(kPassword) + " | " + build);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ConfigRecord c;
        ASSERT_TRUE(sample::ReadConfigRecord((Board() / "kvconfig.bbs").string(), c)) << r.out << r.err;
        SetConfig(c);
    }
    void TearDown() override {
        if (account_ && account_->ok()) {
            RunProgram({"/bin/bash", (top_ / "opt/scripts/board-server.sh").string(), "stop", Board().string()}, "/");
            account_->KillProcesses();
        }
        if (int id = SegmentId(); id >= 0) shmctl(id, IPC_RMID, nullptr);
        account_.reset();
        std::error_code ec;
        if (!top_.empty()) fs::remove_all(top_, ec);
    }

    fs::path Board() const { return top_ / "srv" / "board"; }

    // A README text for this machine: the installed tree, the board and the
    // account of the test in place of the README's, in one pass (the test's
    // own paths hold "/srv" too).
    std::string Local(const std::string& text) const {
        const std::pair<std::string, std::string> names[] = {
            {"/opt/kivo", (top_ / "opt").string()},
            {"/srv", (top_ / "srv").string()},
            {"/root", (top_ / "root").string()},
            {"bbs", account_->name()},
            {"Your Name", "Jane Doe"},
            {"Your Board", "Harbour Lights"},
        };
        auto wordChar = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '/'; };
        std::string out;
        for (size_t at = 0; at < text.size();) {
            bool replaced = false;
            for (const auto& [from, to] : names) {
                if (text.compare(at, from.size(), from) != 0) continue;
                // The account's name is a word of its own, not a part of
                // "kvconfig.bbs" or of a path.
                size_t end = at + from.size();
                if (from == "bbs" && ((at > 0 && wordChar(text[at - 1])) || (end < text.size() && wordChar(text[end]))))
                    continue;
                out += to;
                at = end;
                replaced = true;
                break;
            }
            if (!replaced) out += text[at++];
        }
        return out;
    }

    // A README command line, run by root's shell.
    RunResult Run(const std::string& readmeLine) const {
        if (readmeLine.empty()) return {1, "", "no such line in the README"};
        return RunProgram({"/bin/sh", "-c", Local(readmeLine)}, "/", {}, 60);
    }

    // The README's start of the server, by root.
    void StartServer() {
        RunResult r = Run(ReadmeCommandLine("/opt/kivo/scripts/board-server.sh start /srv/board"));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // The sysop's call from the log-in on: what the README's board greets
    // with, the call's kivo the account's own, then log-off.
    void LogInAndOff(Caller& c, const std::string& term = "") {
        ASSERT_TRUE(c.Expect("Welcome to Harbour Lights!")) << c.Rest();
        c.LogInAs(kSysop, kPassword);
        ASSERT_TRUE(c.Expect("Harbour Lights - hello, Jane!")) << c.Rest();
        OnlineEntry e;
        ASSERT_TRUE(ReadOnlineEntry(0, e));
        EXPECT_EQ(ProcessUser(e.Pid), account_->uid());
        if (!term.empty()) {
            std::string env = '\0' + Slurp("/proc/" + std::to_string(e.Pid) + "/environ");
            EXPECT_NE(env.find(std::string("\0TERM=", 6) + term + '\0'), std::string::npos) << env;
        }
        ASSERT_TRUE(c.LogOffAtMenu()) << c.Rest();
        EXPECT_TRUE(WaitUntil([&] { return !fs::exists(Board() / "state" / "line.0"); }));
    }

    // A call by the sysop on a terminal of the account's, as sshd or login
    // gives it: the account's shell with its home.
    std::unique_ptr<Caller> Dial() const {
        PtyOptions o;
        o.argv = account_->As({"/usr/bin/env", "-i", "HOME=" + Board().string(), "TERM=linux",
                               (top_ / "opt/bin/kvline").string(), Board().string()});
        return std::make_unique<Caller>(o);
    }

    fs::path top_;
    std::unique_ptr<ThrowAwayUser> account_;
};

// The no-systemd branch of the checklist, step by step, to the first call.
TEST_F(RealMachine, WithoutSystemdEveryStepWorksToTheFirstCall) {
    // Step 5: the Match block goes into a running sshd's configuration,
    // which sshd -t passes before the reload (SIGHUP) reads it.
    TestSshd sshd;
    const std::string pam = "UsePAM yes\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n";
    ASSERT_TRUE(sshd.Start(pam)) << sshd.Log();
    std::string match = ReadmeBlock("Match User bbs");
    ASSERT_FALSE(match.empty());
    sshd.WriteConfig(pam + Local(match));
    RunResult check = Run(ReadmeCommandLine("sshd -t") + " -f " + sshd.ConfigPath().string());
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out + check.err, "");
    ASSERT_NE(ReadmeCommandLine("service ssh reload"), "");
    ASSERT_TRUE(sshd.Reload()) << sshd.Log();

    // Step 6: the cron line, run as cron runs an @reboot job: as the user
    // it names, by /bin/sh in the user's home, with cron's environment, in
    // a session of its own without a terminal.
    std::vector<std::string> cron = Fields(Trimmed(ReadmeLineWith("@reboot ")), ' ', 3);
    ASSERT_EQ(cron.size(), 3u);
    EXPECT_EQ(cron[1], "bbs");
    RunResult boot = RunProgram(account_->As({"/usr/bin/env", "-i", "HOME=" + Board().string(),
                                              "LOGNAME=" + account_->name(), "SHELL=/bin/sh", "PATH=/usr/bin:/bin",
                                              "/usr/bin/setsid", "/bin/sh", "-c", Local(cron[2])}),
                                Board());
    ASSERT_EQ(boot.status, 0) << boot.out << boot.err;
    std::string said = Slurp(Board() / "system" / "boot.log");
    ASSERT_NE(said.find("started with PID = "), std::string::npos) << said;

    // It runs: what the README's three lines show.
    pid_t server = std::atoi(Slurp(Board() / "state" / "server.pid").c_str());
    ASSERT_GT(server, 0);
    EXPECT_EQ(ProcessUser(server), account_->uid());
    std::string ps = Run(ReadmeCommandLine("ps -o user,pid,args -p")).out;
    EXPECT_NE(ps.find(" " + std::to_string(server) + " "), std::string::npos) << ps;
    EXPECT_NE(ps.find("/bin/kvhubd\n"), std::string::npos) << ps;
    EXPECT_NE(Run(ReadmeCommandLine("ipcs -m")).out.find("0x00000472"), std::string::npos);
    shmid_ds seg{};
    ASSERT_EQ(shmctl(SegmentId(), IPC_STAT, &seg), 0);
    EXPECT_EQ(seg.shm_perm.uid, account_->uid());
    std::string log = Run(ReadmeCommandLine("grep 'kvhubd started' /srv/board/system/server.log")).out;
    EXPECT_NE(log.find("-- kvhubd started (PID=" + std::to_string(server) + ")"), std::string::npos) << log;

    // Step 7: the first call, over ssh, without password or key.
    PtyOptions o;
    o.argv = sshd.Client(account_->name(), {"-o", "BatchMode=yes", "-o", "PubkeyAuthentication=no"});
    Caller call(o);
    ASSERT_TRUE(call.Expect("is line 0.")) << call.Rest();
    LogInAndOff(call);
}

// The inittab line of the serial port, run as init runs it, on a
// pseudo-terminal that socat joins to a caller's terminal in place of the
// cable: getty logs the account in after Enter, and the call is the
// board's, as the account, with the line's terminal type; the caller logs
// in and off, and getty's round ends with the call.
TEST_F(RealMachine, GettyMakesASerialPortALineOfTheBoard) {
    StartServer();
    const fs::path port = top_ / "ttyS0";
    PtyOptions o;
    o.argv = {"/usr/bin/socat", "STDIO,rawer", "PTY,rawer,link=" + port.string()};
    o.c1Controls = true;  // a terminal of the VT kind, as the line's TERM says
    Caller caller(o);
    ASSERT_TRUE(WaitUntil([&] { return fs::is_symlink(port); }));
    const std::string device = fs::read_symlink(port).string();
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;

    std::vector<std::string> inittab = Fields(Trimmed(ReadmeLineWith("S0:2345:respawn:")), ':', 4);
    ASSERT_EQ(inittab.size(), 4u);
    std::string getty = Local(inittab[3]);
    const size_t at = getty.find(" ttyS0 ");
    ASSERT_NE(at, std::string::npos) << getty;
    getty.replace(at, 7, " " + device.substr(5) + " ");
    InitLine line(getty);

    ASSERT_TRUE(caller.Expect("[press ENTER to login]")) << caller.Rest();
    caller.Send("\r");
    ASSERT_TRUE(caller.Expect("is line 0.")) << caller.Rest();
    LogInAndOff(caller, "vt100");
    EXPECT_TRUE(line.Ended());
    EXPECT_FALSE(ShowedTheMotd(caller)) << caller.session().Output();
}

// The README's backup, taken after kvhalt, unpacked into a fresh directory
// of the account's as on a new machine: the same files, owners and modes,
// a server that starts on them and the sysop's log-in.
TEST_F(RealMachine, ABackupRestoredInAFreshDirectoryIsTheSameBoard) {
    StartServer();
    {
        auto call = Dial();
        ASSERT_TRUE(call->Expect("is line 0.")) << call->Rest();
        LogInAndOff(*call);
    }
    RunResult halt = Run("cd /srv/board && " + ReadmeCommandLine("/opt/kivo/bin/kvhalt"));
    ASSERT_EQ(halt.status, 0) << halt.out << halt.err;
    ASSERT_TRUE(WaitUntil([&] {
        return Run(ReadmeCommandLine("tail -n 2 /srv/board/system/server.log")).out.find("-- kvhubd shutted down") !=
               std::string::npos;
    }));
    ASSERT_TRUE(WaitUntil([] { return SegmentId() < 0; }));
    const std::map<std::string, std::string> before = Snapshot(Board());
    ASSERT_GT(before.count("system/users.bbs"), 0u);
    RunResult r = Run(ReadmeCommandLine("tar -C /srv --exclude=board/state -cpzf"));
    ASSERT_EQ(r.status, 0) << r.err;

    fs::remove_all(Board());
    r = Run(ReadmeCommandLine("install -d "));
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run(ReadmeCommandLine("tar -C /srv -xpzf"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Snapshot(Board()), before);

    StartServer();
    auto call = Dial();
    ASSERT_TRUE(call->Expect("is line 0.")) << call->Rest();
    LogInAndOff(*call);
}

// The README's removal once the server is stopped: the account goes only
// when its last call has ended, then the directory with it.
TEST_F(RealMachine, ABoardIsRemovedAfterItsLastCall) {
    StartServer();
    auto call = Dial();
    ASSERT_TRUE(call->Expect("Your full name: ")) << call->Rest();
    RunResult r = RunProgram({"/bin/bash", (top_ / "opt/scripts/board-server.sh").string(), "stop", Board().string()}, "/");
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    EXPECT_NE(Run(ReadmeCommandLine("deluser bbs")).status, 0);
    EXPECT_TRUE(getpwnam(account_->name().c_str()) != nullptr);
    call->session().Hangup();
    call->Wait();
    ASSERT_TRUE(WaitUntil([&] { return Run(ReadmeCommandLine("deluser bbs")).status == 0; })) << "deluser";
    EXPECT_EQ(getpwnam(account_->name().c_str()), nullptr);
    EXPECT_EQ(getgrnam(account_->name().c_str()), nullptr);
    r = Run(ReadmeCommandLine("rm -rf /srv/board"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(Board()));
}

}  // namespace
}  // namespace kv::test
