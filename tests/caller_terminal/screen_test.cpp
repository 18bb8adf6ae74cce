// The bytes each output primitive sends under each set of terminal flags.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>

#include "caller/term/call_state.h"
#include "caller/term/screen.h"
#include "caller/term/term_charset.h"
#include "common/cp437.h"
#include "common/runtime.h"

using namespace kv;
using namespace kv::caller;

namespace {

// What fn writes to standard output (the caller's line).
std::string Sent(const std::function<void()>& fn) {
    // Stdio is flushed first so text buffered earlier does not land in the pipe. FlushOutput
    // pushes out what the screen code still holds before fd 1 is restored. The write end must be
    // closed before reading, or the read loop would never see end of file.
    std::fflush(stdout);
    int p[2];
    // On failure the result is a string no case expects, so the comparison fails.
    if (pipe(p) != 0) return "pipe failed";
    int saved = dup(1);
    dup2(p[1], 1);
    fn();
    FlushOutput();
    dup2(saved, 1);
    close(saved);
    close(p[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(p[0]);
    return out;
}

// ansi, color and local must always be given; utf8 and pc default to off.
struct Flags {
    bool ansi, color, local, utf8 = false, pc = false;
};

// The whole call state is reset first, so no attribute, delay or monitor left by an earlier case
// carries over.
void Use(Flags f) {
    Call() = CallState{};
    Call().AnsiOn = f.ansi;
    Call().ColorOn = f.color;
    Call().LocalMode = f.local;
    Call().Utf8Terminal = f.utf8;
    Call().PcConsole = f.pc;
}

constexpr Flags kPlain{false, false, false};
constexpr Flags kAnsi{true, false, false};
constexpr Flags kColor{true, true, false};
constexpr Flags kLocalAnsi{true, false, true};
// Lines whose terminal speaks UTF-8.
constexpr Flags kUtf8Plain{false, false, false, true};
constexpr Flags kUtf8Ansi{true, false, false, true};
constexpr Flags kUtf8Local{false, false, true, true};
// The PC console: an 8-bit terminal whose letters lie at 128-159 too.
constexpr Flags kPcAnsi{true, false, false, false, true};

struct Case {
    const char* what;
    Flags flags;
    std::function<void()> act;
    std::string want;
};

// In colour a bright foreground is bold plus its base (9 gives 1;34); without colour every
// foreground is white, with bold kept for bright ones. A background of 8 or more is black.
// SetColor sends foreground then background, and a normal colour after a bright one is preceded by
// a reset so the bold does not linger. MoveCursor takes column then row and sends row;column. Byte
// 130 folds to e on the plain, ANSI and local lines, and is kept only on the PC console.
TEST(Screen, EachPrimitiveSendsItsBytes) {
    const Case cases[] = {
        {"bold", kAnsi, SetBold, "\033[1m"},
        {"blink", kAnsi, SetBlink, "\033[5m"},
        {"reset", kAnsi, ResetAttributes, "\033[0m"},
        {"clear to eol", kAnsi, ClearToEol, "\033[0K"},
        {"reverse without colour", kAnsi, SetReverse, "\033[7m"},
        {"reverse in colour", kColor, SetReverse, "\033[30m\033[47m"},
        {"bright fg in colour", kColor, [] { SetForeground(9); }, "\033[1;34m"},
        {"bright fg without colour", kAnsi, [] { SetForeground(9); }, "\033[1;37m"},
        {"normal fg in colour", kColor, [] { SetForeground(4); }, "\033[31m"},
        {"normal fg without colour", kAnsi, [] { SetForeground(4); }, "\033[37m"},
        {"bright bg is black", kColor, [] { SetBackground(9); }, "\033[40m"},
        {"bg in colour", kColor, [] { SetBackground(3); }, "\033[46m"},
        {"bg without colour", kAnsi, [] { SetBackground(3); }, "\033[40m"},
        {"bold of a bright colour is reset", kColor, [] { SetColor(8, 0); SetColor(7, 0); },
         "\033[1;30m\033[40m\033[0m\033[37m\033[40m"},
        {"two normal colours", kColor, [] { SetColor(2, 0); SetColor(3, 1); }, "\033[32m\033[40m\033[36m\033[44m"},
        {"move", kAnsi, [] { MoveCursor(10, 5); }, "\033[5;10H"},
        {"erase", kAnsi, EraseScreen, "\033[2J\033[1;1H"},
        {"line end", kPlain, [] { PutLine("ab"); }, "ab\n\r"},
        {"e acute folded without ANSI", kPlain, [] { PutChar(130); }, "e"},
        {"shading block kept without ANSI", kPlain, [] { PutChar(176); }, "\xB0"},
        {"e acute kept with ANSI on the PC console", kPcAnsi, [] { PutChar(130); }, "\x82"},
        {"e acute plain with ANSI on another 8-bit terminal", kAnsi, [] { PutChar(130); }, "e"},
        {"e acute folded in local mode", kLocalAnsi, [] { PutChar(130); }, "e"},
        {"box bytes kept in local mode", kLocalAnsi, [] { PutChar(0xC9); }, "\xC9"},
        {"single box", kAnsi, [] { DrawBox(1, 1, 3, 3, 7, 0, 1); },
         "\033[37m\033[40m\033[1;1H\xDA\xC4\xBF\033[2;1H\xB3\033[2;3H\xB3\033[3;1H\xC0\xC4\xD9"},
        {"e acute in UTF-8", kUtf8Ansi, [] { PutString("caf\x82"); }, "café"},
        {"e acute folded without ANSI in UTF-8", kUtf8Plain, [] { PutChar(130); }, "e"},
        {"shading block in UTF-8 without ANSI", kUtf8Plain, [] { PutChar(176); }, "░"},
        {"a UTF-8 console shows the letters", kUtf8Local, [] { PutString("Z\x81rich \xC9"); }, "Zürich ╔"},
        {"controls and escapes untouched in UTF-8", kUtf8Ansi, [] { PutString("\x07\x08\x1b[0m\x7f"); },
         "\x07\x08\x1b[0m\x7f"},
        {"single box in UTF-8", kUtf8Ansi, [] { DrawBox(1, 1, 3, 3, 7, 0, 1); },
         "\033[37m\033[40m\033[1;1H┌─┐\033[2;1H│\033[2;3H│\033[3;1H└─┘"},
    };
    for (const Case& c : cases) {
        Use(c.flags);
        EXPECT_EQ(Sent(c.act), c.want) << c.what;
    }
}

// Without ANSI no escape goes out, whatever the colour flag says.
TEST(Screen, WithoutAnsiNoEscapeIsSent) {
    // With ANSI off and colour on, every primitive sends nothing at all, not even the box's bytes.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"bold", SetBold},
        {"blink", SetBlink},
        {"reset", ResetAttributes},
        {"eol", ClearToEol},
        {"reverse", SetReverse},
        {"fg", [] { SetForeground(12); }},
        {"bg", [] { SetBackground(2); }},
        {"color", [] { SetColor(12, 1); }},
        {"pair", [] { SetColorPair(kColorWarning); }},
        {"box", [] { DrawBox(1, 1, 5, 5, 7, 0, 2); }},
        {"move", [] { MoveCursor(3, 3); }},
        {"erase", EraseScreen},
    };
    for (const auto& [what, fn] : calls) {
        Use({false, true, false});
        EXPECT_EQ(Sent(fn), "") << what;
    }
}

// A 3 by 3 box sends its colour, then the top row at 1;1, then the middle row's two sides at
// columns 1 and 3, leaving the inside untouched, then the bottom row. Style 0 draws spaces, and
// style 9, past the last style, draws as style 4.
TEST(Screen, BoxStyles) {
    struct Style {
        int style;
        std::string top, side, bottom;
    };
    const Style styles[] = {
        {0, "   ", " ", "   "},
        {1, "\xDA\xC4\xBF", "\xB3", "\xC0\xC4\xD9"},
        {2, "\xC9\xCD\xBB", "\xBA", "\xC8\xCD\xBC"},
        {3, "\xD5\xCD\xB8", "\xB3", "\xD4\xCD\xBE"},
        {4, "\xD6\xC4\xB7", "\xBA", "\xD3\xC4\xBD"},
        {9, "\xD6\xC4\xB7", "\xBA", "\xD3\xC4\xBD"},
    };
    for (const Style& s : styles) {
        Use(kAnsi);
        std::string want = "\033[37m\033[40m\033[1;1H" + s.top + "\033[2;1H" + s.side + "\033[2;3H" + s.side +
                           "\033[3;1H" + s.bottom;
        EXPECT_EQ(Sent([&] { DrawBox(1, 1, 3, 3, 7, 0, s.style); }), want) << "style " << s.style;
    }
}

// MakeColorCode only builds the string: the result is the same whether ColorOn is set or not, and
// nothing is sent. Colour numbers are not ANSI numbers (1 gives 34, 4 gives 31). Colours 8 to 15
// add bold to the same base. An out-of-range foreground gives white: bold for 20, plain for -1. A
// background of 8 or more, or a negative one, gives black.
TEST(Screen, MakeColorCodeMapsWhateverColorOnSays) {
    struct Code {
        int16_t color;
        bool background;
        const char* want;
    };
    const Code codes[] = {
        {0, false, "\033[30m"},   {1, false, "\033[34m"},   {2, false, "\033[32m"},   {3, false, "\033[36m"},
        {4, false, "\033[31m"},   {5, false, "\033[35m"},   {6, false, "\033[33m"},   {7, false, "\033[37m"},
        {8, false, "\033[1;30m"}, {9, false, "\033[1;34m"}, {14, false, "\033[1;33m"}, {15, false, "\033[1;37m"},
        {20, false, "\033[1;37m"}, {-1, false, "\033[37m"},
        {0, true, "\033[40m"},    {1, true, "\033[44m"},    {4, true, "\033[41m"},    {6, true, "\033[43m"},
        {7, true, "\033[47m"},    {8, true, "\033[40m"},    {12, true, "\033[40m"},   {-3, true, "\033[40m"},
    };
    for (bool colorOn : {false, true}) {
        Use({true, colorOn, false});
        for (const Code& c : codes)
            EXPECT_EQ(MakeColorCode(c.color, c.background), c.want) << c.color << (c.background ? " bg" : " fg");
    }
    EXPECT_EQ(Sent([] { MakeColorCode(4, false); }), "");
}

// Every byte from 0 to 255 is checked: the listed ones fold to their ASCII letter and all others
// come back unchanged.
TEST(Screen, FoldTable) {
    const std::map<int, char> folded = {
        {128, 'C'}, {129, 'u'}, {150, 'u'}, {151, 'u'}, {163, 'u'}, {130, 'e'}, {136, 'e'}, {137, 'e'},
        {138, 'e'}, {131, 'a'}, {132, 'a'}, {133, 'a'}, {134, 'a'}, {160, 'a'}, {135, 'c'}, {139, 'i'},
        {140, 'i'}, {141, 'i'}, {161, 'i'}, {142, 'A'}, {143, 'A'}, {144, 'E'}, {147, 'o'}, {148, 'o'},
        {149, 'o'}, {154, 'U'},
    };
    for (int b = 0; b < 256; ++b) {
        auto it = folded.find(b);
        EXPECT_EQ(FoldChar(uint8_t(b)), it == folded.end() ? uint8_t(b) : uint8_t(it->second)) << b;
    }
}

TEST(Screen, ColourPairsByRoleOnlyInColour) {
    // The role's colours come from configuration, which outlives the test, so they are cleared at
    // the end. ANSI alone sends nothing; colour sends foreground then background.
    MutableConfig().Colors[kColorWarning] = {12, 1};
    Use(kAnsi);
    EXPECT_EQ(Sent([] { SetColorPair(kColorWarning); }), "");
    Use(kColor);
    EXPECT_EQ(Sent([] { SetColorPair(kColorWarning); }), "\033[1;31m\033[44m");
    MutableConfig().Colors[kColorWarning] = {};
}

// What a monitor descriptor received, read from a pipe once written.
struct MonitorPipe {
    int p[2] = {-1, -1};
    // The constructor turns monitoring on in the current call state, so it must be made after Use,
    // which resets that state. If pipe fails, monitoring stays off.
    MonitorPipe() {
        if (pipe(p) != 0) return;
        Call().Monitoring = true;
        Call().MonitorFd = p[1];
    }
    // The write end is closed first so the read sees end of file. The call state is then reset so
    // MonitorFd no longer names a closed descriptor.
    std::string Read() {
        close(p[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        close(p[0]);
        Call() = CallState{};
        return out;
    }
};

// The PC letters by the line's terminal: a VT-kind 8-bit terminal acts on
// every byte 128-159 (0x9B is its CSI), so a caller's "¢[2J" would clear the
// reader's screen and "¢[6n" make it answer; none of them goes out there,
// each letter shows as its plain form or "?".  The PC console keeps its
// letters but 155; a UTF-8 terminal gets every letter in UTF-8.
TEST(Screen, NoByteGoesOutThatTheTerminalActsOn) {
    std::string all;
    // All bytes 128 to 159, the range checked here.
    for (int b = 128; b < 160; ++b) all += char(b);
    const std::string subject = "Hi \x9B[2J\x9B[31mRED \x9B[6n";
    for (Flags f : {kPlain, kAnsi, kColor, kPcAnsi, kUtf8Ansi}) {
        SCOPED_TRACE(std::string(f.utf8 ? "UTF-8" : f.pc ? "PC console" : "8-bit VT") + (f.ansi ? ", ANSI" : ""));
        Use(f);
        const std::string sent = Sent([&] { PutString(all); });
        // A UTF-8 line gets the whole range converted. An 8-bit line gets one byte for each input
        // byte. The PC console keeps each one except 0x9B, which becomes '?'. Any other 8-bit line
        // sends the folded letter where one exists and '?' otherwise, never a byte of 128 or more.
        if (f.utf8) {
            EXPECT_EQ(sent, Cp437ToUtf8(all));
        } else {
            ASSERT_EQ(sent.size(), all.size()) << sent;
            for (size_t i = 0; i < all.size(); ++i) {
                const uint8_t in = uint8_t(all[i]), out = uint8_t(sent[i]);
                if (f.pc) {
                    EXPECT_EQ(out, in == 0x9B ? uint8_t('?') : in) << int(in);
                } else {
                    EXPECT_TRUE(out < 0x80) << int(in);
                    EXPECT_EQ(out, FoldChar(in) != in ? FoldChar(in) : uint8_t('?')) << int(in);
                }
            }
        }
        // The caller's text contains 0x9B. On 8-bit lines each one becomes '?', and no line of any
        // kind gets the raw byte.
        const std::string shown = Sent([&] { PutLine(subject); });
        if (!f.utf8) {
            EXPECT_EQ(shown, "Hi ?[2J?[31mRED ?[6n\n\r");
        }
        EXPECT_EQ(shown.find('\x9B'), std::string::npos);
    }
    // The board's own sequences pass as they are.
    Use(kPcAnsi);
    EXPECT_EQ(Sent([] { SetColor(12, 0); MoveCursor(2, 3); EraseScreen(); }),
              "\033[1;37m\033[40m\033[3;2H\033[2J\033[1;1H");
}

// What the chat between lines writes straight to the partner's terminal
// takes the form that terminal wants, by the partner's locale and TERM.
TEST(Screen, ChatTextForThePartnersTerminal) {
    // TerminalKind's first field marks UTF-8 and its second the PC console, as the case names
    // show. The 8-bit VT gets e for 0x82 and '?' for 0x9B, 0x9D and 0x9C, while the PC console
    // turns only 0x9B into '?'. 0xC4 stays on both.
    const std::string typed = "caf\x82 \x9B" "2J \x9D" "0;x\x9C \xC4";
    const struct {
        const char* what;
        TerminalKind partner;
        std::string bytes;
    } cases[] = {
        {"8-bit VT", {false, false}, "cafe ?2J ?0;x? \xC4"},
        {"PC console", {false, true}, "caf\x82 ?2J \x9D" "0;x\x9C \xC4"},
        {"UTF-8", {true, false}, "café ¢2J ¥0;x£ ─"},
    };
    for (const auto& c : cases) EXPECT_EQ(TextForTerminal(typed, c.partner), c.bytes) << c.what;
}

// The monitor copy carries the board's screen codes and the caller's text,
// nothing else: the caller's own clear-screen codes (here a title and a
// clipboard write) go to the caller's line alone, exactly as stored, and
// the monitor gets the board's clear in their place; a string sequence or
// a sequence other than colour, cursor and erase in the output is dropped
// whole, and on an 8-bit line its 8-bit controls show as "?".
TEST(Screen, MonitorCopyCarriesNoSequenceACallerChose) {
    struct Case {
        const char* what;
        Flags flags;
        std::string stored;  // the caller's clear-screen codes (15 at most)
        std::function<void()> act;
        std::string line, monitor;
    } cases[] = {
        {"a title as clear codes", kPlain, "\033]0;owned\007", EraseScreen, "\033]0;owned\007", "\033[2J\033[1;1H"},
        {"a clipboard write as clear codes", kPlain, "\033]52;c;cGE=\007", EraseScreen, "\033]52;c;cGE=\007",
         "\033[2J\033[1;1H"},
        {"the board's own clear", kAnsi, "\033]0;owned\007", EraseScreen, "\033[2J\033[1;1H", "\033[2J\033[1;1H"},
        {"colour, cursor and text", kColor, "", [] { SetColor(10, 1); MoveCursor(5, 2); PutString("ok"); ClearToEol(); },
         "\033[1;32m\033[44m\033[2;5Hok\033[0K", "\033[1;32m\033[44m\033[2;5Hok\033[0K"},
        {"string and other sequences in the output", kAnsi, "",
         [] { PutString("a\033]2;t\033\\b\033P+q\033\\c\033[6nd\033[?1049he\033_x\007f"); },
         "a\033]2;t\033\\b\033P+q\033\\c\033[6nd\033[?1049he\033_x\007f", "abcdef"},
        {"letters of a PC console line", kPcAnsi, "", [] { PutString("caf\x82 \x9D" "52;c;x\x9C"); },
         "caf\x82 \x9D" "52;c;x\x9C", "caf? ?52;c;x?"},
    };
    // Order matters: Use resets the state, the stored clear codes then go into the user record,
    // and MonitorPipe comes last so its settings survive. The cases show the stored codes
    // replacing the board's clear only when ANSI is off; the monitor always gets the board's
    // clear.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(c.flags);
        // ClearScreenLength says how many stored bytes count; every case keeps within the 15 noted
        // on stored.
        Call().User.ClearScreenLength = uint8_t(c.stored.size());
        std::copy(c.stored.begin(), c.stored.end(), Call().User.ClearScreenCodes.begin());
        MonitorPipe monitor;
        EXPECT_EQ(Sent(c.act), c.line);
        EXPECT_EQ(monitor.Read(), c.monitor);
    }
}

TEST(Screen, MonitorGetsACopyOfEveryByte) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Use(kPlain);
    Call().Monitoring = true;
    Call().MonitorFd = p[1];
    // A delay of 50 paces the line, yet the monitor still receives exactly the folded bytes the
    // line gets.
    Call().OutputDelay = 50;
    EXPECT_EQ(Sent([] { PutLine("caf\x82"); }), "cafe\n\r");
    close(p[1]);
    char buf[64];
    ssize_t n = read(p[0], buf, sizeof buf);
    close(p[0]);
    EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)), "cafe\n\r");
    // The call state is reset so MonitorFd does not outlive the closed pipe.
    Call() = CallState{};
}

// The monitor copy is what the line gets: a UTF-8 line's letters in UTF-8.
TEST(Screen, MonitorGetsWhatAUtf8LineGets) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Use(kUtf8Ansi);
    Call().Monitoring = true;
    Call().MonitorFd = p[1];
    // The same rule under UTF-8: the monitor receives the converted bytes, not the stored 8-bit
    // ones.
    EXPECT_EQ(Sent([] { PutString("caf\x82 \xFE"); }), "café ■");
    close(p[1]);
    char buf[64];
    ssize_t n = read(p[0], buf, sizeof buf);
    close(p[0]);
    EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)), "café ■");
    Call() = CallState{};
}

}  // namespace
