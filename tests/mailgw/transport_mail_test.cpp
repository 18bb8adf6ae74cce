// Mail through the machine's real mail transport, as a sysop connects it:
// the board's account has a ".forward" naming the board's mailbox, mail
// programs' letters go through /usr/sbin/sendmail (which delivers at once
// with -odi, no daemon needed) into that mailbox, and the import reads them
// into the PC set.  Needs root (a throw-away account) and the transport;
// skipped elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

TEST(TransportMail, LettersThroughSendmailAndForwardReadBackInThePcSet) {
    if (!test::CanMakeUsers() || access(kSendmail, X_OK) != 0 || access("/usr/sbin/exim4", X_OK) != 0)
        GTEST_SKIP() << "needs root and the exim4 transport";

    // The board's account: its home holds the ".forward" that names the
    // board's mailbox, and it owns the board, as on a real machine.
    test::TempBoard board;
    const fs::path home = board.root() / "home";
    test::ThrowAwayUser account("mt", "/usr/sbin/nologin", home.string());
    ASSERT_TRUE(account.ok());
    const fs::path mailbox = board.config().MailboxPath;
    fs::create_directories(home);
    board.WriteFile(home / ".forward", mailbox.string() + "\n");
    fs::permissions(home / ".forward", fs::perms(0644));
    test::WriteMailUsers(board);
    account.Own(board.root());
    // The transport looks for the ".forward" before it becomes the account.
    fs::permissions(board.root(), fs::perms(0711));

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
        const fs::path file = board.root() / "letter";
        board.WriteFile(file, l.mail);
        // -odi: delivered before sendmail returns.  The account's name and
        // the file reach the shell as arguments, never as its syntax.
        test::RunResult r = test::RunProgram(
            {"/bin/sh", "-c", "exec \"$0\" -odi -oi \"$1\" < \"$2\"", kSendmail, account.name(), file.string()}, "/");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string delivered = board.ReadFile(mailbox);
    ASSERT_NE(delivered.find("Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?="), std::string::npos) << delivered;
    ASSERT_NE(delivered.find("caf\xC3\xA9 cr\xC3\xA8me"), std::string::npos) << delivered;

    // The import pass, as the server runs it.
    SetConfig(board.config());
    SetLogWriter(WriteServerLogLine);
    server::ImportIncomingMail();
    SetLogWriter(nullptr);
    SetConfig(ConfigRecord{});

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
    EXPECT_FALSE(fs::exists(mailbox));
}

}  // namespace
