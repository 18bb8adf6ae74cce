// What the lines write to the sysop's console and what the sysop types, fed
// through the console's relay in pieces as reads would bring them (the
// first byte gives their size).  For every kind of terminal nothing may come
// out that drives a screen, the screen gets the same whatever the size of
// the reads, and nothing but text and the chat's keys may go to a line.
// Towards a UTF-8 terminal what comes out is well-formed UTF-8 of the PC
// set's characters, with no escape and no C1 control in it, and each one a
// byte the line wrote.  And a caller's text set between whole sequences
// comes through letter for letter, the PC letters as the letters they are.
// The sysop's keys (the input without its escapes and dropped controls)
// reach a chat line as the reference reading of UTF-8 gives them from a
// UTF-8 terminal: the PC letter of each character, a refusal for each
// character the set lacks or broken sequence, the same for any read sizes;
// from an 8-bit terminal as typed.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

#include "common/cp437.h"
#include "fuzz/fuzz_support.h"
#include "tools/kvconsole/relay.h"

namespace {

using kv::console::KeyFilter;
using kv::console::ScreenFilter;
using kv::console::SysopTerminal;
using kv::fuzz::Check;

constexpr uint8_t kEsc = 0x1B;

// The accented letters and marks of the PC set, bytes 128-165, written out
// here and not taken from the board's table, so that a table that shifted
// or swapped them, or sent one as a C1 control, shows.
constexpr std::u32string_view kPcLetters = U"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑ";
static_assert(kPcLetters.size() == 0xA6 - 0x80);

// Whole sequences a line's bytes might hold, each ended as a terminal ends
// it: colours, a clear, the other screen, a cursor report, titles ended by
// BEL and by ST, a device control string, a character set, a reset.
constexpr std::string_view kSequences[] = {
    "\033[1;31m", "\033[2J",   "\033[?1049h",        "\033[6n", "\033]0;owned\a",
    "\033]2;owned\033\\",      "\033P+q544e\033\\", "\033(0",  "\033#8", "\033c",
};

bool ShownControl(uint8_t b) { return b == '\a' || b == '\b' || b == '\t' || b == '\r' || b == '\n'; }

// Bytes fit for the sysop's screen on this terminal.
void CheckScreenBytes(std::string_view out, SysopTerminal t) {
    for (char ch : out) {
        uint8_t b = uint8_t(ch);
        if (b < 0x20) Check(ShownControl(b), "a control byte reached the sysop's screen");
        Check(b != 0x7F, "a delete reached the sysop's screen");
        if (!t.utf8 && t.pcConsole) Check(b != 0x9B, "a CSI reached the PC console");
        if (!t.utf8 && !t.pcConsole) Check(b < 0x80 || b >= 0xA0, "a C1 control reached an 8-bit terminal");
    }
}

// What a UTF-8 terminal got, as the PC bytes it stands for: each character
// must be one of the PC set's (so no C1 control), and its letters the ones
// the PC set has at their bytes.
std::string PcBytesOfUtf8(std::string_view out) {
    std::u32string chars;
    Check(kv::fuzz::ReferenceUtf8Text(out, chars), "no well-formed UTF-8 towards a UTF-8 terminal");
    std::string pc;
    for (char32_t ch : chars) {
        Check(ch != kEsc, "an escape reached the sysop's screen");
        Check(ch < 0x80 || ch > 0x9F, "a C1 control reached a UTF-8 terminal");
        uint8_t b = 0;
        Check(kv::UnicodeToCp437(ch, b), "a character the PC set lacks reached the sysop's screen");
        if (b >= 0x80 && b < 0x80 + kPcLetters.size())
            Check(ch == kPcLetters[b - 0x80], "a PC letter reached the sysop's screen as another letter");
        pc += char(b);
    }
    return pc;
}

// What the line's bytes show as on the terminal, the PC bytes for a UTF-8
// one; the same however the bytes are cut into reads.
std::string Shown(std::string_view in, size_t piece, SysopTerminal t) {
    std::string whole = ScreenFilter(t).Pass(in);
    for (size_t size : {piece, size_t(1)}) {
        ScreenFilter screen(t);
        std::string cut;
        for (size_t at = 0; at < in.size(); at += size) cut += screen.Pass(in.substr(at, size));
        Check(cut == whole, "the sysop's screen got other bytes for other reads");
    }
    CheckScreenBytes(whole, t);
    return t.utf8 ? PcBytesOfUtf8(whole) : whole;
}

// Text that holds no escape as the terminal must show it: the controls but
// the five the screen keeps dropped, and on an 8-bit terminal a byte it
// would act on as a control shown as kUnshown.
std::string TextAsShown(std::string_view text, SysopTerminal t) {
    std::string shown;
    for (char ch : text) {
        const uint8_t b = uint8_t(ch);
        if ((b < 0x20 && !ShownControl(b)) || b == 0x7F) continue;
        const bool unshown = !t.utf8 && (t.pcConsole ? b == 0x9B : b >= 0x80 && b < 0xA0);
        shown += unshown ? kv::console::kUnshown : ch;
    }
    return shown;
}

// Whether out, a byte at a time, is a part of in in its order.
bool WithinInOrder(std::string_view out, std::string_view in) {
    size_t at = 0;
    for (char ch : out) {
        at = in.find(ch, at);
        if (at == std::string_view::npos) return false;
        ++at;
    }
    return true;
}

// What a chat line must make of the sysop's keys typed on a UTF-8 terminal,
// by the reference reading: an ASCII byte is its own key (it also breaks a
// sequence under way), and each stretch of other bytes is read by the table
// of well-formed sequences; a character whose PC byte is a control (the
// PC set's glyphs below 32 and at 127) is no key for a line either.
std::vector<kv::fuzz::Utf8Item> ReferenceChatKeys(std::string_view typed) {
    std::vector<kv::fuzz::Utf8Item> want;
    for (size_t at = 0; at < typed.size();) {
        if (uint8_t(typed[at]) < 0x80) {
            want.push_back({true, uint8_t(typed[at++])});
            continue;
        }
        size_t end = at;
        while (end < typed.size() && uint8_t(typed[end]) >= 0x80) ++end;
        for (kv::fuzz::Utf8Item item : kv::fuzz::ReferenceUtf8Keys(typed.substr(at, end - at), end < typed.size()))
            want.push_back(item.key && item.value >= 0x80 ? item : kv::fuzz::Utf8Item{false, 0});
        at = end;
    }
    return want;
}

// The sysop's keys without a sequence or a control the chat drops: what
// the keys' reading is checked on.  They end with Enter, so that no
// sequence is left under way (the filter holds a byte that can begin no
// character until the next key decides it, where the reference refuses it
// at once).
std::string ChatKeys(std::string_view in) {
    std::string typed;
    for (char ch : in)
        if (uint8_t(ch) >= 0x20 || ch == '\r' || ch == '\b') typed += ch;
    return typed + '\r';
}

// The keys a filter passes for typed, cut into reads of piece bytes, and
// how many reads it refused something in.
std::pair<std::string, int> KeysOf(SysopTerminal t, std::string_view typed, size_t piece) {
    KeyFilter filter(t);
    std::pair<std::string, int> out;
    for (size_t at = 0; at < typed.size(); at += piece) {
        KeyFilter::Keys keys = filter.Pass(typed.substr(at, piece));
        Check(!keys.escape, "the Escape key came from keys without one");
        out.first += keys.bytes;
        out.second += keys.refused;
    }
    return out;
}

// The keys against the reference: a byte at a time, each key and each
// bell in its place; in reads of any size, the same keys and a bell where
// something was refused.
void CheckChatKeys(std::string_view typed, size_t piece) {
    const SysopTerminal utf8{true, false};
    const std::vector<kv::fuzz::Utf8Item> want = ReferenceChatKeys(typed);
    KeyFilter filter(utf8);
    std::vector<int> keys, gaps(1, 0);
    for (char ch : typed) {
        KeyFilter::Keys got = filter.Pass(std::string_view(&ch, 1));
        gaps.back() += got.refused;  // a refusal comes before the key the same byte gives
        for (char key : got.bytes) {
            keys.push_back(uint8_t(key));
            gaps.push_back(0);
        }
    }
    kv::fuzz::CheckKeysAgainstReference(want, keys, gaps);
    const bool refusals = std::any_of(want.begin(), want.end(), [](const kv::fuzz::Utf8Item& i) { return !i.key; });
    for (size_t size : {piece, typed.size()}) {
        if (size == 0) continue;
        const auto [bytes, refused] = KeysOf(utf8, typed, size);
        Check(std::equal(bytes.begin(), bytes.end(), keys.begin(), keys.end(),
                         [](char a, int b) { return uint8_t(a) == b; }),
              "the sysop's keys came out other for other reads");
        Check((refused > 0) == refusals, "a refusal came or went with the size of the reads");
    }
    // An 8-bit terminal's keys are the PC bytes themselves (the bytes that
    // terminal may send as controls aside).
    std::string plain;
    for (char ch : typed)
        if (uint8_t(ch) < 0x80 || uint8_t(ch) >= 0xA0) plain += ch;
    for (SysopTerminal t : {SysopTerminal{false, false}, SysopTerminal{false, true}}) {
        const auto [bytes, refused] = KeysOf(t, plain, std::max<size_t>(piece, 1));
        Check(bytes == plain && refused == 0, "an 8-bit terminal's key did not reach the line as typed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in = kv::fuzz::Bytes(data, size);
    // The first byte cuts the rest into pieces of its size.
    size_t piece = size > 0 ? 1 + data[0] % 16 : 1;
    if (size > 0) in.remove_prefix(1);

    // The caller's text: the line's bytes without an escape, so with no
    // sequence of their own, alone and after each whole sequence.
    std::string text(in);
    text.erase(std::remove(text.begin(), text.end(), char(kEsc)), text.end());
    std::string framed;
    for (std::string_view sequence : kSequences) framed.append(sequence).append(text);

    for (SysopTerminal t : {SysopTerminal{true, false}, SysopTerminal{false, false}, SysopTerminal{false, true}}) {
        std::string shown = Shown(in, piece, t);
        if (t.utf8) Check(WithinInOrder(shown, in), "the sysop's screen got a character the line did not write");
        std::string want = TextAsShown(text, t);
        Check(Shown(text, piece, t) == want, "a caller's text did not reach the sysop's screen as written");
        std::string wantFramed;
        for (size_t i = 0; i < std::size(kSequences); ++i) wantFramed += want;
        Check(Shown(framed, piece, t) == wantFramed, "a caller's text after a sequence did not reach the sysop's screen");

        KeyFilter keys(t);
        for (size_t at = 0; at < in.size(); at += piece)
            for (char ch : keys.Pass(in.substr(at, piece)).bytes) {
                uint8_t b = uint8_t(ch);
                Check(b >= 0x20 || b == '\r' || b == '\b', "a control went to the line");
            }
    }
    CheckChatKeys(ChatKeys(in), piece);
    return 0;
}
