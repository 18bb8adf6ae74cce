// What a terminal of root's (or a sysop's shell) may be shown of a board:
// a board's files, names and configuration fields are written by its
// owner, who could hide a title change or a terminal query among them.
#pragma once

#include <string>
#include <string_view>

#include "common/cp437.h"

namespace kv {

// Text, tab and line feed pass; every other control byte and every escape
// sequence's introducer becomes "?", so nothing drives the terminal.
// Towards a UTF-8 terminal, whole UTF-8 characters pass but the C1
// controls (U+0080 to U+009F); each broken sequence becomes one "?".  An
// 8-bit terminal gets "?" for every byte above 127.  A character cut
// between two pieces is held over to the next.
class TextCleaner {
public:
    explicit TextCleaner(bool utf8) : utf8_(utf8) {}
    std::string Clean(std::string_view bytes);
    // What is left when the text ends: "?" for a character cut short.
    std::string Finish();

private:
    bool utf8_;
    Utf8Reader reader_;
};

// One piece of text cleaned whole for this process's own terminal (its
// locale says whether that is UTF-8): for a message that quotes a path,
// a configuration field or a text of the board.
std::string PlainText(std::string_view bytes);

}  // namespace kv
