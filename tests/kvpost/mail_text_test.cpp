// The mail kvpost composes from a message of the board, read back by a
// MIME library as the addressee's mail program reads it: the PC letters
// arrive as the same letters, and every line is short and 7-bit whatever
// the message holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "tests/kvpost/read_mail.h"
#include "tools/kvpost/mail_text.h"
#include "tools/kvpost/sender_internal.h"

namespace kv::post {
namespace {

// One case of a composed mail. name, alias, to, subject and text are CP437 bytes. transfer is the
// Content-Transfer-Encoding value the read-back must report, and each entry of lines must appear
// verbatim as one whole line of the mail.
struct Case {
    const char* what;
    std::string name, alias, to, subject, text;  // as the board holds them: PC set
    const char* transfer;
    std::vector<std::string> lines;  // lines the mail must hold as they stand
};

// ComposeMail appends this to the body, so the expected read-back text is the case's text followed
// by it.
const std::string kSignature = "\n--\n--- Kivo Sample Board\n";

std::vector<Case> Cases() {
    std::string words;
    // Ten words of 6 characters (word0 to word9) and thirty of 7 (word10 to word39) make one
    // 270-character line. That is far beyond 76 columns, so the mail has to use quoted-printable
    // with soft line breaks.
    for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
    return {
        {"plain ASCII goes as it stands", "Ann Smith", "ann", "bob@example.com", "Greetings",
         "Hello there\nSecond line\n", "7bit",
         {"From: Ann Smith <ann@localhost>", "To: bob@example.com", "Subject: Greetings", "Hello there",
          "Content-Type: text/plain; charset=UTF-8", "MIME-Version: 1.0"}},
        {"PC letters in the subject and text", "Ann Smith", "ann", "bob@example.com", "Caf\x82 au lait",
         "Un caf\x82 cr\x8Ame, s'il vous pla\x8Ct.\n", "quoted-printable",
         {"Subject: =?UTF-8?Q?Caf=C3=A9_au_lait?=", "Un caf=C3=A9 cr=C3=A8me, s'il vous pla=C3=AEt."}},
        {"a line longer than a mail line", "Ann Smith", "ann", "bob@example.com", "Long", words + "\n",
         "quoted-printable", {}},
        {"a name and a long subject beyond ASCII", "J\x94rg M\x81ller", "joerg", "bob@example.com",
         std::string(60, '\x82') + " \x9C", "Gr\x81\xE1" "e\n", "quoted-printable",
         {"From: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <joerg@localhost>", "Gr=C3=BC=C3=9Fe"}},
        {"a lone dot and a line a mailbox would quote", "Ann Smith", "ann", "bob@example.com", "Dots",
         "first\n.\nFrom the board\nlast\n", "quoted-printable", {"=2E", "=46rom the board"}},
        {"an ASCII subject that looks like an encoded word", "Ann Smith", "ann", "bob@example.com", "=?x?",
         "x\n", "7bit", {"Subject: =?UTF-8?Q?=3D=3Fx=3F?="}},
        {"a reply to an imported sender with a name", "Ann Smith", "ann", "joerg@example.org (\"J\x94rg M\x81ller\")",
         "RE: Gr\x81\xE1" "e", "Danke!\n", "7bit",
         {"To: joerg@example.org (=?UTF-8?Q?J=C3=B6rg_M=C3=BCller?=)", "Subject: =?UTF-8?Q?RE=3A_Gr=C3=BC=C3=9Fe?="}},
    };
}

// Splits on '\n' and drops the newline. Text ending in '\n' gives no empty last element, a
// trailing piece without '\n' is kept, and empty text gives no lines.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

TEST(ComposedMail, ReadsBackAsTheBoardsLettersInShortSevenBitLines) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        Outgoing out;
        out.Request = {c.name, c.alias, 1, 0};
        out.Header.ToName = c.to;
        // 6 is the length of the "From: " prefix placed before the expansion.
        out.FromLine = "From: " + ExpandHeaderTemplate("%F <%A@localhost>", out.Request, 6);
        out.Signature = kSignature;
        std::string mail = ComposeMail(out, "", c.subject, c.text, true);

        for (const std::string& line : LinesOf(mail)) {
            // No line of the mail may exceed 76 columns or hold a byte of 128 or more. The ASSERT
            // stops the whole test at the first 8-bit byte.
            EXPECT_LE(line.size(), 76u) << line;
            for (char ch : line) ASSERT_LT(static_cast<unsigned char>(ch), 128) << line;
        }
        std::vector<std::string> lines = LinesOf(mail);
        for (const std::string& want : c.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << mail;

        test::ReadMail read;
        ASSERT_TRUE(test::ReadBackMail(mail, false, read)) << mail;
        EXPECT_EQ(read.fromName, Cp437ToUtf8(c.name));
        EXPECT_EQ(read.fromAddress, c.alias + "@localhost");
        ASSERT_EQ(read.to.size(), 1u);
        EXPECT_EQ(read.to[0], c.to.substr(0, c.to.find(' ')));
        EXPECT_EQ(read.subject, Cp437ToUtf8(c.subject));
        EXPECT_EQ(read.contentType, "text/plain");
        EXPECT_EQ(read.charset, "UTF-8");
        EXPECT_EQ(read.transfer, c.transfer);
        // The body must decode to exactly the UTF-8 form of the board's text plus signature, lone
        // dot and "From " line included.
        EXPECT_EQ(read.text, Cp437ToUtf8(c.text + kSignature)) << mail;
    }
}

// Encoded words of one header: each at most 75 characters, no line past
// 76, and a character never cut between two words (each decodes alone).
TEST(ComposedMail, EncodedWordsStayWithinTheirLinesAndKeepCharactersWhole) {
    // used is how many columns the header's name already takes on the first line. At 70 only 6
    // columns remain, too few for any encoded word, so the value may start on a folded line.
    for (size_t used : {size_t(0), size_t(9), size_t(40), size_t(70)}) {
        // 0xE1 becomes =C3=9F, six characters per letter. 50 letters make 300 encoded characters,
        // more than one word can hold, so several lines must result.
        std::string value = HeaderWords(std::string(50, '\xE1'), used);
        std::vector<std::string> lines = LinesOf(value);
        ASSERT_GT(lines.size(), 1u);
        for (size_t i = 0; i < lines.size(); ++i) {
            // Continuation lines begin with the single folding space, which is stripped before the
            // word is checked.
            std::string word = i == 0 ? lines[i] : lines[i].substr(1);
            if (word.empty()) continue;  // no room left after the header's name: the value starts folded
            EXPECT_EQ(i == 0 ? "" : lines[i].substr(0, 1), i == 0 ? "" : " ");
            EXPECT_LE(word.size(), 75u) << word;
            // Only the first line shares its columns with the header name; later lines count from
            // zero.
            EXPECT_LE((i == 0 ? used : 0) + lines[i].size(), 76u) << used << ": " << lines[i];
            ASSERT_TRUE(word.starts_with("=?UTF-8?Q?") && word.ends_with("?=")) << word;
            // 10 is the length of "=?UTF-8?Q?" and 12 adds the closing "?=".
            std::string inner = word.substr(10, word.size() - 12);
            // Every letter encodes to exactly six characters. A word that split a letter would
            // hold =C3 alone, leaving a remainder of 3.
            EXPECT_EQ(inner.size() % 6, 0u) << "a character cut: " << word;  // =C3=9F, whole
        }
    }
}

}  // namespace
}  // namespace kv::post
