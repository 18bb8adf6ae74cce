// kvpost through the machine's real mail transport: /usr/sbin/sendmail
// (Debian's exim4) delivers a caller's mail into a local user's mailbox,
// which the test then reads as a mail program would.  It needs root for the
// throw-away user that receives the mail, and skips elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/msgbase.h"
#include "common/runtime.h"
#include "tests/kvpost/read_mail.h"
#include "tests/support/board.h"
#include "tests/support/msgbase_reader.h"
#include "tests/support/system_user.h"

namespace fs = std::filesystem;

namespace kv::test {
namespace {

constexpr const char* kSendmail = "/usr/sbin/sendmail";

class RealTransport : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CanMakeUsers() || access(kSendmail, X_OK) != 0) GTEST_SKIP() << "needs root and " << kSendmail;
        // The transport delivers only to a user whose home it can enter.
        std::string home = (fs::temp_directory_path() / "kvmailhomeXXXXXX").string();
        ASSERT_NE(mkdtemp(home.data()), nullptr);
        home_ = home;
        fs::permissions(home_, fs::perms(0755));
        user_ = std::make_unique<ThrowAwayUser>("mo", "/usr/sbin/nologin", home_.string());
        ASSERT_TRUE(user_->ok());
        user_->Own(home_);
        mailbox_ = fs::path("/var/mail") / user_->name();

        board_.Set("MailerPath", kSendmail);
        board_.Set("MailerArgs", "-oi -f %A %T");
        board_.Set("FromTemplate", "%F <%A@localhost>");
        fs::create_directories(board_.root() / "tmp");
        SetConfig(board_.config());
    }

    // Whether a process of the receiving user (the transport's delivery)
    // still runs.
    bool DeliveryRuns() const {
        for (const auto& e : fs::directory_iterator("/proc")) {
            pid_t pid = std::atoi(e.path().filename().c_str());
            if (pid > 0 && ProcessUser(pid) == user_->uid()) return true;
        }
        return false;
    }

    void TearDown() override {
        std::error_code ec;
        // The delivery ends on its own once the mail is written; killed
        // before that, it leaves its lock file and the mail in the
        // transport's queue, to be tried again for a user that is gone.
        if (user_) {
            WaitUntil([&] { return !DeliveryRuns() && !fs::exists(mailbox_.string() + ".lock"); }, 10000);
            user_->KillProcesses();
        }
        if (!mailbox_.empty()) {
            fs::remove(mailbox_, ec);
            fs::remove(mailbox_.string() + ".lock", ec);
        }
        user_.reset();
        if (!home_.empty()) fs::remove_all(home_, ec);
    }

    TempBoard board_;
    fs::path home_, mailbox_;
    std::unique_ptr<ThrowAwayUser> user_;
};

// A caller's mail with PC letters in the name, the subject and the text,
// and a lone "." in the text: it arrives whole, from the caller's alias,
// to the addressee, the letters as the caller wrote them.
TEST_F(RealTransport, CallersMailWithPcLettersArrivesAsUtf8) {
    MsgText text;
    text.Pid = "Kivo v1.0";
    text.Lines = {"Gr\x81\xE1" "e aus K\x94ln.", ".", "Bis bald"};
    MsgHeader h;
    std::string to = user_->name() + "@localhost";
    BuildMessageHeader(h, to, "Caf\x82 au lait", 0, 0, 2, true, std::nullopt, false, false, "J\x94rg M\x81ller");
    int32_t offset = -1;
    ASSERT_TRUE(AppendMessage(text, h, offset));
    board_.WriteFile("request", "J\x94rg M\x81ller|joerg|1|" + std::to_string(offset) + "\n");

    auto r = RunProgram({ProgramPath("kvpost"), (board_.root() / "request").string()}, board_.root(),
                        {"TMPDIR=" + (board_.root() / "tmp").string()});
    ASSERT_EQ(r.status, 0) << board_.ReadFile(board_.DataDir() / "server.log");
    EXPECT_TRUE(ReadMsgBase(board_.MsgBaseDir()).messages[0].header.MailFlags & MAIL_SENT);

    // The transport delivers in the background once it has taken the mail.
    const std::string signature = "\n--\n--- Kivo Sample Board\n";
    std::string delivered;
    ReadMail mail;
    bool arrived = WaitUntil(
        [&] {
            std::error_code ec;
            if (!fs::exists(mailbox_, ec)) return false;
            delivered = board_.ReadFile(mailbox_);
            return ReadBackMail(delivered, true, mail) && mail.text.ends_with(signature);
        },
        10000);
    ASSERT_TRUE(arrived) << delivered;
    EXPECT_EQ(mail.fromName, "J\xC3\xB6rg M\xC3\xBCller");
    EXPECT_EQ(mail.fromAddress, "joerg@localhost");
    EXPECT_EQ(mail.to, std::vector<std::string>{to});
    EXPECT_EQ(mail.subject, "Caf\xC3\xA9 au lait");
    EXPECT_EQ(mail.charset, "UTF-8");
    EXPECT_EQ(mail.text, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln.\n.\nBis bald\n" + signature);
    // The envelope names the caller's alias, never the null sender.
    EXPECT_TRUE(mail.returnPath.starts_with("<joerg@")) << delivered;
    for (char c : delivered) ASSERT_LT(static_cast<unsigned char>(c), 128) << delivered;
}

}  // namespace
}  // namespace kv::test
