/*
 * Sends one command code to the running server through the command pipe in DataDir.
 * SendControlRequest first takes the configured board and loads its configuration.
 * WriteControlRequest then writes one encoded ServerCommand record to the pipe and reports the
 * outcome as a RequestResult. SendControlRequest turns that result into a message and an exit
 * status, 0 only when the record was sent.
 */
#include "server/control_request.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/board_owner.h"
#include "common/config_file.h"
#include "common/plain_text.h"
#include "common/runtime.h"
#include "common/safe_open.h"
#include "common/segment.h"
#include "server/config_loader.h"
#include "server/server_log.h"

namespace kv::server {

RequestResult WriteControlRequest(const std::string& dataDir, int16_t code) {
    CommandPipe pipe = OpenCommandPipe(dataDir);
    if (pipe.state == PipeOpen::kNotAPipe) return RequestResult::kNotAPipe;
    // Any open failure other than a non-pipe is reported as no server reading the pipe.
    if (pipe.fd < 0) return RequestResult::kNoServer;
    int fd = pipe.fd;
    // The write itself may wait for room, like any writer of the pipe.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A reader gone meanwhile is a failed write, not the end of the program.
    struct sigaction ignore {}, old{};
    ignore.sa_handler = SIG_IGN;
    // The old SIGPIPE action is kept in old and restored once the write is done.
    sigaction(SIGPIPE, &ignore, &old);

    ServerCommand cmd;
    cmd.Code = code;
    auto rec = EncodeRecord(cmd);
    ssize_t n;
    // Only EINTR retries the write; a short write counts as a failure like an error does.
    do {
        n = write(fd, rec.data(), rec.size());
    } while (n < 0 && errno == EINTR);
    sigaction(SIGPIPE, &old, nullptr);
    close(fd);
    return n == ssize_t(rec.size()) ? RequestResult::kSent : RequestResult::kWriteFailed;
}

int SendControlRequest(int16_t code, const char* program, const char* sent) {
    std::fprintf(stderr, "%s v1.0 - %s\n", program, kNoticeText);
    std::string why;
    DeclareDoor(DoorTalk::kPipes);
    if (!TakeConfiguredBoard(why)) {
        std::fprintf(stderr, "%s: %s\n", program, why.c_str());
        return 1;
    }
    if (!LoadConfig()) {
        std::fputs("Cannot load the BBS configuration -- please check!\n", stderr);
        std::fprintf(stderr, "%s\n", ConfigSearchPlaces().c_str());
        return 1;
    }
    // DataDir comes from the configuration that LoadConfig has just set.
    switch (WriteControlRequest(Config().DataDir, code)) {
        case RequestResult::kSent:
            std::fputs(sent, stderr);
            return 0;
        case RequestResult::kNotAPipe:
            std::fprintf(stderr, "Cannot open %s/%s for writing: it is not a pipe\n",
                         PlainText(Config().DataDir).c_str(), kCommandPipeName);
            return 1;
        case RequestResult::kNoServer:
            std::fprintf(stderr, "Cannot open %s for writing, the server is not running?\n", kCommandPipeName);
            return 1;
        // A failed write ends with status 1 and no message of its own.
        case RequestResult::kWriteFailed:
            break;
    }
    return 1;
}

}  // namespace kv::server
