// The watchdog message after the last wrong password.
#include "caller/areas/watchdog.h"

#include <string>
#include <vector>

#include "caller/areas/area_access.h"
#include "caller/areas/line_editor.h"
#include "caller/areas/message_buffer.h"
#include "caller/areas/save_message.h"
#include "caller/term/activity_log.h"
#include "caller/term/call_state.h"
#include "common/files.h"
#include "common/runtime.h"

namespace kv::caller {

namespace {

// Name of the sysop's text file, looked for in TextDir by PostWatchdogMessage.
constexpr const char* kWatchdogFile = "watchdog.msg";
// Used as the line limit when the area's LineLimit is 0, so a limit of 0 still lets the message
// through.
constexpr int kNoLineLimit = 999;

}  // namespace

// Starts with one blank line, then text 710 split at each newline. A trailing newline adds no
// empty line, and an empty text 710 gives one blank line. Each password is indented by text 710's
// leading blanks, at least one. Example: heading "  Tried:" gives {"", "  Tried:", "  pw1", "
// pw2"}. A heading of only blanks indents by its whole length.
std::vector<std::string> TriedPasswordLines(const std::vector<std::string>& tried) {
    std::vector<std::string> lines = {""};
    const std::string heading = GetText(710);
    for (size_t from = 0; from < heading.size();) {
        size_t end = heading.find('\n', from);
        if (end == std::string::npos) end = heading.size();
        lines.push_back(heading.substr(from, end - from));
        from = end + 1;
    }
    if (heading.empty()) lines.push_back("");
    size_t indent = heading.find_first_not_of(' ');
    if (indent == std::string::npos) indent = heading.size();
    if (indent == 0) indent = 1;
    for (const std::string& password : tried) lines.push_back(std::string(indent, ' ') + password);
    return lines;
}

void PostWatchdogFile(const std::string& path, int area, const std::vector<std::string>& more) {
    int64_t size = FileSize(path);
    // Room in kilobytes plus 3, so a 2500-byte file gets 2 + 3 = 5. A negative size, as for a file
    // that cannot be measured, counts as 0.
    auto buffer = MessageBuffer::Make(size_t(size < 0 ? 0 : size) / 1024 + 3);
    if (!buffer) {
        LogText(463);
        return;
    }
    const std::string owner = Call().User.Name;
    MsgHeader loading;
    loading.ToName = owner;
    // The area is not range-checked here; PostWatchdogMessage checks it before calling.
    int limit = Config().MsgAreas[size_t(area)].LineLimit;
    if (limit == 0) limit = kNoLineLimit;
    // A load that gives no text ends the post silently, with nothing logged.
    if (LoadMessageText(loading, *buffer, limit, false, path) <= 0) return;
    for (const std::string& line : more)
        if (buffer->Lines() >= limit || !buffer->AppendLine(line)) break;
    buffer->Finish();
    OutgoingMessage m;
    m.Recipient = owner;
    m.Subject = GetText(461);
    m.Area = area;
    m.Private = true;
    m.AsSysop = true;
    int32_t offset = 0;
    if (SaveMessage(*buffer, m, offset) == 0) LogText(462);
}

void PostWatchdogMessage(const std::vector<std::string>& tried) {
    const int configured = Config().WatchdogArea;
    if (configured <= 0) return;
    // The setting counts areas from 1 and 0 turns the message off, so a setting of 5 posts to area
    // index 4.
    const int area = configured - 1;
    if (area >= kMsgAreaCount || Config().MsgAreas[size_t(area)].AreaDefined == 0) {
        LogText(460, configured);
        return;
    }
    const std::string path = Config().TextDir + "/" + kWatchdogFile;
    if (!FileExists(path, kPlainPath)) {
        LogText(459, kWatchdogFile);
        return;
    }
    // Only logged: the message is still posted when the area check fails.
    if (!CanUseMessageArea(area, kAreaRead)) LogText(458);
    // The sysop's words as the file has them, the passwords after them
    // straight from memory: no copy of them is ever written to a file.
    PostWatchdogFile(path, area, TriedPasswordLines(tried));
}

}  // namespace kv::caller
