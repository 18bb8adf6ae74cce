/*
 * Builds the main menu bar from a table of label, help text and handler, and runs it in the status
 * window. It also opens the editing session: the user files are checked, the index is built, and
 * the column header and first record are shown before the menu loop starts.
 */
#include "roster/main_menu.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/runtime.h"
#include "common/users.h"
#include "common/lastread.h"
#include "common/msgbase.h"
#include "roster/browse.h"
#include "roster/commands.h"
#include "roster/find.h"
#include "roster/menu_bar.h"
#include "roster/record_form.h"
#include "roster/session.h"
#include "roster/screen.h"
#include "roster/reports.h"
#include "roster/setup.h"
#include "roster/utilities.h"
#include "roster/validate.h"
#include "roster/widgets.h"

namespace kv::roster {

namespace {

// Each entry's position in this table is the index that the shortcut keys in RunMainMenu refer to.
std::vector<MenuItem> MainMenuTable() {
    return {
        {" Browse ", "Browse the list to select a record", BrowseList},
        {" Next ", "Display next page", NextPage},
        {" Previous ", "Display previous page", PreviousPage},
        {" Top ", "Go to fisrt user record", TopRecord},
        {" Bottom ", "Go to last user record", BottomRecord},
        {" Comment ", "Edit comment/contrib./UUCP related", CommentFromMenu},
        {" Setup ", "Configure the program", RosterSetup},
        {" Edit ", "Edit selected record", EditRecordFromMenu},
        {" Find ", "Find a selected record", FindFromMenu},
        {" Sort ", "Sort the user list", SortUsers},
        {" Delete ", "Delete selected/marked users", DeleteUsers},
        {" Pack ", "Rewrite the users database", PackUsers},
        {" Add ", "Add a new blank record", AddBlankRecord},
        {" Validate ", "Validate selected/marked users", ValidateFromMenu},
        {" Last read ", "Edit last read record", LastReadFromMenu},
        {" Toggle ", "Toggle selected fields in window", NextLayout},
        {" Global ", "Edit fields globally", GlobalEdit},
        {" Reports ", "Make reports to file/screen/printer", RunReports},
        {" Move ", "Move a record", MoveUser},
        {" Utils ", "Externals programs and utilities", RunUtilities},
        {" Stats ", "Show stats about the users base", ShowStatistics},
        {" Reset ", "Reset user limits", ResetLimits},
        {" On-Line ", "Show who is on-line now", ShowOnline},
        {" Marked ", "Mark/Unmark records", MarkRecords},
    };
}

}  // namespace

int RunMainMenu() {
    ShowHelpLine(kHelpMenu);
    MainMenuKeys keys;
    // These are table positions: Next is entry 1, Previous 2, Top 3 and Bottom 4, so moving those
    // entries means changing these numbers.
    keys.next = 1;
    keys.previous = 2;
    keys.top = 3;
    keys.bottom = 4;
    return RunMenuBar(MainMenuTable(), 6, Windows().status, 0, 0, 0, true, keys);
}

void RedrawMainScreen() {
    TouchAll();
    BrowseState& b = Browser();
    // The current record is read again by its index position, so its line shows what the file
    // holds after the covering screen.
    b.base.FetchAt(b.currentPos, b.current);
    // With an empty base there is no current line to draw.
    if (b.base.count() > 0) ShowCurrentLine(b.currentPos);
    ShowListPage(b.top);
    ShowColumnHeader(State().layout);
    ShowHelpLine(kHelpMenu);
}

void RunUserEditor() {
    // A rewrite of the user files that a crash interrupted is finished
    // (the message-base lock does so) before anything is read.
    { MsgBaseLock finish; }
    const UserFilesCheck check = CheckUserFiles();
    // The empty-board notice sits at column 11. Any other message is centred on 80 columns with 4
    // of frame, never left of 0: a 40-character message starts at (80 - 40 - 4) / 2 = 18.
    if (!check.message.empty())
        PopupAck(10, check.message == kNoUsersYet ? 11 : std::max(0, (80 - int(check.message.size()) - 4) / 2),
                 check.message);
    // A message that comes with usable still true, such as a cut-short last record, only warns,
    // and the session goes on.
    if (!check.usable) return;
    BrowseState& b = Browser();
    // Without an index nothing can be listed, so the session ends here.
    if (!b.base.BuildIndex()) return;
    ShowColumnHeader(State().layout);
    ShowRecord(0);
    RunMainMenu();
}

}  // namespace kv::roster
