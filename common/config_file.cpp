/*
 * Finds and reads the board's configuration file, trying the working directory's "kvconfig.bbs"
 * first and then the path in the KIVOCNF environment variable. ReadWholeFile is the one reader
 * both tries share. LoadConfigBytes keeps only the record's bytes in a zeroed slot, while
 * ReadConfigFileWhole keeps the path found and every byte. ConfigBoardDir and ConfigSearchPlaces
 * follow the same order of places without reading the file.
 */
#include "common/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>

#include "common/board_owner.h"
#include "common/plain_text.h"

namespace kv {
namespace {

// The whole of a regular file, when it holds at least a record.
bool ReadWholeFile(const char* path, std::string& bytes) {
    bytes.clear();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // fstat on the open descriptor checks the same file that is then read; a directory or device
    // fails here.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[16384];
    // The loop ends when read returns 0 at end of file, or after an error sets ok to false.
    for (ssize_t n; ok && (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) ok = false;
        else bytes.append(buf, size_t(n));
    }
    close(fd);
    // A file shorter than the record counts as not found.
    return ok && bytes.size() >= kConfigFileSize;
}

}  // namespace

bool ReadConfigFileWhole(std::string& path, std::string& bytes) {
    path = "kvconfig.bbs";
    // path names the working-directory file before the first try, so a caller sees which place was
    // tried.
    if (ReadWholeFile(path.c_str(), bytes)) return true;
    const char* env = std::getenv("KIVOCNF");
    // An unset or empty KIVOCNF gives no second place to try.
    if (env == nullptr || *env == '\0') return false;
    path = env;
    return ReadWholeFile(env, bytes);
}

std::string ConfigBoardDir() {
    struct stat st;
    // lstat only checks that some entry with this name exists; it does not check that it is a
    // regular file.
    if (lstat("kvconfig.bbs", &st) == 0) return ".";
    const char* env = std::getenv("KIVOCNF");
    if (env == nullptr || *env == '\0') return {};
    // KIVOCNF "boards/main/kvconfig.bbs" gives "boards/main"; a bare "kvconfig.bbs" has an empty
    // parent, which becomes ".".
    std::string dir = std::filesystem::path(env).parent_path().string();
    return dir.empty() ? "." : dir;
}

std::string ConfigSearchPlaces() {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    // If the working directory cannot be named, the message uses these words instead.
    if (ec) cwd = "the working directory";
    const char* env = std::getenv("KIVOCNF");
    std::string text = "Looked for kvconfig.bbs in " + PlainText(cwd) + ", then for the file KIVOCNF names";
    if (env == nullptr || *env == '\0') return text + " (KIVOCNF is not set)";
    return text + " (" + PlainText(env) + ")";
}

bool TakeConfiguredBoard(std::string& why) {
    BoardHold board;
    // For any user other than root, the || short-circuits: TakeConfigBoard is never called and the
    // result is true.
    return geteuid() != 0 || TakeConfigBoard(board, why);
}

bool LoadConfigBytes(ConfigBytes& slot) {
    // The slot is zeroed first, so a failed load leaves it all zero.
    slot.fill(0);
    std::string path, bytes;
    if (!ReadConfigFileWhole(path, bytes)) return false;
    // ReadWholeFile guaranteed at least kConfigFileSize bytes; the rest of the slot keeps its
    // zeros.
    std::copy_n(bytes.begin(), kConfigFileSize, slot.begin());
    return true;
}

}  // namespace kv
