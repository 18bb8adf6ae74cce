// The gateway posts through the append every writer of the base uses: a
// base out of step takes no mail, and the mail waits in "incoming.bbs"
// until the base is whole again.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/msgbase.h"
#include "common/runtime.h"
#include "server/mail_gateway.h"
#include "server/server_log.h"
#include "tests/mailgw/gateway_support.h"
#include "tests/support/msgbase_reader.h"

namespace fs = std::filesystem;

namespace kv::test {
namespace {

TEST(GatewayOnABaseOutOfStep, TheMailWaitsAndTheBaseStaysAsItWas) {
    TempBoard board;
    WriteMailUsers(board);
    SetConfig(board.config());
    SetLogWriter(WriteServerLogLine);
    for (int i = 0; i < 3; ++i) {
        MsgHeader h;
        BuildMessageHeader(h, "All", "Earlier", 0, 0, 0, false, std::nullopt, false, false, "Ann Writer");
        int32_t at = 0;
        ASSERT_TRUE(AppendMessage(MsgText{"Kivo v1.0", {"Earlier"}}, h, at));
    }
    const fs::path index = board.MsgBaseDir() / kMsgIndexFile;
    const std::string wholeIndex = ReadBaseFile(board.MsgBaseDir(), kMsgIndexFile);
    fs::resize_file(index, 13);  // one record and part of the next
    const std::string headers = ReadBaseFile(board.MsgBaseDir(), kMsgHeaderFile);
    const std::string texts = ReadBaseFile(board.MsgBaseDir(), kMsgTextFile);
    const std::string mail =
        "From joe@far.org Sat Mar  9 10:15:00 1996\nFrom: joe@far.org\nTo: alice@kivo\nSubject: Hi\n\nHello Alice.\n";
    board.WriteFile(board.config().MailboxPath, mail);

    server::ImportIncomingMail();
    EXPECT_TRUE(LogHas(ServerLogLines(board), "1 mail(s) kept in " + (fs::path(board.config().MailDir) /
                                                                        server::kIncomingFile).string() +
                                                  " for the next pass"));
    EXPECT_EQ(ReadBaseFile(board.MsgBaseDir(), kMsgIndexFile).size(), 13u);
    EXPECT_EQ(ReadBaseFile(board.MsgBaseDir(), kMsgHeaderFile), headers);
    EXPECT_EQ(ReadBaseFile(board.MsgBaseDir(), kMsgTextFile), texts);

    // Repaired, the next pass posts it.
    board.WriteFile(index, wholeIndex);
    server::ImportIncomingMail();
    MsgBaseContents base = ReadMsgBase(board.MsgBaseDir());
    ASSERT_TRUE(base.InStep()) << base.Problem();
    ASSERT_EQ(base.messages.size(), 4u);
    EXPECT_EQ(base.messages[3].header.ToName, "Alice Martin");
    EXPECT_EQ(base.messages[3].text.Lines, (std::vector<std::string>{"Hello Alice."}));
    SetLogWriter(nullptr);
    SetConfig(ConfigRecord{});
}

}  // namespace
}  // namespace kv::test
