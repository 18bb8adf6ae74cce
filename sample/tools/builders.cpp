/*
 * Builds a board's directory from a tree of sample sources. BuildBoard checks the board's name and
 * any real sysop, then makes or opens the output directory and converts the name to the PC
 * character set. It then runs every step registered with RegisterBoardStep in rising order,
 * passing one BoardContext that later steps read back from earlier ones. The built-in steps write
 * the configuration record from board.conf and make its directories, turn the .tsv text tables
 * into message.usa and message.que, and copy the data and display trees with their markers
 * replaced. Paths below the board are written through BoardContext::Local, so files land below
 * root while the record keeps names below out.
 */
#include "sample/tools/builders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "common/cp437.h"
#include "common/files.h"
#include "common/record_io.h"
#include "common/safe_open.h"
#include "common/whole_file.h"
#include "sample/tools/key_values.h"

namespace fs = std::filesystem;

namespace kv::sample {
namespace {

// One registered step: its run order, the name reported when it fails, and the function run.
struct StepEntry {
    int order;
    const char* name;
    BoardStep step;
};

// A function-local static is built on first use, so registrars in any file can add steps during
// static initialisation, whatever order the files are initialised in.
std::vector<StepEntry>& Steps() {
    static std::vector<StepEntry> steps;
    return steps;
}

std::string Trim(const std::string& s) {
    // Blanks, tabs, carriage returns and newlines count as space; an all-space string gives an
    // empty one.
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Always gives at least one part and keeps empty fields: "a", tab, tab, "b" gives "a", "" and "b",
// and a trailing tab gives a trailing empty part.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return parts;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains from is not
    // replaced again and the loop ends.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

bool CopyTree(const fs::path& from, const fs::path& to, const BoardContext& b) {
    if (!fs::exists(from)) return true;
    std::error_code ec;
    // A directory that cannot be made is only noticed when a file below it fails to be written.
    fs::create_directories(to, ec);
    for (const auto& e : fs::directory_iterator(from)) {
        fs::path target = to / e.path().filename();
        if (e.is_directory()) {
            if (!CopyTree(e.path(), target, b)) return false;
            continue;
        }
        // Text sources may name the board's own directories.
        std::ifstream in(e.path(), std::ios::binary);
        // Files are read whole and in binary, so line endings and non-ASCII bytes pass through
        // unchanged apart from the markers.
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // They are the board's own files, in the PC set: the name goes
        // in as the board keeps it.
        ReplaceAll(body, "@NAME@", b.pcName);
        body = Substitute(body, b);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << body;
        if (!out) {
            std::cerr << "kvsample: cannot write " << target << "\n";
            return false;
        }
        // A program of the board's (a door, the mailer) is the user's and
        // group's to run and change, as its other files are theirs alone.
        if ((fs::status(e.path()).permissions() & fs::perms::owner_exec) != fs::perms::none)
            fs::permissions(target, fs::perms::owner_all | fs::perms::group_all);
    }
    return true;
}

namespace {

}  // namespace

fs::path BoardContext::Local(const fs::path& p) const {
    // The match is lexical, so p must share out's absolute spelling. With out /srv/b and root
    // /proc/self/fd/5, /srv/b/data becomes /proc/self/fd/5/data, /srv/b itself becomes root, and
    // /etc/x is returned unchanged.
    fs::path rel = p.lexically_relative(out);
    if (rel.empty() || *rel.begin() == "..") return p;
    return rel == "." ? root : root / rel;
}

ConfigRecord BoardContext::LocalConfig() const {
    ConfigRecord c = config;
    for (std::string* d : {&c.DataDir, &c.MenuDir, &c.TextDir, &c.MsgBaseDir, &c.MailDir, &c.WorkDir, &c.NewsDir,
                           &c.NewsSpool})
        if (!d->empty()) *d = Local(*d).string();
    return c;
}

namespace {

bool StepConfig(BoardContext& b) {
    // board.conf is applied over the record, so keys it leaves out keep their defaults, and the
    // sysop and name given for this build then override what it sets.
    if (!ApplyConfigSource(b.config, b.src / "board.conf", b)) return false;
    if (b.sysop != nullptr) b.config.SysopName = b.sysop->name;
    if (!b.name.empty()) b.config.BbsName = b.pcName;
    const ConfigRecord& c = b.config;
    for (const std::string* d : {&c.DataDir, &c.MenuDir, &c.TextDir, &c.MsgBaseDir, &c.MailDir, &c.WorkDir,
                                 &c.NewsDir, &c.NewsSpool}) {
        if (d->empty()) continue;
        std::error_code ec;
        // Each directory is made below root, while the record keeps its name below out.
        fs::create_directories(b.Local(*d), ec);
        if (ec) {
            std::cerr << "kvsample: cannot make " << *d << ": " << ec.message() << "\n";
            return false;
        }
    }
    // This overload throws on failure instead of returning an error.
    fs::create_directories(b.Local(c.DataDir) / "bin");
    // The record is written with the unmapped directories, as the board sees them once it runs
    // from out.
    return WriteConfigRecord(b.Local(b.out / "kvconfig.bbs").string(), c);
}

bool StepTexts(BoardContext& b) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(b.src / "texts"))
        if (e.path().extension() == ".tsv") files.push_back(e.path().string());
    // Sorted names give a fixed reading order, so a duplicate number is always reported at the
    // later file.
    std::sort(files.begin(), files.end());
    return WriteMessageFiles(files, b.Local(b.config.DataDir) / "bin");
}

bool StepFiles(BoardContext& b) {
    if (!CopyTree(b.src / "data", b.Local(b.config.DataDir), b)) return false;
    if (!CopyTree(b.src / "display", b.Local(b.config.TextDir), b)) return false;
    if (!b.tty.empty()) {
        // The console the board is run from becomes line 0.
        fs::path lines = b.Local(b.config.DataDir) / "bbsline.ctl";
        // An absent bbsline.ctl reads as empty, leaving the new file with the console's line
        // alone.
        std::ifstream in(lines);
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        std::ofstream out(lines, std::ios::trunc);
        out << b.tty << ",0,0\n" << rest;
    }
    return true;
}

// These objects register the built-in steps during static initialisation, before main runs.
BoardStepRegistrar config_step(10, "configuration", StepConfig);
BoardStepRegistrar texts_step(20, "texts", StepTexts);
BoardStepRegistrar files_step(30, "control and display files", StepFiles);

}  // namespace

void RegisterBoardStep(int order, const char* name, BoardStep step) { Steps().push_back({order, name, step}); }

bool ReadConfigRecord(const std::string& path, ConfigRecord& c) {
    // The file is rewritten from what is read here, perhaps by root in a
    // directory of the board's user: a link put in its place is refused,
    // or the file it points to would end up in the board.
    std::string why;
    int fd = OpenNoFollow(path, O_RDONLY, FileKindWanted::kRegular, &why);
    ConfigBytes slot{};
    bool whole = fd >= 0 && ReadFully(fd, slot.data(), kConfigFileSize);
    if (fd >= 0) close(fd);
    if (fd < 0) {
        std::cerr << "kvsample: " << why << "\n";
        return false;
    }
    if (!whole) {
        std::cerr << "kvsample: " << path << ": not a configuration file\n";
        return false;
    }
    c = DecodeConfig(slot.data());
    return true;
}

bool ReadConfigBytes(const std::string& path, std::string& bytes) {
    std::string why;
    int fd = OpenNoFollow(path, O_RDONLY, FileKindWanted::kRegular, &why);
    if (fd < 0) {
        std::cerr << "kvsample: " << why << "\n";
        return false;
    }
    // One byte more than a slot tells a longer file from a whole slot.
    bytes.assign(kConfigSlotSize + 1, '\0');
    size_t got = 0;
    // A read of 0 bytes ends the loop at end of file; EINTR retries, and any other error closes
    // the descriptor and fails.
    for (ssize_t n; got < bytes.size() && (n = read(fd, bytes.data() + got, bytes.size() - got)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::cerr << "kvsample: cannot read " << PlainText(path) << ": " << std::strerror(errno) << "\n";
            close(fd);
            return false;
        }
        got += size_t(n);
    }
    close(fd);
    bytes.resize(got);
    // Only sizes from kConfigFileSize to kConfigSlotSize pass: a file of kConfigSlotSize + 1 bytes
    // or more fills the buffer and is refused.
    if (got < kConfigFileSize || got > kConfigSlotSize) {
        std::cerr << "kvsample: " << PlainText(path) << ": not a configuration file\n";
        return false;
    }
    return true;
}

bool WriteConfigRecord(const std::string& path, const ConfigRecord& c) {
    ConfigBytes slot{};
    // Only the first kConfigFileSize bytes of the encoded slot are written.
    EncodeConfig(c, slot.data());
    return WriteWholeFile(path, slot.data(), kConfigFileSize);
}

bool WriteWholeFile(const fs::path& path, const void* data, size_t size) {
    std::string why;
    if (!WriteFileWhole(path.string(), std::string_view(static_cast<const char*>(data), size), &why)) {
        std::cerr << "kvsample: " << why << "\n";
        return false;
    }
    return true;
}

bool SetConfigKey(ConfigRecord& c, const std::string& key, const std::string& value, const std::string& where) {
    std::string refused;
    // False means the key names no field, while a non-empty refusal means the field rejected the
    // value; both fail.
    if (!ApplyKeyValue(c, key, value, &refused)) {
        std::cerr << "kvsample: " << where << ": no field " << PlainText(key) << "\n";
        return false;
    }
    if (!refused.empty()) {
        std::cerr << "kvsample: " << where << ": " << refused << "\n";
        return false;
    }
    return true;
}

bool ReadKeyValueFile(const fs::path& file, std::vector<std::pair<std::string, std::string>>& out) {
    std::ifstream in(file);
    if (!in) {
        std::cerr << "kvsample: cannot read " << file << "\n";
        return false;
    }
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // Every line is counted, comments and blanks too, so error lines point at the file's real
        // line.
        ++n;
        std::string t = Trim(line);
        // Only a '#' that starts the trimmed line marks a comment; one after the '=' stays in the
        // value.
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            std::cerr << "kvsample: " << file.string() << ":" << n << ": no '='\n";
            return false;
        }
        // A value in double quotes keeps its blanks ("@> ").
        std::string value = Trim(t.substr(eq + 1));
        // One pair of surrounding quotes is removed only when both ends have one: "@> " gives @>
        // with its trailing blank.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // Pairs are appended in file order with repeated keys kept, and out is not cleared first.
        out.emplace_back(Trim(t.substr(0, eq)), value);
    }
    return true;
}

std::string Substitute(std::string text, const BoardContext& b) {
    // @BOARD@ becomes out, not root, so text names the board as it is when run.
    ReplaceAll(text, "@BOARD@", b.out.string());
    ReplaceAll(text, "@BIN@", b.bin.string());
    ReplaceAll(text, "@NAME@", b.name);
    return text;
}

bool ApplyConfigSource(ConfigRecord& c, const fs::path& file, const BoardContext& b) {
    std::vector<std::pair<std::string, std::string>> kvs;
    if (!ReadKeyValueFile(file, kvs)) return false;
    // Only values are substituted; keys apply in file order, so a repeated key's last value wins,
    // and the first failure stops with c partly changed.
    for (auto& [k, v] : kvs) {
        v = Substitute(v, b);
        if (!SetConfigKey(c, k, v, file.string())) return false;
    }
    return true;
}

bool ReadTextTable(const std::vector<std::string>& files, std::vector<TextEntry>& out) {
    std::map<int, TextEntry> byNumber;
    for (const auto& f : files) {
        std::ifstream in(f);
        if (!in) {
            std::cerr << "kvsample: cannot read " << f << "\n";
            return false;
        }
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            ++n;
            // Blank and comment lines are tested untrimmed here, unlike in key-value files.
            if (line.empty() || line[0] == '#') continue;
            std::vector<std::string> parts = SplitTabs(line);
            std::string where = f + ":" + std::to_string(n);
            if (parts.size() < 3) {
                std::cerr << "kvsample: " << where << ": want number, values and text separated by tabs\n";
                return false;
            }
            TextEntry e;
            // atoi reads a field that is not a number as 0.
            e.number = std::atoi(parts[0].c_str());
            e.values = Trim(parts[1]);
            e.usa = parts[2];
            if (parts.size() > 3) e.que = parts[3];
            e.where = where;
            if (e.number < 0 || e.number > 999) {
                std::cerr << "kvsample: " << where << ": text number out of range\n";
                return false;
            }
            // The map keeps entries sorted by number and refuses a second entry, naming where the
            // first was read.
            auto [it, fresh] = byNumber.emplace(e.number, e);
            if (!fresh) {
                std::cerr << "kvsample: " << where << ": text " << e.number << " also at " << it->second.where << "\n";
                return false;
            }
        }
    }
    // out is replaced only once every file has been read without error.
    out.clear();
    for (auto& [n, e] : byNumber) out.push_back(e);
    return true;
}

bool WriteMessageFiles(const std::vector<std::string>& tsvFiles, const fs::path& dir) {
    std::vector<TextEntry> table;
    if (!ReadTextTable(tsvFiles, table)) return false;
    for (const char* ext : {"usa", "que"}) {
        fs::path path = dir / (std::string("message.") + ext);
        std::ofstream out(path, std::ios::trunc);
        out << "# Message texts of the board, one per number; see sample/texts/.\n";
        int next = 0;
        for (const auto& e : table) {
            // The file numbers texts without gaps: unused numbers get an empty text.
            for (; next < e.number; ++next) out << next << " \"\"\n";
            const std::string& source = (std::string(ext) == "que" && !e.que.empty()) ? e.que : e.usa;
            // The tables are written in UTF-8; the board keeps its texts in
            // the PC character set, as it keeps everything else.
            std::string words;
            if (!Utf8ToCp437(source, words)) {
                std::cerr << "kvsample: " << e.where << ": text " << e.number
                          << " holds a character the PC character set lacks\n";
                return false;
            }
            out << e.number << " \"" << words << "\"\n";
            next = e.number + 1;
        }
        if (!out) {
            std::cerr << "kvsample: cannot write " << path << "\n";
            return false;
        }
    }
    return true;
}

std::string SampleBoardName(const fs::path& src) {
    std::vector<std::pair<std::string, std::string>> kvs;
    if (!ReadKeyValueFile(src / "board.conf", kvs)) return {};
    std::string name;
    for (const auto& [k, v] : kvs)
        if (k == "BbsName") name = v;
    return name;
}

bool CheckBoardName(const BoardContext& b, const std::string& name, std::string& why) {
    // The name is BbsName's value, taken as `kvsample set` takes it (typed
    // letters in the PC set, none it lacks, no control character), and
    // then a name: not empty, no blanks at either end.
    ConfigRecord named;
    std::string refused;
    ApplyKeyValue(named, "BbsName", name, &refused);
    const std::string& pc = named.BbsName;
    if (!refused.empty()) {
        why = "the board's name: " + refused;
        return false;
    }
    if (pc.empty() || pc.front() == ' ' || pc.back() == ' ') {
        why = "the board's name must be 1 to " + std::to_string(kPlaceOf<&ConfigRecord::BbsName>.width - 1) +
              " letters or signs of the PC character set (code page 437), without blanks at either end";
        return false;
    }
    // Every field the sources put the name in must hold it whole.
    BoardContext trial = b;
    trial.name = name;
    ConfigRecord c;
    std::vector<std::pair<std::string, std::string>> kvs;
    if (!ReadKeyValueFile(b.src / "board.conf", kvs)) {
        why = "cannot read the sources in " + b.src.string();
        return false;
    }
    for (auto& [k, v] : kvs) {
        // Only keys whose value holds @NAME@ are tried, each on a scratch record; a key
        // ApplyKeyValue does not know passes here and is refused later, when StepConfig applies
        // board.conf.
        if (v.find("@NAME@") != std::string::npos && ApplyKeyValue(c, k, Substitute(v, trial), &refused) &&
            !refused.empty()) {
            why = "the board's name does not fit " + k + " of board.conf: " + refused;
            return false;
        }
    }
    return true;
}

bool BuildBoard(const std::string& src, const std::string& out, const std::string& tty, const std::string& bin,
                bool messages, const RealSysop* sysop, const std::string& name,
                const MakeBoardDir& makeBoard) {
    BoardContext b;
    b.messages = messages;
    b.bin = bin.empty() ? fs::path() : fs::absolute(bin);
    b.src = fs::absolute(src);
    std::error_code ec;
    // With makeBoard, out is used as given because it only names the board in written text;
    // otherwise it is resolved as far as it exists.
    b.out = makeBoard ? fs::path(out) : fs::weakly_canonical(fs::absolute(out), ec);
    if (!name.empty()) {
        std::string why;
        if (!CheckBoardName(b, name, why)) {
            std::cerr << "kvsample: " << why << "\n";
            return false;
        }
    }
    // The check may change the name, so it works on a local copy; b.sysop points at it and stays
    // valid because every step runs inside this call.
    RealSysop real;
    if (sysop != nullptr) {
        real = *sysop;
        std::string why;
        if (!CheckRealSysop(b, real, why)) {
            std::cerr << "kvsample: " << why << "\n";
            return false;
        }
        b.sysop = &real;
        // A real board gets no sample messages, whatever messages asked.
        b.messages = false;
    }
    if (makeBoard) {
        const int boardFd = makeBoard();
        if (boardFd < 0) return false;
        b.root = "/proc/self/fd/" + std::to_string(boardFd);
    } else {
        fs::create_directories(out, ec);
        // Once made, out is resolved fully, links included, and root is that same directory.
        b.out = fs::canonical(out);
        b.root = b.out;
    }
    b.tty = tty;
    b.name = name.empty() ? SampleBoardName(b.src) : name;
    if (std::string why; !TypedTextToCp437(b.name, b.pcName, why)) {
        std::cerr << "kvsample: the board's name: " << why << "\n";
        return false;
    }
    std::vector<StepEntry> steps = Steps();
    // The stable sort runs steps of equal order in registration order and leaves the registry
    // itself unsorted.
    std::stable_sort(steps.begin(), steps.end(), [](const StepEntry& a, const StepEntry& c) { return a.order < c.order; });
    for (const auto& s : steps) {
        if (!s.step(b)) {
            std::cerr << "kvsample: step '" << s.name << "' failed\n";
            return false;
        }
    }
    return true;
}

}  // namespace kv::sample
