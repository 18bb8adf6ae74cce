// The sample board's user database: sample/users.conf becomes "users.bbs" in
// DataDir and, record for record, zeroed last-read records in "lastread.bbs"
// in MsgBaseDir.
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/lastread.h"
#include "common/record_io.h"
#include "common/runtime.h"
#include "common/strings.h"
#include "common/user_record.h"
#include "common/users.h"
#include "sample/tools/builders.h"
#include "sample/tools/key_values.h"

namespace fs = std::filesystem;

namespace kv::sample {
namespace {

// The records of sources/users.conf as written there (passwords as typed).
bool ReadSampleUsers(const BoardContext& b, std::vector<UserRecord>& users) {
    // The caller's vector is only appended to, so it should come in empty; any failure of the read
    // itself ends the step with false.
    fs::path source = b.src / "users.conf";
    std::vector<std::pair<std::string, std::string>> kvs;
    if (!ReadKeyValueFile(source, kvs)) return false;
    for (const auto& [key, value] : kvs) {
        int n = 0;
        std::string field;
        // Every key must have the form Users[n].Field; any other key stops the whole read, not
        // just that line.
        if (!SplitIndexedKey(key, "Users", 4, n, field)) {
            std::cerr << "kvsample: " << source.string() << ": want Users[n].Field, not " << key << "\n";
            return false;
        }
        // The vector grows to index n, so users may be listed in any order: Users[2].Name seen
        // first makes three cleared records, and records 0 and 1 are filled later or refused by
        // the name check below.
        while (users.size() <= size_t(n)) {
            users.emplace_back();
            ClearUserRecord(users.back());
        }
        std::string refused;
        // The value passes through Substitute with the board context before it is set; an unknown
        // field name and a non-empty refusal text both fail the read.
        if (!ApplyKeyValue(users[size_t(n)], field, Substitute(value, b), &refused)) {
            std::cerr << "kvsample: " << source.string() << ": no user field " << field << "\n";
            return false;
        }
        if (!refused.empty()) {
            std::cerr << "kvsample: " << source.string() << ": " << key << ": " << refused << "\n";
            return false;
        }
    }
    // This also catches the cleared records made to fill a gap in the numbering, such as Users[1]
    // when only Users[0] and Users[2] are given.
    for (size_t n = 0; n < users.size(); ++n) {
        if (users[n].Name.empty()) {
            std::cerr << "kvsample: " << source.string() << ": user " << n << " has no name\n";
            return false;
        }
    }
    return true;
}

// Only ASCII 0x20 to 0x7E passes; where char is signed, bytes above 0x7F are negative and fail the
// first test.
bool Printable(const std::string& text) {
    for (char ch : text)
        if (ch < 0x20 || ch > 0x7E) return false;
    return true;
}

bool StepUsers(BoardContext& b) {
    std::vector<UserRecord> users;
    if (!ReadSampleUsers(b, users)) return false;
    if (b.sysop != nullptr) {
        // The sample's sysop record with the real sysop's name and
        // password; the sample's other users, its phone number and its
        // comment stay out.
        users.resize(1);
        UserRecord& u = users[0];
        u.Name = b.sysop->name;
        u.Password = b.sysop->password;
        u.HomePhone.clear();
        u.Comment1.clear();
    }

    std::vector<uint8_t> userBytes;
    for (UserRecord& u : users) {
        // The board compares typed passwords capitalised; store them so.
        u.Password = CapitalizePassword(u.Password);
        UserBytes bytes = EncodeUserRecord(u);
        userBytes.insert(userBytes.end(), bytes.begin(), bytes.end());
    }
    // One zeroed last-read record per user, so last-read record n belongs to user n.
    std::vector<uint8_t> lastRead(users.size() * LastReadRecord::kSize, 0);
    // The last-read file is written only when the users file was written.
    return WriteWholeFile(b.Local(b.config.DataDir) / kUsersFile, userBytes.data(), userBytes.size()) &&
           WriteWholeFile(b.Local(b.config.MsgBaseDir) / kLastReadFile, lastRead.data(), lastRead.size());
}

}  // namespace

// The sysop's name is rewritten in place before any check, so the caller sees the normalised name
// even when false is returned with a reason in why.
bool CheckRealSysop(const BoardContext& b, RealSysop& sysop, std::string& why) {
    // Each limit is one below its field's width: a name or password must be shorter than its
    // field.
    const size_t kUserNameWidth = kPlaceOf<&UserRecord::Name>.width;
    const size_t kUserPasswordWidth = kPlaceOf<&UserRecord::Password>.width;
    // The name as a caller types it at the log-in: one blank between words.
    std::istringstream words(sysop.name);
    sysop.name.clear();
    // Words are joined with one blank, so "  ann   lee " becomes "ann lee" before CapitalizeName;
    // a name of only blanks becomes empty.
    for (std::string word; words >> word;) sysop.name += (sysop.name.empty() ? "" : " ") + word;
    CapitalizeName(sysop.name);
    ConfigRecord c;
    std::vector<UserRecord> sample;
    // Both sources are read here for OneWordNames, MinPasswordLength and the sample passwords.
    if (!ApplyConfigSource(c, b.src / "board.conf", b) || !ReadSampleUsers(b, sample)) {
        why = "cannot read the sources in " + b.src.string();
        return false;
    }
    if (sysop.name.empty() || !Printable(sysop.name) || sysop.name.size() >= kUserNameWidth) {
        why = "the sysop's name must be 1 to " + std::to_string(kUserNameWidth - 1) + " plain letters or signs";
        return false;
    }
    if (!c.OneWordNames && sysop.name.find(' ') == std::string::npos) {
        why = "the sysop's name must be a first and a last name, as callers' names are";
        return false;
    }
    if (!Printable(sysop.password) || sysop.password.find(' ') != std::string::npos ||
        sysop.password.size() >= kUserPasswordWidth) {
        why = "the password must be at most " + std::to_string(kUserPasswordWidth - 1) +
              " plain letters, digits or signs, without blanks";
        return false;
    }
    for (const UserRecord& u : sample) {
        // Both sides are capitalised as the stored passwords are, so a sample password typed in
        // other letter cases is refused too.
        if (CapitalizePassword(u.Password) == CapitalizePassword(sysop.password)) {
            why = "that password is one of the sample board's, which anyone can read: choose another";
            return false;
        }
    }
    // The caller's own rules for a new password, with the refused words of
    // the sources.
    c.DataDir = (b.src / "data").string();
    // CheckNewPassword works from the global config, so c is set only for this one call and a
    // default ConfigRecord replaces it right after.
    SetConfig(c);
    PasswordVerdict verdict = CheckNewPassword(sysop.password, sysop.name);
    SetConfig(ConfigRecord{});
    if (verdict == PasswordVerdict::kTooShort) {
        why = "the password must have at least " + std::to_string(int(c.MinPasswordLength)) + " characters";
        return false;
    }
    if (verdict == PasswordVerdict::kRefused) {
        why = "that password is refused: it is the name, a part of it or a word of pwdtrash.ctl";
        return false;
    }
    return true;
}

namespace {

// Registers StepUsers under the name "users" with the number 40.
BoardStepRegistrar users_step(40, "users", StepUsers);

}  // namespace
}  // namespace kv::sample
