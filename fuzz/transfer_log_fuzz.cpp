// A transfer protocol's log after a broken batch download: the files it
// names as sent.  The first byte is the name's offset from the keyword
// (the sysop's setting, -128 to 127).  The files and bytes counted must be
// those a reading of the log of its own gives: each file of the batch
// that a line names counts once however often the log names it, no file
// outside the batch counts, and the file named last (the one on the line
// when the transfer broke) does not count.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "caller/areas/transfers.h"
#include "common/config_record.h"
#include "fuzz/fuzz_support.h"

namespace {

// The batch: base names and sizes (MISSING.TXT is not there, so it has no
// bytes to count).
struct BatchFile {
    const char* name;
    int64_t bytes;
};
constexpr BatchFile kBatch[] = {{"one.zip", 1}, {"two.zip", 5}, {"MISSING.TXT", 0}};

// The batch's base names that the log's lines name, in the order named.
std::vector<std::string> NamedInLog(std::string_view log, std::string_view keyword, int offset) {
    std::vector<std::string> named;
    while (!log.empty()) {
        const size_t end = log.find('\n');
        std::string line(log.substr(0, std::min<size_t>(end, 254)));
        log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
        const size_t at = line.find(keyword);
        if (at == std::string::npos) continue;
        line.erase(line.find_last_not_of(" \t\r\n\v\f") + 1);  // all blank: npos + 1 erases it all
        const long start = long(at + keyword.size()) + offset;
        if (start < 0 || size_t(start) >= line.size()) continue;
        std::string word = line.substr(size_t(start));
        word = word.substr(0, word.find_first_of(" \t"));
        const std::string base = word.substr(word.rfind('/') + 1);
        for (const BatchFile& f : kBatch)
            if (base == f.name) named.push_back(base);
    }
    return named;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::InstallFixtureCall();
    if (size == 0) return 0;
    kv::ProtocolDef protocol;
    protocol.ProtocolName = "Zmodem";
    protocol.DownloadKeyword = "Sent:";
    protocol.DownloadNameOffset = int8_t(data[0]);
    protocol.LogFile = kv::fuzz::WriteScratchFile("xfer.log", data + 1, size - 1);
    static const std::vector<std::string> paths = {
        kv::fuzz::WriteScratchFile("one.zip", "a"), kv::fuzz::WriteScratchFile("two.zip", "tools"),
        kv::fuzz::ScratchDir() + "/MISSING.TXT"};
    int files = 0;
    int64_t bytes = 0;
    const int some = kv::caller::ParseDownloadLog(paths, protocol, files, bytes);
    kv::fuzz::Check(some == (files > 0 ? 1 : 0), "the answer does not say whether files remain");

    const std::vector<std::string> named =
        NamedInLog(kv::fuzz::Bytes(data + 1, size - 1), protocol.DownloadKeyword, protocol.DownloadNameOffset);
    const std::set<std::string> sent(named.begin(), named.end());
    int wantFiles = 0;
    int64_t wantBytes = 0;
    for (const BatchFile& f : kBatch) {
        if (sent.count(f.name) == 0 || (f.name == named.back())) continue;
        ++wantFiles;
        wantBytes += f.bytes;
    }
    kv::fuzz::Check(files == wantFiles, "the files counted are not those the log names as sent");
    kv::fuzz::Check(bytes == wantBytes, "the bytes counted are not those of the files the log names as sent");
    return 0;
}
