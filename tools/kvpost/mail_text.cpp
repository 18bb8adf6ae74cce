#include "tools/kvpost/mail_text.h"

#include <cstdint>
#include <vector>

#include "common/cp437.h"

namespace kv::post {
namespace {

constexpr size_t kLineMax = 76;  // RFC 2045 and 2047: a line that carries encoded text
constexpr size_t kWordMax = 75;  // RFC 2047: one encoded word
constexpr std::string_view kWordStart = "=?UTF-8?Q?";
constexpr std::string_view kWordEnd = "?=";
constexpr char kHex[] = "0123456789ABCDEF";

bool IsPlainAscii(std::string_view text) {
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t') || b > 0x7E) return false;
    }
    return true;
}

void AppendHex(std::string& out, unsigned char b) {
    out += '=';
    out += kHex[b >> 4];
    out += kHex[b & 15];
}

// One character in the "Q" form that a name in a From line may hold too
// (RFC 2047 5(3)): letters, digits and "!*+-/" as they are, a blank as '_',
// every other byte as =XX.
std::string QWordChar(char32_t ch) {
    std::string utf8, out;
    AppendUtf8(utf8, ch);
    for (char c : utf8) {
        auto b = static_cast<unsigned char>(c);
        bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                     (b != 0 && std::string_view("!*+-/").find(c) != std::string_view::npos);
        if (b == ' ')
            out += '_';
        else if (plain)
            out += c;
        else
            AppendHex(out, b);
    }
    return out;
}

}  // namespace

std::string HeaderWords(std::string_view pcText, size_t used) {
    if (IsPlainAscii(pcText) && pcText.find("=?") == std::string_view::npos) return std::string(pcText);
    // A word never splits a character: each word decodes alone.  When the
    // first line has too little room left for a word, the value starts on
    // a folded line of its own.
    constexpr size_t kLongestChar = 12;  // four bytes as =XX
    const size_t overhead = kWordStart.size() + kWordEnd.size();
    std::string out;
    size_t room = used + overhead + kLongestChar <= kLineMax ? std::min(kWordMax, kLineMax - used) : 0;
    if (room == 0) {
        out = "\n ";
        room = kWordMax;
    }
    std::string word;
    auto close = [&] {
        out += kWordStart;
        out += word;
        out += kWordEnd;
        word.clear();
    };
    for (char c : pcText) {
        std::string q = QWordChar(Cp437ToUnicode(static_cast<uint8_t>(c)));
        if (!word.empty() && overhead + word.size() + q.size() > room) {
            close();
            out += "\n ";
            room = kWordMax;  // a folded line: one blank, then the word
        }
        word += q;
    }
    if (!word.empty()) close();
    return out;
}

std::string AddressHeader(std::string_view pcText) {
    if (IsPlainAscii(pcText)) return std::string(pcText);
    size_t open = pcText.find('(');
    if (open == std::string_view::npos) return Cp437ToUtf8(pcText);
    size_t shut = pcText.rfind(')');
    if (shut == std::string_view::npos || shut < open) shut = pcText.size();
    std::string_view address = pcText.substr(0, open);
    while (!address.empty() && address.back() == ' ') address.remove_suffix(1);
    std::string_view name = pcText.substr(open + 1, shut - open - 1);
    // The gateway keeps a quoted name's quotes; inside a comment they would
    // only be shown.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    std::string head = Cp437ToUtf8(address) + " (";
    return head + HeaderWords(name, 4 + head.size()) + ")";
}

std::string QuotedPrintable(std::string_view bytes) {
    std::string out;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        bool ended = end != std::string_view::npos;
        std::string_view line = bytes.substr(start, (ended ? end : bytes.size()) - start);
        start = ended ? end + 1 : bytes.size();

        std::vector<std::string> pieces;
        for (size_t i = 0; i < line.size(); ++i) {
            auto b = static_cast<unsigned char>(line[i]);
            bool last = i + 1 == line.size();
            bool guarded = i == 0 && (line == "." || line.starts_with("From "));
            bool literal = (b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !last);
            std::string piece;
            if (literal && !guarded)
                piece = line[i];
            else
                AppendHex(piece, b);
            pieces.push_back(piece);
        }
        // Soft breaks keep each output line at 76 with its '='; a piece is
        // never cut.
        size_t width = 0;
        for (const auto& piece : pieces) {
            if (width + piece.size() > kLineMax - 1) {
                out += "=\n";
                width = 0;
            }
            out += piece;
            width += piece.size();
        }
        if (ended) out += '\n';
    }
    return out;
}

EncodedBody EncodeBody(std::string_view bytes) {
    bool plain = true;
    size_t start = 0;
    while (plain && start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        plain = IsPlainAscii(line) && line.size() <= kLineMax && line != "." && !line.starts_with("From ");
        start = end + 1;
    }
    if (plain) return {"7bit", std::string(bytes)};
    return {"quoted-printable", QuotedPrintable(bytes)};
}

}  // namespace kv::post
