/*
 * Holds the user-file editor's commands that change records: toggling the deleted bit, packing,
 * sorting, adding a blank record, moving a record and editing one field across many users. Each
 * works on the shared Browser() state, which holds the loaded base with its index, the current
 * position, the top of the list page and the current record. Sort and move first reorder the index
 * in memory and then call RewriteUserFiles, which writes the files in that index order. Every
 * command that rewrites or changes the whole file first asks RefusedOnLine and stops if a caller
 * is on line.
 */
#include "roster/commands.h"

#include <string>
#include <vector>

#include <fmt/printf.h>

#include "common/runtime.h"
#include "roster/browse.h"
#include "roster/find.h"
#include "roster/screen.h"
#include "roster/user_ops.h"
#include "roster/widgets.h"

namespace kv::roster {
namespace {

// Decides whether the Delete and Global Edit commands offer a choice of Marked users or go
// straight to their default.
bool AnyMarked() {
    for (const IndexEntry& e : Browser().base.index())
        if (e.Marked) return true;
    return false;
}

// The refusal of the rewriting commands while a caller is on line, at the
// column of its command.  A missing "online.ctl" is said and then taken as
// nobody on line.
struct OnLineRefusal {
    const char* text;
    int col;
};

// Returns true only when someone is on line, so a missing online file is reported but the command
// still goes ahead.
bool RefusedOnLine(const OnLineRefusal& refusal) {
    bool missing = false;
    bool someone = SomeoneOnLine(missing);
    if (missing) PopupAck(10, 17, "Cannot open online file! Run the BBS!");
    if (someone) PopupAck(10, refusal.col, refusal.text);
    return someone;
}

// What the sysop is told of a record cut short that a rewrite kept.
std::string MendedText(const MendedUser& m) {
    // The name is cut to 24 characters so the message fits the one-line popup.
    return fmt::sprintf("Record #%d (%.24s) was cut short: kept as #%d, rest cleared", m.recordNumber, m.name,
                        m.position);
}

// The rewrite in index order, with its list of dropped users when packing;
// then the index afresh and the first record shown.
void RewriteUserFiles(bool pack, const OnLineRefusal& refusal) {
    BrowseState& b = Browser();
    // The record numbers are taken in index order, so a sort or move already applied to the index
    // becomes the file's new order.
    std::vector<int32_t> order;
    for (const IndexEntry& e : b.base.index()) order.push_back(e.RecordNumber);
    RewriteResult r = RewriteUsers(order, pack);
    // RewriteUsers checks for a caller again, because one can log on between the first check and
    // the rewrite.
    if (r.callerOnLine) {
        PopupAck(10, refusal.col, refusal.text);
    } else if (!r.ok) {
        PopupAck(10, 14, "Problems to rewrite the file, no rewriting done");
    } else if (!pack && r.mended) {
        PopupAck(10, 2, MendedText(*r.mended));
    } else if (pack) {
        Popup frame(14, 74, 6, 3);
        PutText(frame.w, 0, 2, " List of deleted users: ");
        wrefresh(frame.w);
        // The window is 12 by 72 and scrolls, so a long list of dropped users scrolls past instead
        // of being cut off.
        WINDOW* list = newwin(12, 72, 7, 4);
        scrollok(list, TRUE);
        keypad(list, TRUE);
        for (const DroppedUser& d : r.dropped) {
            AddText(list, fmt::sprintf("%-30.30s of %-25.25s (#%ld)\n", d.name, d.location, long(d.position)));
        }
        waddstr(list, fmt::sprintf("\n  %d Users deleted\n", int(r.dropped.size())).c_str());
        // Kept, not deleted: the count above must not hide it.
        if (r.mended) AddText(list, "  " + MendedText(*r.mended) + "\n");
        waddstr(list, "  Hit any key to continue: ");
        wrefresh(list);
        ReadWindowKey(list);
        werase(list);
        wrefresh(list);
        delwin(list);
    }
    // This runs whatever the outcome, refused and failed rewrites included: the index is rebuilt,
    // the search is cleared and the view returns to record 0.
    b.base.BuildIndex();
    ClearSearchCriteria();
    b.currentPos = 0;
    TouchAll();
    ShowRecord(0);
}

}  // namespace

int DeleteUsers() {
    BrowseState& b = Browser();
    if (b.base.count() == 0) return 0;
    // The record is kept so that Quit can restore the view as it was before the prompt.
    const UserRecord saved = b.current;
    // With nothing marked there is no question to ask, and the selected user is taken at once.
    int answer = AnyMarked() ? PopupChoice(10, 24, true, "Delete Marked or Selected user", "QMS") : 'S';
    // Flips the deleted bit on a copy and hands both the old and the changed record to WriteBack;
    // a position that cannot be fetched is skipped.
    auto toggle = [&](int pos) {
        UserRecord r;
        if (!b.base.FetchAt(pos, r)) return;
        UserRecord changed = r;
        changed.Options ^= USER_DELETED;
        b.base.WriteBack(b.base.index()[size_t(pos)].RecordNumber, r, changed);
    };
    if (answer == 'M') {
        const int count = b.base.count();
        for (int i = 0; i < count; ++i)
            if (b.base.index()[size_t(i)].Marked) toggle(i);
    } else if (answer == 'S') {
        toggle(b.currentPos);
    }
    // Fetches the record again so that the screen shows the bit just toggled.
    b.base.FetchAt(b.currentPos, b.current);
    if (answer == 'Q') b.current = saved;
    ShowListPage(b.top);
    ShowCurrentLine(b.currentPos);
    return 0;
}

int PackUsers() {
    static const OnLineRefusal kRefusal{"Cannot pack file while someone is online", 18};
    // The on-line check comes before the confirmation, so the sysop is not asked about a pack that
    // cannot run.
    if (RefusedOnLine(kRefusal)) return 0;
    if (PopupChoice(10, 18, true, "Do you really want to pack user's file?", "YN") != 'Y') return 0;
    RewriteUserFiles(true, kRefusal);
    return 0;
}

int SortUsers() {
    BrowseState& b = Browser();
    static const OnLineRefusal kRefusal{"Cannot sort file while someone is online", 18};
    if (RefusedOnLine(kRefusal)) return 0;
    static const std::vector<std::string> kOrders = {" Security Level/Name ", " No. of calls/Name   ",
                                                     " Msgs Posted/Name    ", " Last Date/Time      ",
                                                     " Location/Name       ", " Abort, no sort      "};
    int order = -1;
    {
        Popup p(12, 50, 7, 15);
        PutText(p.w, 1, 13, "Select the sort criteria");
        PutText(p.w, 10, 12, "<Esc> Abort <Enter> Select");
        wrefresh(p.w);
        order = PickList("", -1, 10, 30, 21, 6, kOrders);
        // A pick whose SortKeyType is negative skips the confirmation and falls through to the
        // abort path below.
        if (order >= 0 && SortKeyType(order) >= 0) {
            werase(p.w);
            box(p.w, 0, 0);
            wrefresh(p.w);
            // Declining sets order to -1, which sends the check after the popup down the no-sort
            // path.
            if (PopupChoice(10, 26, true, "Do you want to continue?", "YN") != 'Y') order = -1;
            else PutText(p.w, 6, 14, "One moment please ...");
            wrefresh(p.w);
        }
    }
    // This is read after the popup's scope closes, so the popup is gone before any record is
    // redrawn.
    const int keyType = SortKeyType(order);
    if (order < 0 || keyType < 0) {
        ShowRecord(b.currentPos);
        return 0;
    }
    b.base.TakeInNewRecords();
    NameTable names;
    // If the keys cannot be filled, the index is not sorted, but the files are still rewritten in
    // the current index order.
    if (b.base.FillIndexKeys(keyType, false, &names)) SortIndex(b.base.index(), keyType, Config().DateOrder, names);
    RewriteUserFiles(false, kRefusal);
    return 0;
}

int AddBlankRecord() {
    BrowseState& b = Browser();
    if (PopupChoice(10, 20, true, "Do you want to add a blank record?", "YN") != 'Y') return 0;
    // A negative result from AppendBlankRecord means the record was not added.
    if (AppendBlankRecord() >= 0) {
        PopupAck(10, 23, "One blank record have been added");
        b.base.TakeInNewRecords();
    } else {
        PopupAck(10, 23, "Problem to add record(s) in file(s)");
    }
    ShowRecord(b.top);
    return 0;
}

int MoveUser() {
    BrowseState& b = Browser();
    static const OnLineRefusal kRefusal{"Cannot move record while someone is online", 17};
    if (RefusedOnLine(kRefusal)) return 0;
    if (b.base.count() == 0) return 0;
    int a = -1, after = -1;
    {
        Popup p(10, 50, 8, 15);
        WINDOW* w = p.w;
        PutText(w, 1, 2, "Enter record number to move : ");
        PutText(w, 8, 2, "<Esc> or <Cr> on nothing to abort");
        // The field starts out holding the current position, so pressing Enter at once moves the
        // selected record.
        std::string typed = std::to_string(b.currentPos);
        long v = 0;
        // Esc, an empty entry or an entry that does not parse returns at once, and leaving the
        // scope closes the popup.
        if (!LineEditor(w, 1, 32, A_REVERSE, kDigits, false, true, 5, typed) || !ParseClamped(typed, 99999, v)) return 0;
        a = int(v);
        // Record 0 is refused, and so is every position past the end of the index.
        if (a == 0) {
            werase(w);
            box(w, 0, 0);
            wrefresh(w);
            PopupAck(11, 24, "Cannot move record no. zero!");
            return 0;
        }
        // A position the index does not hold changes nothing.
        if (a >= b.base.count()) {
            Beep();
            return 0;
        }
        UserRecord r;
        b.base.FetchAt(a, r);
        PutText(w, 3, 2, "User name: ");
        PutText(w, 3, 14, r.Name, A_BOLD);
        PutText(w, 4, 2, "Location : ");
        PutText(w, 4, 14, r.Location, A_BOLD);
        PutText(w, 6, 2, "Move the record after which : ");
        typed.clear();
        if (!LineEditor(w, 6, 32, A_REVERSE, kDigits, false, true, 5, typed) || !ParseClamped(typed, 99999, v)) return 0;
        after = int(v);
    }
    // The list is redrawn and the files rewritten only when MoveEntry reports that it moved the
    // entry.
    if (MoveEntry(b.base.index(), a, after)) {
        ShowListPage(b.top);
        RewriteUserFiles(false, kRefusal);
    }
    TouchAll();
    return 0;
}

namespace {

// The plan of a flag set: 1 when accepted and it changes a bit.
int EditFlagPlan(int set, FlagPlan& plan) {
    // Every bit starts as leave, so an untouched plan changes nothing.
    plan.fill(kLeave);
    Popup p(6, 60, 10, 10);
    WINDOW* w = p.w;
    PutText(w, 1, 2, fmt::sprintf("Setup of Flag %c", 'A' + set));
    PutText(w, 4, 2, "<Space> toggle Off/On/Leave  <Esc> abort  <Enter> accept");
    int at = 0;
    // Indexed by the plan entry's value, so the order here must follow the order of PlanEntry.
    static const char kShown[] = {'L', '0', '1'};
    for (;;) {
        for (int i = 0; i < 8; ++i) PutText(w, 1, 22 + i, std::string(1, kShown[plan[size_t(i)]]), A_REVERSE);
        wmove(w, 1, 22 + at);
        wrefresh(w);
        int key = ReadWindowKey(w);
        switch (key) {
        // Space cycles each bit through three states: leave, off and on.
        case ' ': plan[size_t(at)] = PlanEntry((plan[size_t(at)] + 1) % 3); break;
        case KEY_RIGHT: at = (at + 1) % 8; break;
        // Adding 7 steps left with wrap-around: from bit 0 the cursor moves to bit 7.
        case KEY_LEFT: at = (at + 7) % 8; break;
        case kEnter:
            // Enter accepts only a plan that sets or clears at least one bit; a plan that leaves
            // every bit as it was counts as an abort.
            for (PlanEntry e : plan)
                if (e != kLeave) return 1;
            return 0;
        case kEsc: return 0;
        default: Beep(); break;
        }
    }
}

}  // namespace

int GlobalEdit() {
    BrowseState& b = Browser();
    if (RefusedOnLine({"Cannot edit file while someone is online", 18})) return 0;
    static const std::vector<std::string> kFields = {
        " Flag A      ", " Flag B      ", " Flag C      ", " Flag D      ", " Deleted     ",
        " ClearScreen ", " PageBreak   ", " Ansi        ", " Ignore      ", " Editor      ",
        " Disturb     ", " HotKey      ", " Escape      ", " Mesg. Area  ", " File Area   ",
    };
    ShowStatusMessage("Select the field to modify");
    GlobalChange change;
    // The picked index selects the kind of edit: 0 to 3 are flags A to D, 4 to 12 single bits, and
    // 13 and 14 the message and file areas.
    change.field = PickList("", -1, 9, 33, 13, 8, kFields);
    if (change.field < 0) return 0;
    bool markedOnly = false;
    if (AnyMarked()) {
        int answer = PopupChoice(10, 14, true, "Do you want to modify Marked, All users or Quit", "MAQ");
        if (answer == 'Q') return 0;
        markedOnly = answer == 'M';
    }
    bool apply = false;
    if (change.field <= 3) {
        apply = EditFlagPlan(change.field, change.plan) == 1;
    } else if (change.field >= 13) {
        // Field 13 picks from the message areas (kind 0) and field 14 from the file areas (kind
        // 1); cancelling the pick gives a negative area.
        change.area = PickArea(change.field == 13 ? 0 : 1, 10, 26);
        apply = change.area >= 0;
    } else {
        // O turns the bit on, F turns it off, and Q cancels the edit.
        int answer = PopupChoice(10, 25, true, "Set this bit On/oFf/Quit", "OFQ");
        change.on = answer == 'O';
        apply = answer != 'Q';
    }
    if (apply) ApplyGlobalEdit(b.base, markedOnly, change);
    ShowListPage(b.top);
    // The current record is fetched again because the global edit may have rewritten it.
    b.base.FetchAt(b.currentPos, b.current);
    ShowCurrentLine(b.currentPos);
    TouchAll();
    return 0;
}

}  // namespace kv::roster
