// A display file with its macro codes, shown to a caller with colour and
// ANSI on, pauses on, hot keys and a menu's keys given, and keys typed
// while it shows (the first byte is their count; they follow it, the file
// after them).  The display ends with one of the menu's keys only when that
// key was typed, and with no other value; a file shown without keys is
// never taken for a missing one; and ~x runs nothing, as the board allows
// no shell escapes.  "~w" sleeps a second by design; inputs with it are
// left out so the fuzzer does not crawl.  And the file's plain text (its
// macro codes and controls taken out) drawn on the tests' screen model
// shows exactly the rows a reading of the byte rules of the target's own
// gives, within the screen's 80 columns.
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

// The rows a plain file (printable ASCII and line feeds) draws, by the
// byte rules read on their own: a line that starts with "#" is a comment,
// a tab is 8 blanks, every other byte is shown where it stands, and a line
// longer than the screen runs on in the row below.
std::vector<std::u32string> ReferenceRows(std::string_view file) {
    std::vector<std::u32string> rows;
    while (!file.empty()) {
        const size_t end = file.find('\n');
        std::string_view line = file.substr(0, end);
        file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
        if (!line.empty() && line[0] == '#') continue;
        std::u32string shown;
        for (char ch : line) shown += ch == '\t' ? std::u32string(8, U' ') : std::u32string(1, char32_t(ch));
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

// The file's text without macro codes and controls, shown with colour and
// without pauses, must draw exactly the rows the byte rules give: nothing
// of the board's own colour codes shows, and nothing of the file is lost,
// moved or doubled.
void CheckPlainFile(std::string_view bytes) {
    std::string file;
    for (char ch : bytes)
        if ((ch >= 0x20 && ch < 0x7F && ch != '~') || ch == '\n' || ch == '\t') file += ch;
    const std::string path = kv::fuzz::WriteScratchFile("plain.ans", file);
    CallState& c = Call();
    c.AnsiOn = c.ColorOn = true;
    c.User.Options = kv::USER_CLEAR_SCREEN;
    kv::fuzz::CapturedOutput out;
    kv::fuzz::TypeKeys("", 1);
    const int16_t result = DisplayFile(0, path);
    kv::fuzz::StopTyping();
    Check(result == kNoHotKey, "a plain file shown without keys ended otherwise than at its end");
    const std::vector<std::u32string> shown = kv::fuzz::ScreenRows(out.Take(), kWidth);
    Check(shown == ReferenceRows(file), "the screen does not show the file's text as it stands");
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
