// The character set of the caller's terminal.
//
// The board speaks the 8-bit PC set everywhere (common/cp437.h).  A line
// whose locale names UTF-8 (decided once at start-up) gets, at its terminal
// and nowhere else:
//   out  every byte above 127 as the UTF-8 form of its character (PutChar's
//        last step); ASCII, control bytes and escape sequences unchanged;
//   in   each UTF-8 sequence read whole and handed on as the PC byte of its
//        character; a character the set lacks, or a broken sequence, rings
//        the bell and gives no key, so no part of it is ever stored.
// A line without it gets the bytes as they are, both ways, but for those
// its terminal would act on as controls (common/cp437.h): bytes 128-159 on
// an 8-bit terminal of the VT kind, 155 (CSI) alone on the PC console.  A
// caller's text (a subject, a name, a one-line message, a file's
// description) holds PC letters there, and "¢[2J" of one caller must not
// clear another's screen: such a byte goes out as its plain letter, or as
// "?" when it has none.  The board's own screen sequences are 7-bit and
// pass as they are.
//
// The letter fold of the local console stood in for a console that could
// not show the letters; a UTF-8 console can, so it gets them unfolded.  A
// remote line without ANSI keeps its fold, UTF-8 or not: that caller chose
// a plain terminal.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/cp437.h"

namespace kv::caller {

// Reads the locale (LC_ALL, LC_CTYPE, LANG) and TERM into the call's
// Utf8Terminal and PcConsole.
void DecideTerminalCharset();

// The terminal of this line.
TerminalKind LineTerminal();

// A PC byte as this line may get it: itself, or in place of one the
// terminal would act on, its plain letter or "?".
uint8_t SafeForTerminal(uint8_t c, TerminalKind t);

// Whether PutChar folds byte c to its plain letter on this line.
bool FoldWanted(uint8_t c);

// The bytes that put c on this line's terminal: c itself, or its UTF-8
// form.  Returns how many (1 to 3) were written into out.
size_t TerminalForm(uint8_t c, char out[4]);

// One byte as read from the line, turned into a key: the byte itself on a
// line without UTF-8; otherwise the PC byte once a sequence is whole, and 0
// (no key) while it is not, or when it was refused (the bell has rung).
int KeyFromTerminal(int byte);

// The terminal of another caller program (a chat partner), by the locale
// and TERM that program started with; a program whose start cannot be read
// counts as a line of the VT kind without UTF-8.
TerminalKind ProcessTerminal(pid_t pid);

// A text of the board as a terminal of that kind wants it.
std::string TextForTerminal(std::string_view text, TerminalKind t);

}  // namespace kv::caller
