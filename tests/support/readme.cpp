/*
 * Reads README.md afresh on each call, line by line, and picks out what a sysop is told to copy: a
 * block whose first line matches, every line holding some text, or the lines of "```sh" fenced
 * blocks tagged with the "## " heading above them. Fences are tracked by flipping a flag at each
 * fence line, so an unclosed fence leaves the rest of the file inside it.
 */
#include "tests/support/readme.h"

#include <fstream>

#include "tests/support/board.h"

namespace kv::test {
namespace {

std::vector<std::string> ReadmeLines() {
    std::ifstream in(SourcePath("README.md"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A line of only blanks gets its own length, so IsFence compares past its end and fails, and
// ReadmeCommands skips it as empty.
size_t Indent(const std::string& line) {
    size_t n = line.find_first_not_of(' ');
    return n == std::string::npos ? line.size() : n;
}

// A fence line ("```" or "```sh"), at any indent; its info word in info.
bool IsFence(const std::string& line, std::string* info = nullptr) {
    size_t at = Indent(line);
    if (line.compare(at, 3, "```") != 0) return false;
    if (info) *info = line.substr(at + 3);
    return true;
}

}  // namespace

std::string ReadmeBlock(const std::string& first) {
    const std::vector<std::string> lines = ReadmeLines();
    bool fenced = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        // A fence line only flips the state and is never matched against first, so a fenced block
        // is found by its first line of content.
        if (IsFence(lines[i])) {
            fenced = !fenced;
            continue;
        }
        const size_t indent = Indent(lines[i]);
        // The whole rest of the line after its indent must equal first, not merely begin with it.
        if (lines[i].compare(indent, std::string::npos, first) != 0) continue;
        // An indented block starts four blanks in; a fenced one (in a
        // numbered step too) wherever its fence stands.
        if (!fenced && indent != 4) continue;
        std::string block;
        for (size_t j = i; j < lines.size(); ++j) {
            const std::string& line = lines[j];
            // A fenced block runs to its closing fence; an indented one runs to the first
            // non-empty line indented less than the first, so blank lines inside it stay in.
            if (fenced ? IsFence(line) : (!line.empty() && Indent(line) < indent)) break;
            // Each line loses exactly the first line's indent, and a line no longer than that
            // becomes an empty line: with indent 4, "    ls -l" gives "ls -l\n".
            block += (line.size() > indent ? line.substr(indent) : std::string()) + "\n";
        }
        // The blank lines that end the block are not part of it.
        while (block.size() >= 2 && block.compare(block.size() - 2, 2, "\n\n") == 0) block.pop_back();
        return block;
    }
    return {};
}

std::string ReadmeLineWith(const std::string& text) {
    std::string found;
    for (const std::string& line : ReadmeLines())
        if (line.find(text) != std::string::npos) found += line + "\n";
    return found;
}

std::vector<ReadmeCommand> ReadmeCommands() {
    std::vector<ReadmeCommand> commands;
    std::string section, info;
    bool fenced = false, shell = false;
    for (const std::string& line : ReadmeLines()) {
        if (IsFence(line, &info)) {
            // Only an opening fence whose info word is exactly "sh" starts a command block; at a
            // closing fence fenced is still true, so shell goes back to false.
            shell = !fenced && info == "sh";
            fenced = !fenced;
            continue;
        }
        // A "## " line inside a fence is code, not a section heading.
        if (!fenced && line.rfind("## ", 0) == 0) section = line.substr(3);
        // Blank lines give no command, and each command is stored with its indent removed.
        if (shell && Indent(line) < line.size()) commands.push_back({section, line.substr(Indent(line))});
    }
    return commands;
}

std::string ReadmeCommandLine(const std::string& start) {
    for (const ReadmeCommand& c : ReadmeCommands())
        if (c.line.rfind(start, 0) == 0) return c.line;
    return {};
}

}  // namespace kv::test
