// Finding, marking, reordering, packing and the global edit: the rules as
// plain functions, then the commands run on the screen with both user files
// read back, a rewrite that fails or is killed half-way, and the refusal
// while a caller is on line.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <fmt/printf.h>

#include "common/msgbase.h"
#include "common/online_status.h"
#include "common/runtime.h"
#include "common/users.h"
#include "roster/user_ops.h"
#include "tests/roster/roster_fixture.h"

namespace kv::test {
namespace {

using roster::IndexEntry;
using roster::SearchCriteria;

// Entry makes one index entry for record number `number`, keyed by SetKey on the record for the
// given key type.
IndexEntry Entry(int number, const UserRecord& r, int keyType) {
    IndexEntry e;
    e.RecordNumber = number;
    roster::SetKey(e.Key, keyType, r);
    return e;
}

TEST(RosterFind, EachCriterionMatchesItsField) {
    UserRecord r = Person(1);
    r.Name = "John Smith";
    r.Location = "Springfield";
    r.DataPhone = "555-0101";
    r.SecurityLevel = 64000;
    // Byte 1 of Flags holds 0x81, the value the flag criterion below compares against.
    r.Flags = {0, 0x81, 0, 0};
    // Text fields match a case-insensitive part or a wildcard pattern, as "smi" and "J*th" against
    // "John Smith" show. Numeric fields use the operator.
    struct Case {
        const char* what;
        int field, op;
        std::string value;
        bool match;
    } cases[] = {
        {"part of a name, capitalised", roster::kFindName, 0, "smi", true},
        {"a name wildcard", roster::kFindName, 0, "J*th", true},
        {"another name", roster::kFindName, 0, "brown", false},
        {"location", roster::kFindLocation, 0, "field", true},
        {"phone part", roster::kFindDataPhone, 0, "0101", true},
        {"phone wildcard", roster::kFindDataPhone, 0, "555-0?0?", true},
        {"date", roster::kFindDate, 0, "24/01", true},
        {"date elsewhere", roster::kFindDate, 0, "99/", false},
        {"level greater than 63999", roster::kFindLevel, roster::kGreater, "63999", true},
        {"level less than", roster::kFindLevel, roster::kLess, "64000", false},
        {"level equal", roster::kFindLevel, roster::kEqual, "64000", true},
        {"calls different", roster::kFindLevel + 1, roster::kDifferent, "101", false},
        {"calls at least", roster::kFindLevel + 1, roster::kGreaterEqual, "101", true},
    };
    for (const Case& c : cases) {
        SearchCriteria sc;
        sc.Field = c.field;
        sc.Operator = c.op;
        sc.Value = c.value;
        // The key type given to Entry is the find field plus one, so each criterion is tested
        // against the key built for its own field.
        EXPECT_EQ(roster::MatchRecord(Entry(1, r, c.field + 1), sc), c.match) << c.what;
    }
    SearchCriteria flags;
    flags.Field = roster::kFindFlags;
    // FlagSet 1 picks byte 1 of Flags, so the criterion compares it with FlagValue.
    flags.FlagSet = 1;
    flags.FlagValue = 0x81;
    EXPECT_TRUE(roster::MatchRecord(Entry(1, r, 7), flags));
    flags.FlagValue = 0x80;
    EXPECT_FALSE(roster::MatchRecord(Entry(1, r, 7), flags)) << "the whole byte must be equal";
}

TEST(RosterSort, OrdersKeepTheSysopFirstAndBreakTiesByName) {
    std::vector<UserRecord> rs = {Person(0), Person(1), Person(2), Person(3), Person(4)};
    rs[0].SecurityLevel = 10;
    rs[1].SecurityLevel = 63999;
    rs[2].SecurityLevel = 64000;
    rs[3].SecurityLevel = 50;
    rs[4].SecurityLevel = 50;
    rs[3].Name = "Zed";
    rs[4].Name = "Abe";
    roster::NameTable names;
    std::vector<IndexEntry> index;
    for (int i = 0; i < 5; ++i) {
        names.push_back(rs[size_t(i)].Name);
        index.push_back(Entry(i, rs[size_t(i)], roster::kKeyLevel));
    }
    // Record 0 stays first despite having the lowest level, 10. The rest fall by level, 64000 then
    // 63999, and the two at level 50 go by name, Abe (4) before Zed (3): 0, 2, 1, 4, 3.
    roster::SortIndex(index, roster::kKeyLevel, 0, names);
    std::vector<int> got;
    for (const IndexEntry& e : index) got.push_back(e.RecordNumber);
    EXPECT_EQ(got, (std::vector<int>{0, 2, 1, 4, 3}));

    // Month/day/year: the last call on 12/31/95 comes after one on 01/02/96.
    rs[1].LastCallDate = "12/31/95";
    rs[2].LastCallDate = "01/02/96";
    rs[3].LastCallDate = "01/02/96";
    rs[3].LastCallTime = "23:00:00";
    // Dates sort latest first, year before month and day. Records 2 and 3 share 01/02/96, and
    // record 3's 23:00:00 puts it ahead, giving 0, 3, 2, 1 with record 0 kept in front.
    index = {Entry(0, rs[0], 6), Entry(1, rs[1], 6), Entry(2, rs[2], 6), Entry(3, rs[3], 6)};
    roster::SortIndex(index, roster::kKeyDate, 1, names);
    got.clear();
    for (const IndexEntry& e : index) got.push_back(e.RecordNumber);
    EXPECT_EQ(got, (std::vector<int>{0, 3, 2, 1}));
}

// Every order beside a plain stable sort of the same keys, on a list full
// of ties: levels and dates repeat, and names and locations share their
// first eight bytes or more (a byte above 127 among them), some equal.
TEST(RosterSort, EachOrderMatchesAStableSortOfItsKeys) {
    const std::vector<std::string> names = {"Alexander Smith", "Alexander Smithers", "Alexander", "Alex",
                                            "Zo\xe9 Adams", "Zoe Adams", "Alexander Smith"};
    const std::vector<std::string> places = {"Springfield North", "Springfield", "Springfield North", "Ames"};
    std::vector<UserRecord> rs;
    for (int n = 0; n < 300; ++n) {
        UserRecord r = Person(n);
        // The picks are taken modulo the list size, so each name, including the two "Alexander
        // Smith" entries, repeats many times over the 300 records.
        r.Name = names[size_t(n * 7 % 11) % names.size()];
        r.Location = places[size_t(n * 5 % 13) % places.size()];
        // Levels run 0, 10, 20, 30 in turn, and MessagesPosted runs -1, 0, 1, so negative counts
        // are sorted too.
        r.SecurityLevel = 10 * (n * 3 % 4);
        r.TotalCalls = uint32_t(n % 5);
        r.MessagesPosted = n % 3 - 1;
        // Dates run from 01/01/95 to 02/03/95 and times take two values, so many records tie on
        // both.
        r.LastCallDate = fmt::sprintf("%02d/%02d/95", 1 + n % 2, 1 + n % 3);
        r.LastCallTime = n % 4 ? "10:00:00" : "09:59:59";
        rs.push_back(r);
    }
    roster::NameTable table;
    for (const UserRecord& r : rs) table.push_back(r.Name);
    for (int order = 0; order < 5; ++order) {
        // SortKeyType maps each of the five orders to the key type that Entry and SortIndex use.
        const int type = roster::SortKeyType(order);
        std::vector<IndexEntry> index;
        // A reversed index, so that the record numbers are not the positions.
        for (int n = int(rs.size()) - 1; n >= 0; --n) index.push_back(Entry(n, rs[size_t(n)], type));
        std::vector<int> want;
        for (const IndexEntry& e : index) want.push_back(e.RecordNumber);
        // The expected order sorts from position 1 and leaves the first entry where it is; tied
        // entries keep their order from the reversed index.
        std::stable_sort(want.begin() + 1, want.end(), [&](int a, int b) {
            const UserRecord &x = rs[size_t(a)], &y = rs[size_t(b)];
            // later turns "MM/DD/YY" into "YYMM/DD" so that a string comparison puts the year
            // first: "12/31/95" gives "9512/31", which is below "9601/02" from "01/02/96".
            auto later = [](const std::string& d) { return d.substr(6, 2) + d.substr(0, 5); };
            switch (type) {
            case roster::kKeyDate:
                // Date and time both sort descending, and entries equal on both keep their order,
                // without the name tie-break the other keys end with.
                if (x.LastCallDate != y.LastCallDate) return later(x.LastCallDate) > later(y.LastCallDate);
                return x.LastCallTime > y.LastCallTime;
            case roster::kKeyLocation:
                // Location is the one key that ascends; levels, calls and posts descend.
                if (x.Location != y.Location) return x.Location < y.Location;
                break;
            case roster::kKeyLevel:
                if (x.SecurityLevel != y.SecurityLevel) return x.SecurityLevel > y.SecurityLevel;
                break;
            case roster::kKeyCalls:
                if (x.TotalCalls != y.TotalCalls) return x.TotalCalls > y.TotalCalls;
                break;
            default:
                if (x.MessagesPosted != y.MessagesPosted) return x.MessagesPosted > y.MessagesPosted;
                break;
            }
            // Other ties go by name, ascending; std::string compares bytes as unsigned char, so
            // "Zo\xe9 Adams" sorts after "Zoe Adams".
            return x.Name < y.Name;
        });
        roster::SortIndex(index, type, 1, table);
        std::vector<int> got;
        for (const IndexEntry& e : index) got.push_back(e.RecordNumber);
        EXPECT_EQ(got, want) << "order " << order;
    }
}

TEST(RosterMove, AnEntryGoesRightAfterTheOneNamed) {
    auto make = [] {
        std::vector<IndexEntry> v(8);
        // Record numbers equal positions here, so each case reads the same either way.
        for (int i = 0; i < 8; ++i) v[size_t(i)].RecordNumber = i;
        return v;
    };
    auto numbers = [](const std::vector<IndexEntry>& v) {
        std::vector<int> out;
        for (const IndexEntry& e : v) out.push_back(e.RecordNumber);
        return out;
    };
    // Each case asks for a to end right after b. The cases that report false leave the order
    // untouched: 2 is already after 1, then record 0, then 8, beyond the eight entries, then 3
    // after the last entry 7.
    struct Case {
        int a, b;
        bool moved;
        std::vector<int> want;
    } cases[] = {
        {5, 1, true, {0, 1, 5, 2, 3, 4, 6, 7}},
        {2, 5, true, {0, 1, 3, 4, 5, 2, 6, 7}},
        {2, 1, false, {0, 1, 2, 3, 4, 5, 6, 7}},
        {0, 3, false, {0, 1, 2, 3, 4, 5, 6, 7}},
        {8, 1, false, {0, 1, 2, 3, 4, 5, 6, 7}},
        {3, 7, false, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        auto v = make();
        EXPECT_EQ(roster::MoveEntry(v, c.a, c.b), c.moved) << c.a << " after " << c.b;
        EXPECT_EQ(numbers(v), c.want) << c.a << " after " << c.b;
    }
}

TEST(RosterGlobal, APlanSetsClearsAndLeavesBits) {
    UserRecord r = Person(1);
    r.Flags[2] = 0b1010'0101;
    roster::GlobalChange c;
    c.field = 2;
    c.plan = {roster::kOn, roster::kOff, roster::kOn, roster::kLeave, roster::kLeave, roster::kOff, roster::kLeave,
              roster::kOn};
    // plan[i] governs bit i counted from the lowest, so 0b1010'0101 becomes 0b1000'0101. Bits 0, 2
    // and 7 were already set, bit 1 was already clear, and bit 5 is the only bit that changes.
    roster::ApplyChange(r, c);
    EXPECT_EQ(r.Flags[2], 0b1000'0101);
    roster::GlobalChange ignore;
    // Field 8 is no flag byte: with on set, it turns on USER_IGNORE_LIMITS in Options.
    ignore.field = 8;
    ignore.on = true;
    roster::ApplyChange(r, ignore);
    EXPECT_TRUE(r.Options & USER_IGNORE_LIMITS);
}

class RosterRewriteTest : public RosterUsersTest {
protected:
    // A board where kivo has run: "online.ctl" with every line free.
    void SetUp() override {
        SetConfig(board.config());
        // The rewriting commands read this file to learn who is on line; the tests that need a
        // caller fill one entry with WriteOnlineEntry.
        ASSERT_TRUE(CreateOnlineFile());
    }
    // An empty configuration goes back in, so the next test does not run against this board's.
    void TearDown() override { SetConfig(ConfigRecord{}); }

    // Runs main-menu entry `to` (0-23) with the bar on entry `from`.
    static void Select(PtySession& s, int from, int to) {
        // Entry n is taken as group n / 6, place n % 6. Pluses step groups and tabs step places,
        // both only forward, so the counts wrap. From 9 to 18: (3 - 1 + 4) % 4 = 2 pluses and (0 -
        // 3 + 6) % 6 = 3 tabs.
        s.Send(std::string(size_t((to / 6 - from / 6 + 4) % 4), '+') +
               std::string(size_t((to % 6 - from % 6 + 6) % 6), '\t') + "\r");
    }
    // RunEntry is right only while the bar is on entry 0, as it is just after the start.
    static void RunEntry(PtySession& s, int item) { Select(s, 0, item); }
    // Record n's bytes of both files.
    std::string UserBytesOf(const std::string& users, int n) { return users.substr(size_t(n) * kUserRecordSize, kUserRecordSize); }
    std::string LastReadOf(const std::string& last, int n) { return last.substr(size_t(n) * 400, 400); }
    // Each record is written back with USER_DELETED set.
    void MarkDeleted(std::initializer_list<int> numbers) {
        for (int n : numbers) {
            UserRecord r = Record(n);
            r.Options |= USER_DELETED;
            ASSERT_TRUE(WriteUserRecord(n, r));
        }
    }
};

TEST_F(RosterRewriteTest, PackDropsDeletedUsersButNeverTheSysopAndKeepsBothFilesInStep) {
    WriteUsers(6);
    // Record 0 is marked too, but it is the sysop's and stays: only 2 and 4 go, which leaves 0, 1,
    // 3 and 5.
    MarkDeleted({0, 2, 4});
    const std::string users = ReadAll(UsersFile()), last = ReadAll(LastReadFile());
    auto s = Start();
    ASSERT_TRUE(s->WaitForText(" Browse "));
    RunEntry(*s, 11);
    ASSERT_TRUE(s->WaitForText("Do you really want to pack user's file?"));
    s->Send("y");
    ASSERT_TRUE(s->WaitForText("2 Users deleted"));
    EXPECT_NE(s->Screen().find("User 2                         of Town 2"), std::string::npos);
    s->Send(" ");
    Quit(*s);
    const std::string newUsers = ReadAll(UsersFile()), newLast = ReadAll(LastReadFile());
    ASSERT_EQ(newUsers.size(), 4 * kUserRecordSize);
    ASSERT_EQ(newLast.size(), 4 * 400u);
    const int kept[] = {0, 1, 3, 5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(UserBytesOf(newUsers, i), UserBytesOf(users, kept[i])) << i;
        EXPECT_EQ(LastReadOf(newLast, i), LastReadOf(last, kept[i])) << i;
    }
    // The replaced files stay beside the new ones with a ".B" suffix, byte for byte as they were.
    EXPECT_EQ(ReadAll(board.DataDir() / "users.bbs.B"), users);
    EXPECT_EQ(ReadAll(board.MsgBaseDir() / "lastread.bbs.B"), last);
}

TEST_F(RosterRewriteTest, ARewriteKeepsLateRecordsAndReadsAShortLastReadFileAsZeros) {
    WriteUsers(4);
    const std::string users = ReadAll(UsersFile()), last = ReadAll(LastReadFile());
    // The last-read file is cut to two records, so records 2 and 3 have none.
    fs::resize_file(LastReadFile(), 2 * 400);
    // The index knew three records; the fourth came while it was in use.
    ASSERT_TRUE(roster::RewriteUsers({0, 2, 1}, false).ok);
    const std::string newUsers = ReadAll(UsersFile()), newLast = ReadAll(LastReadFile());
    const int order[] = {0, 2, 1, 3};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(UserBytesOf(newUsers, i), UserBytesOf(users, order[i])) << i;
    // Last-read records follow their users. Position 1 (record 2) and position 3 (record 3) had
    // nothing in the short file and come out as 400 zero bytes.
    EXPECT_EQ(LastReadOf(newLast, 0), LastReadOf(last, 0));
    EXPECT_EQ(LastReadOf(newLast, 1), std::string(400, '\0'));
    EXPECT_EQ(LastReadOf(newLast, 2), LastReadOf(last, 1));
    EXPECT_EQ(LastReadOf(newLast, 3), std::string(400, '\0'));

    // An added record takes the next number of the file as it is.
    EXPECT_EQ(roster::AppendBlankRecord(), 4);
    // rfind from position 0 tests that Comment2 starts with that text.
    EXPECT_EQ(Record(4).Comment2.rfind("kvroster v1.0", 0), 0u);
    EXPECT_EQ(fs::file_size(LastReadFile()), 5 * 400u);
}

TEST_F(RosterRewriteTest, SortAndMoveRewriteBothFilesInTheNewOrder) {
    WriteUsers(5);  // levels 64000, 11, 12, 13, 14
    const std::string users = ReadAll(UsersFile()), last = ReadAll(LastReadFile());
    auto s = Start();
    ASSERT_TRUE(s->WaitForText(" Browse "));
    RunEntry(*s, 9);
    ASSERT_TRUE(s->WaitForText("Select the sort criteria"));
    s->Send("\r");  // security level
    ASSERT_TRUE(s->WaitForText("Do you want to continue?"));
    s->Send("y");
    ASSERT_TRUE(s->WaitForText(" 0     Sam Sysop"));
    // Then the record now at position 4 (User 1) after position 0.
    Select(*s, 9, 18);
    ASSERT_TRUE(s->WaitForText("Enter record number to move"));
    s->Send("4\r");
    ASSERT_TRUE(s->WaitForText("User 1"));
    s->Send("0\r");
    ASSERT_TRUE(s->WaitForText("Move a record"));
    Quit(*s);
    const std::string newUsers = ReadAll(UsersFile()), newLast = ReadAll(LastReadFile());
    // The level sort gives 0, 4, 3, 2, 1, the sysop and then 14 down to 11. Moving position 4,
    // record 1, after position 0 gives 0, 1, 4, 3, 2.
    const int order[] = {0, 1, 4, 3, 2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(UserBytesOf(newUsers, i), UserBytesOf(users, order[i])) << i;
        EXPECT_EQ(LastReadOf(newLast, i), LastReadOf(last, order[i])) << i;
    }
}

TEST_F(RosterRewriteTest, RewritingCommandsAreRefusedWhileACallerIsOnLine) {
    WriteUsers(3);
    MarkDeleted({2});
    OnlineEntry e;
    e.Pid = int32_t(getpid());  // a live process
    // The entry puts user record 1 on line.
    e.User = 1;
    ASSERT_TRUE(WriteOnlineEntry(0, e));
    const std::string users = ReadAll(UsersFile());
    auto s = Start();
    ASSERT_TRUE(s->WaitForText(" Browse "));
    // Each refusal's popup at its own column.
    struct Refusal {
        int from, entry;
        const char* text;
        int col;
    } refusals[] = {
        {0, 11, "Cannot pack file while someone is online", 18},
        {11, 9, "Cannot sort file while someone is online", 18},
        {9, 18, "Cannot move record while someone is online", 17},
        {18, 16, "Cannot edit file while someone is online", 18},
    };
    // Each popup is checked at its top-left corner on row 10 and at its first letter, two columns
    // right on row 11. The bar stays on the refused entry, so the next Select starts there.
    for (const Refusal& r : refusals) {
        Select(*s, r.from, r.entry);
        ASSERT_TRUE(s->WaitForText(r.text));
        EXPECT_EQ(s->Cell(10, r.col).text + s->Cell(11, r.col + 2).text, "┌C") << r.text;
        s->Send(" ");
    }
    // The form says whose record belongs to a caller on line.
    Select(*s, 16, 0);
    // One step down reaches record 1, the record the online entry names, and Enter opens its form.
    s->Send("\x1bOB\r");
    ASSERT_TRUE(s->WaitForText("Editing Record no. 1 of 3 - on line now"));
    s->Send("\x1b\x1b");
    Quit(*s);
    // No refused command wrote anything to users.bbs.
    EXPECT_EQ(ReadAll(UsersFile()), users);
}

// A caller who logs on while the sysop answers the pack question would log
// off into a record the packed file gives to another user: the rewrite
// looks again before it swaps the files in.
TEST_F(RosterRewriteTest, ACallerWhoComesOnLineDuringTheQuestionStopsThePack) {
    WriteUsers(4);
    MarkDeleted({1});
    const std::string users = ReadAll(UsersFile()), last = ReadAll(LastReadFile());
    auto s = Start();
    ASSERT_TRUE(s->WaitForText(" Browse "));
    RunEntry(*s, 11);
    ASSERT_TRUE(s->WaitForText("Do you really want to pack user's file?"));
    OnlineEntry e;
    e.Pid = int32_t(getpid());  // a live process
    e.User = 3;
    // The caller comes on line only after the question is on screen, after the check made before
    // asking has passed; the pack must still refuse.
    ASSERT_TRUE(WriteOnlineEntry(0, e));
    s->Send("y");
    ASSERT_TRUE(s->WaitForText("Cannot pack file while someone is online"));
    s->Send(" ");
    Quit(*s);
    EXPECT_EQ(ReadAll(UsersFile()), users);
    EXPECT_EQ(ReadAll(LastReadFile()), last);
    // No "users.bbs." file is left, not even the ".B" copy a finished pack leaves.
    for (const auto& f : fs::directory_iterator(board.DataDir()))
        EXPECT_EQ(f.path().filename().string().find("users.bbs."), std::string::npos) << f.path();
}

// A popup that says a user's name shows its control and '^' bytes as '?'
// and its 8-bit ones as their PC characters, one column each, inside the
// popup's border.
TEST_F(RosterRewriteTest, ANameInAPopupKeepsInsideItsBox) {
    WriteUsers(2);
    UserRecord r = Record(0);
    // On screen the escape byte, 0x01 and '^' each become '?', and the bytes C3 A9 become "├⌐",
    // one column per byte: 31 columns in said.
    r.Name = "\x1b[7mEv\x01il^B\xc3\xa9";
    ASSERT_TRUE(WriteUserRecord(0, r));
    auto s = Start();
    ASSERT_TRUE(s->WaitForText(" Browse "));
    RunEntry(*s, 21);  // " Reset " of the current user
    const std::string said = "Limits of ?[7mEv?il?B├⌐ cleared";
    const int columns = 31;
    ASSERT_TRUE(s->WaitForText(said + " │")) << s->Screen();
    // The popup stands at column 38 less half the text, two columns wider
    // than it on each side: both its rows end at that border.
    const int right = 38 - columns / 2 + columns + 3;
    auto boxed = [&] {
        int row = 0;
        while (row < 23 && s->Row(row).find(said) == std::string::npos) ++row;
        return row < 23 && s->Cell(row, right).text == "│" && s->Cell(row + 1, right).text == "│" &&
               s->Row(row + 1).find("Hit any key to continue:") != std::string::npos;
    };
    EXPECT_TRUE(s->WaitFor(boxed)) << s->Screen();
    // No caret notation for the escape byte reaches the screen.
    EXPECT_EQ(s->Screen().find("^["), std::string::npos);
    s->Send(" ");
    Quit(*s);
}

// users.bbs cut inside its last record, as a crash or a full disk leaves
// it (name, password and level readable): no rewrite drops that user.
TEST_F(RosterRewriteTest, APackKeepsAUserCutShortAndNamesIt) {
    WriteUsers(4);
    MarkDeleted({1});
    // Three whole records and 188 bytes of the fourth remain, so record 3, User 3, is cut inside
    // itself.
    fs::resize_file(UsersFile(), 3 * kUserRecordSize + 188);
    const std::string users = ReadAll(UsersFile()), last = ReadAll(LastReadFile());

    // The index lists records 0-2 only, and the cut record 3 is kept after them. It lands at
    // position 2 because dropping record 1 moves the later records up by one.
    roster::RewriteResult r = roster::RewriteUsers({0, 1, 2}, true);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.dropped.size(), 1u);
    EXPECT_EQ(r.dropped[0].name, "User 1");
    ASSERT_TRUE(r.mended);
    EXPECT_EQ(r.mended->name, "User 3");
    EXPECT_EQ(r.mended->recordNumber, 3);
    EXPECT_EQ(r.mended->position, 2);
    EXPECT_EQ(r.mended->length, 188);

    const std::string newUsers = ReadAll(UsersFile()), newLast = ReadAll(LastReadFile());
    ASSERT_EQ(newUsers.size(), 3 * kUserRecordSize);
    ASSERT_EQ(newLast.size(), 3 * 400u);
    // The readable part as it stood, the rest as a cleared record holds it.
    UserRecord cleared;
    ClearUserRecord(cleared);
    UserBytes clearedBytes = EncodeUserRecord(cleared);
    // The mended record keeps its first 188 bytes from the old file and takes the rest from a
    // cleared record's encoding.
    const std::string kept = UserBytesOf(newUsers, 2);
    EXPECT_EQ(kept.substr(0, 188), users.substr(3 * kUserRecordSize, 188));
    EXPECT_EQ(kept.substr(188), std::string(reinterpret_cast<const char*>(clearedBytes.data()) + 188,
                                            kUserRecordSize - 188));
    UserRecord u = Record(2);
    EXPECT_EQ(u.Name, "User 3");
    // Name, password and level all lie within the readable 188 bytes.
    EXPECT_EQ(u.Password, "Secret");
    EXPECT_EQ(u.SecurityLevel, 13);
    // Last-read records moved with their users: record 3's to position 2, and record 2's user to
    // position 1.
    EXPECT_EQ(LastReadOf(newLast, 2), LastReadOf(last, 3));
    EXPECT_EQ(UserBytesOf(newUsers, 1), UserBytesOf(users, 2));
}

// On the screen: kvroster says at its start that the file is damaged, and
// the pack's report and the log name the user it kept, beside the count of
// those deleted.
TEST_F(RosterRewriteTest, ThePackReportAndTheLogNameTheUserCutShort) {
    WriteUsers(3);
    // Here record 2 is the one cut short, so the start-up message names it.
    fs::resize_file(UsersFile(), 2 * kUserRecordSize + 188);
    auto s = Start();
    ASSERT_TRUE(s->WaitForText("users.bbs: record 2 is cut short (188 of 412 bytes); Pack mends it"));
    s->Send(" ");
    ASSERT_TRUE(s->WaitForText(" Browse "));
    RunEntry(*s, 11);
    ASSERT_TRUE(s->WaitForText("Do you really want to pack user's file?"));
    s->Send("y");
    // No user is marked deleted, so the pack deletes none and only mends.
    ASSERT_TRUE(s->WaitForText("0 Users deleted"));
    EXPECT_TRUE(s->WaitForText("Record #2 (User 2) was cut short: kept as #2, rest cleared")) << s->Screen();
    s->Send(" ");
    Quit(*s);
    // After the pack, users.bbs is three whole records again.
    EXPECT_EQ(fs::file_size(UsersFile()), 3 * kUserRecordSize);
    EXPECT_EQ(Record(2).Name, "User 2");
    const std::string log = ReadAll(board.DataDir() / "kvroster.log");
    EXPECT_NE(log.find("record 2 (User 2) was cut short (188 of 412 bytes); kept as record 2"), std::string::npos)
        << log;
    EXPECT_NE(log.find(": 0 users deleted"), std::string::npos) << log;
}

// What kvroster says at its start names the cause; only a board without
// "users.bbs" gets the text that tells the sysop to run a call first.
TEST_F(RosterRewriteTest, TheStartNamesWhatIsWrongWithTheUserFiles) {
    // Each case damages a fresh two-user board and checks whether CheckUserFiles calls it usable,
    // and what it says.
    struct Case {
        const char* what;
        std::function<void()> damage;
        bool usable;
        std::string message;  // a part of it; empty: none at all
        bool asNobody = false;
    };
    const fs::path data = board.DataDir(), base = board.MsgBaseDir();
    const Case cases[] = {
        {"whole files", [] {}, true, ""},
        {"no users file", [&] { fs::remove(UsersFile()); }, false, roster::kNoUsersYet},
        {"a last record cut short", [&] { fs::resize_file(UsersFile(), kUserRecordSize + 188); }, true,
         "users.bbs: record 1 is cut short (188 of 412 bytes)"},
        {"a users file that is a directory",
         [&] {
             fs::remove(UsersFile());
             fs::create_directory(UsersFile());
         },
         false, "Cannot open users.bbs: Is a directory"},
        {"a users file that is a pipe",
         [&] {
             fs::remove(UsersFile());
             ASSERT_EQ(mkfifo(UsersFile().c_str(), 0600), 0);
         },
         false, "users.bbs is not a plain file"},
        {"no message-base directory", [&] { fs::remove_all(base); }, false,
         "/msgbase: No such file or directory"},
        {"no permission", [&] { fs::permissions(UsersFile(), fs::perms(0600)); }, false, "Permission denied", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteUsers(2);
        c.damage();
        roster::UserFilesCheck check;
        if (!c.asNobody) {
            check = roster::CheckUserFiles();
        } else {
            // The check as a user who may not write the file: in a child
            // of its own, since a process of root's cannot be refused.
            int out[2];
            ASSERT_EQ(pipe(out), 0);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(out[0]);
                // The group id is dropped first, because after setuid the process could no longer
                // change it; exit code 2 marks a failure to drop either.
                if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
                roster::UserFilesCheck mine = roster::CheckUserFiles();
                // One byte, 1 or 0 for usable, goes first, followed by the message.
                std::string said = std::string(mine.usable ? "1" : "0") + mine.message;
                // _exit ends the forked copy without running the framework's exit handlers; status
                // 0 only if every byte was written.
                _exit(write(out[1], said.data(), said.size()) == ssize_t(said.size()) ? 0 : 3);
            }
            // The parent closes its write end so that read sees end of file once the child exits.
            close(out[1]);
            std::string said;
            char buf[256];
            for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
            close(out[0]);
            int status = 0;
            waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            check.usable = said.substr(0, 1) == "1";
            check.message = said.substr(1);
        }
        EXPECT_EQ(check.usable, c.usable);
        if (c.message.empty()) EXPECT_EQ(check.message, "");
        else EXPECT_NE(check.message.find(c.message), std::string::npos) << check.message;
        EXPECT_LE(check.message.size(), 76u) << "wider than the screen: " << check.message;
        // The board as it was for the next case.
        fs::remove_all(UsersFile());
        fs::create_directories(base);
    }
}

TEST_F(RosterRewriteTest, ARewriteThatCannotWriteLeavesBothFilesAsTheyWere) {
    WriteUsers(120);  // about 49 kB of users: beyond the limit below
    MarkDeleted({3});
    const std::string users = ReadAll(UsersFile()), last = ReadAll(LastReadFile());
    PtyOptions o;
    // trap '' XFSZ leaves SIGXFSZ ignored across exec, so a write past the ulimit fails with an
    // error instead of killing kvroster; "$0" is the kvroster path that follows the -c script.
    o.argv = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 60 && exec \"$0\"", ProgramPath("kvroster")};
    o.dir = board.root();
    o.utf8 = true;
    PtySession s(o);
    ASSERT_TRUE(s.WaitForText(" Browse "));
    RunEntry(s, 11);
    ASSERT_TRUE(s.WaitForText("Do you really want to pack user's file?"));
    s.Send("y");
    ASSERT_TRUE(s.WaitForText("Problems to rewrite the file, no rewriting done"));
    s.Send(" ");
    Quit(s);
    EXPECT_EQ(ReadAll(UsersFile()), users);
    EXPECT_EQ(ReadAll(LastReadFile()), last);
    // Neither directory keeps a partial ".bbs." copy or a ".B" file after the failed rewrite.
    for (const auto& dir : {board.DataDir(), board.MsgBaseDir()})
        for (const auto& f : fs::directory_iterator(dir))
            EXPECT_EQ(f.path().filename().string().find(".bbs."), std::string::npos) << "left behind: " << f.path();
}

TEST_F(RosterRewriteTest, APackKilledAtAnyStepLeavesTheOldOrTheNewFilesWhole) {
    // Ten thousand users make the pack long enough to be killed at several of its steps.
    WriteUsers(10000);
    MarkDeleted({5, 9999});
    const std::string users = ReadAll(UsersFile()), last = ReadAll(LastReadFile());
    std::string packedUsers = users, packedLast = last;
    // The higher record is erased first, so that record 5's offset still points at record 5.
    packedUsers.erase(9999 * kUserRecordSize, kUserRecordSize);
    packedUsers.erase(5 * kUserRecordSize, kUserRecordSize);
    packedLast.erase(9999 * 400, 400);
    packedLast.erase(5 * 400, 400);
    int kills = 0;
    // KV_TEST_KILL_AT names a step kind and a pass; the run is expected to die by SIGKILL there.
    for (const char* point : {"rewrite", "swap"}) {
        for (int pass = 1; pass <= 8; ++pass) {
            // Both files are put back as they were before each run.
            std::ofstream(UsersFile(), std::ios::binary | std::ios::trunc) << users;
            std::ofstream(LastReadFile(), std::ios::binary | std::ios::trunc) << last;
            PtyOptions o;
            o.argv = {ProgramPath("kvroster")};
            o.dir = board.root();
            o.utf8 = true;
            o.env = {std::string("KV_TEST_KILL_AT=") + point + ":" + std::to_string(pass)};
            PtySession s(o);
            ASSERT_TRUE(s.WaitForText(" Browse ", 20000));
            RunEntry(s, 11);
            ASSERT_TRUE(s.WaitForText("Do you really want to pack user's file?"));
            s.Send("y");
            // A finished pack means the pass number lies beyond the last step of that kind.
            if (s.WaitForText("2 Users deleted", 20000)) {
                s.Send(" ");
                Quit(s);
                break;  // past the last step of this kind
            }
            // Wait reports death by SIGKILL as 128 plus the signal number.
            ASSERT_EQ(s.Wait(), 128 + SIGKILL) << point << " pass " << pass;
            ++kills;
            { MsgBaseLock next; ASSERT_TRUE(next); }  // finishes a journalled swap
            const std::string u = ReadAll(UsersFile()), l = ReadAll(LastReadFile());
            // After each kill, the two files must be both old or both packed, never one of each.
            const bool old = u == users && l == last, fresh = u == packedUsers && l == packedLast;
            EXPECT_TRUE(old || fresh) << point << " pass " << pass;
        }
    }
    // More than three kills means the kill points were actually reached.
    EXPECT_GT(kills, 3);
}

// A rewrite killed before its journal leaves its copy of the users (every
// password in it): private to the board's user, and gone once the next
// program takes the users lock.  Killed after the journal, the copy is the
// swap's and stays until the swap puts it in place.
TEST_F(RosterRewriteTest, CopiesOfTheUsersLeftByAKilledPackArePrivateAndGoWithTheNextLock) {
    WriteUsers(4);
    MarkDeleted({2});
    // Mode 0640 is the one the new file must carry once it is in place.
    fs::permissions(UsersFile(), fs::perms(0640));
    const std::string users = ReadAll(UsersFile());
    // copies lists files named "users.bbs." plus a suffix, except the ".B" copy a finished swap
    // leaves.
    auto copies = [&] {
        std::vector<fs::path> found;
        for (const auto& f : fs::directory_iterator(board.DataDir()))
            if (f.path().filename().string().rfind("users.bbs.", 0) == 0 && f.path().extension() != ".B")
                found.push_back(f.path());
        return found;
    };
    const struct {
        const char* killAt;
        bool journalled;
    } cases[] = {{"rewrite:1", false}, {"rewrite:2", false}, {"swap:2", true}};
    for (const auto& c : cases) {
        std::ofstream(UsersFile(), std::ios::binary | std::ios::trunc) << users;
        PtyOptions o;
        o.argv = {ProgramPath("kvroster")};
        o.dir = board.root();
        o.utf8 = true;
        o.env = {std::string("KV_TEST_KILL_AT=") + c.killAt};
        PtySession s(o);
        ASSERT_TRUE(s.WaitForText(" Browse "));
        RunEntry(s, 11);
        ASSERT_TRUE(s.WaitForText("Do you really want to pack user's file?"));
        s.Send("y");
        ASSERT_EQ(s.Wait(), 128 + SIGKILL) << c.killAt;
        ASSERT_EQ(copies().size(), 1u) << c.killAt;
        if (!c.journalled) {
            // A copy made before the journal is readable and writable by its owner only.
            EXPECT_EQ(fs::status(copies()[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
                << c.killAt;
        }

        { UsersFileLock next; ASSERT_TRUE(next.held()); }
        EXPECT_EQ(copies().size(), c.journalled ? 1u : 0u) << c.killAt;
        { MsgBaseLock finish; ASSERT_TRUE(finish); }
        EXPECT_TRUE(copies().empty()) << c.killAt;
        // Put in place, the new file has the mode the old one had.
        EXPECT_EQ(ReadAll(UsersFile()).size(), (c.journalled ? 3 : 4) * kUserRecordSize) << c.killAt;
        EXPECT_EQ(fs::status(UsersFile()).permissions() & fs::perms::all, fs::perms(0640)) << c.killAt;
    }
}

TEST_F(RosterRewriteTest, AGlobalEditSetsAFlagOnTheMarkedRecordsOnly) {
    WriteUsers(5);
    const std::string users = ReadAll(UsersFile());
    auto s = StartBrowsing();
    s->Send("\x1bOB \x1bOB ");  // marks 1 and 3
    ASSERT_TRUE(s->WaitForText("√ User 3"));
    s->Send("\x1b");
    RunEntry(*s, 16);
    ASSERT_TRUE(s->WaitForText(" Flag A "));
    s->Send("\x1bOB\x1bOB\x1bOB\r");  // " Flag D "
    ASSERT_TRUE(s->WaitForText("Do you want to modify Marked, All users or Quit"));
    // Enter takes the first choice, Marked.
    s->Send("\r");
    ASSERT_TRUE(s->WaitForText("Setup of Flag D"));
    s->Send("\x1bOC  \x1bOC \r");  // bit 2 on, bit 3 off
    Quit(*s);
    for (int n = 0; n < 5; ++n) {
        UserRecord want = Person(n);
        // Only byte 3 of records 1 and 3 changes; every other flag byte stays as Person made it.
        if (n == 1 || n == 3) want.Flags[3] = 0x82;
        EXPECT_EQ(Record(n).Flags, want.Flags) << n;
    }
    // The global edit rewrites records in place, so the file size does not change.
    EXPECT_EQ(ReadAll(UsersFile()).size(), users.size());
}

TEST_F(RosterRewriteTest, FindByNameAndMarkBySearch) {
    WriteUsers(15);
    auto s = Start();
    ASSERT_TRUE(s->WaitForText(" Browse "));
    RunEntry(*s, 8);
    ASSERT_TRUE(s->WaitForText("Select a search criteria"));
    s->Send("\r");  // user name
    ASSERT_TRUE(s->WaitForText("Enter the name or alias to look for"));
    // Lower-case "user 12" finds "User 12", so the name search ignores case.
    s->Send("user 12\r");
    ASSERT_TRUE(s->WaitForText(" 12    User 12"));
    // Going back to entry 0 opens the list at the found record.
    Select(*s, 8, 0);  // the found record is current in the list
    ASSERT_TRUE(s->WaitForText("<F2/Find/Tog/Del/Val>"));
    s->Send("\x1b");
    // Entry 23 asks what to mark.
    Select(*s, 0, 23);
    ASSERT_TRUE(s->WaitForText("Quit/Mark/Unmark/Selected/Current"));
    s->Send("s");
    ASSERT_TRUE(s->WaitForText("Select a search criteria"));
    // Seven steps down reach " Security ", and two more below reach " Greater than ".
    s->Send("\x1bOB\x1bOB\x1bOB\x1bOB\x1bOB\x1bOB\x1bOB\r");  // " Security "
    ASSERT_TRUE(s->WaitForText(" Greater than "));
    s->Send("\x1bOB\x1bOB\r");
    ASSERT_TRUE(s->WaitForText("Find Level Greater than"));
    s->Send("21\r");  // levels 22-24: users 12, 13, 14
    ASSERT_TRUE(s->WaitForText("√ User 14"));  // the last row drawn
    const std::string screen = s->Screen();
    EXPECT_NE(screen.find("√ User 12"), std::string::npos);
    EXPECT_NE(screen.find("√ User 13"), std::string::npos);
    // User 11 is at level 21, which is not greater than 21.
    EXPECT_EQ(screen.find("√ User 11"), std::string::npos);
    Quit(*s);
}

}  // namespace
}  // namespace kv::test
