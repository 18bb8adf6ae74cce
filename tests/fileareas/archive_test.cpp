// The archive readers on real archives: ZIP made by zip(1), ZOO, ARC and
// LZH (levels 0, 1 and 2) written byte by byte as their programs lay them
// out; broken archives; and mutated headers that must neither crash nor
// hang a reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "caller/areas/archive_view.h"
#include "common/runtime.h"
#include "tests/fileareas/scratch_dir.h"
#include "tests/support/board.h"

using namespace kv;
using namespace kv::caller;
namespace fs = std::filesystem;

namespace {

// Builds ZOO, ARC and LZH archives byte by byte from one shared member list, writes them into the
// scratch directory and runs the reader that ArchiveType picks for the file's name through List,
// which collects every member the reader hands its sink. Tests compare the formatted member lines,
// check that ZIPs made by zip(1) list every member, including streamed ones and ones with an empty
// member first, and check that broken archives give 0. Random byte changes must leave each reader
// returning 0 or 1. kDate is a DOS date: years since 1980 in bits 9–15, month in bits 5–8 and day
// in bits 0–4, so 44<<9 | 3<<5 | 5 is formatted as 03/05/24.
constexpr uint16_t kDate = (2024 - 1980) << 9 | 3 << 5 | 5;  // 03/05/24
// DOS time keeps seconds halved in bits 0–4, so the 15 here reads back as 30 seconds and the line
// shows 10h20:30.
constexpr uint16_t kTime = 10 << 11 | 20 << 5 | 15;          // 10:20:30

using Bytes = std::string;

// Little-endian, low byte first; a write past the end grows the buffer with NULs, so a header can
// be filled in any order.
void Put16(Bytes& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8);
}
// The low half goes first, so the 32-bit value is little-endian as well.
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, uint16_t(v));
    Put16(b, at + 2, uint16_t(v >> 16));
}
// Overwrites in place instead of inserting, so the fields at fixed offsets after the text keep
// their positions.
void PutText(Bytes& b, size_t at, const std::string& s) {
    if (b.size() < at + s.size()) b.resize(at + s.size());
    b.replace(at, s.size(), s);
}

// No real compression is done: the length of data is the packed size, and unpacked is only the
// size the header claims.
struct Member {
    std::string name;
    uint32_t unpacked;
    std::string data;  // the packed bytes
};

// README.TXT gives 1000 unpacked and 400 packed, so 60% is saved. TOOL.EXE gives 250000 and 1250
// and is shown as 100%. "dir/TOOL.EXE" is exactly 12 bytes, so the 12-byte name cut of ZOO and ARC
// keeps it whole.
const std::vector<Member> kMembers = {{"README.TXT", 1000, std::string(400, 'r')}, {"dir/TOOL.EXE", 250000, std::string(1250, 't')}};

// The 34-byte archive header holds the text, the tag at 20 and, at 24, the first entry's position
// (34). Each entry takes 54 bytes, laid out as tag, type 2, next entry at 6, data at 10, date,
// time, unpacked size at 20, packed size at 24 and name at 38. For the first member the entry is
// at 34, its data at 88 and the next entry at 488. The loop runs once more than there are members,
// to write the end entry.
Bytes Zoo(const std::vector<Member>& ms) {
    Bytes b(34, '\0');
    PutText(b, 0, "ZOO 2.10 Archive.\x1a");
    Put32(b, 20, 0xFDC4A7DC);
    Put32(b, 24, 34);
    for (size_t i = 0; i <= ms.size(); ++i) {
        size_t at = b.size();
        Bytes e(54, '\0');
        Put32(e, 0, 0xFDC4A7DC);
        e[4] = 2;
        if (i < ms.size()) {
            Put32(e, 6, uint32_t(at + 54 + ms[i].data.size()));
            Put32(e, 10, uint32_t(at + 54));
            Put16(e, 14, kDate);
            Put16(e, 16, kTime);
            Put32(e, 20, ms[i].unpacked);
            Put32(e, 24, uint32_t(ms[i].data.size()));
            PutText(e, 38, ms[i].name.substr(0, 12));
            b += e + ms[i].data;
        } else {
            b += e;  // the last entry: next position 0
        }
    }
    return b;
}

// Each 29-byte header holds the 0x1a mark, method 8, the name at 2, the packed size at 15, the
// date at 19 (before the time, unlike LZH), the time at 21 and the unpacked size at 25. A 0x1a
// followed by a zero byte ends the archive.
Bytes Arc(const std::vector<Member>& ms) {
    Bytes b;
    for (const Member& m : ms) {
        Bytes h(29, '\0');
        h[0] = 0x1a;
        h[1] = 8;
        PutText(h, 2, m.name.substr(0, 12));
        Put32(h, 15, uint32_t(m.data.size()));
        Put16(h, 19, kDate);
        Put16(h, 21, kTime);
        Put32(h, 25, m.unpacked);
        b += h + m.data;
    }
    return b + std::string("\x1a\0", 2);
}

// For levels 0 and 1, byte 0 is the header length minus 2; the time at 15 comes before the date,
// the level is at 20 and the name length at 21. Level 1 adds 'U' and two zero bytes after the
// name. Level 2 stores the whole header length at 0 and a 32-bit time at 15. The size at 24 (3
// plus the name) covers the type-1 extension that holds the name, and the two zero bytes after it
// end the extensions. A final zero byte ends the archive.
Bytes Lzh(const std::vector<Member>& ms, int level) {
    Bytes b;
    for (const Member& m : ms) {
        Bytes h;
        if (level < 2) {
            size_t n = m.name.size();
            size_t total = 24 + n + (level == 1 ? 3 : 0);
            h.assign(total, '\0');
            h[0] = char(total - 2);
            PutText(h, 2, level == 1 ? "-lh5-" : "-lh0-");
            Put32(h, 7, uint32_t(m.data.size()));
            Put32(h, 11, m.unpacked);
            Put16(h, 15, kTime);
            Put16(h, 17, kDate);
            h[19] = 0x20;
            h[20] = char(level);
            h[21] = char(n);
            PutText(h, 22, m.name);
            if (level == 1) h[24 + n] = 'U';
        } else {
            size_t ext = 3 + m.name.size();
            h.assign(26 + ext, '\0');
            Put16(h, 0, uint16_t(h.size()));
            PutText(h, 2, "-lh5-");
            Put32(h, 7, uint32_t(m.data.size()));
            Put32(h, 11, m.unpacked);
            Put32(h, 15, 1709634030);
            h[19] = 0x20;
            h[20] = 2;
            h[23] = 'U';
            Put16(h, 24, uint16_t(ext));
            h[26] = 1;  // the file name
            PutText(h, 27, m.name);
        }
        b += h + m.data;
    }
    return b + std::string(1, '\0');
}

class ArchiveTest : public test::ScratchDirTest {
protected:
    // The stream is binary, so NULs and 0x1a bytes are written as they are; returns the path for
    // List.
    std::string Write(const std::string& name, const Bytes& bytes) {
        std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // The reader of the name's kind on the file: its result and members.
    int List(const std::string& path, std::vector<ArchiveMember>* out = nullptr) {
        std::vector<ArchiveMember> got;
        MemberSink each = [&](const ArchiveMember& m) {
            got.push_back(m);
            return true;
        };
        // For kNotAnArchive r stays -1, so a test given a wrong extension fails whether it expects
        // 0 or 1.
        int r = -1;
        switch (ArchiveType(path)) {
        case kZooArchive: r = ListZooArchive(path, each); break;
        case kZipArchive: r = ListZipArchive(path, each); break;
        case kArcArchive: r = ListArcArchive(path, each); break;
        case kLzhArchive: r = ListLzhArchive(path, each); break;
        }
        // out receives whatever members were collected, even when the reader returns 0.
        if (out) *out = got;
        return r;
    }
};

// Only the extension counts, in any case. A name with no dot, or with nothing after its dot, is
// not an archive.
TEST(ArchiveType, ByExtensionInAnyCase) {
    struct Case {
        const char* name;
        int kind;
    } cases[] = {{"TOOLS.ZIP", kZipArchive}, {"tools.zip", kZipArchive}, {"Tools.Zip", kZipArchive},
                 {"a.b.zoo", kZooArchive},   {"x.ARC", kArcArchive},     {"x.lzh", kLzhArchive},
                 {"tools.tgz", kNotAnArchive}, {"ZIP", kNotAnArchive},   {"tools.", kNotAnArchive}};
    for (const Case& t : cases) EXPECT_EQ(ArchiveType(t.name), t.kind) << t.name;
}

// The ratio is the percentage saved: 1000 unpacked and 400 packed give 60, a packed size larger
// than the unpacked one gives a negative ratio, and a zero on either side gives 0. The
// 4000000000/3000000000 case, giving 25, needs 64-bit arithmetic.
TEST(PackRatio, Table) {
    struct Case {
        int64_t unpacked, packed;
        int want;
    } cases[] = {{250000, 125000, 50}, {1000, 400, 60}, {0, 10, 0}, {10, 0, 0}, {100, 150, -50},
                 {900, 200000, 0} /* unpacked counted in thousands: 0 */, {4000000000LL, 3000000000LL, 25}};
    for (const Case& t : cases) EXPECT_EQ(PackRatio(t.unpacked, t.packed), t.want) << t.unpacked << "/" << t.packed;
}

// All four kinds share members, date and time, so they must give identical lines; level 2 is
// checked apart because its name keeps "dir/".
TEST_F(ArchiveTest, EachKindListsItsMembers) {
    std::vector<std::pair<std::string, Bytes>> archives = {
        {"a.zoo", Zoo(kMembers)}, {"a.arc", Arc(kMembers)}, {"a0.lzh", Lzh(kMembers, 0)}, {"a1.lzh", Lzh(kMembers, 1)}};
    for (const auto& [name, bytes] : archives) {
        std::vector<ArchiveMember> got;
        ASSERT_EQ(List(Write(name, bytes), &got), 1) << name;
        ASSERT_EQ(got.size(), 2u) << name;
        EXPECT_EQ(FormatArchiveLine(got[0]), "README.TXT        1000      400  60%  03/05/24  10h20:30") << name;
        EXPECT_EQ(FormatArchiveLine(got[1]), "TOOL.EXE        250000     1250  100%  03/05/24  10h20:30") << name;
    }
    std::vector<ArchiveMember> got;
    ASSERT_EQ(List(Write("a2.lzh", Lzh(kMembers, 2)), &got), 1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].Name, "dir/TOOL.EXE");
    EXPECT_EQ(got[1].Unpacked, 250000);
    EXPECT_EQ(got[1].Packed, 1250);
}

// Member names are the archive maker's bytes: none of them reaches the
// caller's screen as a control (an escape, a line end, a NUL).
TEST_F(ArchiveTest, ControlBytesInNamesAreShownAsBlanks) {
    // The length 11 keeps the embedded NUL. ESC, CR, LF, NUL and DEL must each become a blank, so
    // the line begins "A [2J  ".
    const std::vector<Member> hostile = {{std::string("A\x1b[2J\r\n\0\x7f.T", 11), 10, "x"}};
    std::vector<std::pair<std::string, Bytes>> archives = {{"h.zoo", Zoo(hostile)},
                                                           {"h.arc", Arc(hostile)},
                                                           {"h1.lzh", Lzh(hostile, 1)},
                                                           {"h2.lzh", Lzh(hostile, 2)}};
    for (const auto& [name, bytes] : archives) {
        std::vector<ArchiveMember> got;
        ASSERT_EQ(List(Write(name, bytes), &got), 1) << name;
        ASSERT_EQ(got.size(), 1u) << name;
        std::string line = FormatArchiveLine(got[0]);
        for (char c : line) EXPECT_FALSE(uint8_t(c) < 0x20 || uint8_t(c) == 0x7f) << name << ": " << int(c);
        EXPECT_EQ(line.substr(0, 7), "A [2J  ") << name;
    }
}

TEST_F(ArchiveTest, AZipMadeByZip) {
    for (const char* n : {"one.txt", "two.txt"}) std::ofstream(dir / n) << std::string(3000, n[0]);
    // -X leaves out extra file attributes.
    test::RunResult r = test::RunProgram({"/usr/bin/zip", "-q", "-X", "made.zip", "one.txt", "two.txt"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<ArchiveMember> got;
    ASSERT_EQ(List((dir / "made.zip").string(), &got), 1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Name, "one.txt");
    EXPECT_EQ(got[1].Name, "two.txt");
    EXPECT_EQ(got[1].Unpacked, 3000);
    EXPECT_LT(got[1].Packed, 3000);
    // In an archive without its directory, a member whose sizes follow its
    // data (flag bit 3) and are not in its header ends the walk after it.
    Bytes z(30, '\0');
    // A local header with the signature at 0, flags 8 (bit 3) at 6 and a name length of 5 at 26;
    // its size fields stay zero.
    Put32(z, 0, 0x04034B50);
    Put16(z, 6, 8);
    Put16(z, 26, 5);
    z += "empty" + Bytes(30, '\0');
    // 30 + 5 puts a second signature right after the name; the walk must stop before listing it,
    // leaving one member.
    Put32(z, 35, 0x04034B50);
    ASSERT_EQ(List(Write("empty.zip", z), &got), 1);
    EXPECT_EQ(got.size(), 1u);
}

// Every member an archive holds is listed with its sizes: an empty member
// first hides none after it, and the table of contents of a ZIP written as
// a stream (the sizes after each member's data, none in its local header)
// is its central directory.
TEST_F(ArchiveTest, EveryMemberIsListed) {
    // A zero-length file, so the first ZIP member has no data.
    std::ofstream(dir / "empty.txt").flush();
    for (const char* n : {"one.txt", "two.txt"}) std::ofstream(dir / n) << std::string(3000, n[0]);
    test::RunResult made = test::RunProgram({"/usr/bin/zip", "-q", "-X", "made.zip", "empty.txt", "one.txt"}, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    // "-" sends the archive to standard output, which the case below writes to a file.
    test::RunResult streamed = test::RunProgram({"/usr/bin/zip", "-q", "-X", "-", "one.txt", "two.txt"}, dir);
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    struct Case {
        const char* what;
        std::string path;
        std::vector<std::pair<std::string, int64_t>> members;  // name, unpacked size
    } cases[] = {
        {"an empty ZIP member first", (dir / "made.zip").string(), {{"empty.txt", 0}, {"one.txt", 3000}}},
        {"written as a stream", Write("streamed.zip", streamed.out), {{"one.txt", 3000}, {"two.txt", 3000}}},
        {"an empty ARC member first", Write("empty.arc", Arc({{"EMPTY.TXT", 0, ""}, kMembers[0]})),
         {{"EMPTY.TXT", 0}, {"README.TXT", 1000}}},
    };
    for (const Case& t : cases) {
        std::vector<ArchiveMember> got;
        EXPECT_EQ(List(t.path, &got), 1) << t.what;
        EXPECT_EQ(got.size(), t.members.size()) << t.what;
        for (size_t i = 0; i < std::min(got.size(), t.members.size()); ++i) {
            EXPECT_EQ(got[i].Name, t.members[i].first) << t.what;
            EXPECT_EQ(got[i].Unpacked, t.members[i].second) << t.what;
            // Only an empty member has no packed bytes; 3000 repeated letters must always pack
            // smaller.
            EXPECT_EQ(got[i].Packed > 0, t.members[i].second > 0) << t.what;
            EXPECT_LT(got[i].Packed, 3000) << t.what;
        }
    }
}

TEST_F(ArchiveTest, BrokenArchivesCannotBeRead) {
    Bytes zoo = Zoo(kMembers), arc = Arc(kMembers), lzh = Lzh(kMembers, 0), lzh2 = Lzh(kMembers, 2);
    // A valid one-member ZIP (packed size 10 at 18, name length 5 at 26); the last check confirms
    // it reads as 1, so each broken copy fails for its own change alone.
    Bytes zip(30, '\0');
    Put32(zip, 0, 0x04034B50);
    Put32(zip, 18, 10);
    Put16(zip, 26, 5);
    zip += "a.txt" + Bytes(10, 'x');

    Bytes loop = zoo;
    // 34 + 54 + 400 + 6 is the next-position field of the second entry, which starts at 488.
    Put32(loop, 34 + 54 + 400 + 6, 34);  // the second entry points back to the first
    Bytes hugeName = zip;
    // A name length of 65535 reaches far past the 45-byte file.
    Put16(hugeName, 26, 65535);
    Bytes negative = arc;
    Put32(negative, 15, 0xFFFFFFF0);  // a packed size read as negative
    Bytes lzh2Ext = lzh2;
    Put16(lzh2Ext, 24, 0xFFFF);  // an extended header past its header
    Bytes lzhName = lzh;
    // The header then claims 5 bytes, fewer than its name at 22 needs.
    lzhName[0] = 3;  // a header too short for its name

    struct Case {
        const char* what;
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty file", "e.zip", ""},
        {"not an archive", "text.zip", "just some text, no headers at all"},
        {"zip cut in its data", "cut.zip", zip.substr(0, zip.size() - 3)},
        {"zip cut in its header", "cuth.zip", zip.substr(0, 20)},
        {"zip name past the end", "name.zip", hugeName},
        {"zoo chain looping back", "loop.zoo", loop},
        {"zoo cut short", "cut.zoo", zoo.substr(0, zoo.size() - 10)},
        {"zoo without its tag", "tag.zoo", Bytes(100, 'Z')},
        {"arc size past the end", "neg.arc", negative},
        {"arc without its end", "cut.arc", arc.substr(0, arc.size() - 2)},
        {"arc of another format", "x.arc", "PK\x03\x04 not an arc"},
        {"lzh cut in its data", "cut.lzh", lzh.substr(0, 100)},
        {"lzh header shorter than its name", "short.lzh", lzhName},
        {"lzh level 2 extension past its header", "ext.lzh", lzh2Ext},
        {"lzh level 2 cut short", "cut2.lzh", lzh2.substr(0, 40)},
    };
    // Each must come back with 0, neither 1 nor -1.
    for (const Case& t : cases) EXPECT_EQ(List(Write(t.name, t.bytes)), 0) << t.what;
    EXPECT_EQ(List((dir / "missing.zip").string()), 0);
    EXPECT_EQ(List(Write("good.zip", zip)), 1);
}

// Random changes to the bytes of each kind's archive: every reader must
// come back, with 0 or 1, whatever it meets.  Run under the sanitizers,
// this finds any read outside a buffer.
TEST_F(ArchiveTest, MutatedHeadersNeverCrashOrHang) {
    Bytes zip(30, '\0');
    Put32(zip, 0, 0x04034B50);
    Put32(zip, 18, 10);
    Put16(zip, 26, 5);
    zip += "a.txt" + Bytes(10, 'x');
    // Doubling gives two local headers, so links past the first member get mutated too.
    zip += zip;
    std::vector<std::pair<std::string, Bytes>> seeds = {{"f.zoo", Zoo(kMembers)}, {"f.arc", Arc(kMembers)},
                                                         {"f.lzh", Lzh(kMembers, 1)}, {"g.lzh", Lzh(kMembers, 2)},
                                                         {"f.zip", zip}};
    // A fixed seed makes a failing round repeat on every run.
    std::mt19937 rng(1138);
    for (const auto& [name, seed] : seeds) {
        for (int round = 0; round < 300; ++round) {
            Bytes b = seed;
            int changes = 1 + int(rng() % 6);
            for (int i = 0; i < changes; ++i) {
                // Mostly the header bytes, where the lengths and links are.
                size_t at = rng() % 4 ? rng() % std::min<size_t>(b.size(), 120) : rng() % b.size();
                // One change in three writes 0xff, pushing lengths and positions to large values.
                b[at] = char(rng() % 3 == 0 ? 0xff : rng());
            }
            // One round in eight also cuts the file short at a random point.
            if (rng() % 8 == 0) b.resize(rng() % b.size());
            int r = List(Write(name, b));
            ASSERT_TRUE(r == 0 || r == 1) << name << " round " << round;
        }
    }
}

}  // namespace
