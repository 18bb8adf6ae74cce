// What root's terminal is shown of a screen drawn by another user's
// process: what draws passes as it came, what makes the terminal answer or
// reaches beyond the screen is gone, and the modes left on come back.
#include <gtest/gtest.h>

#include <string>

#include "common/screen_filter.h"

namespace kv {
namespace {

struct Case {
    const char* what;
    std::string in, out;
};

void ExpectShown(const Case& c, bool utf8) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DrawingFilter(utf8).Pass(c.in), c.out);
    // The same, a byte at a time: the pieces of a read never matter.
    DrawingFilter bytewise(utf8);
    std::string shown;
    for (char b : c.in) shown += bytewise.Pass(std::string(1, b));
    EXPECT_EQ(shown, c.out);
}

TEST(DrawingFilter, WhatDrawsPassesAndWhatAnswersOrReachesBeyondIsDropped) {
    const Case cases[] = {
        // A call's and a curses screen's own.
        {"text, bell, lines, tab, backspace", "a\a\r\n\tb\b c", "a\a\r\n\tb\b c"},
        {"colours and attributes", "\033[0;1;31;44mX\033[38;5;208mY\033[38:2::1:2:3mZ\033[m",
         "\033[0;1;31;44mX\033[38;5;208mY\033[38:2::1:2:3mZ\033[m"},
        {"cursor moves and erasing", "\033[H\033[2J\033[12;40H\033[K\033[3A\033[2C\033[5G\033[7d",
         "\033[H\033[2J\033[12;40H\033[K\033[3A\033[2C\033[5G\033[7d"},
        {"insert, delete, scroll region, scrolling", "\033[2@\033[3P\033[L\033[M\033[2;23r\033[S\033[T\033M\033D",
         "\033[2@\033[3P\033[L\033[M\033[2;23r\033[S\033[T\033M\033D"},
        {"curses' start and end", "\033[?1049h\033[?1h\033=\033[?25l\033[?12l\033[?25h\033[?1l\033>\033[?1049l",
         "\033[?1049h\033[?1h\033=\033[?25l\033[?12l\033[?25h\033[?1l\033>\033[?1049l"},
        {"character sets and shifts", "\033(0qx\033(B\016q\017\033)0", "\033(0qx\033(B\016q\017\033)0"},
        {"saved cursor, insert mode, cursor shape", "\0337\033[4h\033[4l\0338\033[2 q", "\0337\033[4h\033[4l\0338\033[2 q"},
        {"UTF-8 text", "caf\xC3\xA9 \xE2\x94\x8C", "caf\xC3\xA9 \xE2\x94\x8C"},
        // What another user's process may write to the owner's terminal.
        {"title", "a\033]0;owned\007b", "ab"},
        {"title ended by ST", "a\033]2;owned\033\\b", "ab"},
        {"clipboard write", "a\033]52;c;aWQgPiAvdG1wL3g=\007b", "ab"},
        {"device control string", "a\033P$q\"p\033\\b", "ab"},
        {"APC, PM, SOS", "a\033_x\033\\\033^y\033\\\033Xz\033\\b", "ab"},
        {"device attributes, secondary and tertiary", "a\033[c\033[0c\033[>c\033[=cb", "ab"},
        {"status and cursor reports", "a\033[5n\033[6n\033[?6nb", "ab"},
        {"window reports and moves", "a\033[21t\033[14t\033[3;0;0t\033[22;0;0tb", "ab"},
        {"mode queries, soft reset, identify, reset", "a\033[?25$p\033[!p\033Z\033cb", "ab"},
        {"printer", "a\033[5i\033[4ib", "ab"},
        {"mouse, focus, paste and key modes", "a\033[?1000h\033[?1006h\033[?1004h\033[?2004h\033[>4;2mb", "ab"},
        {"keyboard lock, local echo, new-line mode", "a\033[2h\033[12h\033[20hb", "ab"},
        {"a drawing mode among others goes with them", "a\033[?25;1000lb", "ab"},
        {"8-bit controls and UTF-8 choice", "a\033 G\033%Gb", "ab"},
        {"answer-back and other C0", "a\005\001\x1c\x7f" "b", "ab"},
        {"C1 as characters", "a\xC2\x9B" "6n\xC2\x9D" "0;x\xC2\x9C" "b", "a?6n?0;x?b"},
        {"a sequence cancelled", "a\033[12\x18" "b", "ab"},
        {"an overlong sequence", "a\033[" + std::string(100, '1') + "Hb", "ab"},
        {"a control within a sequence acts where it comes", "a\033[1\r2Hb", "a\r\033[12Hb"},
    };
    for (const Case& c : cases) ExpectShown(c, true);
}

TEST(DrawingFilter, AnEightBitTerminalGetsNoC1Byte) {
    const Case cases[] = {
        {"CSI, OSC and ST as bytes", "a\x9b" "6n\x9d" "0;x\x9c" "b", "a?6n?0;x?b"},
        {"Latin-1 text", "caf\xE9", "caf\xE9"},
    };
    for (const Case& c : cases) ExpectShown(c, false);
}

// However the other side ended, the modes it left on come back, and only
// those: a screen that changed nothing gets nothing.
TEST(DrawingFilter, RestorePutsBackWhatWasLeftOn) {
    const Case cases[] = {
        {"nothing changed", "plain text\r\n", ""},
        {"curses killed mid-screen", "\033[?1049h\033[?1h\033=\033[?25l\033[1;31m\033(0\033[2;20r",
         "\033[0m\0337\033[r\0338\033[?1049l\033[?25h\033[?1l\033[?66l\033>\x0f\033(B"},
        {"left as it found it", "\033[?1049h\033[?25l\033[?25h\033[?1049l", ""},
        {"old alternate screen, no wrap", "\033[?47h\033[?7l", "\033[?7h\033[?47l"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawingFilter f(true);
        f.Pass(c.in + "\033]0;cut sh");  // a sequence cut short by the end
        EXPECT_EQ(f.Restore(), c.out);
        EXPECT_EQ(f.Pass("x"), "x");
    }
}

}  // namespace
}  // namespace kv
