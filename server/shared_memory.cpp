#include "server/shared_memory.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/board_owner.h"
#include "common/plain_text.h"
#include "common/process_info.h"
#include "common/runtime.h"
#include "common/segment.h"
#include "server/config_loader.h"
#include "server/message_file.h"
#include "server/server_log.h"
#include "server/server_settings.h"

namespace fs = std::filesystem;

namespace kv::server {
namespace {

int g_segmentId = -1;
uint8_t* g_segment = nullptr;

uint8_t* ConfigCopy() { return g_segment + kConfigOffset; }

void WriteHeader(const SegmentHeader& h) { EncodeRecord(h, g_segment); }

SegmentHeader ReadHeader() {
    SegmentHeader h;
    DecodeRecord(g_segment, h);
    return h;
}

// The segment's creator, last attacher and owner, for a process that may
// not read the segment's status (another user's board: the segment is its
// user's and group's alone).  The kernel's list of segments shows them to
// everyone, for the IPC namespace of whoever reads it.
bool SegmentHoldersFromList(int id, pid_t& cpid, pid_t& lpid, uid_t& uid, size_t& size) {
    std::ifstream list("/proc/sysvipc/shm");
    std::string line;
    if (!std::getline(list, line)) return false;
    std::vector<std::string> names;
    std::istringstream head(line);
    for (std::string name; head >> name;) names.push_back(name);
    auto column = [&](const char* name) {
        return size_t(std::find(names.begin(), names.end(), name) - names.begin());
    };
    const size_t idAt = column("shmid"), cpidAt = column("cpid"), lpidAt = column("lpid"), uidAt = column("uid"),
                 sizeAt = column("size");
    while (std::getline(list, line)) {
        std::vector<std::string> values;
        std::istringstream row(line);
        for (std::string v; row >> v;) values.push_back(v);
        if (values.size() != names.size() || std::max({idAt, cpidAt, lpidAt, uidAt, sizeAt}) >= values.size())
            continue;
        if (std::atoi(values[idAt].c_str()) != id) continue;
        cpid = pid_t(std::atol(values[cpidAt].c_str()));
        lpid = pid_t(std::atol(values[lpidAt].c_str()));
        uid = uid_t(std::strtoul(values[uidAt].c_str(), nullptr, 10));
        size = size_t(std::strtoull(values[sizeAt].c_str(), nullptr, 10));
        return true;
    }
    return false;
}

// Where the running server's board is, as far as this process may look:
// the server's working directory when its configuration is there (the
// way a board's server is started), else the system directory that the
// configuration copy in the segment names.  Empty when neither can be read.
// size is the segment's: one of another size is no server's, and is not
// read past its end.
std::string RunningBoardOf(int id, pid_t pid, size_t size) {
    std::error_code ec;
    if (pid > 0) {
        const fs::path proc = "/proc/" + std::to_string(pid) + "/cwd";
        fs::path cwd = fs::read_symlink(proc, ec);
        if (!ec && fs::is_regular_file(proc / "kvconfig.bbs", ec)) return "the board in " + PlainText(cwd.string());
    }
    if (size < kSegmentSize) return {};
    void* at = shmat(id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) return {};
    const std::string dataDir =
        GetField<&ConfigRecord::DataDir>(static_cast<const uint8_t*>(at) + kConfigOffset);
    shmdt(at);
    if (dataDir.empty()) return {};
    return "the board whose system directory is " + PlainText(dataDir);
}

// What the refusal tells of the server that holds the segment: whose it
// is and which board it serves, so that a second board's sysop knows
// what runs and how to run beside it.
void TellWhoRuns(int id, const shmid_ds* ds) {
    pid_t cpid = 0, lpid = 0;
    uid_t uid = 0;
    size_t size = 0;
    bool known = ds != nullptr;
    if (known) {
        cpid = ds->shm_cpid;
        lpid = ds->shm_lpid;
        uid = ds->shm_perm.uid;
        size = ds->shm_segsz;
    } else {
        known = SegmentHoldersFromList(id, cpid, lpid, uid, size);
    }
    if (known && cpid > 0 && !IsRunningServer(cpid)) {
        // Another user's leftover, which this user may not take over.
        std::fprintf(stderr,
                     "It was left by PID %d, which is no running server, and is the user %s's: that user or root "
                     "can remove it (ipcrm -M %d).\n",
                     int(cpid), UserName(uid).c_str(), int(kSegmentKey));
    } else if (known) {
        // The creator is the server; one in another PID namespace shows
        // as 0, where the last attacher may still be seen.
        const pid_t pid = cpid > 0 ? cpid : lpid;
        const std::string board = RunningBoardOf(id, pid, size);
        std::fprintf(stderr, "It is the server with PID %d of the user %s, serving %s.\n", int(pid),
                     UserName(uid).c_str(), board.empty() ? "a board that this user cannot see" : board.c_str());
    }
    std::fputs("To run another board beside it, run that board's server and its callers in an IPC namespace "
               "of their own: unshare --ipc.\n",
               stderr);
}

}  // namespace

bool IsRunningServer(pid_t pid) {
    // A creator we cannot see (in another PID namespace) may well serve.
    if (pid <= 0) return true;
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    ProcessInfo info;
    // It lives, but we may not look: it may be a server.
    if (!ReadProcessInfo(pid, info)) return true;
    // A killed server nobody has reaped yet still holds its PID and name.
    if (info.state == 'Z' || info.state == 'X') return false;
    return info.name == "kvhubd";
}

int CreateSharedMemory() {
    // A server killed without its SIGTERM (a crash, the out-of-memory
    // killer, kill -9) leaves its segment behind; were it the end of the
    // board, one crash would keep it down until someone removes the
    // segment by hand.  The serving process makes the segment, so its
    // creator tells a live server's segment from a leftover.
    if (int old = shmget(kSegmentKey, 0, 0); old >= 0) {
        shmid_ds ds{};
        const bool stat = shmctl(old, IPC_STAT, &ds) == 0;
        if (!stat || IsRunningServer(ds.shm_cpid) || shmctl(old, IPC_RMID, nullptr) != 0) {
            std::fputs("Another instance of the server seems to be running\n", stderr);
            TellWhoRuns(old, stat ? &ds : nullptr);
            return 0;
        }
        // Callers still attached keep their copy until they end.
        WriteServerLog("SHARED MEMORY left by PID %d taken over, %d bbs still attached", int(ds.shm_cpid),
                       int(ds.shm_nattch));
        if (Settings().Verbosity != 2)
            std::printf("The shared memory left by the server with PID %d is taken over\n", int(ds.shm_cpid));
    }
    g_segmentId = shmget(kSegmentKey, kSegmentSize, IPC_CREAT | IPC_EXCL | 0660);
    if (g_segmentId < 0) {
        std::fputs("Cannot get a valid SHARED MEMORY identifier\n", stderr);
        return 0;
    }
    void* at = shmat(g_segmentId, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        std::fprintf(stderr, "Cannot attach to memory segment (id = %d) errno = %d\n", g_segmentId, errno);
        // A segment left behind would make every later start think another
        // server runs.
        shmctl(g_segmentId, IPC_RMID, nullptr);
        g_segmentId = -1;
        return 0;
    }
    g_segment = static_cast<uint8_t*>(at);
    return 1;
}

int InitSharedMemory(const ServerSettings& s) {
    SegmentHeader h;
    h.ConfigOffset = int32_t(kConfigOffset);
    h.TableOffset0 = int32_t(kSlotTableOffset[0]);
    h.BlockOffset0 = int32_t(kSlotBlockOffset[0]);
    h.TableOffset1 = int32_t(kSlotTableOffset[1]);
    h.BlockOffset1 = int32_t(kSlotBlockOffset[1]);
    h.LastText[0] = h.LastText[1] = -1;
    h.Language[0] = s.Language[0];
    h.Language[1] = s.Language[1];
    WriteHeader(h);

    std::memcpy(ConfigCopy(), LoadedConfigBytes().data(), kConfigSlotSize);
    SetConfig(DecodeConfig(ConfigCopy()));

    if (!LoadMessageFile(s.Language[0], 0)) return 0;
    if (s.Language[1] != -1 && !LoadMessageFile(s.Language[1], 1)) {
        // The second table is optional; but a slot that holds no text at
        // all says so, and a caller never switches to an empty table.
        h = ReadHeader();
        if (h.LastText[1] < 0) {
            h.Language[1] = -1;
            WriteHeader(h);
        }
    }
    return 1;
}

void RemoveSharedMemory() {
    if (g_segment != nullptr) shmdt(g_segment);
    if (g_segmentId >= 0) shmctl(g_segmentId, IPC_RMID, nullptr);
    g_segment = nullptr;
    g_segmentId = -1;
}

uint8_t* SegmentAddress() { return g_segment; }

int AttachedCount() {
    shmid_ds ds;
    if (g_segmentId < 0 || shmctl(g_segmentId, IPC_STAT, &ds) != 0) return -1;
    return int(ds.shm_nattch);
}

int ReloadConfiguration() {
    if (g_segment == nullptr) return 0;
    auto scratch = std::make_unique<ConfigBytes>();
    std::memcpy(scratch->data(), ConfigCopy(), kConfigSlotSize);
    if (!ReadConfigFile(scratch->data())) return 0;
    std::memcpy(ConfigCopy(), scratch->data(), kConfigSlotSize);
    SetConfig(DecodeConfig(ConfigCopy()));
    return 1;
}

std::string GetSlotText(int n, int slot) { return SegmentText(g_segment, slot, n); }

}  // namespace kv::server
