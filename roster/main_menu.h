// The main menu bar of kvroster and the screen behind it.
#pragma once

namespace kv::roster {

// The whole session on the user files: checks them, runs the main menu;
// a popup names what is wrong with them first, and ends the session when
// they cannot be worked on.
void RunUserEditor();
// The main menu: 4 rows of 6 entries on row 0 of the status window.
int RunMainMenu();
// Draws the list window's current line, page and column header and the
// menu's help line again (after a screen that covered them).
void RedrawMainScreen();

}  // namespace kv::roster
