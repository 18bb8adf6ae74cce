// kvpost as the server runs it: a message base written here, a request
// file, and a mailer that records what it was given.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <future>
#include <string>
#include <vector>

#include "common/msgbase.h"
#include "common/runtime.h"
#include "common/users.h"
#include "tests/support/board.h"
#include "tests/support/msgbase_reader.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// Call n of the mailer leaves n.args (one argument a line) and n.mail (its
// standard input); a file "fail" makes it end with status 3 after reading.
constexpr const char* kRecordingMailer = R"(#!/bin/sh
dir="$(dirname "$0")/rec"
i=1
while [ -e "$dir/$i.mail" ]; do i=$((i+1)); done
printf '%s\n' "$@" > "$dir/$i.args"
cat > "$dir/$i.mail"
[ -e "$dir/fail" ] && exit 3
exit 0
)";

// The MIME fields every mail carries, up to its transfer encoding.
const std::string kMimeHeader =
    "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: ";

// Defaults for one posted message: Post({}) is an ordinary mail from the fixture's caller in area
// 2, and tests change single fields with designated initializers. The second line begins with
// \x01, and the first test expects it left out of the mailed text.
struct Message {
    std::string to = "bob@example.com";
    std::string subject = "Greetings";
    std::vector<std::string> lines = {"Hello there", "\x01MSGID: 42", "Second line"};
    // Flags such as MAIL_KILL_SENT and MAIL_FILE_ATTACHED are copied into the header after it is
    // built, so a test can set any mix of them.
    uint8_t mailFlags = 0;
    // Zero means no reply link: Post then hands std::nullopt to the header builder.
    int32_t replyTo = 0;
    int16_t area = 2;  // the sample board's Internet-mail area
};

class KvpostTest : public ::testing::Test {
protected:
    // Each test gets its own board whose mailer is the recording script, executable by its owner,
    // so every mailer call can be read back from rec(). SetConfig comes after the Set calls, so
    // the configuration this process uses already holds them.
    KvpostTest() {
        fs::create_directories(rec());
        board.WriteFile("mailer.sh", kRecordingMailer);
        fs::permissions(board.root() / "mailer.sh", fs::perms::owner_all);
        board.Set("MailerPath", (board.root() / "mailer.sh").string());
        // With these arguments, a mail from alias ann runs the mailer with the words -f, ann and
        // the recipient, as the first test checks.
        board.Set("MailerArgs", "-f %A %T");
        // %F becomes the caller's name and %a the caller's alias.
        board.Set("FromTemplate", "%F <%a@localhost>");
        // Only the attachment test runs this command; with these options its 20000-byte file comes
        // out as at least two parts.
        board.Set("SharCommand", "shar -q -f -o part -L 8 %f");
        // kvpost runs with TMPDIR pointing here, so tests can check that it leaves nothing behind.
        fs::create_directories(board.root() / "tmp");
        SetConfig(board.config());
    }

    fs::path rec() const { return board.root() / "rec"; }
    fs::path requestPath() const { return board.root() / "request"; }
    fs::path workDir() const { return board.config().WorkDir; }

    // Appends a message in area 2 with the base's own writer; its header offset.
    int32_t Post(const Message& m) {
        MsgText text;
        text.Pid = "Kivo v1.0";
        text.Lines = m.lines;
        MsgHeader h;
        BuildMessageHeader(h, m.to, m.subject, 0, 0, m.area, true, m.replyTo ? std::optional<int32_t>(m.replyTo) : std::nullopt,
                           false, false, "Ann Smith");
        h.MailFlags = m.mailFlags;
        // ASSERT cannot be used in a function that returns a value, hence EXPECT_TRUE; if the
        // append fails, the returned offset stays -1.
        int32_t offset = -1;
        EXPECT_TRUE(AppendMessage(text, h, offset));
        return offset;
    }

    // Rewrites one header in place, addressed by zero-based record: record 0 is message #1.
    void Change(int32_t record, void (*edit)(MsgHeader&)) {
        MsgHeader h;
        ASSERT_TRUE(ReadMessageHeader(h, record));
        edit(h);
        ASSERT_TRUE(WriteMessageHeader(h, record));
    }

    // Builds one request line as name|alias|number|offset; Line(1, 0) ends in "|ann|1|0".
    static std::string Line(int32_t number, int32_t offset, const std::string& alias = "ann") {
        return "Ann Smith|" + alias + "|" + std::to_string(number) + "|" + std::to_string(offset);
    }
    static std::string Request(const std::vector<std::string>& lines) {
        std::string r;
        for (const auto& l : lines) r += l + "\n";
        return r;
    }

    // Each run replaces the whole request file, then starts kvpost in the board's root with TMPDIR
    // pointing into it.
    test::RunResult Run(const std::string& request) {
        board.WriteFile(requestPath(), request);
        return test::RunProgram({test::ProgramPath("kvpost"), requestPath().string()}, board.root(),
                                {"TMPDIR=" + (board.root() / "tmp").string()});
    }

    // Counts n.mail files from 1 upward without a gap, the same numbering the recording mailer
    // uses to pick its slot. The result is the number of mailer runs since rec() was last emptied.
    int Calls() const {
        int n = 0;
        while (fs::exists(rec() / (std::to_string(n + 1) + ".mail"))) ++n;
        return n;
    }
    std::string Mail(int n) const { return board.ReadFile(rec() / (std::to_string(n) + ".mail")); }
    std::string Args(int n) const { return board.ReadFile(rec() / (std::to_string(n) + ".args")); }
    std::string Log() const { return board.ReadFile(board.DataDir() / "server.log"); }
    test::MsgBaseContents Base() const { return test::ReadMsgBase(board.MsgBaseDir()); }

    test::TempBoard board;
};

TEST_F(KvpostTest, MailsHeadersTextAndSignatureWithTheTemplateArguments) {
    // %f becomes the caller's name, while %Z is not expanded and stays literal in the header.
    board.Set("ExtraHeader", "X-Sender: %f %Z");
    // A signe.bbs in the mail directory closes the mail: %S and %B become the sysop and the board,
    // while %x and %s stay as written.
    board.WriteFile(fs::path(board.config().MailDir) / "signe.bbs", "%S at %B, %x %s\n");
    int32_t at = Post({});

    auto r = Run(Request({Line(1, at)}));
    ASSERT_EQ(r.status, 0) << Log();
    ASSERT_EQ(Calls(), 1);
    EXPECT_EQ(Args(1), "-f\nann\nbob@example.com\n");
    EXPECT_EQ(Mail(1),
              "From: Ann Smith <ann@localhost>\n"
              "To: bob@example.com\n"
              "X-Sender: Ann Smith %Z\n"
              "X-Mailer: Kivo v0.3\n"
              "Subject: Greetings\n" +
                  kMimeHeader + "7bit\n\n"
              "Hello there\nSecond line\n"
              "\n--\nSam Sysop at Kivo Sample Board, %x %s\n");
    // A request worked through in full is removed, the message is marked MAIL_SENT, and the
    // temporary directory is left empty.
    EXPECT_FALSE(fs::exists(requestPath()));
    EXPECT_TRUE(Base().messages[0].header.MailFlags & MAIL_SENT);
    EXPECT_TRUE(fs::is_empty(board.root() / "tmp"));

    // Without "signe.bbs" the mail area's signature closes the mail; an
    // empty FromTemplate leaves the From line out.
    fs::remove(fs::path(board.config().MailDir) / "signe.bbs");
    board.Set("FromTemplate", "");
    board.Set("ExtraHeader", "");
    int32_t second = Post({.subject = "Again", .lines = {"Once more"}});
    ASSERT_EQ(Run(Request({Line(2, second)})).status, 0) << Log();
    // The From and X-Sender lines are gone, and the signature is now the mail area's "--- Kivo
    // Sample Board".
    EXPECT_EQ(Mail(2), "To: bob@example.com\nX-Mailer: Kivo v0.3\nSubject: Again\n" + kMimeHeader +
                           "7bit\n\nOnce more\n\n--\n--- Kivo Sample Board\n");
}

// No mail leaves with an empty sender, the null sender that only bounces
// use: a line whose sender address would be empty stays in the request
// file, the log says why, and the mailer never runs for it.
TEST_F(KvpostTest, NoMailLeavesWithoutASenderAddress) {
    struct Case {
        const char* mailerArgs;
        const char* fromTemplate;
        std::string name, alias;
        const char* kept;  // the log's reason ('@' the message number), or nullptr when the mail leaves
    } cases[] = {
        {"-oi -f %A %T", "%F <%A@localhost>", "Ann Smith", "", "Message #@ of Ann Smith kept: no sender address, the caller has no alias"},
        {"-oi %T", "%F <%A@localhost>", "Ann Smith", "  ", "Message #@ of Ann Smith kept: no sender address"},
        {"-oi -f %A %T", "", "Ann Smith", "", "Message #@ of Ann Smith kept: no sender address"},
        {"-oi -f '%F' %T", "", "", "ann", "Mailer arguments of message #@ give no sender address"},
        {"-oi -r '<>' %T", "", "Ann Smith", "ann",
         "Mailer arguments of message #@ give no sender address (Cmd:-oi -r <> bob@example.com), kept"},
        {"-oi %T", "", "Ann Smith", "", nullptr},  // the mailer gives the sender itself
    };
    // Mailer calls add up across cases, because rec() is never emptied inside this test.
    int calls = 0;
    // An empty or blank alias, an empty name or a literal '<>' each leave the sender address
    // empty. With neither -f nor a From template, the mailer picks the sender itself, so the last
    // case leaves.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mailerArgs) + " / " + c.fromTemplate);
        board.Set("MailerArgs", c.mailerArgs);
        board.Set("FromTemplate", c.fromTemplate);
        // Each case posts a fresh message and writes a request holding only its own line,
        // replacing any line an earlier case kept.
        int32_t at = Post({});
        // The number is the offset over the header size, plus one: the first message, at offset 0,
        // is #1.
        int32_t number = at / int32_t(MsgHeader::kSize) + 1;
        std::string line = c.name + "|" + c.alias + "|" + std::to_string(number) + "|" + std::to_string(at) + "\n";
        auto r = Run(line);
        bool sent = Base().messages.back().header.MailFlags & MAIL_SENT;
        if (c.kept == nullptr) {
            EXPECT_EQ(r.status, 0) << Log();
            EXPECT_TRUE(sent);
            EXPECT_EQ(Calls(), ++calls);
            EXPECT_FALSE(fs::exists(requestPath()));
            continue;
        }
        // Exit status 10 means lines were kept: nothing went to the mailer, and the request file
        // holds just this case's line.
        EXPECT_EQ(r.status, 10);
        EXPECT_FALSE(sent);
        EXPECT_EQ(Calls(), calls);
        EXPECT_EQ(board.ReadFile(requestPath()), line);
        std::string reason = c.kept;
        // The table's reason has '@' where the message number goes.
        reason.replace(reason.find('@'), 1, std::to_string(number));
        EXPECT_NE(Log().find("KP: " + reason), std::string::npos) << Log();
    }
}

// A line queued while its caller had no alias waits; once the caller has
// chosen one, the next pass sends the mail under it.
TEST_F(KvpostTest, AKeptLineLeavesOnceItsCallerHasAnAlias) {
    UserRecord terry;
    int number = FindUser("Terry Tester", terry);
    ASSERT_GE(number, 0);
    // A user of the sample board with an empty alias leaves "-f %A" nothing to give.
    terry.Alias = "";
    ASSERT_TRUE(WriteUserRecord(number, terry));
    int32_t at = Post({});
    std::string line = "Terry Tester||1|" + std::to_string(at) + "\n";
    // The line is kept with status 10, as in the test above, and the mailer never runs.
    EXPECT_EQ(Run(line).status, 10);
    EXPECT_EQ(Calls(), 0);
    EXPECT_EQ(board.ReadFile(requestPath()), line);

    // The second pass runs on the same kept file, whose alias field is still empty, so the alias
    // in the mail comes from the user record.
    terry.Alias = "terry";
    ASSERT_TRUE(WriteUserRecord(number, terry));
    auto again = test::RunProgram({test::ProgramPath("kvpost"), requestPath().string()}, board.root(),
                                  {"TMPDIR=" + (board.root() / "tmp").string()});
    EXPECT_EQ(again.status, 0) << Log();
    ASSERT_EQ(Calls(), 1);
    EXPECT_EQ(Args(1), "-f\nterry\nbob@example.com\n");
    EXPECT_TRUE(Mail(1).starts_with("From: Terry Tester <terry@localhost>\n")) << Mail(1);
    EXPECT_FALSE(fs::exists(requestPath()));
}

TEST_F(KvpostTest, KillAfterSendDeletesAndClearsOnlyLinksToTheDeletedMessage) {
    // #1 <- #2 (latest reply of #1); #3 <- #4, #5 (#5 the latest reply of #3).
    Post({});
    // a is #2, a reply to #1; b and c are #4 and #5, both replies to #3. Only the replies carry
    // MAIL_KILL_SENT.
    int32_t a = Post({.mailFlags = MAIL_KILL_SENT, .replyTo = 1});
    Post({});
    int32_t b = Post({.mailFlags = MAIL_KILL_SENT, .replyTo = 3});
    int32_t c = Post({.mailFlags = MAIL_KILL_SENT, .replyTo = 3});
    // The latest-reply links are set by hand so that #1 names #2 and #3 names #5.
    Change(0, [](MsgHeader& h) { h.LatestReply = 2; });
    Change(2, [](MsgHeader& h) { h.LatestReply = 5; });

    std::string request = Request({Line(2, a), Line(4, b)});
    ASSERT_EQ(Run(request).status, 0) << Log();
    auto base = Base();
    EXPECT_EQ(base.messages[0].header.LatestReply, 0);  // named #2
    EXPECT_EQ(base.messages[2].header.LatestReply, 5);  // names #5, not #4
    // Each deleted message keeps its record, but its index number is negated, its index area
    // becomes -3, its recipient reads "Deleted" and its status gains MSG_DELETED.
    for (int record : {1, 3}) {
        const auto& m = base.messages[record];
        EXPECT_EQ(m.index.MsgNumber, -(record + 1));
        EXPECT_EQ(m.index.MsgArea, -3);
        EXPECT_EQ(m.recipient, "Deleted");
        EXPECT_TRUE(m.header.Status & MSG_DELETED);
    }
    // Five were posted and two are gone, so three are left, all in area 2; the highest number is
    // still #5 because #5 remains.
    ASSERT_TRUE(base.info);
    EXPECT_EQ(base.info->TotalMessages, 3);
    EXPECT_EQ(base.info->AreaCounts[2], 3);
    EXPECT_EQ(base.info->HighestNumber, 5);

    // The highest message goes: the highest number falls back to #4, and
    // #3 loses its link.  The same lines again are stale and count nothing.
    ASSERT_EQ(Run(Request({Line(5, c)})).status, 0) << Log();
    // The old lines and #5's line again each name a message already deleted, so the mailer does
    // not run. Calls stays at 3: two from the first run and one from the second.
    ASSERT_EQ(Run(request + Request({Line(5, c)})).status, 0) << Log();
    EXPECT_EQ(Calls(), 3);
    base = Base();
    EXPECT_EQ(base.messages[2].header.LatestReply, 0);
    EXPECT_EQ(base.messages[4].index.MsgNumber, -5);
    EXPECT_EQ(base.info->TotalMessages, 2);
    EXPECT_EQ(base.info->AreaCounts[2], 2);
    EXPECT_EQ(base.info->HighestNumber, 4);
    EXPECT_EQ(base.info->LowestNumber, 1);
}

TEST_F(KvpostTest, ShellCharactersInValuesStayOneWordAndRunNothing) {
    const std::vector<std::string> recipients = {
        "x@y;touch pwned", "x@y`touch pwned`", "x@y$(touch pwned)", "x@y' ; touch pwned ; '",
        "x@y|touch pwned", "x@y&&touch pwned", "\"x@y\" >pwned",
    };
    std::vector<std::string> lines;
    // Recipient i goes into message #i+1, so request numbers and offsets match. The eighth message
    // carries the shell characters in its alias instead.
    for (size_t i = 0; i < recipients.size(); ++i) lines.push_back(Line(int32_t(i + 1), Post({.to = recipients[i]})));
    lines.push_back(Line(int32_t(recipients.size() + 1), Post({}), "a';touch pwned;'"));
    std::string request = Request(lines);

    ASSERT_EQ(Run(request).status, 0) << Log();
    ASSERT_EQ(Calls(), int(recipients.size() + 1));
    for (size_t i = 0; i < recipients.size(); ++i)
        EXPECT_EQ(Args(int(i + 1)), "-f\nann\n" + recipients[i] + "\n") << recipients[i];
    EXPECT_EQ(Args(int(recipients.size() + 1)), "-f\na';touch pwned;'\nbob@example.com\n");
    // touch pwned would make the file in the current directory, which for these runs is the
    // board's root; rec() is checked as well.
    EXPECT_FALSE(fs::exists(board.root() / "pwned"));
    EXPECT_FALSE(fs::exists(rec() / "pwned"));
}

// The sysop's template quotes its codes itself, which once let a value
// close the quote.  Without a shell, every value stays inside its word; a
// value that would begin a word with '-' (a mailer option such as -X file)
// is never sent, nor is a message outside the Internet-mail area.
TEST_F(KvpostTest, HostileValuesReachTheMailerAsTheIntendedWordsOnly) {
    // Quotes in the template only group words: "%A" and '%T' each give one word, and x%T joins the
    // recipient onto x, as the expected arguments below show.
    board.Set("MailerArgs", "-oi -f \"%A\" '%T' x%T");
    struct Case {
        std::string to, alias;
        int16_t area;
        const char* refused;  // the log's reason, or nullptr when the mail leaves
    } cases[] = {
        {"x@y\" ; touch pwned ; \"", "ann", 2, nullptr},
        {"x@y' ; touch pwned ; '", "ann", 2, nullptr},
        {"x@y`touch pwned`", "a`touch pwned`", 2, nullptr},
        {"x@y$(touch pwned)", "$(touch pwned)", 2, nullptr},
        {"x@y\\\"$(touch pwned)", "ann", 2, nullptr},
        {"-X/tmp/pwned", "ann", 2, "Address -X/tmp/pwned of message #6 begins with '-'"},
        {"-C/tmp/cf@x", "ann", 2, "Address -C/tmp/cf@x of message #7 begins with '-'"},
        {"bob@example.com", "-X/tmp/pwned", 2, "Mailer arguments of message #8 refused"},
        {"bob@example.com", "ann", 0, "Message #9 is not in an Internet-mail area"},
    };
    std::vector<std::string> lines;
    for (size_t i = 0; i < std::size(cases); ++i)
        lines.push_back(Line(int32_t(i + 1), Post({.to = cases[i].to, .area = cases[i].area}), cases[i].alias));

    // Refused lines leave the exit status at 0, unlike the kept lines of the sender test.
    ASSERT_EQ(Run(Request(lines)).status, 0) << Log();
    auto base = Base();
    int call = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        bool sent = base.messages[i].header.MailFlags & MAIL_SENT;
        if (c.refused != nullptr) {
            EXPECT_FALSE(sent) << c.to;
            EXPECT_NE(Log().find(std::string("KP: ") + c.refused), std::string::npos) << c.to << "\n" << Log();
            continue;
        }
        EXPECT_TRUE(sent) << c.to;
        // Each call has five words: -oi, -f, the alias, the recipient, and x followed by the
        // recipient.
        EXPECT_EQ(Args(++call), "-oi\n-f\n" + c.alias + "\n" + c.to + "\nx" + c.to + "\n") << c.to;
    }
    EXPECT_EQ(Calls(), call);
    EXPECT_FALSE(fs::exists(board.root() / "pwned"));
    EXPECT_FALSE(fs::exists(rec() / "pwned"));
    EXPECT_FALSE(fs::exists("/tmp/pwned"));
}

TEST_F(KvpostTest, AttachmentLeavesAsSharParts) {
    std::string data;
    for (int i = 0; data.size() < 20000; ++i) data += "line " + std::to_string(i) + " of the attached file\n";
    board.WriteFile(workDir() / "report.txt", data);
    // The subject carries the attached file's path, which here lies inside the work directory.
    int32_t at = Post({.subject = (workDir() / "report.txt").string(), .mailFlags = MAIL_FILE_ATTACHED});

    ASSERT_EQ(Run(Request({Line(1, at)})).status, 0) << Log();
    int n = Calls();
    ASSERT_GE(n, 2);
    // Every part is a mail of its own, with a subject numbering it "part i of n", a shar script as
    // body, and the usual signature and mailer arguments.
    for (int i = 1; i <= n; ++i) {
        std::string mail = Mail(i);
        std::string head = "From: Ann Smith <ann@localhost>\nTo: bob@example.com\nX-Mailer: Kivo v0.3\n"
                           "Subject: File transmission (part " + std::to_string(i) + " of " + std::to_string(n) +
                           ")\n" + kMimeHeader;
        EXPECT_EQ(mail.substr(0, head.size()), head);
        EXPECT_NE(mail.find("\n\n#!/bin/sh"), std::string::npos);
        EXPECT_NE(mail.find("part " + std::to_string(i) + " of a multipart archive"), std::string::npos);
        EXPECT_TRUE(mail.ends_with("\n--\n--- Kivo Sample Board\n"));
        EXPECT_EQ(Args(i), "-f\nann\nbob@example.com\n");
    }
    EXPECT_TRUE(Base().messages[0].header.MailFlags & MAIL_SENT);
    EXPECT_TRUE(fs::is_empty(board.root() / "tmp"));  // the parts directory is gone
}

TEST_F(KvpostTest, AttachmentOutsideTheWorkDirectoryIsNotSent) {
    board.WriteFile(workDir() / "inside.txt", "x\n");
    // This link sits inside the work directory but leads to the configuration file outside it.
    fs::create_symlink(board.root() / "kvconfig.bbs", workDir() / "link");
    // An outside path, an escape through .., that link, the directory itself, a missing file and
    // an empty subject each get the same refusal in the log.
    const std::vector<std::string> subjects = {
        "/etc/passwd", (workDir() / ".." / "kvconfig.bbs").string(), (workDir() / "link").string(),
        workDir().string(), (workDir() / "missing").string(), "",
    };
    std::vector<std::string> lines;
    for (size_t i = 0; i < subjects.size(); ++i)
        lines.push_back(Line(int32_t(i + 1), Post({.subject = subjects[i], .mailFlags = MAIL_FILE_ATTACHED})));
    std::string request = Request(lines);

    // The refusals still end with status 0, and the mailer runs for none of them.
    ASSERT_EQ(Run(request).status, 0) << Log();
    EXPECT_EQ(Calls(), 0);
    auto base = Base();
    for (size_t i = 0; i < subjects.size(); ++i) {
        EXPECT_FALSE(base.messages[i].header.MailFlags & MAIL_SENT) << subjects[i];
        EXPECT_NE(Log().find("of message #" + std::to_string(i + 1) + " is not a file in the work directory"),
                  std::string::npos)
            << subjects[i];
    }
}

TEST_F(KvpostTest, MailThatDidNotLeaveLeavesTheMessageUnsent) {
    int32_t first = Post({.mailFlags = MAIL_KILL_SENT});
    int32_t second = Post({});
    board.WriteFile(rec() / "fail", "");

    std::string request = Request({Line(1, first), Line(2, second)});
    auto r = Run(request);
    // Status 6 marks a failed mailer. kvpost stops at the first failure and leaves the request
    // file as it was. It neither marks nor deletes the first message, despite its MAIL_KILL_SENT.
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(Calls(), 1);  // the second line is not tried
    EXPECT_NE(Log().find("KP: Mailer failed with status 3"), std::string::npos);
    EXPECT_EQ(board.ReadFile(requestPath()), request);
    auto base = Base();
    EXPECT_EQ(base.messages[0].index.MsgNumber, 1);
    EXPECT_EQ(base.messages[0].header.MailFlags & MAIL_SENT, 0);
    EXPECT_EQ(base.messages[1].header.MailFlags & MAIL_SENT, 0);
    EXPECT_EQ(base.info->TotalMessages, 2);
}

// Another kvpost at work on the request file (the server's pass beside the
// sysop's run) holds its lock: this one waits, then finds the file worked
// through and removed, and mails nothing twice.
TEST_F(KvpostTest, SecondRunOnOneRequestFileWaitsAndMailsNothingTwice) {
    int32_t at = Post({});
    board.WriteFile(requestPath(), Request({Line(1, at)}));
    // The test itself holds the exclusive flock that kvpost takes on the request file.
    int first = open(requestPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(first, LOCK_EX), 0);
    auto second = std::async(std::launch::async, [&] {
        return test::RunProgram({test::ProgramPath("kvpost"), requestPath().string()}, board.root(),
                                {"TMPDIR=" + (board.root() / "tmp").string()});
    });
    // The second run must be seen blocked on the lock before the file goes.
    bool waited = test::WaitForFlockWaiter(requestPath());
    // The file is removed before the lock is released, so kvpost finds no file once it holds the
    // lock.
    fs::remove(requestPath());
    close(first);
    EXPECT_TRUE(waited);
    EXPECT_EQ(second.get().status, 0);
    EXPECT_EQ(Calls(), 0);
}

// kvprune killed at each step of a pack's swap, then kvpost on a line for
// #2: it finishes the swap before it reads, so the mail carries #2's own
// text.  The pack puts its line before every text, so #2's new offset is
// where #3's text stands in the old file: a new header read beside the old
// texts would mail #3's.
TEST_F(KvpostTest, AfterAPackKilledInItsSwapAMailCarriesItsOwnText) {
    Post({.subject = "first", .lines = {"text of first"}});
    int32_t second = Post({.subject = "second", .lines = {"b"}});  // 19 bytes, as long as the pack's line
    Post({.subject = "third", .lines = {"text of third"}});
    // Keeps a copy of every message-base file, put back before each pass so that every kill starts
    // from the same three messages.
    std::map<std::string, std::string> saved;
    for (const auto& e : fs::directory_iterator(board.MsgBaseDir()))
        saved[e.path().filename().string()] = board.ReadFile(e.path());

    int kills = 0;
    // Pass n kills kvprune at step n of its swap. The first pass that ends with status 0 had no
    // step left to kill at, and it ends the loop.
    for (int pass = 1; pass <= 40; ++pass) {
        SCOPED_TRACE(pass);
        for (const auto& e : fs::directory_iterator(board.MsgBaseDir())) fs::remove(e.path());
        for (const auto& [name, bytes] : saved) board.WriteFile(board.MsgBaseDir() / name, bytes);
        // rec() is emptied so that Calls() and Mail(1) speak of this pass only.
        fs::remove_all(rec());
        fs::create_directories(rec());
        auto pack = test::RunProgram({test::ProgramPath("kvprune"), "-p"}, board.root(),
                                     {"KV_TEST_KILL_AT=swap:" + std::to_string(pass)});
        if (pack.status == 0) break;
        // A process killed by a signal is reported as 128 plus the signal's number.
        ASSERT_EQ(pack.status, 128 + SIGKILL) << pack.err;
        ++kills;
        EXPECT_EQ(Run(Request({Line(2, second)})).status, 0) << Log();
        ASSERT_EQ(Calls(), 1);
        // The mail must carry #2's own subject and its one-line text "b", whatever step the pack
        // died at.
        EXPECT_NE(Mail(1).find("Subject: second\n" + kMimeHeader + "7bit\n\nb\n\n--"), std::string::npos) << Mail(1);
    }
    EXPECT_GT(kills, 4);
}

TEST_F(KvpostTest, MailerThatStopsReadingIsAFailureNotADeath) {
    // This mailer exits at once, without reading its standard input.
    board.WriteFile("quitter.sh", "#!/bin/sh\nexit 0\n");
    fs::permissions(board.root() / "quitter.sh", fs::perms::owner_all);
    board.Set("MailerPath", (board.root() / "quitter.sh").string());
    // 2000 lines of 150 bytes make about 300000 bytes, so writing the mail into the mailer's pipe
    // fails once the mailer has gone. Writing to a pipe with no reader raises SIGPIPE by default;
    // the test expects status 6 and a log line instead.
    std::vector<std::string> lines(2000, std::string(150, 'x'));  // far more than a pipe holds
    int32_t at = Post({.lines = lines});

    EXPECT_EQ(Run(Request({Line(1, at)})).status, 6);
    EXPECT_NE(Log().find("KP: Cannot write the mail into the mailer"), std::string::npos);
    EXPECT_EQ(Base().messages[0].header.MailFlags & MAIL_SENT, 0);
}

TEST_F(KvpostTest, StaleAndMalformedLinesAreLoggedAndSkipped) {
    int32_t first = Post({});
    int32_t sent = Post({});
    int32_t gone = Post({});
    int32_t good = Post({});
    // The second message is marked sent and the third deleted, for the last two cases of the
    // table.
    Change(sent / 268, [](MsgHeader& h) { h.MailFlags |= MAIL_SENT; });
    Change(gone / 268, [](MsgHeader& h) { h.Status |= MSG_DELETED; });

    // Wrong field counts, a non-number, offsets of 100 and -268, and message number 0 are each
    // skipped as bad lines. A position past the last header, a number that does not match, and a
    // sent or deleted message each get their own reason.
    struct Case {
        std::string line, logged;
    } cases[] = {
        {"garbage", "KP: Bad request line skipped: garbage"},
        {"a|b|1", "KP: Bad request line skipped: a|b|1"},
        {"a|b|1|0|0", "KP: Bad request line skipped: a|b|1|0|0"},
        {"a|b|x|0", "KP: Bad request line skipped: a|b|x|0"},
        {"a|b|1|100", "KP: Bad request line skipped: a|b|1|100"},
        {"a|b|1|-268", "KP: Bad request line skipped: a|b|1|-268"},
        {"a|b|0|0", "KP: Bad request line skipped: a|b|0|0"},
        {"a|b|1|26800", "KP: No message header at position 26800, line skipped"},
        {Line(9, first), "KP: Message at position 0 is #1, not #9, line skipped"},
        {Line(2, sent), "KP: Message #2 was sent already, line skipped"},
        {Line(3, gone), "KP: Message #3 is deleted, line skipped"},
    };
    std::vector<std::string> lines;
    for (const auto& c : cases) lines.push_back(c.line);
    lines.push_back(Line(4, good));
    std::string request = Request(lines);

    ASSERT_EQ(Run(request).status, 0) << Log();
    EXPECT_EQ(Calls(), 1);
    std::string log = Log();
    for (const auto& c : cases) EXPECT_NE(log.find(c.logged), std::string::npos) << c.line;
    auto base = Base();
    // The line naming #9 at #1's position is skipped, so #1 stays unsent.
    EXPECT_EQ(base.messages[0].header.MailFlags & MAIL_SENT, 0);
    EXPECT_TRUE(base.messages[3].header.MailFlags & MAIL_SENT);
    // Skipped lines are not kept: the request file is removed all the same.
    EXPECT_FALSE(fs::exists(requestPath()));
}

TEST_F(KvpostTest, ExitStatuses) {
    std::string kvpost = test::ProgramPath("kvpost");
    auto v = test::RunProgram({kvpost, "-v"}, board.root());
    // -v exits with status 99 and starts its standard error with the version line.
    EXPECT_EQ(v.status, 99);
    EXPECT_EQ(v.err.rfind("kvpost v1.0", 0), 0u) << v.err;

    struct Case {
        std::vector<std::string> argv;
        int status;
    } cases[] = {
        {{kvpost}, 1},
        {{kvpost, "a", "b"}, 1},
        {{kvpost, "missing"}, 2},
    };
    // No argument, or two arguments, gives 1; a request file that does not exist gives 2.
    for (const auto& c : cases) EXPECT_EQ(test::RunProgram(c.argv, board.root()).status, c.status) << c.argv.size();

    // No configuration where it runs.
    EXPECT_EQ(test::RunProgram({kvpost, "x"}, board.root() / "tmp").status, 3);

    // A text that is not there sends nothing.
    int32_t at = Post({});
    // Points message #1's text 1 << 20 bytes into the text file, past its end, which gives status
    // 7.
    Change(0, [](MsgHeader& h) { h.TextOffset = 1 << 20; });
    EXPECT_EQ(Run(Request({Line(1, at)})).status, 7);
    EXPECT_EQ(Calls(), 0);

    // No header file at all.
    fs::remove(board.MsgBaseDir() / kMsgHeaderFile);
    EXPECT_EQ(Run(Request({Line(1, at)})).status, 8);
    EXPECT_NE(Log().find("KP: Cannot read message header"), std::string::npos);

    // A mailer that cannot be executed.
    board.Set("MailerPath", (board.root() / "nowhere").string());
    EXPECT_EQ(Run(Request({Line(1, at)})).status, 6);
    EXPECT_NE(Log().find("KP: Cannot execute mailer (" + (board.root() / "nowhere").string() + ")"),
              std::string::npos);
}

}  // namespace
}  // namespace kv
