// Mails as mail programs send them, read into the board's PC set: each case
// is a whole mail through the header parser and the body reader, with the
// header fields and the body lines the board stores.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/cp437.h"
#include "sample/tools/builders.h"
#include "server/mail_decode.h"
#include "server/mail_parse.h"
#include "tests/support/board.h"

using namespace kv;
using namespace kv::server;

namespace {

// A text written in UTF-8 as the board stores it, in the PC set.
std::string Pc(std::string_view utf8) {
    // Utf8ToCp437 fills out; a false return fails the running test with the UTF-8 text shown, but
    // out is still returned, so the comparison that follows also reports what came out.
    std::string out;
    EXPECT_TRUE(Utf8ToCp437(utf8, out)) << utf8;
    return out;
}

// Everything one read mail yields: the parsed header, the body lines in the form the board stores
// them, and which way the body was read. The reading starts as kAsItCame, the value the plain
// ASCII test expects.
struct ReadMail {
    MailHeader header;
    std::vector<std::string> body;
    BodyReading reading = BodyReading::kAsItCame;
};

// One mail (its header and body, without the start line) read as the
// import reads it.
ReadMail Read(const std::string& mail) {
    // The mailbox start line is put in front because callers pass only header and body; the
    // ReadLine below consumes it so that the header parser begins at the first field. fmemopen
    // reads from text's own buffer, so text has to outlive f, which is closed before Read returns.
    std::string text = "From joe@far.org Sat Mar  9 10:15:00 1996\n" + mail;
    FILE* f = fmemopen(text.data(), text.size(), "r");
    MailboxReader in(f);
    std::string first;
    in.ReadLine(first);
    ReadMail m;
    // The callback answers every lookup with the same board name. The header has to parse to
    // kHeaderComplete before the body is read from the same stream position.
    EXPECT_EQ(ParseMailHeader(in, m.header, [](std::string_view) { return std::string("Alice Martin"); }, 2),
              kHeaderComplete);
    // kFromLines matches the From start line put in front of every mail here.
    EXPECT_TRUE(GetMailBody(in, MailboxFormat::kFromLines, m.header, m.body, m.reading));
    std::fclose(f);
    return m;
}

// The line the body reader writes for the PDF attachment. The size follows from its base64 text
// "JVBERi0xLjQKJQ==": 16 characters make 12 bytes, less 2 for the two padding signs, which gives
// 10.
const char* const kPdfLine = "[Attachment not included: report.pdf, 10 bytes]";

// Each case gives the expected FromName, Subject and body in UTF-8, and they are converted with Pc
// before comparing. A quoted display name keeps its quotes inside the parentheses after the
// address. Signs the PC set lacks become ASCII, as in "Lódz - EUR 5".
TEST(MailDecode, MailProgramsLettersComeOutInThePcSet) {
    struct Case {
        const char* name;
        std::string mail;
        const char* from;                // UTF-8 of what the board stores
        const char* subject;
        std::vector<std::string> body;   // UTF-8 lines
    } cases[] = {
        {"8-bit UTF-8, name and subject unencoded",
         "From: \"J\xC3\xB6rg M\xC3\xBCller\" <joerg@example.org>\nTo: alice@kivo\n"
         "Subject: Caf\xC3\xA9 au lait pour le sysop\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
         "Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F\x65, \xC3\xA0 bient\xC3\xB4t\n\xC5\x81\xC3\xB3" "d\xC5\xBA \xE2\x80\x94 \xE2\x82\xAC 5\n",
         "joerg@example.org (\"Jörg Müller\")", "Café au lait pour le sysop",
         {"Schöne Grüße, à bientôt", "Lódz - EUR 5"}},
        {"quoted-printable with an encoded subject over two lines",
         "From: =?UTF-8?Q?J=C3=B6rg?= <joerg@example.org>\nTo: alice@kivo\n"
         "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_?=\n =?UTF-8?B?S8O2bG4=?=\n"
         "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: quoted-printable\n\n"
         "Guten Morgen, sch=C3=B6ne Gr=C3=BC=C3=9Fe.=\n Weiter=3D so.\n",
         "joerg@example.org (Jörg)", "Grüße aus Köln", {"Guten Morgen, schöne Grüße. Weiter= so."}},
        {"ISO-8859-15: the euro and the letters it has where Latin-1 has others",
         "From: anne@far.org\nTo: alice@kivo\nSubject: =?iso-8859-15?q?Prix_=A4?=\n"
         "Content-Type: text/plain; charset=\"ISO-8859-15\"\nContent-Transfer-Encoding: 8bit\n\n"
         "5 \xA4 le c\xBDur, \xA6\x65rif, \xE9t\xE9\n",
         "anne@far.org", "Prix EUR", {"5 EUR le coeur, Serif, été"}},
        {"Windows-1252 typographic marks, base64",
         "From: =?windows-1252?Q?=93Bob=94?= <bob@far.org>\nTo: alice@kivo\nSubject: Quotes\n"
         "Content-Type: text/plain; charset=windows-1252\nContent-Transfer-Encoding: base64\n\n"
         "k0hpIZQgliBpdJJzIGZpbmUghQ==\n",
         "bob@far.org (\"Bob\")", "Quotes", {"\"Hi!\" - it's fine ..."}},
        {"undeclared 8-bit that is no UTF-8 is Latin-1",
         "From: Ren\xE9 <rene@far.org>\nTo: alice@kivo\nSubject: Cr\xE8me\n\nCaf\xE9 cr\xE8me \xE0 la carte\n",
         "rene@far.org (René)", "Crème", {"Café crème à la carte"}},
        {"multipart: the text, the other alternative left out, the attachment named",
         "From: carl@far.org\nTo: alice@kivo\nSubject: Report\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed;\n\tboundary=\"outer\"\n\n"
         "This is a multi-part message in MIME format.\n--outer\n"
         "Content-Type: multipart/alternative; boundary=inner\n\n--inner\n"
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
         "The report, as promised.=0A=0A\tCarl\n--inner\n"
         "Content-Type: text/html; charset=utf-8\n\n<p>The report, as <b>promised</b>.</p>\n--inner--\n"
         "--outer\nContent-Type: application/pdf; name=report.pdf\n"
         "Content-Disposition: attachment; filename=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\n"
         "JVBERi0xLjQKJQ==\n--outer--\n",
         "carl@far.org", "Report", {"The report, as promised.", "", "        Carl", "", kPdfLine}},
        {"HTML only, reduced to its text",
         "From: dora@far.org\nTo: alice@kivo\nSubject: News\n"
         "Content-Type: text/html; charset=iso-8859-1\n\n"
         "<html><head><title>Skip</title><style>p {color: red}</style></head>\n<body><p>Hello&nbsp;<b>world</b>\n"
         "&amp; caf&eacute; \xE0 1&lt;2</p><!-- gone --><p>Second<br>line</p><script>gone()</script></body></html>\n",
         "dora@far.org", "News", {"Hello\u00A0world & café à 1<2", "", "Second", "line"}},
        {"ASCII in a set nobody knows, quoted-printable",
         "From: eve@far.org\nTo: alice@kivo\nSubject: Odd\nContent-Type: text/plain; charset=x-odd\n"
         "Content-Transfer-Encoding: quoted-printable\n\nHello=20there =3D)\n",
         "eve@far.org", "Odd", {"Hello there =)"}},
        {"HTML whose head is never closed",
         "From: dora@far.org\nTo: alice@kivo\nSubject: Head\nContent-Type: text/html\n\n"
         "<head><meta charset=utf-8><title>T</title>\n<body>Still \xC3\xA0 here</body>\n",
         "dora@far.org", "Head", {"Still à here"}},
    };
    // SCOPED_TRACE adds the case name to every failure in the loop. Every case here has to come
    // out kDecoded.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadMail m = Read(c.mail);
        EXPECT_EQ(m.reading, BodyReading::kDecoded);
        EXPECT_EQ(m.header.FromName, Pc(c.from));
        EXPECT_EQ(m.header.Subject, Pc(c.subject));
        std::vector<std::string> want;
        // Pc converts one string at a time, so the expected body is converted line by line.
        for (const std::string& line : c.body) want.push_back(Pc(line));
        EXPECT_EQ(m.body, want);
    }
}

// A mail that needs no decoding is read exactly as the plain reader reads
// it, things that look like encodings and all.
TEST(MailDecode, PlainAsciiMailIsReadAsItAlwaysWas) {
    // The mail is declared 7bit us-ascii and carries things that only look like encodings:
    // "=?this?=" in the subject, and "=41" and a trailing "=" in the body. It also has trailing
    // blanks, a tab line and a 191-character line, none of which may be touched beyond what the
    // plain reader does.
    const std::string mail =
        "From: Joe Far <joe@far.org>\nTo: alice@kivo\nSubject:  Is =?this?= encoded?  \n"
        "Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n"
        "Price =41 and =\n\ttab\there   \n" +
        std::string(100, 'x') + " " + std::string(90, 'y') + "\n\n.\n";
    ReadMail m = Read(mail);
    EXPECT_EQ(m.reading, BodyReading::kAsItCame);
    // The subject loses its outer blanks but keeps "=?this?=" as it stands.
    EXPECT_EQ(m.header.Subject, "Is =?this?= encoded?");
    EXPECT_EQ(m.header.FromName, "joe@far.org (Joe Far)");

    // The same text is read again through the plain GetBody in a stream of its own, as the
    // reference the decoding reader must match line for line.
    std::string text = "From joe@far.org Sat Mar  9 10:15:00 1996\n" + mail;
    FILE* f = fmemopen(text.data(), text.size(), "r");
    MailboxReader in(f);
    std::string first;
    in.ReadLine(first);
    MailHeader h;
    ParseMailHeader(in, h, [](std::string_view) { return std::string("x"); }, 2);
    std::vector<std::string> plain;
    GetBody(in, MailboxFormat::kFromLines, plain);
    std::fclose(f);
    EXPECT_EQ(m.body, plain);
    // The tab stays as a tab and the trailing blanks are gone. If there are fewer than two lines,
    // at() throws, and gtest reports the throw as a failure.
    EXPECT_EQ(m.body.at(1), "\ttab\there");
}

// What the decoder cannot read is posted whole, after a line saying so:
// GMime would skip what it cannot read in base64 and quoted-printable and
// make noise of the rest.  A damaged text part of a multipart mail goes
// as it came, its other parts named as ever.
TEST(MailDecode, UndecodableMailFollowsAsItCame) {
    const std::string b64 = "Content-Transfer-Encoding: base64\n";
    const std::string qp = "Content-Transfer-Encoding: quoted-printable\n";
    // An empty want means the expected body is the undecodable line followed by each body line as
    // it came. Only the multipart case lists its own lines: the framing is dropped, the damaged
    // text is kept raw, and the attachment is still named.
    struct Case {
        const char* name;
        std::string head;
        std::string body;
        std::vector<std::string> want;  // empty: the line, then the body as it came
    } cases[] = {
        {"boundary that never comes", "Content-Type: multipart/mixed; boundary=nowhere\n",
         "--elsewhere\nContent-Type: text/plain\n\nHello\n", {}},
        {"character set nobody knows", "Content-Type: text/plain; charset=x-no-such-set\n", "Gr\xFC\xDF\x65\n", {}},
        {"transfer encoding nobody knows", "Content-Transfer-Encoding: x-squeezed\n", "Hello =C3=A9\n", {}},
        {"base64 outside its alphabet", b64, "SGVsbG8g*V29y!bGQ=\nSGVsbG8=\n", {}},
        {"base64 padded in the middle", b64, "SGVsbG8=\nV29ybGQ=\n", {}},
        {"base64 padded to a wrong length", b64, "SGVsbA=\n", {}},
        {"base64 of one character too many", b64, "SGVsbG8gV\n", {}},
        {"base64 without its padding", b64, "SGk\n", {}},
        {"quoted-printable with a bad escape", qp, "Caf=E9 =ZZ au lait\n", {}},
        {"quoted-printable cut after its =", qp, "Caf=E\n", {}},
        {"damaged text part beside an attachment", "Content-Type: multipart/mixed; boundary=b\n",
         "--b\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\nSGk*\n--b\n"
         "Content-Type: application/pdf; name=report.pdf\nContent-Transfer-Encoding: base64\n\nJVBERi0xLjQKJQ==\n"
         "--b--\n",
         {MailText(kTextUndecodable), "SGk*", "", kPdfLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mail is built from a From and a To field, the case's header, the blank line that
        // ends the header, and then the body.
        ReadMail m = Read("From: joe@far.org\nTo: alice@kivo\n" + c.head + "\n" + c.body);
        EXPECT_EQ(m.reading, BodyReading::kUndecodable);
        std::vector<std::string> want = c.want;
        if (want.empty()) {
            want.push_back(MailText(kTextUndecodable));
            // getline splits on newline and drops the final one, so a body ending in "\n" gives no
            // empty last line.
            std::istringstream lines(c.body);
            for (std::string line; std::getline(lines, line);) want.push_back(line);
        }
        EXPECT_EQ(m.body, want);
    }
}

// Whole encodings still decode: wrapped lines with padding at the end,
// soft line breaks, lower-case hex.
TEST(MailDecode, WholeEncodingsDecode) {
    // The charset is iso-8859-1 in both cases. The base64 result is pure ASCII and is compared as
    // it is, while the quoted-printable result holds é and goes through Pc.
    struct Case {
        const char* name;
        std::string encoding, body;
        std::vector<std::string> want;
    } cases[] = {
        {"base64, wrapped and padded", "base64", "SGVsbG8s\r\nIHdvcmxk\nIQ==\n", {"Hello, world!"}},
        {"quoted-printable, soft break and lower case", "quoted-printable", "Caf=e9 =\nau lait\n",
         {Pc("Café au lait")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadMail m = Read("From: joe@far.org\nTo: alice@kivo\nContent-Type: text/plain; charset=iso-8859-1\n"
                          "Content-Transfer-Encoding: " + c.encoding + "\n\n" + c.body);
        EXPECT_EQ(m.reading, BodyReading::kDecoded);
        EXPECT_EQ(m.body, c.want);
    }
}

// An encoded word of a header that does not decode leaves the value as it
// came, and the mail says so; one that only looks like the start of an
// encoded word is plain text.
TEST(MailDecode, BrokenEncodedWordStaysAsItCame) {
    // undecodable is the expected HeaderUndecodable flag. When a word fails, the subject stays raw
    // as a whole, even the good word in front of it, as the "B badly padded" case shows. Two whole
    // words separated only by a blank are joined with no blank between them.
    struct Case {
        const char* name;
        std::string subject;
        const char* want;  // UTF-8
        bool undecodable;
    } cases[] = {
        {"B outside its alphabet", "=?UTF-8?B?bT9b*?=", "=?UTF-8?B?bT9b*?=", true},
        {"B badly padded", "Re: =?UTF-8?B?SGk=?= =?UTF-8?B?SG=k?=", "Re: =?UTF-8?B?SGk=?= =?UTF-8?B?SG=k?=", true},
        {"Q with a bad escape", "=?ISO-8859-1?Q?Caf=EG?=", "=?ISO-8859-1?Q?Caf=EG?=", true},
        {"whole words", "=?UTF-8?B?S8O2bG4=?= =?ISO-8859-1?Q?Caf=E9?=", "KölnCafé", false},
        {"no encoded word", "Price =?? 5 =?x", "Price =?? 5 =?x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadMail m = Read("From: joe@far.org\nTo: alice@kivo\nSubject: " + c.subject + "\n\nHi\n");
        EXPECT_EQ(m.header.Subject, Pc(c.want));
        EXPECT_EQ(m.header.HeaderUndecodable, c.undecodable);
    }
    // A broken word in the display name stays raw inside the parentheses after the address, and it
    // sets the same flag as the subject does.
    ReadMail m = Read("From: =?UTF-8?B?SsO2c*mc=?= <joe@far.org>\nTo: alice@kivo\n\nHi\n");
    EXPECT_EQ(m.header.FromName, "joe@far.org (=?UTF-8?B?SsO2c*mc=?=)");
    EXPECT_TRUE(m.header.HeaderUndecodable);
}

// Every line stays within a body line, the widened tabs and the named
// parts with long file names included.
TEST(MailDecode, DecodedLinesKeepToTheWidth) {
    // The text line is 70 'a's, a tab, "ééé", a blank and 200 'b's. The attachment has a filename*
    // name of 120 'n's plus "é.png" and an empty body.
    std::string mail =
        "To: alice@kivo\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
        "Content-Type: text/plain; charset=utf-8\n\n" +
        std::string(70, 'a') + "\t\xC3\xA9\xC3\xA9\xC3\xA9 " + std::string(200, 'b') + "\n--b\n" +
        "Content-Type: image/png\nContent-Disposition: attachment; filename*=utf-8''" + std::string(120, 'n') +
        "%C3%A9.png\n\n" + "--b--\n";
    ReadMail m = Read(mail);
    // The long text line has to be split into pieces, and the attachment's line follows them, so
    // at least 4 lines are expected.
    ASSERT_GE(m.body.size(), 4u);
    for (const std::string& piece : m.body) EXPECT_LE(piece.size(), kPieceWidth) << piece;
    // The tab at column 70 widens to the next multiple of 8, which is 72, giving two blanks. The
    // first piece ends after "ééé" because the break falls at the blank before the 'b's.
    EXPECT_EQ(m.body[0], std::string(70, 'a') + "  " + Pc("ééé"));
    // The end of the long name survives in the last piece, with the size 0 because the attachment
    // part has no body.
    EXPECT_NE(m.body.back().find(Pc("é.png, 0 bytes]")), std::string::npos) << m.body.back();
}

// The server's English words are the table's own.
TEST(MailDecode, FallbackTextsMatchTheTextTable) {
    std::vector<sample::TextEntry> table;
    // Each row of the mail text table has to match MailText for its number. The count of 3 also
    // fails the test when a row is added or removed.
    ASSERT_TRUE(sample::ReadTextTable({test::SourcePath("sample/texts/470-mail.tsv")}, table));
    for (const auto& e : table) EXPECT_EQ(MailText(e.number), e.usa) << e.number;
    EXPECT_EQ(table.size(), 3u);
}

}  // namespace
