/*
 * Appends timestamped lines to the prune log. PruneLogPath works out the file name from the
 * configuration. OpenPruneLog keeps that path in a function-local static and sends the shared log
 * writer's lines to PruneLog. Until OpenPruneLog runs, or when the file cannot be opened, each
 * line goes to stderr as plain text.
 */
#include "tools/kvprune/prune_log.h"

#include <algorithm>
#include <cstdio>

#include "common/dates.h"
#include "common/plain_text.h"
#include "common/runtime.h"

namespace kv::prune {
namespace {

std::string& LogPath() {
    static std::string path;
    return path;
}

}  // namespace

std::string PruneLogPath(const std::string& optionName) {
    const ConfigRecord& c = Config();
    std::string name = optionName;
    if (name.empty()) {
        name = c.LineLogName;
        if (c.MultiLine) {
            // With no dot, rfind gives npos and min clamps it to the length, so "prune.log"
            // becomes "prune0.log" and "prune" becomes "prune0".
            size_t dot = std::min(name.rfind('.'), name.size());
            name = name.substr(0, dot) + "0" + name.substr(dot);
        }
    }
    return c.DataDir + "/" + name;
}

void OpenPruneLog(const std::string& path) {
    LogPath() = path;
    SetLogWriter([](std::string_view line) { PruneLog(line); });
}

void PruneLog(std::string_view text) {
    std::string line = fmt::sprintf("* %s %s %s\n", DateString(), TimeString(), text);
    // The file is opened in append mode for each line and closed right after, so no handle stays
    // open between calls.
    FILE* f = LogPath().empty() ? nullptr : std::fopen(LogPath().c_str(), "a");
    if (f == nullptr) {
        // The lines quote the board's paths and names, which its owner
        // chose: the terminal gets them as plain text.
        std::fputs(PlainText(line).c_str(), stderr);
        return;
    }
    std::fputs(line.c_str(), f);
    std::fclose(f);
}

}  // namespace kv::prune
