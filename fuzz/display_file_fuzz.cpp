// A display file with its macro codes, shown to a caller with colour and
// ANSI on, pauses on, hot keys and a menu's keys given, and keys typed
// while it shows (the first byte is their count; they follow it, the file
// after them).  The display ends with one of the menu's keys only when that
// key was typed, and with no other value; a file shown without keys is
// never taken for a missing one; and ~x runs nothing, as the board allows
// no shell escapes.  "~w" sleeps a second by design; inputs with it are
// left out so the fuzzer does not crawl.  And the file's plain text (its
// controls and the macro codes whose output depends on the clock, the
// system or keys taken out) drawn on the tests' screen model shows exactly
// the rows a reading of the byte rules of the target's own gives, within
// the screen's 80 columns.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "caller/term/call_state.h"
#include "caller/term/display_file.h"
#include "common/user_record.h"
#include "fuzz/fuzz_support.h"

using namespace kv::caller;
using kv::fuzz::Check;

namespace {

constexpr int kWidth = 80;

// Macro codes whose output the target knows: "~~", "~@" (the board's name),
// "~i" (8 blanks), the colour codes "~=", "~+", "~(c" and "~)c", "~c"
// (stopping allowed), "~fX" for the caller's name (a), its first word (w),
// calls + 1 (p) and values the table does not have (0, 3, 5-9), and codes
// that show nothing (n, o, p, other letters and digits).  The others wait,
// pause, move the cursor, clear, or show values of the clock or the
// system.
constexpr std::string_view kKnownCodes = "~@i=+()cfnopqstuvyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kKnownCallerValues = "apw035789";

// A plain file made of the input: printable ASCII, tabs and line feeds,
// with only the known macro codes (any other "~" is taken out).
std::string PlainFile(std::string_view bytes) {
    std::string file;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char ch = bytes[i];
        if (!((ch >= 0x20 && ch < 0x7F) || ch == '\n' || ch == '\t')) continue;
        if (ch != '~') {
            file += ch;
            continue;
        }
        const char code = i + 1 < bytes.size() ? bytes[i + 1] : '\0';
        const char argument = i + 2 < bytes.size() ? bytes[i + 2] : '\0';
        if (kKnownCodes.find(code) == std::string_view::npos) continue;
        if (code == 'f' && kKnownCallerValues.find(argument) == std::string_view::npos) continue;
        const bool takesArgument = code == 'f' || code == '(' || code == ')';
        if (takesArgument && !((argument >= 0x20 && argument < 0x7F) || argument == '\n' || argument == '\t')) continue;
        file.append(bytes.substr(i, takesArgument ? 3 : 2));
        i += takesArgument ? 2 : 1;
    }
    return file;
}

// The text a plain file shows, by the byte rules read on their own: a line
// that starts with "#" is a comment (its line feed too), a tab and "~i"
// are 8 blanks, a macro code shows its value, every other byte shows as
// it stands.
std::string ReferenceText(std::string_view file) {
    std::string shown;
    bool lineStart = true;
    for (size_t i = 0; i < file.size(); ++i) {
        const char ch = file[i];
        if (lineStart && ch == '#') {
            const size_t end = file.find('\n', i);
            i = end == std::string_view::npos ? file.size() : end;
            continue;
        }
        lineStart = ch == '\n';
        if (ch == '\t') {
            shown.append(8, ' ');
            continue;
        }
        if (ch != '~') {
            shown += ch;
            continue;
        }
        if (++i >= file.size()) break;
        const char code = file[i];
        const char argument = i + 1 < file.size() ? file[i + 1] : '\0';
        if (code == '(' || code == ')' || code == 'f') ++i;
        if (code == '~') shown += '~';
        if (code == '@') shown += "Fuzz Board";
        if (code == 'i') shown.append(8, ' ');
        if (code == 'f' && argument == 'a') shown += "Terry Fuzz";
        if (code == 'f' && argument == 'w') shown += "Terry";
        if (code == 'f' && argument == 'p') shown += "42";
    }
    return shown;
}

// The rows a text draws on a screen kWidth wide: a line longer than the
// screen runs on in the row below.
std::vector<std::u32string> ReferenceRows(std::string_view text) {
    std::vector<std::u32string> rows;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::u32string shown(line.begin(), line.end());
        size_t at = 0;
        do {
            std::u32string row = shown.substr(at, kWidth);
            const size_t last = row.find_last_not_of(U' ');
            rows.push_back(row.substr(0, last == std::u32string::npos ? 0 : last + 1));
            at += kWidth;
        } while (at < shown.size());
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// A plain file shown with colour and without pauses must draw exactly the
// rows the byte rules give: nothing of the board's own colour codes shows,
// and nothing of the file is lost, moved or doubled.
void CheckPlainFile(std::string_view bytes) {
    const std::string file = PlainFile(bytes);
    const std::string path = kv::fuzz::WriteScratchFile("plain.ans", file);
    CallState& c = Call();
    c.AnsiOn = c.ColorOn = true;
    c.CallerName = "Terry Fuzz";
    c.User.TotalCalls = 41;
    c.User.Options = kv::USER_CLEAR_SCREEN;
    kv::fuzz::CapturedOutput out;
    kv::fuzz::TypeKeys("", 1);
    int16_t result = -1;
    try {
        result = DisplayFile(0, path);
    } catch (const kv::fuzz::KeysRanOut&) {
        kv::fuzz::Broken("a plain file waited for a key");
    }
    kv::fuzz::StopTyping();
    Check(result == kNoHotKey, "a plain file shown without keys ended otherwise than at its end");
    const std::vector<std::u32string> shown = kv::fuzz::ScreenRows(out.Take(), kWidth);
    Check(shown == ReferenceRows(ReferenceText(file)), "the screen does not show the file's text as it stands");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::InstallFixtureCall(true);
    if (size == 0) return 0;
    const size_t typed = std::min<size_t>(data[0], size - 1);
    std::string_view keys = kv::fuzz::Bytes(data + 1, typed);
    std::string_view file = kv::fuzz::Bytes(data + 1 + typed, size - 1 - typed);
    if (file.find("~w") != std::string_view::npos) return -1;
    CheckPlainFile(file);
    CallState& c = Call();
    c.AnsiOn = c.ColorOn = true;
    c.User.Name = "Terry Fuzz";
    c.User.Options = kv::USER_PAGE_BREAK | kv::USER_CLEAR_SCREEN;
    c.User.Options2 = kv::USER_HOT_KEYS;
    std::string path = kv::fuzz::WriteScratchFile("fuzz.ans", file);

    const std::string menuKeys = "AB C";  // the third line has no key
    for (bool withKeys : {false, true}) {
        kv::fuzz::TypeKeys(keys, 1);
        int16_t result = kNoHotKey;
        try {
            result = withKeys ? DisplayFile(0, path, menuKeys, 4) : DisplayFile(0, path);
        } catch (const kv::fuzz::KeysRanOut&) {
            continue;  // waiting at a pause or a ~a for a key nobody types
        }
        kv::fuzz::StopTyping();
        Check(result != -1, "a file that is there was taken for a missing one");
        if (result == kNoHotKey) continue;
        Check(withKeys && result >= 0 && result < 4 && menuKeys[size_t(result)] != ' ',
              "the display ended with no key of the menu");
        const char key = menuKeys[size_t(result)];
        Check(std::any_of(keys.begin(), keys.end(), [&](char k) { return std::toupper(uint8_t(k)) == key; }),
              "the display ended with a key nobody typed");
    }
    kv::fuzz::StopTyping();
    Check(DisplayFile(1, "no such file") == -1, "a missing file was shown");
    Check(DisplayFile(1, "no such file", menuKeys, 4) == kNoHotKey, "a missing file ended with a key");
    return 0;
}
