// A mailbox as the gateway reads it: the start line, then each mail's
// header and body in turn, in the format its first line shows.  A header's
// texts stay within the message header's fields, a date and a time are
// whole texts of 8 characters or none; every body piece fits a line, and
// wrapping a line keeps all of it but white space, in order.
//
// The same bytes also make mails for the decoding: a decoded text holds
// only PC bytes (no control byte but none), a plain ASCII mail is read
// exactly as the plain reader reads it, a declared character set's letters
// come out as the reference table below says, and a text sent in
// quoted-printable or base64 (alone or in a multipart) keeps every one of
// its non-blanks, in order.
#include <gmime/gmime.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "fuzz/fuzz_support.h"
#include "server/mail_decode.h"
#include "server/mail_parse.h"

using namespace kv::server;
using kv::fuzz::Check;

namespace {

bool OnlyPcBytes(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

void CheckDecodedPieces(const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
        Check(piece.size() <= kPieceWidth, "a decoded line wider than a body line");
        Check(OnlyPcBytes(piece), "a decoded line holds a control byte");
    }
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

void Mailbox(const uint8_t* data, size_t size) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (f == nullptr) return;
    MailboxReader in(f);
    std::string first;
    in.ReadLine(first);
    MailboxFormat format = BeginsMailbox(first, MailboxFormat::kMmdf) ? MailboxFormat::kMmdf : MailboxFormat::kFromLines;
    IsForwardLine(first);
    // A user for every alias, so that mails reach their bodies.
    RecipientLookup lookup = [](std::string_view value) {
        std::optional<std::string> alias = RecipientAlias(value, "fuzzhost");
        return alias ? *alias : std::string();
    };
    for (int dateOrder = 0;; dateOrder = (dateOrder + 1) % 5) {
        MailHeader header;
        if (ParseMailHeader(in, header, lookup, dateOrder) == kHeaderEndOfFile) break;
        Check(header.FromName.size() <= kSenderWidth && header.ToName.size() <= kSenderWidth &&
                  header.Subject.size() <= kSubjectWidth,
              "a header text longer than its field");
        Check(header.DateText.empty() || header.DateText.size() == 8, "a date text of other than 8 characters");
        Check(header.TimeText.empty() || header.TimeText.size() == 8, "a time text of other than 8 characters");
        std::vector<std::string> body;
        BodyReading reading;
        GetMailBody(in, format, header, body, reading);
        for (const std::string& piece : body) Check(piece.size() <= kPieceWidth, "a body piece wider than a line");
        if (reading == BodyReading::kDecoded) CheckDecodedPieces(body);
    }
    std::fclose(f);

    std::string_view text = kv::fuzz::Bytes(data, size);
    std::string_view line = text.substr(0, std::min<size_t>(text.find('\n'), 4096));
    std::vector<std::string> pieces;
    WrapBodyLine(line, pieces);
    std::string joined;
    for (const std::string& piece : pieces) {
        Check(piece.size() <= kPieceWidth, "a wrapped piece wider than a line");
        joined += piece;
    }
    Check(!pieces.empty(), "a line gave no piece");
    Check(kv::fuzz::Solid(joined) == kv::fuzz::Solid(line), "wrapping a line lost or changed part of it");

    std::string decoded = DecodeHeaderText(line);
    Check(OnlyPcBytes(decoded) || !HeaderNeedsDecoding(line), "a decoded header text holds a control byte");
    Check(HeaderNeedsDecoding(line) || decoded == line, "a header text without encoding changed");
}

// The reference: what each byte 0x80-0xFF of a set stands for, written
// from the sets' own tables: kNone where the set has no character (shown
// as "?"), kControl for its control characters (blanks, gone at the end
// of a line).  Latin-1 is read with Windows-1252's marks in 0x80-0x9F, as
// mail programs write it.
constexpr char32_t kNone = 0, kControl = 1;
char32_t Reference(int set, uint8_t b) {
    static constexpr char32_t kCp1252[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    static constexpr std::pair<uint8_t, char32_t> kLatin9[] = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161},
                                                               {0xB4, 0x017D}, {0xB8, 0x017E}, {0xBC, 0x0152},
                                                               {0xBD, 0x0153}, {0xBE, 0x0178}};
    if (set == 1)
        for (const auto& [byte, ch] : kLatin9)
            if (b == byte) return ch;
    if (b < 0xA0) return set == 1 ? kControl : kCp1252[b - 0x80];
    return b;
}

// The letters the PC set lacks, as the board shows them; a character not
// listed that the set lacks is a mark or a sign, shown as ASCII or not at
// all.
const char* LetterWithoutAccent(char32_t c) {
    static constexpr std::pair<char32_t, const char*> kLetters[] = {
        {0xC0, "A"}, {0xC1, "A"}, {0xC2, "A"},  {0xC3, "A"},   {0xC8, "E"},   {0xCA, "E"},   {0xCB, "E"},
        {0xCC, "I"}, {0xCD, "I"}, {0xCE, "I"},  {0xCF, "I"},   {0xD0, "D"},   {0xD2, "O"},   {0xD3, "O"},
        {0xD4, "O"}, {0xD5, "O"}, {0xD8, "O"},  {0xD9, "U"},   {0xDA, "U"},   {0xDB, "U"},   {0xDD, "Y"},
        {0xDE, "Th"}, {0xE3, "a"}, {0xF0, "d"}, {0xF5, "o"},   {0xF8, "o"},   {0xFD, "y"},   {0xFE, "th"},
        {0x160, "S"}, {0x161, "s"}, {0x17D, "Z"}, {0x17E, "z"}, {0x152, "OE"}, {0x153, "oe"}, {0x178, "Y"},
    };
    for (const auto& [ch, letter] : kLetters)
        if (c == ch) return letter;
    return nullptr;
}

void DeclaredCharset(const uint8_t* data, size_t size) {
    static const char* const kSets[] = {"ISO-8859-1", "ISO-8859-15", "windows-1252"};
    const int set = int(size % 3);
    // Odd sizes send the same characters in UTF-8; a size that is a
    // multiple of 4 declares nothing (Windows-1252 bytes read as Latin-1).
    const bool utf8 = size % 2 == 1;
    const bool undeclared = !utf8 && size % 4 == 0 && set == 2;
    std::vector<std::string> lines;
    std::vector<char32_t> chars;
    for (size_t i = 0; i < size && lines.size() < 256; ++i) {
        if (data[i] < 0x80) continue;
        char32_t c = Reference(set, data[i]);
        if (utf8 && (c == kNone || c == kControl)) continue;
        std::string line;
        if (utf8) kv::AppendUtf8(line, c);
        else line = std::string(1, char(data[i]));
        lines.push_back(line);
        chars.push_back(c);
    }
    if (lines.empty()) return;
    lines.push_back("end");  // a line that maps to nothing is no trailing empty line then
    std::string type = undeclared ? "" : std::string("text/plain; charset=") + (utf8 ? "utf-8" : kSets[set]);
    std::vector<std::string> pieces;
    Check(DecodeMailBody(type, "8bit", lines, pieces) == BodyReading::kDecoded, "a declared set was not decoded");
    CheckDecodedPieces(pieces);
    Check(pieces.size() == lines.size(), "a line of one character became other than one line");
    for (size_t i = 0; i < chars.size(); ++i) {
        uint8_t pc = 0;
        if (chars[i] == kNone) {
            Check(pieces[i] == "?", "a byte the set has no character for is not \"?\"");
        } else if (chars[i] == kControl) {
            Check(pieces[i].empty(), "a control character of the set is not a blank");
        } else if (kv::UnicodeToCp437(chars[i], pc)) {
            Check(pieces[i] == std::string(1, char(pc)), "a character of the PC set came out as another");
        } else if (const char* letter = LetterWithoutAccent(chars[i])) {
            Check(pieces[i] == letter, "a letter the PC set lacks is not its letter without the accent");
        } else {
            for (char c : pieces[i])
                Check(c > 0x20 && c < 0x7F, "a sign the PC set lacks is not shown in ASCII");
        }
    }
}

// The lines of a text as the mailbox reader yields them: a CR before a LF
// is dropped there, and a line that only looks like no mail's start with
// its CR may begin one without it.
std::vector<std::string> ReaderLines(std::string& text) {
    std::vector<std::string> lines;
    FILE* f = fmemopen(text.data(), text.size(), "r");
    if (f == nullptr) return lines;
    MailboxReader in(f);
    for (std::string line; in.ReadLine(line);) lines.push_back(line);
    std::fclose(f);
    return lines;
}

void PlainAscii(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) text += char(data[i] & 0x7F);
    std::vector<std::string> lines = ReaderLines(text);
    for (const std::string& l : lines)
        if (IsMailStart(l, MailboxFormat::kFromLines)) return;
    static const char* const kTypes[] = {"", "text/plain; charset=us-ascii", "TEXT/PLAIN; charset=\"UTF-8\""};
    std::vector<std::string> pieces;
    Check(DecodeMailBody(kTypes[size % 3], size % 2 ? "7bit" : "", lines, pieces) == BodyReading::kAsItCame,
          "a plain ASCII mail was decoded");
    // The plain reader over the very same bytes.
    FILE* f = fmemopen(text.data(), text.size(), "r");
    if (f == nullptr) return;
    MailboxReader in(f);
    std::vector<std::string> plain;
    GetBody(in, MailboxFormat::kFromLines, plain);
    std::fclose(f);
    Check(pieces == plain, "a plain ASCII mail was not read as it always was");
    std::string joinedPieces;
    for (const std::string& piece : pieces) joinedPieces += piece;
    Check(kv::fuzz::Solid(joinedPieces) == kv::fuzz::Solid(text), "a plain body lost or changed a non-blank");
}

std::string Encoded(std::string_view text, GMimeContentEncoding encoding) {
    GMimeEncoding state;
    g_mime_encoding_init_encode(&state, encoding);
    std::string out(g_mime_encoding_outlen(&state, text.size()) + 16, '\0');
    out.resize(g_mime_encoding_flush(&state, text.data(), text.size(), out.data()));
    return out;
}

void TextSurvives(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        char c = char(data[i] & 0x7F);
        text += (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F ? ' ' : c;
    }
    // GMime's encoders want GMime set up, which any decoding does.
    DecodeHeaderText("=?");
    const bool base64 = size % 2 == 0;
    const bool multipart = size % 3 == 0;
    std::string body = Encoded(text, base64 ? GMIME_CONTENT_ENCODING_BASE64 : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    const char* cte = base64 ? "base64" : "quoted-printable";
    std::string type = "text/plain; charset=us-ascii", encoding = cte;
    if (multipart) {
        // "=_" comes in neither encoding's output.
        body = "--=_b\nContent-Type: text/plain\nContent-Transfer-Encoding: " + std::string(cte) + "\n\n" + body +
               "\n--=_b--\n";
        type = "multipart/mixed; boundary=\"=_b\"";
        encoding = "";
    }
    std::vector<std::string> pieces;
    BodyReading reading = DecodeMailBody(type, encoding, Lines(body), pieces);
    Check(reading == BodyReading::kDecoded, "an encoded text was not decoded");
    CheckDecodedPieces(pieces);
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    Check(kv::fuzz::Solid(joined) == kv::fuzz::Solid(text), "an encoded text lost or changed a non-blank");
}

void Html(const uint8_t* data, size_t size) {
    std::vector<std::string> pieces;
    BodyReading reading =
        DecodeMailBody("text/html; charset=utf-8", "8bit", Lines(kv::fuzz::Bytes(data, size)), pieces);
    Check(reading == BodyReading::kDecoded, "an HTML text was not decoded");
    CheckDecodedPieces(pieces);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::InstallFixtureConfig();
    if (size == 0) return 0;
    Mailbox(data, size);
    DeclaredCharset(data, size);
    PlainAscii(data, size);
    TextSurvives(data, size);
    Html(data, size);
    return 0;
}
