/*
 * Gives the mail gateway tests their board and server: "users.bbs" is built from kMailUsers plus
 * any extra users, "server.log" is read back as message text without its date stamp, a shell
 * script stands in for the mail sender, and MailServerTest runs the server against a clock kept in
 * a file. SetUp must run first, since it names the clock file that SetClockTo writes and points
 * the server at it through the environment. RunPass then moves that clock on a minute per pass,
 * and a reload request wakes the server so the pass comes at once.
 */
#include "tests/mailgw/gateway_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iterator>

#include <algorithm>
#include <sstream>

#include "common/record_io.h"
#include "common/user_record.h"
#include "common/users.h"

namespace kv::test {

void WriteMailUsers(const TempBoard& board, const std::vector<MailUser>& more) {
    std::vector<MailUser> all(std::begin(kMailUsers), std::end(kMailUsers));
    all.insert(all.end(), more.begin(), more.end());
    std::string bytes;
    for (const MailUser& m : all) {
        UserRecord u;
        // Each record starts cleared, so only the name and alias differ between users; record
        // order follows kMailUsers, then more.
        ClearUserRecord(u);
        u.Name = m.name;
        u.Alias = m.alias;
        auto rec = EncodeRecord(u);
        bytes.append(reinterpret_cast<const char*>(rec.data()), rec.size());
    }
    board.WriteFile(board.DataDir() / "users.bbs", bytes);
}

std::vector<std::string> ServerLogLines(const TempBoard& board) {
    std::istringstream in(board.ReadFile(board.DataDir() / "server.log"));
    std::vector<std::string> lines;
    std::string line;
    // A stamped line reads like "* 03/09/96 10:15:00 Message", whose text begins at index 20; the
    // slash at index 4 and colon at index 13 pick out stamped lines, so the banner and any other
    // line are skipped.
    while (std::getline(in, line)) {
        // "* dd/dd/dd hh:mm:ss message"
        if (line.size() < 20 || line.compare(0, 2, "* ") != 0 || line[4] != '/' || line[13] != ':') continue;
        lines.push_back(line.substr(20));
    }
    return lines;
}

bool LogHas(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void WriteRecordingSender(const std::filesystem::path& path, const std::filesystem::path& record, int status) {
    std::ostringstream s;
    s << "#!/bin/sh\n"
      << "{ echo \"ARG $1\"; cat \"$1\"; } >> '" << record.string() << "'\n"
      << "exit " << status << "\n";
    std::filesystem::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(s.str().c_str(), f);
    std::fclose(f);
    // Made executable so the server can run the script as its sender.
    chmod(path.c_str(), 0755);
}

void MailServerTest::SetUp() {
    ServerTest::SetUp();
    WriteMailUsers(board);
    clockFile = board.root() / "clock";
    SetClockTo(kStart);
    setenv("KV_TEST_CLOCK_FILE", clockFile.c_str(), 1);
    // Temporary files the server makes land under the board's root, where a test can look for
    // them.
    setenv("TMPDIR", board.root().c_str(), 1);
}

void MailServerTest::TearDown() {
    ServerTest::TearDown();
    // Unset after the base teardown so no later test inherits this board's clock or temporary
    // folder.
    unsetenv("KV_TEST_CLOCK_FILE");
    unsetenv("TMPDIR");
}

void MailServerTest::SetClockTo(time_t t) const { board.WriteFile(clockFile, std::to_string(t) + "\n"); }

void MailServerTest::WaitForLoop() {
    SendCommand(board, CMD_RELOAD);
    ASSERT_TRUE(WaitForLine("Configuration reloaded", 5000)) << ServerLog(board);
}

void MailServerTest::RunPass(int n) {
    // Pass n has the clock n minutes after kStart, one Timeout of "-t 1" per pass.
    SetClockTo(kStart + 60 * n);
    SendCommand(board, CMD_RELOAD);
}

bool MailServerTest::WaitForLine(const std::string& line, int timeoutMs) {
    return WaitUntil([&] { return LogHas(ServerLogLines(board), line); }, timeoutMs);
}

int MailServerTest::Reloads() const {
    auto log = ServerLogLines(board);
    // Counts every answered reload, the ones sent by WaitForLoop and RunPass included.
    return int(std::count(log.begin(), log.end(), "Configuration reloaded"));
}

}  // namespace kv::test
