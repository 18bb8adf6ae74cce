// The one body of the four archive targets: the bytes as an archive file,
// its table of contents listed line by line as the archive view lists it.
// Each line starts with the member's name (its last path part, control
// bytes blanked) cut to 12 bytes in a column of 13, holds no control byte,
// and gives a saving of at most 100%, from 0 to 100% where the member
// shrank.  Where a reading of the archive of the target's own finds it
// whole (a ZIP by its central directory, an ARC by its headers from the
// start to the end mark; ZOO and LZH have none), the members listed are
// exactly those it holds, the same names and sizes in the same order, and
// an archive with members counts as read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "caller/areas/archive_view.h"
#include "fuzz/fuzz_support.h"

namespace kv::fuzz {

using ArchiveLister = int (*)(const std::string& path, const kv::caller::MemberSink& each);

// A member as an archive's own reading gives it.
struct HeldMember {
    std::string name;
    int64_t unpacked, packed;
    bool operator==(const HeldMember&) const = default;
};
// The members of a whole archive, in order; false when the reading finds
// the archive damaged, cut short or in a form it does not follow.
using ArchiveReading = bool (*)(std::string_view bytes, std::vector<HeldMember>& members);

inline uint32_t Le(std::string_view b, size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
}

// A ZIP by its central directory: the end record closes the file (after a
// comment of its stated length), its directory of entries lies right
// before it and is filled exactly by them, and each entry's local header
// sits where the entry says, under the same name and with the same sizes
// (or 0 for a size that its flags say follows the data).  The members lie one
// after another from the start, each followed by its data (and, when the
// sizes follow, a data descriptor of 12 or 16 bytes), the last ending where
// the directory begins.  Archives of more than 65535 members or 4 GB
// (ZIP64) and split archives are not followed.
inline bool ZipCentralDirectory(std::string_view b, std::vector<HeldMember>& members) {
    members.clear();
    size_t end = std::string_view::npos;
    for (size_t comment = 0; comment <= 0xFFFF && comment + 22 <= b.size(); ++comment) {
        const size_t at = b.size() - 22 - comment;
        if (Le(b, at, 4) == 0x06054B50 && Le(b, at + 20, 2) == comment) {
            end = at;
            break;
        }
    }
    if (end == std::string_view::npos) return false;
    const uint32_t entries = Le(b, end + 10, 2), dirSize = Le(b, end + 12, 4), dirAt = Le(b, end + 16, 4);
    if (Le(b, end + 4, 2) != 0 || Le(b, end + 6, 2) != 0 || Le(b, end + 8, 2) != entries) return false;
    if (uint64_t(dirAt) + dirSize != end) return false;
    size_t at = dirAt, local = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        if (at + 46 > end || Le(b, at, 4) != 0x02014B50) return false;
        const uint32_t flags = Le(b, at + 8, 2), packed = Le(b, at + 20, 4), unpacked = Le(b, at + 24, 4);
        const size_t nameLength = Le(b, at + 28, 2);
        const size_t entryEnd = at + 46 + nameLength + Le(b, at + 30, 2) + Le(b, at + 32, 2);
        if (entryEnd > end || packed == 0xFFFFFFFF || unpacked == 0xFFFFFFFF || Le(b, at + 34, 2) != 0) return false;
        const std::string name(b.substr(at + 46, nameLength));
        // Its local header, right where the member before it ended.
        if (Le(b, at + 42, 4) != local || local + 30 > dirAt || Le(b, local, 4) != 0x04034B50) return false;
        const size_t localName = Le(b, local + 26, 2), localExtra = Le(b, local + 28, 2);
        if (b.substr(local + 30, localName) != name || Le(b, local + 6, 2) != flags) return false;
        const bool sizesFollow = (flags & 8) != 0;
        const uint32_t localPacked = Le(b, local + 18, 4), localUnpacked = Le(b, local + 22, 4);
        if (!(localPacked == packed || (sizesFollow && localPacked == 0)) ||
            !(localUnpacked == unpacked || (sizesFollow && localUnpacked == 0)))
            return false;
        size_t next = local + 30 + localName + localExtra + packed;
        if (sizesFollow) next += next + 16 <= dirAt && Le(b, next, 4) == 0x08074B50 ? 16 : 12;
        if (next > dirAt) return false;
        members.push_back({name, unpacked, packed});
        local = next;
        at = entryEnd;
    }
    return at == end && local == dirAt;
}

// An ARC by its headers: from the start, each member a header (the mark
// 26, a method of 1 to 19, a name of up to 12 bytes ended by NUL in its 13,
// the packed size, and after the oldest method's 25 bytes the unpacked
// size in 4 more) followed by its packed bytes, up to the end mark (26,
// then 0), which ends the file.
inline bool ArcHeaders(std::string_view b, std::vector<HeldMember>& members) {
    members.clear();
    size_t at = 0;
    for (;;) {
        if (at + 2 > b.size() || b[at] != 0x1A) return false;
        const uint8_t method = uint8_t(b[at + 1]);
        if (method == 0) return at + 2 == b.size();
        const size_t header = method == 1 ? 25 : 29;
        if (method > 19 || at + header > b.size()) return false;
        const std::string_view field = b.substr(at + 2, 13);
        const size_t nul = field.find('\0');
        if (nul == std::string_view::npos) return false;
        const uint32_t packed = Le(b, at + 15, 4);
        members.push_back({std::string(field.substr(0, nul)), method == 1 ? packed : Le(b, at + 25, 4), packed});
        if (packed > b.size() - at - header) return false;
        at += header + packed;
    }
}

inline int FuzzArchive(const char* name, ArchiveLister list, const uint8_t* data, size_t size,
                       ArchiveReading reading = nullptr) {
    InstallFixtureConfig();
    std::string path = WriteScratchFile(name, data, size);
    std::vector<HeldMember> listed;
    const int read = list(path, [&listed](const kv::caller::ArchiveMember& m) {
        listed.push_back({m.Name, m.Unpacked, m.Packed});
        const std::string line = kv::caller::FormatArchiveLine(m);
        size_t cut = m.Name.rfind('/');
        if (cut == std::string::npos) cut = m.Name.rfind('\\');
        std::string name = cut == std::string::npos ? m.Name : m.Name.substr(cut + 1);
        for (char& c : name)
            if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) c = ' ';
        name.resize(std::min<size_t>(name.size(), 12));
        name.resize(13, ' ');
        Check(line.compare(0, 13, name) == 0, "the name column is not the member's name cut to 12");
        for (char c : line) Check(uint8_t(c) >= 0x20 && uint8_t(c) != 0x7F, "a control byte in a member's line");
        const int ratio = kv::caller::PackRatio(m.Unpacked, m.Packed);
        Check(ratio <= 100, "a saving above 100%");
        if (m.Packed > 0 && m.Packed <= m.Unpacked) Check(ratio >= 0, "a member that shrank saved less than nothing");
        return true;
    });
    std::vector<HeldMember> held;
    if (reading != nullptr && reading(Bytes(data, size), held)) {
        Check(read == 1 || held.empty(), "a whole archive was not read");
        Check(listed == held, "the members listed are not those the archive holds");
    }
    return 0;
}

}  // namespace kv::fuzz
