// The bytes of a board program's output made fit for a terminal that is
// not the caller's own: the sysop's console and the monitor copy of a line.
//
// The input is the board's output in the PC set.  What passes: text, the
// bell, backspace, tab, carriage return and line feed; with screen codes
// kept, also the board's own screen sequences: colour and attributes,
// cursor moves and the erasing of the screen or a line (CSI with numbers
// only and one of "mHfABCDJKsu" at the end).  Everything else is dropped,
// each sequence whole: string sequences (a title, a clipboard write, a
// device control string), the other CSI and escape sequences (a cursor
// report would make the terminal answer, a mode change outlive the call)
// and every other control byte.  A byte above 127 goes out as the UTF-8
// form of its PC character towards a UTF-8 terminal; towards an 8-bit one
// as it is, or as kUnshown where that terminal would act on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/cp437.h"

namespace kv {

class ScreenFilter {
public:
    explicit ScreenFilter(TerminalKind t, bool keepScreenCodes = false) : term_(t), keep_(keepScreenCodes) {}
    // The bytes for the terminal.  A sequence may come in pieces over
    // several calls: the filter keeps its place between them.
    std::string Pass(std::string_view bytes);

private:
    enum State { kText, kEscape, kEscapeMore, kCsi, kString, kStringEscape };
    void Text(uint8_t b, std::string& out);
    void EndCsi(uint8_t final, std::string& out);

    TerminalKind term_;
    bool keep_;
    State state_ = kText;
    size_t length_ = 0;  // bytes of the string sequence under way
    std::string csi_;    // the parameters of the CSI under way, while kept
    bool csiPlain_ = true;  // they hold numbers and ';' only
};

}  // namespace kv

namespace kv {

// What a terminal of root's is shown of a screen that another user's
// process draws (the board's work relayed from the owner's pseudo-
// terminal): that user may write anything there.  What draws passes, as a
// curses screen and a call need it: text, the bell, backspace, tab, the
// line ends, the character-set shifts SO and SI; colour and attributes,
// cursor moves, erasing, insert and delete, scroll regions and tab stops;
// the alternate screen, cursor visibility and shape, the cursor-key and
// keypad modes, insert mode, origin, wrap and reverse-video modes;
// character-set choices, saving and restoring the cursor, index and
// reverse index.  Everything that makes the terminal answer or reaches
// beyond the screen is dropped, each sequence whole: string sequences
// (OSC: a title, the clipboard; DCS, APC, PM, SOS), device, attribute and
// window reports and queries, the answer-back (ENQ), the printer, the
// other modes (mouse and focus reports, the keyboard lock, local echo) and
// the reset, and every C1 control (as a byte towards an 8-bit terminal, as
// a character towards a UTF-8 one).  A sequence may come in pieces: the
// filter keeps its place between them.
class DrawingFilter {
public:
    explicit DrawingFilter(bool utf8) : utf8_(utf8) {}
    std::string Pass(std::string_view bytes);
    // What puts back the screen modes that passed and were left on (the
    // alternate screen, a hidden cursor, the keypad modes, a character
    // set, colours, a scroll region): for the end of the relay, however
    // the other side ended.  What was begun and not ended is dropped.
    std::string Restore();

private:
    enum State { kText, kEscape, kCharset, kEscapeOther, kCsi, kString };
    void Ascii(uint8_t b, std::string& out);
    void Control(uint8_t b, std::string& out);
    void EndEscape(uint8_t final, std::string& out);
    void EndCsi(uint8_t final, std::string& out);
    bool PrivateModes(bool set);

    bool utf8_;
    Utf8Reader reader_;
    State state_ = kText;
    std::string seq_;  // the sequence under way, from its introducer on
    // The modes that passed and are on (each bit one of the Left values).
    unsigned left_ = 0;
    int altScreen_ = 0;  // the mode that entered the alternate screen
};

}  // namespace kv
