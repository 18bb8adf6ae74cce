// Mail through the machine's real mail transport, as a sysop connects it:
// the board's account has a ".forward" naming the board's mailbox, mail
// programs' letters go through /usr/sbin/sendmail (which delivers at once
// with -odi, no daemon needed) into that mailbox, and the import reads them
// into the PC set.  Needs root (a throw-away account) and the transport;
// skipped elsewhere.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "common/cp437.h"
#include "common/runtime.h"
#include "server/mail_gateway.h"
#include "server/server_log.h"
#include "tests/mailgw/gateway_support.h"
#include "tests/support/msgbase_reader.h"
#include "tests/support/system_user.h"

namespace fs = std::filesystem;
using namespace kv;

namespace {

constexpr const char* kSendmail = "/usr/sbin/sendmail";

std::string Pc(std::string_view utf8) {
    std::string out;
    EXPECT_TRUE(Utf8ToCp437(utf8, out)) << utf8;
    return out;
}

// The board's account: its home holds the ".forward" that names the
// board's mailbox, and it owns the board, as on a real machine.  One more
// caller has the account's name for alias, so that mail to the account
// is mail to that caller, as an alias in the transport's aliases would be.
class TransportMail : public test::MailServerTest {
protected:
    void SetUp() override {
        MailServerTest::SetUp();
        if (!test::CanMakeUsers() || access(kSendmail, X_OK) != 0 || access("/usr/sbin/exim4", X_OK) != 0)
            GTEST_SKIP() << "needs root and the exim4 transport";
        const fs::path home = board.root() / "home";
        account = std::make_unique<test::ThrowAwayUser>("m", "/usr/sbin/nologin", home.string());
        ASSERT_TRUE(account->ok());
        ASSERT_LE(account->name().size(), 9u) << "longer than an alias";
        fs::create_directories(home);
        board.WriteFile(home / ".forward", Mailbox().string() + "\n");
        fs::permissions(home / ".forward", fs::perms(0644));
        test::WriteMailUsers(board, {{kAccountsCaller, account->name().c_str()}});
        account->Own(board.root());
        // The transport looks for the ".forward" before it becomes the account.
        fs::permissions(board.root(), fs::perms(0711));
    }
    void TearDown() override {
        MailServerTest::TearDown();
        account.reset();
    }
    // Hands a mail to the transport for one envelope recipient, whatever
    // its header says.  -odi: delivered before sendmail returns.  The
    // recipient and the file reach the shell as arguments, never as its
    // syntax.
    void Deliver(const std::string& mail, const std::string& recipient) {
        const fs::path file = board.root() / "letter";
        board.WriteFile(file, mail);
        test::RunResult r = test::RunProgram(
            {"/bin/sh", "-c", "exec \"$0\" -odi -oi \"$1\" < \"$2\"", kSendmail, recipient, file.string()}, "/");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The import pass, as the server runs it, in this process.
    void Import() {
        SetConfig(board.config());
        SetLogWriter(WriteServerLogLine);
        server::ImportIncomingMail();
        SetLogWriter(nullptr);
        SetConfig(ConfigRecord{});
    }

    static constexpr const char* kAccountsCaller = "Carl Account";
    std::unique_ptr<test::ThrowAwayUser> account;
};

TEST_F(TransportMail, LettersThroughSendmailAndForwardReadBackInThePcSet) {
    struct Letter {
        const char* name;
        std::string mail;
        const char* from;
        const char* subject;
        std::vector<std::string> body;
    } letters[] = {
        {"8-bit UTF-8",
         "From: \"J\xC3\xB6rg M\xC3\xBCller\" <joerg@far.example>\nTo: alice@kivo\n"
         "Subject: Caf\xC3\xA9 au lait pour le sysop\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n"
         "Un caf\xC3\xA9 cr\xC3\xA8me, s'il vous pla\xC3\xAEt.\n\xC2\xBD litre \xE2\x80\x94 \xC3\x87\x61 va.\n",
         "joerg@far.example (\"Jörg Müller\")", "Café au lait pour le sysop",
         {"Un café crème, s'il vous plaît.", "½ litre - Ça va."}},
        {"quoted-printable, encoded subject",
         "From: =?UTF-8?Q?K=C3=A4the?= <kaethe@far.example>\nTo: alice@kivo\n"
         "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: quoted-printable\n\n"
         "Guten Morgen, sch=C3=B6ne Gr=C3=BC=C3=9Fe.\n",
         "kaethe@far.example (Käthe)", "Grüße aus Köln", {"Guten Morgen, schöne Grüße."}},
        {"multipart with an attachment",
         "From: bob@far.example\nTo: alice@kivo\nSubject: Photo\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
         "Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
         "Voil=E0 la photo.\n--b1\nContent-Type: image/png\n"
         "Content-Disposition: attachment; filename=\"photo.png\"\nContent-Transfer-Encoding: base64\n\n"
         "iVBORw0KGgo=\n--b1--\n",
         "bob@far.example", "Photo", {"Voilà la photo.", "", "[Attachment not included: photo.png, 8 bytes]"}},
    };
    for (const Letter& l : letters) {
        SCOPED_TRACE(l.name);
        Deliver(l.mail, account->name());
    }
    const std::string delivered = board.ReadFile(Mailbox());
    ASSERT_NE(delivered.find("Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?="), std::string::npos) << delivered;
    ASSERT_NE(delivered.find("caf\xC3\xA9 cr\xC3\xA8me"), std::string::npos) << delivered;
    Import();

    test::MsgBaseContents base = test::ReadMsgBase(board.MsgBaseDir());
    ASSERT_TRUE(base.InStep()) << base.Problem();
    ASSERT_EQ(base.messages.size(), std::size(letters)) << board.ReadFile(board.DataDir() / "server.log");
    for (size_t i = 0; i < std::size(letters); ++i) {
        SCOPED_TRACE(letters[i].name);
        const test::StoredMessage& m = base.messages[i];
        EXPECT_EQ(m.header.ToName, "Alice Martin");
        EXPECT_EQ(m.header.FromName, Pc(letters[i].from));
        EXPECT_EQ(m.header.Subject, Pc(letters[i].subject));
        std::vector<std::string> want;
        for (const std::string& line : letters[i].body) want.push_back(Pc(line));
        EXPECT_EQ(m.text.Lines, want);
    }
    EXPECT_FALSE(fs::exists(Mailbox()));
}

// Mail whose header names no caller reaches the board all the same: a
// blind copy, and a mail sent to an address with no "To:" line at all.
// The transport's "Envelope-to:" names the caller.
TEST_F(TransportMail, MailTheHeaderDoesNotAddressReachesTheEnvelopesCaller) {
    Deliver("From: joe@far.example\nTo: list@far.example\nSubject: Blind copy\n\nFor the list.\n", account->name());
    Deliver("From: ann@far.example\nSubject: No To line\n\nJust to you.\n", account->name());
    ASSERT_NE(board.ReadFile(Mailbox()).find("Envelope-to: " + account->name() + "@"), std::string::npos)
        << board.ReadFile(Mailbox());
    Import();

    test::MsgBaseContents base = test::ReadMsgBase(board.MsgBaseDir());
    ASSERT_TRUE(base.InStep()) << base.Problem();
    ASSERT_EQ(base.messages.size(), 2u) << board.ReadFile(board.DataDir() / "server.log");
    const std::pair<const char*, const char*> want[] = {{"Blind copy", "For the list."}, {"No To line", "Just to you."}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(base.messages[i].header.ToName, kAccountsCaller);
        EXPECT_EQ(base.messages[i].header.Subject, want[i].first);
        // A plain mail is posted byte for byte, the mailbox's blank line after it too.
        EXPECT_EQ(base.messages[i].text.Lines, (std::vector<std::string>{want[i].second, ""}));
    }
    EXPECT_FALSE(fs::exists(Mailbox()));
}

// A server killed while it holds the mailbox lock leaves the lock behind,
// with its PID.  The next server takes it away when it starts: the
// transport delivers the next mail at once, the next pass posts both, and
// the pipe is answered meanwhile.
TEST_F(TransportMail, LockOfAKilledServerStopsNoMail) {
    const std::string first = "From: joe@far.example\nSubject: First\n\nOne.\n";
    const std::string second = "From: joe@far.example\nSubject: Second\n\nTwo.\n";
    const fs::path lock = Mailbox().string() + ".lock";
    setenv("KV_TEST_KILL_AT", "mailbox-locked:1", 1);
    pid_t pid = StartServer(board, {"-t", "1"});
    unsetenv("KV_TEST_KILL_AT");
    ASSERT_GT(pid, 0) << last_.err;
    WaitForLoop();
    Deliver(first, account->name());
    RunPass(1);
    ASSERT_EQ(WaitForExit(pid), 128 + SIGKILL);
    const pid_t killed = pid;
    ASSERT_TRUE(fs::exists(lock));
    EXPECT_EQ(board.ReadFile(lock), std::to_string(killed) + "\n");

    SetClockTo(kStart);
    pid = StartServer(board, {"-t", "1"});
    ASSERT_GT(pid, 0) << last_.err;
    WaitForLoop();
    EXPECT_FALSE(fs::exists(lock));
    Deliver(second, account->name());
    ASSERT_NE(board.ReadFile(Mailbox()).find("Subject: Second"), std::string::npos) << "the transport waited";
    RunPass(1);
    const int before = Reloads();
    test::RunResult refresh = RunTool(board, "kvrefresh");
    EXPECT_EQ(refresh.status, 0) << refresh.err;
    EXPECT_TRUE(test::WaitUntil([&] { return Reloads() > before; }, 1000)) << test::ServerLog(board);
    ASSERT_TRUE(WaitForLine("Message #2 posted to " + std::string(kAccountsCaller) + " in area 2", 5000))
        << test::ServerLog(board);
    SendCommand(board, CMD_SHUTDOWN);
    EXPECT_EQ(WaitForExit(pid), 0);

    auto log = test::ServerLogLines(board);
    EXPECT_TRUE(test::LogHas(log, "Removing stale mail box lock file " + lock.string() + " of process " +
                                      std::to_string(killed) + ", which is gone"));
    test::MsgBaseContents base = test::ReadMsgBase(board.MsgBaseDir());
    ASSERT_EQ(base.messages.size(), 2u);
    EXPECT_EQ(base.messages[0].header.Subject, "First");
    EXPECT_EQ(base.messages[1].header.Subject, "Second");
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_FALSE(fs::exists(Mailbox()));
}

}  // namespace
