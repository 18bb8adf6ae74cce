#include "common/owner_relay.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "common/board_owner.h"
#include "common/owner_environment.h"
#include "common/screen_filter.h"

namespace kv {
namespace {

// The signals the relay takes in through a descriptor, so that it acts on
// them between reads instead of inside a handler.
sigset_t RelayedSignals() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGWINCH}) sigaddset(&s, sig);
    return s;
}

// Blocks the relayed signals for the life of the relay and reads them from
// a descriptor; the old mask comes back at the end, and the child gets it
// back before it runs anything.
class SignalIntake {
public:
    SignalIntake() {
        sigset_t s = RelayedSignals();
        sigprocmask(SIG_BLOCK, &s, &old_);
        fd_ = signalfd(-1, &s, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~SignalIntake() {
        if (fd_ >= 0) close(fd_);
        sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    SignalIntake(const SignalIntake&) = delete;
    SignalIntake& operator=(const SignalIntake&) = delete;

    int fd() const { return fd_; }
    const sigset_t& old() const { return old_; }
    // The next signal that came, or 0.
    int Next() {
        signalfd_siginfo si;
        return read(fd_, &si, sizeof si) == ssize_t(sizeof si) ? int(si.ssi_signo) : 0;
    }

private:
    sigset_t old_;
    int fd_ = -1;
};

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nobody reads: what is left has no reader
        bytes.remove_prefix(size_t(n));
    }
}

// What the child execs: argv with the owner's environment, made ready
// before the fork so that the child only execs.
struct Program {
    std::vector<std::string> argv, env;
    std::vector<char*> args, envp;
    Program(const std::vector<std::string>& a, std::vector<std::string> e) : argv(a), env(std::move(e)) {
        for (std::string& s : argv) args.push_back(s.data());
        args.push_back(nullptr);
        for (std::string& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

// This program's name, for its messages.
const char* Me() { return program_invocation_short_name; }

// The owner's program as the owner starts it from a login: with the
// owner's environment, not root's (OwnerEnvironment).  false, with why,
// when the owner has no account.
bool OwnersProgram(const OwnerWork& work, std::unique_ptr<Program>& program, std::string& why) {
    std::vector<std::string> env;
    if (work.argv.empty() || !OwnerEnvironment(work.uid, env, why)) {
        why = std::string(Me()) + ": cannot become the board's owner: " + (work.argv.empty() ? "nothing to run" : why);
        return false;
    }
    program = std::make_unique<Program>(work.argv, std::move(env));
    return true;
}

// In the child, after fork: the signals as a program expects them, the
// board's directory (never root's) to work in, no descriptor but 0-2, the
// owner's user and groups, then the program.
[[noreturn]] void BecomeOwnerAndRun(const OwnerWork& work, const Program& program, const sigset_t& mask) {
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGWINCH, SIGPIPE}) signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if ((work.dir >= 0 ? fchdir(work.dir) : chdir("/")) != 0) {
        std::fprintf(stderr, "%s: cannot change to the board's directory: %s\n", Me(), std::strerror(errno));
        _exit(126);
    }
    close_range(3, ~0U, 0);
    std::string why;
    if (!BecomeUser(work.uid, work.gid, why)) {
        std::fprintf(stderr, "%s: %s\n", Me(), why.c_str());
        _exit(126);
    }
    execve(program.args[0], program.args.data(), program.envp.data());
    std::fprintf(stderr, "%s: cannot run %s: %s\n", Me(), program.args[0], std::strerror(errno));
    _exit(127);
}

int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Whether the child has ended (its status then in status).
bool Reaped(pid_t child, int& status) {
    int raw = 0;
    pid_t got;
    do {
        got = waitpid(child, &raw, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got != child) return got < 0 && errno == ECHILD;
    status = StatusOf(raw);
    return true;
}

// Root is not kept waiting by a command that the owner's processes hold
// up (stopped, or blocked for ever on a lock of theirs): the first signal
// to end goes on to the command, at the second the relay stops waiting and
// leaves it to itself, with nothing of root's.
struct GiveUp {
    int signals = 0;
    bool now = false;
    bool After(int sig, int& status) {
        if (++signals < 2) return false;
        now = true;
        status = 128 + sig;
        return true;
    }
};

// The terminal answers a query (the kind of terminal, where its cursor
// stands) a little after the screen asked, over a network a round trip
// later.  Once the other side has ended, what comes from this terminal
// until it has been quiet for a moment is such answers, or keys typed
// into a call that has ended: dropped, and never for longer than a
// moment, so that root's shell reads only what root types after.
void DropLateAnswers(int fd) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kQuiet = std::chrono::milliseconds(300), kMost = std::chrono::milliseconds(700);
    const Clock::time_point end = Clock::now() + kMost;
    for (;;) {
        auto wait = std::min<Clock::duration>(kQuiet, end - Clock::now());
        if (wait <= Clock::duration::zero()) return;
        pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (p.revents & POLLIN) == 0) return;
        char buf[256];
        if (read(fd, buf, sizeof buf) <= 0) return;
    }
}

}  // namespace

int WaitFor(pid_t child) {
    int raw = 0;
    while (waitpid(child, &raw, 0) < 0)
        if (errno != EINTR) return 1;
    return StatusOf(raw);
}

int RunWithoutTerminal(const OwnerWork& work) {
    std::unique_ptr<Program> program;
    std::string why;
    if (!OwnersProgram(work, program, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 126;
    }
    int out[2], err[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || (work.passInput && pipe2(in, O_CLOEXEC) != 0)) {
        std::fprintf(stderr, "%s: cannot make a pipe: %s\n", Me(), std::strerror(errno));
        return 126;
    }
    SignalIntake signals;
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "%s: cannot fork: %s\n", Me(), std::strerror(errno));
        return 126;
    }
    if (child == 0) {
        setsid();
        int input = work.passInput ? in[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (input < 0 || dup2(input, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
        BecomeOwnerAndRun(work, *program, signals.old());
    }
    close(out[1]);
    close(err[1]);
    // What is read here waits in toWork until the work takes it; nothing
    // more is read meanwhile, so a work that never reads holds up only its
    // own input, never the relay.
    int toFd = -1, fromFd = -1;
    std::string toWork;
    if (work.passInput) {
        close(in[0]);
        toFd = in[1];
        fromFd = 0;
        fcntl(toFd, F_SETFL, O_NONBLOCK);
    }
    auto passInput = [&](short fromEvents, short toEvents) {
        if (fromFd >= 0 && (fromEvents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buf[4096];
            ssize_t n = read(fromFd, buf, sizeof buf);
            if (n > 0) toWork.append(buf, size_t(n));
            else if (n == 0 || errno != EINTR) fromFd = -1;
        }
        if (toFd >= 0 && !toWork.empty() && (toEvents & POLLOUT) != 0) {
            ssize_t n = write(toFd, toWork.data(), toWork.size());
            if (n > 0) toWork.erase(0, size_t(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR) toWork.clear(), fromFd = -1;
        }
        if (toFd >= 0 && (toEvents & (POLLERR | POLLHUP)) != 0) toWork.clear(), fromFd = -1;
        if (toFd >= 0 && fromFd < 0 && toWork.empty()) {
            close(toFd);
            toFd = -1;
        }
    };
    const bool utf8 = OwnLocaleNamesUtf8();
    struct Stream {
        int from, to;
        TextCleaner cleaner;
    } streams[2] = {{out[0], 1, TextCleaner(utf8)}, {err[0], 2, TextCleaner(utf8)}};
    for (Stream& s : streams) fcntl(s.from, F_SETFL, O_NONBLOCK);

    // Copies what is there now; false once the stream is closed.
    auto copy = [](Stream& s) {
        char buf[4096];
        for (;;) {
            ssize_t n = read(s.from, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;
            if (n <= 0) {
                WriteAll(s.to, s.cleaner.Finish());
                close(s.from);
                s.from = -1;
                return false;
            }
            WriteAll(s.to, s.cleaner.Clean(std::string_view(buf, size_t(n))));
        }
    };
    int status = 0;
    bool ended = false;
    GiveUp giveUp;
    while (!ended && !giveUp.now) {
        pollfd p[5] = {{streams[0].from, POLLIN, 0},
                       {streams[1].from, POLLIN, 0},
                       {signals.fd(), POLLIN, 0},
                       {toWork.empty() ? fromFd : -1, POLLIN, 0},
                       {toWork.empty() ? -1 : toFd, POLLOUT, 0}};
        if (poll(p, 5, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i)
            if (p[i].fd >= 0 && p[i].revents != 0) copy(streams[i]);
        if (p[3].revents != 0 || p[4].revents != 0) passInput(p[3].revents, p[4].revents);
        for (int sig; (sig = signals.Next()) != 0;) {
            if (sig == SIGCHLD) {
                ended = Reaped(child, status);
            } else if (sig != SIGWINCH && !giveUp.After(sig, status)) {
                // To its whole session's group, woken should it be stopped.
                if (kill(-child, sig) != 0) kill(child, sig);
                kill(-child, SIGCONT);
            }
        }
    }
    if (toFd >= 0) close(toFd);
    if (!ended && !giveUp.now) status = WaitFor(child);
    // What it wrote before it ended is in the pipes; whatever it left
    // running may hold them open for ever, and is not waited for.
    for (Stream& s : streams)
        if (s.from >= 0 && copy(s)) {
            WriteAll(s.to, s.cleaner.Finish());
            close(s.from);
        }
    return status;
}

int RunOnOwnTerminal(const OwnerWork& work, std::string& why) {
    std::unique_ptr<Program> program;
    if (!OwnersProgram(work, program, why)) return -1;
    termios modes{};
    if (tcgetattr(0, &modes) != 0) {
        why = std::string(Me()) + " needs a terminal here: run it in one (over ssh, ssh -t).";
        return -1;
    }
    winsize size{};
    const bool sized = ioctl(0, TIOCGWINSZ, &size) == 0;
    auto fail = [&](const char* what, int master, int slave) {
        why = std::string(Me()) + ": " + what + ": " + std::strerror(errno);
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
        return -1;
    };
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0)
        return fail("cannot make a pseudo-terminal", master, -1);
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return fail("cannot open the pseudo-terminal", master, -1);
    // The user's own, as a login's terminal is: the board's other lines
    // write their chat onto it, nobody else may read it.
    group* tty = getgrnam("tty");
    if (fchown(slave, work.uid, tty != nullptr ? tty->gr_gid : work.gid) != 0 || fchmod(slave, 0620) != 0 ||
        tcsetattr(slave, TCSANOW, &modes) != 0 || (sized && ioctl(slave, TIOCSWINSZ, &size) != 0))
        return fail("cannot set up the pseudo-terminal", master, slave);

    SignalIntake signals;
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return fail("cannot fork", master, slave);
    if (child == 0) {
        if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || dup2(slave, 0) < 0 || dup2(slave, 1) < 0 ||
            dup2(slave, 2) < 0)
            _exit(126);
        BecomeOwnerAndRun(work, *program, signals.old());
    }
    close(slave);
    termios raw = modes;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
    fcntl(master, F_SETFL, O_NONBLOCK);

    // Whatever the owner's processes write to that terminal comes here: it
    // is shown as far as it draws, nothing that makes this terminal answer
    // or reaches beyond its screen.
    DrawingFilter filter(OwnLocaleNamesUtf8());
    std::string toLine;  // keys typed here that the line has not taken yet
    bool keys = true;    // this terminal is still there
    int status = 0;
    bool ended = false;
    bool left = false;  // root left with "~."
    EscapeReader escape;
    auto hangUp = [&] {
        if (master >= 0) close(master);
        master = -1;
        keys = false;
    };
    // Shows one piece of what the line wrote, so that a line that writes
    // without pause never keeps the relay from the keys typed here; false
    // once nobody is left on its side.
    auto show = [&] {
        char buf[4096];
        ssize_t n;
        do {
            n = read(master, buf, sizeof buf);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) return false;
        WriteAll(1, filter.Pass(std::string_view(buf, size_t(n))));
        return true;
    };
    GiveUp giveUp;
    while (!ended && !giveUp.now && !left) {
        pollfd p[3] = {{keys ? 0 : -1, POLLIN, 0},
                       {master, short(POLLIN | (toLine.empty() ? 0 : POLLOUT)), 0},
                       {signals.fd(), POLLIN, 0}};
        if (poll(p, 3, -1) < 0 && errno != EINTR) break;
        if (p[0].revents != 0) {
            char buf[1024];
            ssize_t n = read(0, buf, sizeof buf);
            if (n > 0) left = escape.Pass(std::string_view(buf, size_t(n)), toLine);
            else if (n == 0 || errno != EINTR) hangUp();  // this terminal is gone
        }
        if (left) break;
        // A hang-up of the line's side may come without data to read.
        if (master >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !show()) {
            // Nobody holds the line's side any more: the child ends.
            close(master);
            master = -1;
        }
        if (master >= 0 && (p[1].revents & POLLOUT) != 0) {
            ssize_t n = write(master, toLine.data(), toLine.size());
            if (n > 0) toLine.erase(0, size_t(n));
        }
        for (int sig; (sig = signals.Next()) != 0;) {
            if (sig == SIGCHLD) {
                ended = Reaped(child, status);
            } else if (sig == SIGWINCH) {
                if (master >= 0 && ioctl(0, TIOCGWINSZ, &size) == 0) ioctl(master, TIOCSWINSZ, &size);
            } else if (!giveUp.After(sig, status)) {
                hangUp();
            }
        }
    }
    if (left) {
        // The line hangs up; whatever runs there goes on, or ends, alone.
        status = 128 + SIGHUP;
    } else {
        if (!ended && !giveUp.now) status = WaitFor(child);
        // What it wrote before it ended, as far as it goes: a process it
        // left behind may write on for ever.
        for (int piece = 0; master >= 0 && piece < 256; ++piece) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || !show()) break;
        }
    }
    if (master >= 0) close(master);
    // The screen as root's shell had it, whatever the other side left on
    // and however it ended.
    WriteAll(1, filter.Restore());
    if (keys) DropLateAnswers(0);
    tcsetattr(0, TCSAFLUSH, &modes);
    if (left) std::fprintf(stderr, "%s: left the board's side to itself (Enter ~.).\n", Me());
    return status;
}

bool EscapeReader::Pass(std::string_view keys, std::string& toLine) {
    for (char c : keys) {
        if (held_) {
            held_ = false;
            if (c == '.') return true;
            toLine += '~';
            if (c == '~') {
                lineStart_ = false;
                continue;
            }
        } else if (c == '~' && lineStart_) {
            held_ = true;
            continue;
        }
        toLine += c;
        lineStart_ = c == '\r' || c == '\n';
    }
    return false;
}

}  // namespace kv
