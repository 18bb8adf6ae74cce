// A board with users to address, mailboxes written by the test and the
// server's log read back, for the gateway's tests in this folder.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/server_process.h"

namespace kv::test {

// The users every mail test addresses.  Record 0 has no alias: a mail to an
// empty alias must not reach it.
struct MailUser {
    const char* name;
    const char* alias;
};
inline constexpr MailUser kMailUsers[] = {{"Sysop Without Alias", ""}, {"Alice Martin", "alice"},
                                          {"Bob Tremblay", "bob"}};

// Writes "users.bbs" with kMailUsers and then more.
void WriteMailUsers(const TempBoard& board, const std::vector<MailUser>& more = {});

// The lines of "server.log" after its banner, without date and time.
std::vector<std::string> ServerLogLines(const TempBoard& board);
bool LogHas(const std::vector<std::string>& lines, const std::string& line);

// A shell script at path that appends its argument and the argument's
// lines to record, then exits with status.
void WriteRecordingSender(const std::filesystem::path& path, const std::filesystem::path& record, int status);

// The real kvhubd on a board with kMailUsers: its clock is a file the
// test moves one Timeout (-t 1) on and a reload request wakes it, so a
// timed pass comes at once.
class MailServerTest : public ServerTest {
public:
    static constexpr time_t kStart = 1'000'000'000;

protected:
    void SetUp() override;
    void TearDown() override;
    void SetClockTo(time_t t) const;
    // The server counts to its first pass from where its loop begins: a
    // clock moved on before that (a busy machine) would make the pass
    // never come.  An answered reload shows the loop runs.
    void WaitForLoop();
    // The n-th timed pass after the start, right after the reload request.
    void RunPass(int n);
    bool WaitForLine(const std::string& line, int timeoutMs);
    // The reload requests the server has answered.
    int Reloads() const;
    std::filesystem::path Mailbox() const { return board.config().MailboxPath; }
    std::filesystem::path MailFile(const char* name) const { return std::filesystem::path(board.config().MailDir) / name; }

    TempBoard board;
    std::filesystem::path clockFile;
};

}  // namespace kv::test
