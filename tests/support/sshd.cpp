/*
 * Runs a private sshd on the loopback address from a temporary directory that holds its keys,
 * config, authorized keys and log. The constructor makes the directory; Start makes the keys,
 * writes the config, forks sshd in the foreground and waits until its port answers; Reload sends
 * SIGHUP and waits for a new listening line in the log; the destructor terminates and reaps sshd
 * and removes the directory. Client builds an ssh command line that uses the key and port chosen
 * here.
 */
#include "tests/support/sshd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/board.h"

namespace fs = std::filesystem;

namespace kv::test {
namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";

// A port nobody listens on now.
int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

bool Listening(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return up;
}

}  // namespace

TestSshd::TestSshd() {
    char tmpl[] = "/tmp/kvsshXXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

TestSshd::~TestSshd() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

bool TestSshd::Start(const std::string& config) {
    // Returns false rather than throwing when sshd is absent, so a caller can skip the test.
    if (!fs::exists(kSshd)) return false;  // scripts/setup.sh installs openssh-server
    for (const char* key : {"host_key", "caller_key"}) {
        // Each key is made with an empty passphrase, so neither sshd nor the client asks for one;
        // the key files are then expected in dir_.
        RunResult r = RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}, dir_);
        if (r.status != 0) return false;
    }
    // The client's public key is the only entry of authorized_keys.
    fs::copy_file(dir_ / "caller_key.pub", dir_ / "authorized_keys");
    // sshd's privilege separation needs it, even for a test's sshd.
    fs::create_directories("/run/sshd");
    port_ = FreePort();
    WriteConfig(config);
    // -D keeps sshd in the foreground, so pid_ is sshd itself and the destructor can kill and reap
    // it; -E sends its log to sshd.log, which Reload reads.
    pid_ = fork();
    if (pid_ == 0) {
        execl(kSshd, kSshd, "-D", "-f", (dir_ / "sshd_config").c_str(), "-E", (dir_ / "sshd.log").c_str(),
              static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit ends the child without running the parent's cleanup.
        _exit(127);
    }
    return WaitUntil([&] { return Listening(port_); });
}

void TestSshd::WriteConfig(const std::string& config) {
    // The common settings come first and the caller's lines after them; PidFile none because the
    // child's PID is already held in pid_.
    std::ofstream(ConfigPath()) << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey "
                                << (dir_ / "host_key").string() << "\nAuthorizedKeysFile "
                                << (dir_ / "authorized_keys").string()
                                << "\nPidFile none\nPrintMotd no\nPrintLastLog no\n" << config;
}

bool TestSshd::Reload() {
    // Each start, the first and every one a SIGHUP brings, says it listens.
    auto starts = [&] {
        // Counts the occurrences of the mark in the log; the reload is done once the count exceeds
        // the one taken before the SIGHUP and the port answers again.
        const std::string log = Log(), mark = "Server listening on";
        int n = 0;
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
        return n;
    };
    const int before = starts();
    if (pid_ <= 0 || kill(pid_, SIGHUP) != 0) return false;
    return WaitUntil([&] { return starts() > before && Listening(port_); });
}

// -tt forces a terminal, -e none turns off the escape character and -F /dev/null ignores any ssh
// config; extra options go before the destination.
std::vector<std::string> TestSshd::Client(const std::string& user, const std::vector<std::string>& options) const {
    std::vector<std::string> argv = {"/usr/bin/ssh", "-tt", "-e", "none", "-F", "/dev/null", "-p",
                                     std::to_string(port_), "-i", (dir_ / "caller_key").string(), "-o",
                                     "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                                     "LogLevel=ERROR"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(user + "@127.0.0.1");
    return argv;
}

std::string TestSshd::Log() const {
    std::ifstream in(dir_ / "sshd.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace kv::test
