// The README's commands are the tree's own: every line of its "```sh"
// blocks runs a program this tree builds or a script it ships (or one of
// the few system tools the steps use), with sub-commands and options the
// program's sources take, and the installed tree's paths are ones that
// install.sh puts there.  A renamed option or a dropped script fails here
// instead of on a new sysop's machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "tests/support/board.h"
#include "tests/support/readme.h"

namespace fs = std::filesystem;

namespace kv::test {
namespace {

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A command line's words as the shell splits them: blanks part them, double
// or single quotes keep their blanks and go.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (char ch : line) {
        if (quote != 0) {
            if (ch == quote) quote = 0;
            else word += ch;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
            inWord = true;
        } else if (ch == ' ') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += ch;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// The text of every source file of a program (a folder) or of a script.
std::string SourcesOf(const fs::path& where) {
    if (fs::is_regular_file(where)) return Slurp(where);
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(where))
        if (e.is_regular_file()) all += Slurp(e.path()) + "\n";
    return all;
}

bool NameChar(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_' || ch == '-'; }

// The sources take word: as an option or a sub-command, the word whole in a
// string literal or a shell case pattern, or (an option) standing alone.
bool Takes(const std::string& sources, const std::string& word) {
    if (sources.find("\"" + word + "\"") != std::string::npos || sources.find(" " + word + ")") != std::string::npos)
        return true;
    if (word[0] != '-') return false;
    for (size_t at = sources.find(word); at != std::string::npos; at = sources.find(word, at + 1)) {
        bool startsWord = at == 0 || !NameChar(sources[at - 1]);
        size_t end = at + word.size();
        if (startsWord && (end == sources.size() || !NameChar(sources[end]))) return true;
    }
    return false;
}

const std::map<std::string, std::string> kProgramSources = {
    {"kvsample", "sample/tools"},     {"kvline", "tools/kvline"},   {"kvconsole", "tools/kvconsole"},
    {"kvhubd", "server"},             {"kivo", "caller"},           {"kvroster", "roster"},
    {"kvhalt", "tools/kvhalt"},       {"kvrefresh", "tools/kvrefresh"}, {"kvprune", "tools/kvprune"},
    {"kvpost", "tools/kvpost"},
};
// What the steps use of the machine itself.
const std::set<std::string> kSystemTools = {
    "adduser", "apt-get", "cd", "chmod", "chown", "deluser", "echo", "grep", "install", "ipcs", "newaliases",
    "nsenter", "passwd", "printf", "ps", "rm", "service", "ssh", "sshd", "systemctl", "tail", "tar", "telinit",
    "unshare", "zssh"};

// The sources of what a command's first word runs, or "" with why.
std::string ProgramSources(const std::string& word, std::string& why) {
    const std::string bin = "/opt/kivo/bin/", scripts = "/opt/kivo/scripts/";
    std::string name;
    if (word.rfind(bin, 0) == 0) name = word.substr(bin.size());
    else if (word.rfind("build/bin/", 0) == 0) name = word.substr(10);
    if (!name.empty()) {
        auto it = kProgramSources.find(name);
        if (it == kProgramSources.end() || !fs::exists(ProgramPath(name))) {
            why = "no program " + name + " is built";
            return {};
        }
        return SourcesOf(SourcePath(it->second));
    }
    if (word.rfind(scripts, 0) == 0) {
        name = word.substr(scripts.size());
        if (Slurp(SourcePath("CMakeLists.txt")).find(" scripts/" + name) == std::string::npos) {
            why = "install.sh installs no script " + name;
            return {};
        }
        std::string sources = SourcesOf(SourcePath("scripts/" + name));
        // Options after the board go to the server.
        if (name == "board-server.sh") sources += SourcesOf(SourcePath("server"));
        return sources;
    }
    if (word.rfind("scripts/", 0) == 0 && fs::is_regular_file(SourcePath(word))) return SourcesOf(SourcePath(word));
    why = "the tree has no " + word;
    return {};
}

// A path of the installed tree that install.sh makes.
bool Installed(const std::string& path) {
    const std::string top = "/opt/kivo";
    if (path == top) return true;
    if (path.rfind(top + "/bin/", 0) == 0) return kProgramSources.count(path.substr(top.size() + 5)) != 0;
    if (path.rfind(top + "/scripts/", 0) == 0) return fs::is_regular_file(SourcePath(path.substr(top.size() + 1)));
    return path == top + "/sample";
}

TEST(ReadmeCommands, EachIsTheTreesWithTheOptionsItShows) {
    const std::vector<ReadmeCommand> commands = ReadmeCommands();
    ASSERT_FALSE(commands.empty());
    for (const ReadmeCommand& c : commands) {
        SCOPED_TRACE(c.section + ": " + c.line);
        const std::vector<std::string> words = Words(c.line);
        ASSERT_FALSE(words.empty());
        for (const std::string& w : words) {
            if (w.rfind("/opt/kivo", 0) == 0) {
                EXPECT_TRUE(Installed(w)) << w << " is not in the installed tree";
            }
        }
        if (kSystemTools.count(words[0])) continue;
        std::string why;
        const std::string sources = ProgramSources(words[0], why);
        ASSERT_FALSE(sources.empty()) << why;
        for (size_t i = 1; i < words.size(); ++i) {
            const std::string& w = words[i];
            bool option = w.size() > 1 && w[0] == '-';
            bool subCommand = i == 1 && !w.empty() &&
                              std::all_of(w.begin(), w.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; });
            if (!option && !subCommand) continue;
            std::string taken = w.substr(0, w.find('='));
            EXPECT_TRUE(Takes(sources, taken)) << words[0] << " takes no " << taken;
        }
    }
}

// The real machine's steps in an order where none fails or warns: the
// account before its directory (adduser makes the home; the directory step
// closes it and puts the dot files there before the account runs
// anything), the board built in it, sshd's configuration checked before
// either way of reloading it, the server started and seen running, then
// the call.
TEST(ReadmeCommands, TheRealMachinesStepsComeInTheirOrder) {
    std::vector<std::string> steps;
    for (const ReadmeCommand& c : ReadmeCommands())
        if (c.section == "Set up a real machine") steps.push_back(c.line);
    const char* order[] = {"scripts/install.sh /opt/kivo",
                           "adduser --system --group --home /srv/board --shell /opt/kivo/bin/kvline bbs",
                           "passwd -d bbs",
                           "install -d -o bbs -g bbs -m 0750 /srv/board",
                           "install -o bbs -g bbs -m 0640 /dev/null /srv/board/.hushlogin",
                           "echo /srv/board/mail/mailbox | install -o bbs -g bbs -m 0644 /dev/stdin /srv/board/.forward",
                           "/opt/kivo/bin/kvsample board /opt/kivo/sample /srv/board --sysop",
                           "sshd -t",
                           "systemctl reload ssh",
                           "service ssh reload",
                           "systemctl enable --now kivo-board",
                           "/opt/kivo/scripts/board-server.sh start /srv/board",
                           "ps -o user,pid,args -p",
                           "ssh bbs@HOST",
                           "/opt/kivo/bin/kvconsole /srv/board"};
    size_t at = 0;
    for (const char* step : order) {
        auto found = std::find_if(steps.begin() + long(at), steps.end(),
                                  [&](const std::string& s) { return s.rfind(step, 0) == 0; });
        ASSERT_NE(found, steps.end()) << "no step \"" << step << "\" after the one before";
        at = size_t(found - steps.begin()) + 1;
    }
    // adduser makes the home itself: told not to, it warns that the home
    // it was given cannot be accessed.
    EXPECT_EQ(ReadmeLineWith("adduser ").find("--no-create-home"), std::string::npos);
}

}  // namespace
}  // namespace kv::test
