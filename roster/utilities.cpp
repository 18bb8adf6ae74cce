/*
 * Runs the sysop's ten configured utility commands and pages their output, and shows user-database
 * statistics and the callers now online, each in a curses popup. RunUtilities lists the commands
 * and hands the chosen digit to RunUtility. RunUtility builds the command line with UtilityCommand
 * and UtilityProgram, runs it through popen and pages its output ten lines at a time with
 * ReadOutputLines and ShowOutputPage. ShowStatistics first loads the defined levels with
 * LoadLevels, then fills their counts and all totals in one scan with CountUsers.
 */
#include "roster/utilities.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <fmt/printf.h>

#include "common/shell_quote.h"
#include "common/strings.h"
#include "common/users.h"
#include "roster/screen.h"
#include "roster/session.h"
#include "roster/widgets.h"

namespace kv::roster {
namespace {

// Lines per output page, and also the number of utility commands listed and chosen by digit.
constexpr int kUtilityRows = 10;
constexpr int kUtilityWidth = 70;
constexpr size_t kUtilityLineMax = 131;

// Up to ten lines of the utility's output, each cut to 131 characters
// with its trailing blanks removed.
std::vector<std::string> ReadOutputLines(FILE* from) {
    std::vector<std::string> lines;
    // fgets stores at most kUtilityLineMax characters plus the terminator, so 131 is the most one
    // read takes.
    char buf[kUtilityLineMax + 1];
    while (int(lines.size()) < kUtilityRows && std::fgets(buf, sizeof buf, from) != nullptr) {
        std::string line(buf);
        TrimRight(line);
        lines.push_back(line);
    }
    return lines;
}

// One page of output from column offset; false when Esc ended the paging.
bool ShowOutputPage(WINDOW* w, const std::vector<std::string>& lines, bool last) {
    size_t longest = 0;
    for (const std::string& l : lines) longest = std::max(longest, l.size());
    size_t offset = 0;
    for (;;) {
        for (size_t i = 0; i < lines.size(); ++i) {
            // A line shorter than the offset shows as blanks, and every row is padded or cut to
            // exactly 70 columns so a longer earlier view is overwritten.
            std::string part = offset < lines[i].size() ? lines[i].substr(offset) : std::string();
            PutText(w, 1 + int(i), 1, fmt::sprintf("%-70.70s", part));
        }
        const char* prompt = longest > size_t(kUtilityWidth) ? "   Press <Space> to see more  <Esc> Abort  <Return> Continue"
                             : last ? "   Press Any key to continue"
                                    : "   Press <Esc> Abort or Any other key to continue";
        PutText(w, 11, 1, prompt, A_BOLD);
        wrefresh(w);
        int key = ReadWindowKey(w);
        ClearWindow(w, true);
        if (key == kEsc) return false;
        // Any key but Space, or any key on a page no wider than the window, moves on to the next
        // page.
        if (longest <= size_t(kUtilityWidth) || key != ' ') return true;
        // Each Space shifts 20 columns, and once the window already reaches the widest line it
        // wraps to 0: for a widest line of 100, offsets run 0, 20, 40, then 0 again since 40 + 70
        // covers 100.
        offset = offset + kUtilityWidth >= longest ? 0 : offset + 20;
    }
}

}  // namespace

// Only the first '!' is replaced, by the answer quoted with ShellQuote; a line without '!' comes
// back unchanged.
std::string UtilityCommand(const std::string& line, const std::string& answer) {
    size_t bang = line.find('!');
    if (bang == std::string::npos) return line;
    return line.substr(0, bang) + ShellQuote(answer) + line.substr(bang + 1);
}

// The text before the first blank, or the whole command when it has none; a leading blank gives an
// empty program, which RunUtility refuses.
std::string UtilityProgram(const std::string& command) { return command.substr(0, command.find(' ')); }

void RunUtility(WINDOW* w, int digit) {
    // '1' to '9' pick entries 0 to 8 and '0' picks entry 9, matching the labels RunUtilities
    // prints.
    const size_t entry = digit == '0' ? 9 : size_t(digit - '1');
    const std::string line = State().settings.UtilityCommands[entry];
    std::string answer;
    // Only a command with a '!' asks for input; cancelling or an empty answer runs nothing.
    if (line.find('!') != std::string::npos) {
        if (!PopupPrompt(10, 26, "Enter command to execute", A_REVERSE, 24, answer) || answer.empty()) return;
    }
    const std::string command = UtilityCommand(line, answer);
    const std::string program = UtilityProgram(command);
    // The utility's complaints belong with its output, not over the screen.
    FILE* from = nullptr;
    // The program must be an executable path as written, since access does not search PATH; the
    // 'e' in the mode asks glibc to open the pipe close-on-exec.
    if (!program.empty() && access(program.c_str(), X_OK) == 0) from = popen(("exec 2>&1; " + command).c_str(), "re");
    if (from == nullptr) {
        PopupAck(10, 16, "Cannot execute this utility, please check!");
        return;
    }
    // One page is read ahead so ShowOutputPage knows whether the page it shows is the last.
    std::vector<std::string> page = ReadOutputLines(from);
    while (!page.empty()) {
        std::vector<std::string> next = ReadOutputLines(from);
        if (!ShowOutputPage(w, page, next.empty())) break;
        page = std::move(next);
    }
    pclose(from);
    ClearWindow(w, true);
}

int RunUtilities() {
    Popup cw(13, 76, 6, 2);
    WINDOW* w = cw.w;
    wrefresh(w);
    for (;;) {
        // The settings are fetched again on each pass, after any utility has run.
        const RosterSettings& s = State().settings;
        for (int i = 0; i < kUtilityRows; ++i) {
            // Labels run 1 to 9 and then 0 for the tenth row.
            PutText(w, 1 + i, 2, fmt::sprintf("%d-", (i + 1) % 10));
            PutText(w, 1 + i, 4, fmt::sprintf("%-68.68s", s.UtilityCommands[size_t(i)]));
        }
        PutText(w, 11, 1, "   Enter the number to execute or <Esc | CR> to abort :", A_REVERSE);
        wmove(w, 11, 57);
        wrefresh(w);
        int key = ReadWindowKey(w);
        // Enter, carriage return or Esc close the menu; any other key that is not a digit is
        // ignored.
        if (key == kEnter || key == '\r' || key == kEsc) break;
        if (key >= '0' && key <= '9') {
            ClearWindow(w, true);
            RunUtility(w, key);
        }
    }
    return 0;
}

std::vector<LevelCount> LoadLevels() {
    std::vector<LevelLimits> lines;
    std::vector<LevelCount> levels;
    if (!ReadLimitsFile(true, lines)) return levels;
    for (const LevelLimits& l : lines) levels.push_back({long(l.Level), 0});
    // Highest level first; the stable sort keeps lines with equal levels in file order.
    std::stable_sort(levels.begin(), levels.end(),
                     [](const LevelCount& a, const LevelCount& b) { return a.level > b.level; });
    return levels;
}

bool CountUsers(UserTotals& t) {
    return ScanUsers([&t](int, const UserRecord& r) {
        ++t.records;
        // Deleted records still count in records, levels and every total.
        if (r.Options & USER_DELETED) ++t.deleted;
        // Only the first entry with the record's level is counted, and a level missing from the
        // list adds to no entry.
        for (LevelCount& l : t.levels) {
            if (l.level == r.SecurityLevel) {
                ++l.users;
                break;
            }
        }
        t.calls += long(r.TotalCalls);
        t.posted += long(r.MessagesPosted);
        t.uploadFiles += long(r.UploadedFiles);
        t.uploadKb += long(r.UploadedKb);
        t.downloadFiles += long(r.DownloadedFiles);
        t.downloadKb += long(r.DownloadedKb);
        return true;
    });
}

// Averages over every record, deleted ones included, and gives 0 for an empty file: 250 calls over
// 100 records give 2.50.
double AveragePerUser(long total, long records) { return records == 0 ? 0.0 : double(total) / double(records); }

namespace {

void StatisticsTitle(WINDOW* w) {
    PutText(w, 1, 1, "    kvroster   User's database statistics    ", A_REVERSE);
    wattron(w, A_REVERSE);
    PutGlyph(w, 1, 14, Glyph::kSquare);
    wattroff(w, A_REVERSE);
}

int StatisticsPrompt(WINDOW* w, int row) {
    PutText(w, row, 2, "Hit any key to continue : ");
    wrefresh(w);
    return ReadWindowKey(w);
}

}  // namespace

int ShowStatistics() {
    UserTotals t;
    t.levels = LoadLevels();
    if (t.levels.empty()) {
        PopupAck(10, 20, "Cannot read/get limits and level");
        return 0;
    }
    CountUsers(t);
    Popup cw(12, 50, 7, 15);
    WINDOW* w = cw.w;
    wrefresh(w);
    StatisticsTitle(w);
    std::string count = fmt::sprintf("%ld user(s) in the file", t.records);
    if (t.deleted > 0) count += fmt::sprintf(", %ld deleted", t.deleted);
    PutText(w, 3, 2, count);
    PutText(w, 5, 2, "Level are defined as:");
    bool escaped = false;
    // Levels are shown four at a time on rows 6 to 9: with six levels, the first four show, a
    // prompt waits, the rows are blanked, and levels five and six fill rows 6 and 7.
    for (size_t i = 0; i < t.levels.size() && !escaped; ++i) {
        PutText(w, 6 + int(i % 4), 2, fmt::sprintf("Level %-6ld      %ld user(s)", t.levels[i].level, t.levels[i].users));
        if (i % 4 == 3 && i + 1 < t.levels.size()) {
            escaped = StatisticsPrompt(w, 10) == kEsc;
            for (int row = 6; row <= 9; ++row) PutText(w, row, 2, fmt::sprintf("%-46.46s", ""));
        }
    }
    // Esc at any pause skips the totals page.
    if (escaped || StatisticsPrompt(w, 10) == kEsc) return 0;
    ClearWindow(w, true);
    StatisticsTitle(w);
    PutText(w, 2, 1, " Action               Count     Average/User   ");
    const struct {
        const char* label;
        long total;
    } rows[] = {
        {" Download (files)  ", t.downloadFiles}, {" Download (kbyte)  ", t.downloadKb},
        {" Upload (files)    ", t.uploadFiles},   {" Upload (kbyte)    ", t.uploadKb},
        {" No. of calls      ", t.calls},         {" Msgs posted       ", t.posted},
    };
    for (int i = 0; i < 6; ++i)
        PutText(w, 3 + i, 1,
                fmt::sprintf("%s%8ld        %9.2f", rows[i].label, rows[i].total, AveragePerUser(rows[i].total, t.records)));
    StatisticsPrompt(w, 10);
    return 0;
}

std::string OnlineRow(const OnlineCaller& c, const UserRecord& r) {
    return fmt::sprintf("%-4d %-25.25s %-25.25s %s %ld", c.Line, r.Name, r.Location, c.Entry.LogonTime, long(r.TotalCalls));
}

int ShowOnline() {
    std::vector<OnlineCaller> callers;
    if (!ListOnlineCallers(callers) || callers.empty()) {
        PopupAck(10, 23, "There's no currently logged user");
        return 0;
    }
    Popup cw(13, 76, 6, 2);
    WINDOW* w = cw.w;
    wrefresh(w);
    auto header = [w] {
        PutText(w, 1, 1, " Line  Name                      Location                  Time     Calls ", A_REVERSE);
    };
    header();
    for (size_t i = 0; i < callers.size(); ++i) {
        UserRecord r;
        // A caller whose record cannot be read still gets a row, with blank name, location and
        // call count.
        if (!ReadUserRecord(callers[i].Entry.User, r)) r = UserRecord{};
        PutText(w, 2 + int(i % 9), 3, OnlineRow(callers[i], r));
        // Nine callers per page on rows 2 to 10: with 20 callers the pauses come after the 9th and
        // 18th, and the last page holds two.
        if (i % 9 == 8 && i + 1 < callers.size()) {
            PutText(w, 11, 2, "Hit any key to continue - <Esc> to abort : ", A_BOLD);
            wrefresh(w);
            if (ReadWindowKey(w) == kEsc) return 0;
            ClearWindow(w, true);
            header();
        }
    }
    PutText(w, 11, 2, "Hit any key to continue : ", A_BOLD);
    wrefresh(w);
    ReadWindowKey(w);
    return 0;
}

}  // namespace kv::roster
