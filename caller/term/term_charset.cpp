/*
 * Converts between the board's PC byte set and the line's terminal. DecideTerminalCharset records
 * the terminal kind in the call state once. Output bytes then pass through FoldWanted,
 * SafeForTerminal and TerminalForm. Typed bytes pass through KeyFromTerminal, whose one reader
 * keeps a part-read UTF-8 sequence between calls.
 */
#include "caller/term/term_charset.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "caller/term/call_state.h"
#include "caller/term/prompts.h"
#include "caller/term/screen.h"
#include "common/cp437.h"

namespace kv::caller {
namespace {

// One reader per line: a sequence may arrive split over several reads.
Utf8Reader gKeys;

}  // namespace

void DecideTerminalCharset() {
    TerminalKind t = OwnTerminalKind();
    Call().Utf8Terminal = t.utf8;
    Call().PcConsole = t.pcConsole;
}

TerminalKind LineTerminal() { return TerminalKind{Call().Utf8Terminal, Call().PcConsole}; }

uint8_t SafeForTerminal(uint8_t c, TerminalKind t) {
    if (!ActsAsControl(c, t)) return c;
    uint8_t plain = FoldChar(c);
    // FoldChar returns a byte without a plain letter unchanged, so getting c back means there is
    // no letter to send and kUnshown goes in its place.
    return plain != c ? plain : uint8_t(kUnshown);
}

bool FoldWanted(uint8_t c) {
    const CallState& s = Call();
    // On the local console every byte is folded unless the console is UTF-8, whatever ANSI says.
    if (s.LocalMode) return !s.Utf8Terminal;
    return c >= 128 && !s.AnsiOn;
}

size_t TerminalForm(uint8_t c, char out[4]) {
    if (c < 128 || !Call().Utf8Terminal) {
        out[0] = char(c);
        return 1;
    }
    return EncodeUtf8(Cp437ToUnicode(c), out);
}

int KeyFromTerminal(int byte) {
    if (!Call().Utf8Terminal || byte < 0) return byte;
    int key = TakeUtf8Key(gKeys, uint8_t(byte), RingBell);
    return key < 0 ? 0 : key;
}

TerminalKind ProcessTerminal(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    // An unreadable environment gives the default TerminalKind.
    if (!in) return {};
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<std::string> lcAll, lcCtype, lang, term;
    // Entries are NUL-separated; a last entry without a trailing NUL ends at the string's end.
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        std::string_view entry(all.data() + at, end - at);
        auto take = [&](std::string_view name, std::optional<std::string>& into) {
            // The '=' check keeps "LANGUAGE=…" from matching "LANG"; a repeated name keeps its
            // last value.
            if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
                into = std::string(entry.substr(name.size() + 1));
        };
        take("LC_ALL", lcAll);
        take("LC_CTYPE", lcCtype);
        take("LANG", lang);
        take("TERM", term);
        at = end + 1;
    }
    auto ptr = [](const std::optional<std::string>& v) { return v ? v->c_str() : nullptr; };
    return TerminalKindOf(ptr(lcAll), ptr(lcCtype), ptr(lang), ptr(term));
}

std::string TextForTerminal(std::string_view text, TerminalKind t) {
    if (t.utf8) return Cp437ToUtf8(text);
    std::string out(text);
    for (char& ch : out) ch = char(SafeForTerminal(uint8_t(ch), t));
    return out;
}

}  // namespace kv::caller
