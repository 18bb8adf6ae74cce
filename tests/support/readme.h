// What the README prints for a sysop to copy, read back by the tests that
// check it does what the README says.
#pragma once

#include <string>
#include <vector>

namespace kv::test {

// The block of the README whose first line is first (without its indent),
// indented or between fences (in a numbered step too): its lines to the end
// of the block, the first line's indent taken off.  Empty when the README
// has no such block.
std::string ReadmeBlock(const std::string& first);

// Every line of the README that holds text.
std::string ReadmeLineWith(const std::string& text);

// Every command line the README gives a sysop to type: the lines of its
// "```sh" blocks, with the section ("## ...") each stands in.
struct ReadmeCommand {
    std::string section;
    std::string line;
};
std::vector<ReadmeCommand> ReadmeCommands();

// The first of those command lines that begins with start, or "".
std::string ReadmeCommandLine(const std::string& start);

}  // namespace kv::test
