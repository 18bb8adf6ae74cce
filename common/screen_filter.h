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
