/*
 * Keeps an in-memory index of the users file: one entry per whole record, with its record number
 * and a fixed-size sort or search key. BuildIndex starts the index with name keys,
 * TakeInNewRecords appends records added to the file since, and FillIndexKeys rewrites every key
 * for another type in one pass over the file. Edits go back by merging, so only the fields changed
 * in the editor replace what the file holds now; user and last-read records work alike.
 * CheckUserFiles vets both files first, and the rest formats records for the list window and
 * checks typed values.
 */
#include "roster/user_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/printf.h>

#include "common/lastread.h"
#include "common/online_status.h"
#include "common/record_io.h"
#include "common/runtime.h"
#include "common/strings.h"
#include "common/users.h"
#include "roster/roster_log.h"

namespace kv::roster {
namespace {

// The byte ranges of a record's fields, in layout order.
struct FieldSpans {
    struct Span {
        size_t off, width;
    };
    std::vector<Span> spans;
    // Nesting is ignored; only the flat byte range of each field is wanted.
    void Enter(const char*, int, size_t) {}
    void Leave() {}
    template <class T>
    void Field(const char*, size_t off, size_t width, T&) { spans.push_back({off, width}); }
};

// Zeroes from at to the key's end, then copies at most kKeySize - at - 1 bytes. The last byte
// therefore stays NUL, and a text too long is cut rather than run past the key.
void PutKeyText(KeyBytes& key, size_t at, const std::string& text) {
    size_t n = std::min(text.size(), kKeySize - at - 1);
    std::memset(key.data() + at, 0, kKeySize - at);
    std::memcpy(key.data() + at, text.data(), n);
}

// The whole key is cleared first, so no bytes of a previous key remain past the four-byte
// little-endian value.
void PutKeyNumber(KeyBytes& key, int32_t v) {
    key.fill(0);
    PutLE32(reinterpret_cast<uint8_t*>(key.data()), uint32_t(v));
}

// The fields SetKey reads for a key type, taken from a record's bytes into
// r; the rest of r is left as it is.
void TakeKeyFields(UserRecord& r, int type, const uint8_t* p) {
    // Types 0 and 1 both read the name, as SetKey keys both by it; an unknown type leaves r
    // unchanged.
    switch (type) {
    case 0: case 1: r.Name = GetField<&UserRecord::Name>(p); break;
    case 2: r.Location = GetField<&UserRecord::Location>(p); break;
    case 3: r.Password = GetField<&UserRecord::Password>(p); break;
    case 4: r.DataPhone = GetField<&UserRecord::DataPhone>(p); break;
    case 5: r.HomePhone = GetField<&UserRecord::HomePhone>(p); break;
    case 6:
        r.LastCallDate = GetField<&UserRecord::LastCallDate>(p);
        r.LastCallTime = GetField<&UserRecord::LastCallTime>(p);
        break;
    case 7: r.Flags = GetField<&UserRecord::Flags>(p); break;
    case 8: r.SecurityLevel = GetField<&UserRecord::SecurityLevel>(p); break;
    case 9: r.TotalCalls = GetField<&UserRecord::TotalCalls>(p); break;
    case 10: r.UploadedFiles = GetField<&UserRecord::UploadedFiles>(p); break;
    case 11: r.UploadedKb = GetField<&UserRecord::UploadedKb>(p); break;
    case 12: r.DownloadedFiles = GetField<&UserRecord::DownloadedFiles>(p); break;
    case 13: r.DownloadedKb = GetField<&UserRecord::DownloadedKb>(p); break;
    case 14: r.HighestRead = GetField<&UserRecord::HighestRead>(p); break;
    case 15: r.MessagesPosted = GetField<&UserRecord::MessagesPosted>(p); break;
    case 16: r.Alias = GetField<&UserRecord::Alias>(p); break;
    default: break;
    }
}

}  // namespace

// Writes the key for type from r's fields; an unknown type leaves the key as it is. Counts go
// through PutKeyNumber, which KeyNumber reads back.
void SetKey(KeyBytes& key, int type, const UserRecord& r) {
    switch (type) {
    case 0: case 1: PutKeyText(key, 0, r.Name); break;
    case 2: PutKeyText(key, 0, r.Location); break;
    case 3: PutKeyText(key, 0, r.Password); break;
    case 4: PutKeyText(key, 0, r.DataPhone); break;
    case 5: PutKeyText(key, 0, r.HomePhone); break;
    case 6:
        // Bytes 0-8 stay as they were.
        std::memset(key.data() + 9, 0, kKeySize - 9);
        // The date takes at most bytes 9-16 and byte 17 stays zero, so KeyText(key, 9) yields the
        // date alone. The time follows at 18, up to 8 bytes.
        std::memcpy(key.data() + 9, r.LastCallDate.data(), std::min<size_t>(r.LastCallDate.size(), 8));
        std::memcpy(key.data() + 18, r.LastCallTime.data(), std::min<size_t>(r.LastCallTime.size(), 8));
        break;
    case 7:
        // The four flag-set bytes go raw at the start, followed by zeros.
        key.fill(0);
        std::memcpy(key.data(), r.Flags.data(), 4);
        break;
    case 8: PutKeyNumber(key, r.SecurityLevel); break;
    case 9: PutKeyNumber(key, int32_t(r.TotalCalls)); break;
    case 10: PutKeyNumber(key, int32_t(r.UploadedFiles)); break;
    case 11: PutKeyNumber(key, int32_t(r.UploadedKb)); break;
    case 12: PutKeyNumber(key, int32_t(r.DownloadedFiles)); break;
    case 13: PutKeyNumber(key, int32_t(r.DownloadedKb)); break;
    case 14: PutKeyNumber(key, r.HighestRead); break;
    case 15: PutKeyNumber(key, r.MessagesPosted); break;
    case 16: PutKeyText(key, 0, r.Alias); break;
    default: break;
    }
}

int32_t KeyNumber(const KeyBytes& key) { return int32_t(GetLE32(reinterpret_cast<const uint8_t*>(key.data()))); }

std::string_view KeyText(const KeyBytes& key, size_t at) {
    if (at >= kKeySize) return {};
    // strnlen bounds the text by the key's end, so a key with no NUL after at still gives a view
    // inside it. An at past the end gives an empty view.
    return std::string_view(key.data() + at, strnlen(key.data() + at, kKeySize - at));
}

namespace {

// Opens path as the editor works on it; on failure the message says why,
// the log with the whole path, the screen with the file's name.  Only a
// users file that is not there means a board nobody has called yet.
bool OpenForWork(const std::string& dir, const char* file, int flags, UserFilesCheck& check) {
    const bool usersFile = std::strcmp(file, kUsersFile) == 0;
    struct stat st;
    int err = 0;
    // The directory is checked before the file, so a missing, non-directory or unsearchable
    // directory is named as such.
    if (stat(dir.c_str(), &st) != 0) err = errno;
    else if (!S_ISDIR(st.st_mode)) err = ENOTDIR;
    else if (access(dir.c_str(), X_OK) != 0) err = errno;
    if (err != 0) {
        RosterLog("Cannot open the directory %s: %s", dir, std::strerror(err));
        // The end of the path, where the names that differ stand, as much
        // as the popup's width leaves.
        const std::string shown = dir.size() > 26 ? "..." + dir.substr(dir.size() - 23) : dir;
        // A 40-character directory shows as "..." and its last 23 characters, 26 in all.
        check.message = fmt::sprintf("Cannot open directory %s: %s", shown, std::strerror(err));
        return false;
    }
    const std::string path = dir + "/" + file;
    // The mode 0644 matters only when flags hold O_CREAT. The descriptor is closed again below:
    // this only proves the file opens as asked and is a regular file.
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        err = errno;
        RosterLog("Cannot open %s: %s", path, std::strerror(err));
        // Only ENOENT on the users file gives kNoUsersYet; any other failure names the file and
        // the error.
        check.message = err == ENOENT && usersFile ? std::string(kNoUsersYet)
                                                   : fmt::sprintf("Cannot open %s: %s", file, std::strerror(err));
        return false;
    }
    const bool plain = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!plain) {
        RosterLog("%s is not a plain file", path);
        check.message = fmt::sprintf("%s is not a plain file", file);
        return false;
    }
    return true;
}

}  // namespace

UserFilesCheck CheckUserFiles() {
    UserFilesCheck check;
    if (!OpenForWork(Config().DataDir, kUsersFile, O_RDWR, check)) return check;
    // A board that never had a caller lacks "lastread.bbs"; it starts empty.
    if (!OpenForWork(Config().MsgBaseDir, kLastReadFile, O_RDWR | O_CREAT, check)) return check;
    // From here the files can be worked on even when a message is set below; a cut-short record
    // only warns.
    check.usable = true;
    struct stat st;
    if (stat(UsersPath().c_str(), &st) == 0 && st.st_size % off_t(kUserRecordSize) != 0) {
        // n is the count of whole records, which is also the 0-based number of the cut one, and
        // got is the bytes it has. With record size R and a file of 3R + 10 bytes, record 3 has 10
        // of R bytes.
        const int n = int(st.st_size / off_t(kUserRecordSize)), got = int(st.st_size % off_t(kUserRecordSize));
        RosterLog("%s: record %d is cut short (%d of %d bytes); a pack keeps it, the missing part cleared",
                  UsersPath(), n, got, int(kUserRecordSize));
        check.message = fmt::sprintf("%s: record %d is cut short (%d of %d bytes); Pack mends it", kUsersFile, n,
                                     got, int(kUserRecordSize));
    }
    return check;
}

int UserBase::CountUserRecords() {
    struct stat st;
    // Counts whole records only, by floor division; a file that cannot be stat'ed counts as empty.
    records_ = stat(UsersPath().c_str(), &st) == 0 ? int(st.st_size / off_t(kUserRecordSize)) : 0;
    return records_;
}

bool UserBase::BuildIndex() {
    index_.clear();
    // A fresh index is always keyed by name, the key filled below.
    keyType_ = kKeyName;
    CountUserRecords();
    // Filled in the memory the index had: a rewrite builds it afresh.
    index_.reserve(size_t(records_));
    // The name key straight from the record's bytes: nothing else of a
    // record is needed to show the list.
    const FieldPlace name = kPlaceOf<&UserRecord::Name>;
    // An empty file skips the scan and still succeeds; the callback's true goes on to the next
    // record.
    bool ok = records_ == 0 || ScanUserBytes([&](int n, const uint8_t* p) {
        IndexEntry& e = index_.emplace_back();
        e.RecordNumber = n;
        const char* text = reinterpret_cast<const char*>(p + name.offset);
        // The name is copied up to its NUL, at most the field's width and never more than kKeySize
        // - 1 bytes.
        std::memcpy(e.Key.data(), text, strnlen(text, std::min(name.width, kKeySize - 1)));
        return true;
    });
    // A record cut short at the end is not a user: the index holds the
    // whole records only.
    records_ = int(index_.size());
    return ok;
}

void UserBase::TakeInNewRecords() {
    int before = records_;
    CountUserRecords();
    // No growth: a shrunk file does not shorten the index, records_ keeps the old count and
    // nothing is added.
    if (records_ <= before) {
        records_ = std::max(records_, before);
        return;
    }
    for (int n = before; n < records_; ++n) {
        IndexEntry e;
        e.RecordNumber = n;
        UserRecord r;
        // New entries get keys of the index's current type; a record that cannot be read still
        // gets an entry, with its key as IndexEntry starts it.
        if (FetchUserRecord(n, r)) SetKey(e.Key, keyType_, r);
        index_.push_back(e);
    }
}

bool UserBase::FillIndexKeys(int type, bool forSearch, NameTable* names) {
    // The search form of a type is the next number: a search by name (0) keys by type 1, which
    // SetKey also fills from the name.
    if (forSearch) ++type;
    // One pass over the file rather than one open per record; each record
    // goes to the entries that name it.  An entry whose record the file no
    // longer holds: nothing changes.
    constexpr uint32_t kNone = UINT32_MAX;
    size_t highest = 0;
    for (const IndexEntry& e : index_) {
        if (e.RecordNumber < 0) return false;
        highest = std::max(highest, size_t(e.RecordNumber) + 1);
    }
    struct stat st;
    // Every record an entry names must be whole in the file; otherwise nothing changes and the key
    // type stays as it was.
    if (stat(UsersPath().c_str(), &st) != 0 || size_t(st.st_size) / kUserRecordSize < highest) return false;
    std::vector<uint32_t> first(highest, kNone), next(index_.size(), kNone);  // entries by record number
    for (size_t i = 0; i < index_.size(); ++i) {
        size_t n = size_t(index_[i].RecordNumber);
        // Chains entries by record, newest first. Entries 0 and 2 naming record 5 give first[5] =
        // 2, next[2] = 0 and next[0] = kNone, so one read of record 5 updates both.
        next[i] = first[n];
        first[n] = uint32_t(i);
    }
    if (names) {
        names->clear();
        names->reserve(highest);
    }
    // The keys change in place: until they all have, they are of no type.
    keyType_ = -1;
    size_t seen = 0;
    UserRecord fields;
    if (!ScanUserBytes([&](int n, const uint8_t* p) {
            // names gets the name of every record scanned, in file order, whether or not an entry
            // names it.
            if (names) names->push_back(GetField<&UserRecord::Name>(p));
            if (size_t(n) >= first.size() || first[size_t(n)] == kNone) return true;
            // fields is reused across records; only type's fields are overwritten, and those are
            // all that SetKey reads.
            TakeKeyFields(fields, type, p);
            for (uint32_t i = first[size_t(n)]; i != kNone; i = next[i]) {
                SetKey(index_[i].Key, type, fields);
                ++seen;
            }
            return true;
        }))
        return false;
    // On this failure, as on a failed scan, keyType_ stays -1, since some keys may already be of
    // the new type.
    if (seen != index_.size()) return false;
    keyType_ = type;
    return true;
}

bool UserBase::FetchUserRecord(int recordNumber, UserRecord& r) const { return ReadUserRecord(recordNumber, r); }

bool UserBase::FetchAt(int pos, UserRecord& r) const {
    // pos is an index position, not a record number; out of range gives false and leaves r
    // untouched.
    if (pos < 0 || pos >= count()) return false;
    return FetchUserRecord(index_[size_t(pos)].RecordNumber, r);
}

UserRecord MergeEdits(const UserRecord& onDisk, const UserRecord& original, const UserRecord& edited) {
    FieldSpans spans;
    UserRecord scratch;
    // Visiting a scratch record only gathers each field's byte span; its values play no part.
    Visit(spans, scratch);
    UserBytes disk = EncodeUserRecord(onDisk), before = EncodeUserRecord(original), after = EncodeUserRecord(edited);
    // Starts from the bytes now on disk and copies in each field whose bytes differ between
    // original and edited. If the editor raised the level while the disk's call count went from 10
    // to 11, the result has the new level and 11 calls.
    for (const FieldSpans::Span& s : spans.spans) {
        if (std::memcmp(before.data() + s.off, after.data() + s.off, s.width) != 0)
            std::memcpy(disk.data() + s.off, after.data() + s.off, s.width);
    }
    return DecodeUserRecord(disk.data());
}

bool UserBase::WriteBack(int recordNumber, const UserRecord& original, const UserRecord& edited) {
    // Records appended since are taken into the index first; the read below and the write of the
    // merge both happen while lock is held.
    TakeInNewRecords();
    UsersFileLock lock;
    UserRecord onDisk;
    if (!ReadUserRecord(recordNumber, onDisk)) return false;
    return WriteUserRecord(recordNumber, MergeEdits(onDisk, original, edited));
}

bool UserBase::FetchLastRead(int recordNumber, LastReadRecord& r) const {
    r = LastReadRecord{};
    std::string why;
    LastReadRecord got;
    // Always true: a failed read leaves r a default record, and the reason in why is dropped.
    if (LastReadIO(recordNumber, got, LastReadDirection::kRead, &why)) r = got;
    return true;
}

bool UserBase::StoreLastRead(int recordNumber, const LastReadRecord& r) const {
    std::string why;
    LastReadRecord copy = r;
    if (LastReadIO(recordNumber, copy, LastReadDirection::kWrite, &why)) return true;
    RosterLog("Cannot write the last-read record %d: %s", recordNumber, why);
    return false;
}

bool UserBase::WriteBackLastRead(int recordNumber, const LastReadRecord& original,
                                 const LastReadRecord& edited) const {
    LastReadRecord now;
    FetchLastRead(recordNumber, now);
    // The same merge per area: an area the editor changed takes the edited value, and every other
    // area keeps what the file holds now. A failed read makes the base a default record.
    for (size_t a = 0; a < now.LastRead.size(); ++a)
        if (edited.LastRead[a] != original.LastRead[a]) now.LastRead[a] = edited.LastRead[a];
    return StoreLastRead(recordNumber, now);
}

std::vector<int32_t> CallersOnLine() {
    std::vector<OnlineCaller> callers;
    std::vector<int32_t> out;
    if (!ListOnlineCallers(callers)) return out;
    // Each caller gives its entry's user, so a user on twice appears twice; a failed listing gives
    // an empty vector.
    for (const OnlineCaller& c : callers) out.push_back(c.Entry.User);
    return out;
}

const char* ColumnHeader(int layout) {
    static const char* const kHeaders[] = {
        " . Name .................. Level ... Calls . Date ... Time ... Credit ..... ",
        " . Name .................. U/L K . U/L S . D/L K . D/L S . Read .. Posted . ",
        " . Name .................. Level .. Flag A .. Flag B .. Flag C .. Flag D .. ",
        " . Name .................. S/L . Del Cls Brk Ans Ign Edi Dis Hot TdK . TdM .",
        " . Name .................. Location ........ Data .......... Home ..........",
    };
    // A layout outside 0-4 gets layout 0's header, as FormatListRow also falls back to layout 0.
    return kHeaders[layout >= 0 && layout < 5 ? layout : 0];
}

ListRow FormatListRow(bool marked, const UserRecord& r, int layout) {
    ListRow row;
    row.marked = marked;
    row.deleted = (r.Options & USER_DELETED) != 0;
    std::string& t = row.text;
    // The row is always 76 columns, because cells are written over blanks in place and never
    // lengthen it.
    t.assign(76, ' ');
    // Each field is cut to its column: it never runs into the next one.
    struct Cell {
        int col;
        std::string text;
    };
    std::vector<Cell> cells;
    auto n = [](long v) { return fmt::sprintf("%ld", v); };
    auto yes = [&](bool on) { return std::string(on ? "Yes" : "No "); };
    switch (layout) {
    case 1:
        cells = {{27, n(r.UploadedKb)}, {35, n(r.UploadedFiles)}, {43, n(r.DownloadedKb)},
                 {51, n(r.DownloadedFiles)}, {59, n(r.HighestRead)}, {67, n(r.MessagesPosted)}};
        break;
    case 2:
        cells = {{27, n(r.SecurityLevel)}};
        for (int g = 0; g < 4; ++g) {
            std::string bits;
            // Bit 0 is written first, so a flag byte of 5 shows as 10100000.
            for (int b = 0; b < 8; ++b) bits += (r.Flags[size_t(g)] & (1 << b)) ? '1' : '0';
            cells.push_back({36 + 10 * g, bits});
        }
        break;
    case 3: {
        cells = {{27, fmt::sprintf("%d", int(r.ScreenLength))}};
        // Options 0-7 appear as Yes or No at columns 33, 37 and on to 61, each three characters
        // wide.
        for (int i = 0; i < 8; ++i) cells.push_back({33 + 4 * i, yes(HasOption(r, i))});
        cells.push_back({65, n(r.TodayKb)});
        cells.push_back({71, n(r.MinutesToday)});
        break;
    }
    case 4:
        cells = {{27, r.Location.substr(0, 17)}, {45, r.DataPhone.substr(0, 15)}, {61, r.HomePhone.substr(0, 15)}};
        break;
    default:
        cells = {{27, n(r.SecurityLevel)}, {37, n(r.TotalCalls)}, {45, r.LastCallDate.substr(0, 8)},
                 {54, r.LastCallTime.substr(0, 8)}, {63, n(r.Credit)}};
        break;
    }
    // The name comes first at column 3 and ends before the first layout cell at 27, so it has 23
    // characters.
    cells.insert(cells.begin(), Cell{3, r.Name.substr(0, 23)});
    for (size_t i = 0; i < cells.size(); ++i) {
        // A cell ends one column before the next one starts, and the last ends at 76. In layout 0
        // the level at 27 gets 37 - 1 - 27 = 9 columns.
        int end = i + 1 < cells.size() ? cells[i + 1].col - 1 : 76;
        std::string text = cells[i].text.substr(0, size_t(std::max(0, end - cells[i].col)));
        t.replace(size_t(cells[i].col), text.size(), text);
    }
    return row;
}

void TrimClearScreenCodes(UserRecord& r) {
    // The length is clamped to the array, and every byte past it is zeroed.
    if (r.ClearScreenLength > r.ClearScreenCodes.size()) r.ClearScreenLength = uint8_t(r.ClearScreenCodes.size());
    for (size_t i = r.ClearScreenLength; i < r.ClearScreenCodes.size(); ++i) r.ClearScreenCodes[i] = 0;
}

std::string CurrentLineText(int pos, const UserRecord& r, bool showPassword, int& passwordAt) {
    // The password starts at column 28: one blank, five for the position, one blank, twenty for
    // the name, one blank.
    passwordAt = 28;
    // The password shows at most 16 characters padded to 20; with showPassword off the field is
    // blank but keeps its width.
    return fmt::sprintf(" %-5ld %-20.20s %-20.16s %-25.25s", long(pos), r.Name, showPassword ? r.Password : "",
                        r.Location);
}

std::string SuggestAlias(const std::string& name) {
    std::string s;
    // One word gives its first 8 characters. Otherwise the alias is the first letter and up to 7
    // characters after the first blank, lowercased: "Mary Example" gives "mexample".
    size_t blank = name.find(' ');
    if (blank == std::string::npos) s = name.substr(0, 8);
    else s = name.substr(0, 1) + name.substr(blank + 1, 7);
    return LowerCase(s);
}

float AmountFromText(const std::string& typed) {
    double v = std::strtod(typed.c_str(), nullptr);
    // Written so that NaN, which compares false with everything, gives 0.
    if (!(v > 0)) return 0;
    // "12.5" gives 12.5, while "-3" or text that is no number gives 0, and "1e9" is capped to
    // 99999.99.
    return float(std::min(v, 99999.99));
}

int AliasOwner(const UserBase& base, const std::string& alias, int ownPosition) {
    std::string want = alias;
    LowerCase(want);
    for (int i = 0; i < base.count(); ++i) {
        // The record's own position is skipped, so a record keeping its own alias is no clash.
        if (i == ownPosition) continue;
        // Compares with each entry's key text, so the answer concerns aliases only while the index
        // holds alias keys (type 16); the first match wins.
        std::string key(KeyText(base.index()[size_t(i)].Key));
        if (LowerCase(key) == want) return i;
    }
    return -1;
}

}  // namespace kv::roster
