#include "server/mail_decode.h"

#include <gmime/gmime.h>
#include <iconv.h>
#include <strings.h>

#include <array>
#include <cerrno>
#include <memory>

#include "common/cp437.h"
#include "common/runtime.h"
#include "common/textfmt.h"
#include "server/mail_parse.h"

namespace kv::server {
namespace {

// GMime is set up once per process, at the first mail that needs it; what
// it sets up lives as long as the process.
void UseGMime() {
    static const bool ready = [] {
        g_mime_init();
        return true;
    }();
    (void)ready;
}

// The parser's options: raw 8-bit header text is UTF-8 when valid, else
// Windows-1252 (Latin-1 with the typographic marks that mail programs put
// in 0x80-0x9F).
GMimeParserOptions* ParserOptions() {
    static GMimeParserOptions* options = [] {
        UseGMime();
        GMimeParserOptions* o = g_mime_parser_options_new();
        const char* fallback[] = {"utf-8", "cp1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(o, fallback);
        return o;
    }();
    return options;
}

template <class T>
struct GObjectUnref {
    void operator()(T* p) const {
        if (p != nullptr) g_object_unref(p);
    }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref<T>>;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree>;

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(g_ascii_tolower(c));
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool IsAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Runs iconv from charset into UTF-8 over the whole text; a byte it cannot
// read becomes U+FFFD and the reading goes on after it.
bool Iconv(std::string_view bytes, const char* charset, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == iconv_t(-1)) return false;
    out.clear();
    out.reserve(bytes.size() + bytes.size() / 2);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buf[4096];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, size_t(o - buf));
        if (rc != size_t(-1) || errno == E2BIG) continue;
        // EILSEQ: a byte with no character; EINVAL: a sequence cut off at
        // the end.  Either way that byte is lost, not the rest.
        out += "\xEF\xBF\xBD";
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return true;
}

// The characters of Windows-1252's bytes 0x80-0xFF (U+FFFD where it has
// none), from iconv once.
const std::array<char32_t, 128>& Cp1252High() {
    static const std::array<char32_t, 128> table = [] {
        std::array<char32_t, 128> t{};
        for (int b = 0; b < 128; ++b) {
            char byte = char(0x80 + b);
            std::string utf8;
            t[b] = 0xFFFD;
            if (Iconv(std::string_view(&byte, 1), "CP1252", utf8) && !utf8.empty())
                t[b] = g_utf8_get_char_validated(utf8.c_str(), gssize(utf8.size()));
            if (t[b] == char32_t(-1) || t[b] == char32_t(-2)) t[b] = 0xFFFD;
        }
        return t;
    }();
    return table;
}

// Each character of a text whose bytes may break UTF-8, handed to take:
// a byte that is no part of a well-formed sequence is read as
// Windows-1252.
template <typename Take>
void ForEachLenientChar(std::string_view bytes, Take take) {
    Utf8Reader r;
    size_t start = 0;
    auto latin = [&](size_t from, size_t to) {
        for (size_t j = from; j < to; ++j) {
            auto b = static_cast<unsigned char>(bytes[j]);
            take(b < 0x80 ? char32_t(b) : Cp1252High()[b - 0x80]);
        }
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (!r.Pending()) start = i;
        switch (r.Feed(uint8_t(bytes[i]))) {
            case Utf8Reader::kMore: break;
            case Utf8Reader::kChar: take(r.ch()); break;
            case Utf8Reader::kBroken: latin(start, i + 1); break;
            case Utf8Reader::kBrokenBy:
                latin(start, i);
                --i;  // this byte begins afresh
                break;
        }
    }
    if (r.Pending()) latin(start, bytes.size());
}

// UTF-8 of a text whose bytes may break it.
std::string LenientUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    ForEachLenientChar(bytes, [&](char32_t c) { AppendUtf8(out, c); });
    return out;
}

bool ValidUtf8(std::string_view bytes) { return g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr); }

// The nearest of a few characters that neither the PC set nor a
// decomposition gives: typographic marks and letters of their own.
const char* NearestAscii(char32_t c) {
    switch (c) {
        case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: case 0x00B4: return "'";
        case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: return "\"";
        case 0x2039: return "<";
        case 0x203A: return ">";
        case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212: return "-";
        case 0x2022: case 0x2023: case 0x25E6: return "*";
        case 0x2044: return "/";
        case 0x20AC: return "EUR";
        case 0x00A9: return "(c)";
        case 0x00AE: return "(R)";
        case 0x00D7: return "x";
        case 0x0152: return "OE";
        case 0x0153: return "oe";
        case 0x00D8: return "O";
        case 0x00F8: return "o";
        case 0x0141: return "L";
        case 0x0142: return "l";
        case 0x0110: case 0x00D0: return "D";
        case 0x0111: case 0x00F0: return "d";
        case 0x0126: return "H";
        case 0x0127: return "h";
        case 0x0131: return "i";
        case 0x0166: return "T";
        case 0x0167: return "t";
        case 0x00DE: return "Th";
        case 0x00FE: return "th";
        default: return nullptr;
    }
}

// Appends the PC form of one character (see the header).
void AppendPc(char32_t c, std::string& out) {
    uint8_t b = 0;
    if (c == '\n' || c == '\t') {
        out += char(c);
        return;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
        out += ' ';
        return;
    }
    if (UnicodeToCp437(c, b)) {
        out += char(b);
        return;
    }
    if (const char* near = NearestAscii(c)) {
        out += near;
        return;
    }
    // Marks left alone and characters that show nothing (soft hyphen,
    // zero-width blanks, byte-order mark) are dropped.
    if (g_unichar_ismark(c) || g_unichar_type(c) == G_UNICODE_FORMAT) return;
    // A letter with accents, a ligature, a wide or styled form: its
    // decomposition without the marks, when the set has all of it.
    gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
    gsize n = g_unichar_fully_decompose(c, TRUE, parts, G_UNICHAR_MAX_DECOMPOSITION_LENGTH);
    std::string base;
    for (gsize i = 0; i < n && i < G_UNICHAR_MAX_DECOMPOSITION_LENGTH; ++i) {
        if (g_unichar_ismark(parts[i])) continue;
        if (parts[i] < 0x20 || !UnicodeToCp437(parts[i], b)) {
            base.clear();
            break;
        }
        base += char(b);
    }
    out += base.empty() ? "?" : base;
}

// Reads a tag name at p (after '<' and any '/'), lower-cased.
std::string TagName(std::string_view s, size_t p) {
    std::string name;
    while (p < s.size() && (g_ascii_isalnum(s[p]) || s[p] == '!')) name += char(g_ascii_tolower(s[p++]));
    return name;
}

size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from) {
    for (size_t i = from; i + needle.size() <= hay.size(); ++i)
        if (g_ascii_strncasecmp(hay.data() + i, needle.data(), needle.size()) == 0) return i;
    return std::string_view::npos;
}

// The character of an entity's name or number (the text between '&' and
// ';'), or 0 when it is none we know.
char32_t EntityChar(std::string_view e) {
    if (e.size() >= 2 && e[0] == '#') {
        bool hex = e[1] == 'x' || e[1] == 'X';
        std::string digits(e.substr(hex ? 2 : 1));
        if (digits.empty() || digits.size() > 7) return 0;
        char* end = nullptr;
        unsigned long v = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        if (*end != '\0' || v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
        return char32_t(v);
    }
    static constexpr std::pair<std::string_view, char32_t> kNames[] = {
        {"amp", '&'},      {"lt", '<'},       {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
        {"nbsp", 0xA0},    {"szlig", 0xDF},   {"euro", 0x20AC},   {"hellip", 0x2026}, {"mdash", 0x2014},
        {"ndash", 0x2013}, {"lsquo", 0x2018}, {"rsquo", 0x2019},  {"ldquo", 0x201C},  {"rdquo", 0x201D},
        {"laquo", 0xAB},   {"raquo", 0xBB},   {"copy", 0xA9},     {"reg", 0xAE},      {"deg", 0xB0},
        {"middot", 0xB7},  {"bull", 0x2022},  {"aelig", 0xE6},    {"AElig", 0xC6},    {"oslash", 0xF8},
        {"Oslash", 0xD8},
    };
    for (const auto& [name, ch] : kNames)
        if (e == name) return ch;
    // A letter with an accent: "eacute", "Ouml", "ccedil" and their kind.
    static constexpr std::pair<std::string_view, char32_t> kMarks[] = {
        {"acute", 0x301}, {"grave", 0x300}, {"circ", 0x302}, {"uml", 0x308},
        {"tilde", 0x303}, {"ring", 0x30A},  {"cedil", 0x327},
    };
    if (e.size() >= 2 && g_ascii_isalpha(e[0])) {
        for (const auto& [mark, combining] : kMarks) {
            gunichar composed = 0;
            if (e.substr(1) == mark && g_unichar_compose(gunichar(e[0]), combining, &composed)) return composed;
        }
    }
    return 0;
}

// A UTF-8 text in the PC set with its letters composed first: a letter
// written as a base and a combining accent is the accented letter the set
// may have.
std::string ComposedToPc(std::string_view utf8) {
    if (!ValidUtf8(utf8)) return Utf8ToPc(LenientUtf8(utf8));
    GString_ nfc(g_utf8_normalize(utf8.data(), gssize(utf8.size()), G_NORMALIZE_NFC));
    return Utf8ToPc(nfc ? std::string_view(nfc.get()) : utf8);
}

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Puts a text in UTF-8 into pieces, one line at a time: tabs to the next
// column of eight (a tab widened after the cut would make the line too
// long), trailing white space gone, long lines wrapped.  Empty lines at
// the end go (the blank line a mailbox puts between two mails is no part
// of the text); one line stays.
void TextToPieces(std::string_view utf8, std::vector<std::string>& pieces) {
    const size_t before = pieces.size();
    struct DropTrailingEmpty {
        std::vector<std::string>& p;
        size_t keep;
        ~DropTrailingEmpty() {
            while (p.size() > keep && p.back().empty()) p.pop_back();
        }
    } tidy{pieces, before + 1};
    std::string pc = ComposedToPc(utf8);
    size_t from = 0;
    while (from <= pc.size()) {
        size_t end = pc.find('\n', from);
        if (end == std::string::npos) end = pc.size();
        std::string line;
        for (size_t i = from; i < end; ++i) {
            if (pc[i] == '\t') line.append(8 - line.size() % 8, ' ');
            else line += pc[i];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        WrapBodyLine(line, pieces);
        if (end == pc.size()) break;
        from = end + 1;
        if (from == pc.size()) break;  // the text's last line end ends no line after it
    }
}

bool IsBase64Char(char c) { return g_ascii_isalnum(c) || c == '+' || c == '/'; }

// Whether base64 text is whole: nothing outside the alphabet but line
// ends and blanks, at most two padding characters and only at the end, and
// a length that is a multiple of four.  GMime skips what it cannot read,
// which turns a damaged part into noise, and drops an unfinished group.
bool ValidBase64(std::string_view text) {
    size_t count = 0, padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
        } else if (!IsBase64Char(c) || padding > 0) {
            return false;
        }
        ++count;
    }
    return padding <= 2 && count % 4 == 0;
}

// Whether quoted-printable text is whole: each "=" is followed by two hex
// digits or ends its line (a soft line break, blanks after it allowed).
bool ValidQuotedPrintable(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') continue;
        if (i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) && g_ascii_isxdigit(text[i + 2])) {
            i += 2;
            continue;
        }
        size_t j = i + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r')) ++j;
        if (j < text.size() && text[j] != '\n') return false;
    }
    return true;
}

// Whether an encoded word's text (between its third "?" and the "?=")
// decodes as the encoding letter says.
bool ValidEncodedText(char encoding, std::string_view text) {
    if (encoding == 'b' || encoding == 'B') return ValidBase64(text) && text.find_first_of(" \t\r\n") == text.npos;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c <= ' ' || c >= 0x7F) return false;
        if (c != '=') continue;
        if (i + 2 >= text.size() || !g_ascii_isxdigit(text[i + 1]) || !g_ascii_isxdigit(text[i + 2])) return false;
        i += 2;
    }
    return true;
}

// Whether a header value holds an encoded word ("=?charset?B?text?=")
// whose text does not decode.  What only looks like the start of one is
// plain text, as it is to GMime.
bool HasBrokenEncodedWord(std::string_view value) {
    for (size_t at = value.find("=?"); at != value.npos; at = value.find("=?", at + 2)) {
        size_t q1 = value.find('?', at + 2);
        if (q1 == value.npos || q1 == at + 2) continue;
        std::string_view charset = value.substr(at + 2, q1 - at - 2);
        if (charset.find_first_of(" \t") != charset.npos) continue;
        if (q1 + 2 >= value.size() || value[q1 + 2] != '?') continue;
        char encoding = value[q1 + 1];
        if (encoding != 'b' && encoding != 'B' && encoding != 'q' && encoding != 'Q') continue;
        size_t end = value.find("?=", q1 + 3);
        if (end == value.npos) continue;
        std::string_view text = value.substr(q1 + 3, end - q1 - 3);
        if (text.find_first_of(" \t") != text.npos) continue;
        if (!ValidEncodedText(encoding, text)) return true;
        at = end;
    }
    return false;
}

// The content of a part as it came, still in its transfer encoding.
std::string RawPartBytes(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* raw = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (raw == nullptr) return {};
    GRef<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_stream_reset(raw);
    g_mime_stream_write_to_stream(raw, mem.get());
    g_mime_stream_reset(raw);
    GByteArray* a = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return std::string(reinterpret_cast<const char*>(a->data), a->len);
}

// Whether a part's transfer encoding is damaged, so that decoding it would
// give noise.
bool EncodingBroken(GMimePart* part, const std::string& raw) {
    switch (g_mime_part_get_content_encoding(part)) {
        case GMIME_CONTENT_ENCODING_BASE64: return !ValidBase64(raw);
        case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: return !ValidQuotedPrintable(raw);
        default: return false;
    }
}

// The bytes of a part's content with its transfer encoding undone.
std::string PartBytes(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (content == nullptr) return {};
    GRef<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, mem.get());
    GByteArray* a = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return std::string(reinterpret_cast<const char*>(a->data), a->len);
}

// The size a part has once saved: its decoded bytes, a mail in a mail as
// it stands.
long PartSize(GMimeObject* object) {
    GRef<GMimeStream> null(g_mime_stream_null_new());
    if (GMIME_IS_PART(object)) {
        if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object)))
            g_mime_data_wrapper_write_to_stream(content, null.get());
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        if (GMimeMessage* m = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object)))
            g_mime_object_write_to_stream(GMIME_OBJECT(m), nullptr, null.get());
    }
    return long(GMIME_STREAM_NULL(null.get())->written);
}

bool IsAttachment(GMimeObject* object) {
    const char* d = g_mime_object_get_disposition(object);
    return d != nullptr && g_ascii_strcasecmp(d, "attachment") == 0;
}

bool IsType(GMimeObject* object, const char* type, const char* subtype) {
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    return ct != nullptr && g_mime_content_type_is_type(ct, type, subtype);
}

// The first leaf of the tree (depth first) that is a text of the subtype
// given and no attachment.
GMimeObject* FirstText(GMimeObject* object, const char* subtype) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* m = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(m); ++i)
            if (GMimeObject* found = FirstText(g_mime_multipart_get_part(m, i), subtype)) return found;
        return nullptr;
    }
    if (GMIME_IS_PART(object) && IsType(object, "text", subtype) && !IsAttachment(object)) return object;
    return nullptr;
}

bool Contains(GMimeObject* tree, GMimeObject* part) {
    if (tree == part) return true;
    if (!GMIME_IS_MULTIPART(tree)) return false;
    GMimeMultipart* m = GMIME_MULTIPART(tree);
    for (int i = 0; i < g_mime_multipart_get_count(m); ++i)
        if (Contains(g_mime_multipart_get_part(m, i), part)) return true;
    return false;
}

bool HasEmptyMultipart(GMimeObject* object) {
    if (!GMIME_IS_MULTIPART(object)) return false;
    GMimeMultipart* m = GMIME_MULTIPART(object);
    if (g_mime_multipart_get_count(m) == 0) return true;
    for (int i = 0; i < g_mime_multipart_get_count(m); ++i)
        if (HasEmptyMultipart(g_mime_multipart_get_part(m, i))) return true;
    return false;
}

// The leaves to name, in order: all but the text shown and the other
// alternatives of it.
void PartsToName(GMimeObject* object, GMimeObject* shown, std::vector<GMimeObject*>& out) {
    if (object == shown) return;
    if (!GMIME_IS_MULTIPART(object)) {
        out.push_back(object);
        return;
    }
    GMimeMultipart* m = GMIME_MULTIPART(object);
    bool alternatives = IsType(object, "multipart", "alternative") && shown != nullptr && Contains(object, shown);
    for (int i = 0; i < g_mime_multipart_get_count(m); ++i) {
        GMimeObject* part = g_mime_multipart_get_part(m, i);
        if (alternatives && !Contains(part, shown)) continue;
        PartsToName(part, shown, out);
    }
}

std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\t') c = ' ';
    return s;
}

// The name a part is shown by: its file name, else its type; one line,
// whatever the name holds.
std::string PartName(GMimeObject* object) {
    if (GMIME_IS_PART(object))
        if (const char* name = g_mime_part_get_filename(GMIME_PART(object)); name != nullptr && *name != '\0')
            return OneLine(Utf8ToPc(name));
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    GString_ type(ct ? g_mime_content_type_get_mime_type(ct) : g_strdup("application/octet-stream"));
    return OneLine(Utf8ToPc(type.get()));
}

// The lines as they came (what GetBody makes of them).
void LinesAsTheyCame(const std::vector<std::string>& lines, std::vector<std::string>& pieces) {
    for (const std::string& line : lines) {
        std::string_view l = line;
        while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r' || l.back() == '\n' ||
                              l.back() == '\f' || l.back() == '\v'))
            l.remove_suffix(1);
        WrapBodyLine(l, pieces);
    }
}

// A text as it came, split at its line ends.
void TextAsItCame(std::string_view text, std::vector<std::string>& pieces) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == text.npos) end = text.size();
        lines.emplace_back(text.substr(from, end - from));
        from = end + 1;
    }
    LinesAsTheyCame(lines, pieces);
}

// Whether a transfer encoding leaves the bytes as they are.
bool IdentityEncoding(std::string_view cte) {
    std::string e = Lower(Trim(cte));
    return e.empty() || e == "7bit" || e == "8bit" || e == "binary";
}

std::string Joined(const std::vector<std::string>& lines) {
    size_t size = 0;
    for (const std::string& l : lines) size += l.size() + 1;
    std::string out;
    out.reserve(size);
    for (const std::string& l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

// A plain mail: no transfer encoding, plain text (or nothing said), no byte
// above 127 and a character set, if any, that reads ASCII as ASCII.
bool IsPlain(std::string_view contentType, std::string_view cte, const std::vector<std::string>& lines) {
    if (!IdentityEncoding(cte)) return false;
    for (const std::string& l : lines)
        if (!IsAscii(l)) return false;
    if (Trim(contentType).empty()) return true;
    std::string value(Trim(contentType));
    GRef<GMimeContentType> ct(g_mime_content_type_parse(ParserOptions(), value.c_str()));
    if (!ct || !g_mime_content_type_is_type(ct.get(), "text", "plain")) return false;
    const char* charset = g_mime_content_type_get_parameter(ct.get(), "charset");
    if (charset == nullptr) return true;
    // A 7-bit set that shifts with escapes (ISO-2022-JP, UTF-7) reads its
    // ASCII bytes as other characters; one iconv does not know is left
    // as it came, as its bytes are ASCII.
    std::string body = Joined(lines), utf8;
    return !CharsetToUtf8(body, charset, utf8) || utf8 == body;
}

}  // namespace

std::string MailText(int n) {
    std::string text = LookupText(n);
    if (!text.empty()) return text;
    // Keep in step with sample/texts/470-mail.tsv (a test compares them).
    switch (n) {
        case kTextAttachment: return "[Attachment not included: %s, %ld bytes]";
        case kTextUndecodable: return "[This mail could not be decoded; it follows as it came.]";
        case kTextNoCaller: return "[This mail names no caller of the board; it was for %s.]";
        default: return {};
    }
}

bool HeaderNeedsDecoding(std::string_view value) { return !IsAscii(value) || value.find("=?") != std::string_view::npos; }

std::string DecodeHeaderText(std::string_view value, bool* undecodable) {
    if (undecodable != nullptr) *undecodable = false;
    if (!HeaderNeedsDecoding(value)) return std::string(value);
    // GMime reads a C string: a NUL in the value would end it early.
    std::string copy(value);
    for (char& c : copy)
        if (c == '\0') c = ' ';
    // A damaged encoded word would come out as noise: the value stays as
    // it came, its 8-bit bytes read as ever.
    if (HasBrokenEncodedWord(copy)) {
        if (undecodable != nullptr) *undecodable = true;
        return OneLine(ComposedToPc(copy));
    }
    GString_ utf8(g_mime_utils_header_decode_text(ParserOptions(), copy.c_str()));
    return OneLine(ComposedToPc(utf8 ? std::string_view(utf8.get()) : std::string_view(copy)));
}

bool CharsetToUtf8(std::string_view bytes, std::string_view charset, std::string& utf8) {
    UseGMime();
    std::string name = Lower(Trim(charset));
    if (name.empty() || name == "us-ascii" || name == "ascii" || name == "ansi_x3.4-1968") {
        utf8 = ValidUtf8(bytes) ? std::string(bytes) : LenientUtf8(bytes);
        return true;
    }
    if (name == "utf-8" || name == "utf8") {
        utf8 = LenientUtf8(bytes);
        return true;
    }
    // Latin-1 as mail programs write it: with Windows-1252's marks in the
    // bytes Latin-1 leaves to control characters.
    if (name == "iso-8859-1" || name == "iso8859-1" || name == "latin1" || name == "l1") name = "cp1252";
    const char* iconvName = g_mime_charset_iconv_name(name.c_str());
    if (Iconv(bytes, iconvName ? iconvName : name.c_str(), utf8)) return true;
    // A set nobody knows still reads ASCII as ASCII where the text has
    // nothing else.
    if (!IsAscii(bytes)) return false;
    utf8 = bytes;
    return true;
}

std::string Utf8ToPc(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    ForEachLenientChar(utf8, [&](char32_t c) { AppendPc(c, out); });
    return out;
}

std::string HtmlToText(std::string_view html) {
    std::string out;
    bool pre = false, space = false;
    // Line breaks are held back and put out once, before the next text, so
    // that a run of block tags gives one empty line at most.
    int breaks = 0;
    auto text = [&](std::string_view s) {
        if (!out.empty() && breaks > 0) out.append(size_t(std::min(breaks, 2)), '\n');
        else if (space && !out.empty() && out.back() != '\n') out += ' ';
        breaks = 0;
        space = false;
        out += s;
    };
    size_t i = 0;
    while (i < html.size()) {
        char c = html[i];
        if (c == '<' && i + 1 < html.size() && (g_ascii_isalpha(html[i + 1]) || html[i + 1] == '/' || html[i + 1] == '!')) {
            if (html.compare(i, 4, "<!--") == 0) {
                size_t end = html.find("-->", i + 4);
                i = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            size_t end = html.find('>', i);
            if (end == std::string_view::npos) break;
            bool closing = i + 1 < html.size() && html[i + 1] == '/';
            std::string name = TagName(html, i + (closing ? 2 : 1));
            i = end + 1;
            // What these hold is no text; a head needs no skipping of its
            // own (its end tag may be left out, and then nothing is left).
            if (!closing && (name == "script" || name == "style" || name == "title")) {
                size_t close = FindNoCase(html, "</" + name, i);
                i = close == std::string_view::npos ? html.size() : close;
                continue;
            }
            if (name == "pre") pre = !closing;
            static constexpr std::string_view kBlocks[] = {"p",  "div", "tr", "li", "h1", "h2", "h3",
                                                           "h4", "h5",  "h6", "table", "ul", "ol",
                                                           "blockquote", "pre", "hr", "dd", "dt"};
            if (name == "br") {
                ++breaks;
            } else {
                for (std::string_view b : kBlocks)
                    if (name == b) breaks = std::max(breaks, 2);
            }
            if (name == "td" || name == "th") space = true;
            continue;
        }
        if (c == '&') {
            size_t semi = html.find(';', i);
            if (semi != std::string_view::npos && semi - i <= 10) {
                if (char32_t ch = EntityChar(html.substr(i + 1, semi - i - 1))) {
                    std::string utf8;
                    AppendUtf8(utf8, ch);
                    text(utf8);
                    i = semi + 1;
                    continue;
                }
            }
        }
        if (IsHtmlSpace(c) && !pre) {
            space = true;
            ++i;
            continue;
        }
        if (pre && c == '\n') {
            ++breaks;
            ++i;
            continue;
        }
        text(html.substr(i, 1));
        ++i;
    }
    return out;
}

BodyReading DecodeMailBody(std::string_view contentType, std::string_view transferEncoding,
                           const std::vector<std::string>& lines, std::vector<std::string>& pieces) {
    if (lines.empty() || IsPlain(contentType, transferEncoding, lines)) {
        LinesAsTheyCame(lines, pieces);
        return BodyReading::kAsItCame;
    }
    UseGMime();
    // The part as GMime reads it: the two fields that say what the body
    // is, then the body.
    std::string entity;
    if (!Trim(contentType).empty()) entity += "Content-Type: " + std::string(Trim(contentType)) + "\n";
    if (!Trim(transferEncoding).empty())
        entity += "Content-Transfer-Encoding: " + std::string(Trim(transferEncoding)) + "\n";
    entity += "\n";
    entity += Joined(lines);
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(entity.data(), entity.size()));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GRef<GMimeObject> root(g_mime_parser_construct_part(parser.get(), ParserOptions()));

    std::vector<std::string> decoded;
    bool readable = root != nullptr;
    // A transfer encoding GMime does not know would hand the bytes on as
    // they are, as if they were the text.
    if (readable && !IdentityEncoding(transferEncoding)) {
        std::string cte(Trim(transferEncoding));
        readable = g_mime_content_encoding_from_string(cte.c_str()) != GMIME_CONTENT_ENCODING_DEFAULT;
    }
    GMimeObject* shown = nullptr;
    bool broken = false;
    if (readable) {
        shown = FirstText(root.get(), "plain");
        bool html = false;
        if (shown == nullptr) html = (shown = FirstText(root.get(), "html")) != nullptr;
        std::vector<GMimeObject*> named;
        PartsToName(root.get(), shown, named);
        // A multipart whose boundary never comes has no parts: what it
        // holds could not be read.
        if (HasEmptyMultipart(root.get()) || (shown == nullptr && named.empty())) readable = false;
        if (readable && shown != nullptr) {
            std::string raw = RawPartBytes(GMIME_PART(shown));
            broken = EncodingBroken(GMIME_PART(shown), raw);
            // The text goes as it came, after the line that says so; the
            // other parts are named as ever.
            if (broken) {
                WrapBodyLine(MailText(kTextUndecodable), decoded);
                if (shown == root.get()) LinesAsTheyCame(lines, decoded);
                else TextAsItCame(raw, decoded);
            }
        }
        if (readable && shown != nullptr && !broken) {
            const char* charset = g_mime_object_get_content_type_parameter(shown, "charset");
            std::string utf8;
            readable = CharsetToUtf8(PartBytes(GMIME_PART(shown)), charset ? charset : "", utf8);
            if (readable) TextToPieces(html ? HtmlToText(utf8) : utf8, decoded);
        }
        if (readable) {
            if (shown != nullptr && !named.empty()) decoded.emplace_back();
            for (GMimeObject* part : named)
                WrapBodyLine(FormatChecked(MailText(kTextAttachment), PartName(part), PartSize(part)), decoded);
        }
    }
    if (!readable) {
        WrapBodyLine(MailText(kTextUndecodable), pieces);
        LinesAsTheyCame(lines, pieces);
        return BodyReading::kUndecodable;
    }
    pieces.insert(pieces.end(), std::make_move_iterator(decoded.begin()), std::make_move_iterator(decoded.end()));
    return broken ? BodyReading::kUndecodable : BodyReading::kDecoded;
}

}  // namespace kv::server
