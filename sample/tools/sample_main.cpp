// kvsample's commands:
//
//   kvsample board SRC OUT [--tty DEVICE] [--bin DIR] [--sysop NAME] [--name BOARDNAME]
//                                            a whole board: the sample
//                                            system with its first messages,
//                                            or with --sysop one for a real
//                                            machine; --name the board's name
//   kvsample set CONFIG KEY=VALUE...         change fields of a kvconfig.bbs
//   kvsample get CONFIG KEY...               show them, as set takes them
//   kvsample texts OUTDIR TSV...             message.usa and message.que
//   kvsample clear BOARD                     everything in a board's
//                                            directory removed, for a
//                                            board built again in it
//
// The board itself never writes its configuration; kvsample builds it.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/board_owner.h"
#include "common/config_record.h"
#include "common/cp437.h"
#include "common/plain_text.h"
#include "common/runtime.h"
#include "sample/tools/builders.h"
#include "sample/tools/key_values.h"

namespace fs = std::filesystem;

namespace kv::sample {
namespace {

int Usage() {
    std::cerr << "usage: kvsample board SRC OUT [--tty DEVICE] [--bin DIR] [--sysop NAME] [--name BOARDNAME]\n"
                 "       kvsample set CONFIG KEY=VALUE...\n"
                 "       kvsample get CONFIG KEY...\n"
                 "       kvsample texts OUTDIR TSV...\n"
                 "       kvsample clear BOARD\n";
    return 2;
}

// Root builds and changes a board of another user's as that user, never
// through a name that user could have put there: whose board it is is
// decided once, and the work goes from the directory decided on.
bool TakeBoardOf(const std::string& dir, BoardWhere where, BoardHold& hold) {
    std::string why;
    if (TakeBoard(dir, where, hold, why) && (where == BoardWhere::kToBuild || EnterHeldBoard(hold, why))) return true;
    std::cerr << "kvsample: " << why << "\n";
    return false;
}

// The configuration file that argv[2] names (of "set" or "get"): its name
// in its board's directory, which this process is in from then on; empty
// when root must not work on that board.  Root's run on another user's
// board starts again as that user in that directory, and names the file
// from there.
std::string ConfigInHeldBoard(int argc, char** argv, BoardHold& hold) {
    fs::path file(argv[2]);
    if (file.filename().empty()) return {};
    std::vector<std::string> again(argv + 1, argv + argc);
    again[1] = file.filename().string();
    DeclareDoor(DoorTalk::kPipes, again);
    if (!TakeBoardOf(file.parent_path().empty() ? "." : file.parent_path().string(), BoardWhere::kExisting, hold))
        return {};
    return file.filename().string();
}

// The directory of a board to be built, once the sysop has answered: made
// from its checked parent, never through a link, or the one that was
// there when decided on.  hold.dir then holds it.
bool MakeHeldBoard(BoardHold& hold) {
    if (hold.built) return true;
    if (mkdirat(hold.dir.get(), hold.name.c_str(), 0770) != 0) {
        std::cerr << "kvsample: cannot make " << PlainText(hold.path) << ": " << std::strerror(errno)
                  << (errno == EEXIST ? " (it came to be while this ran; nothing went into it)" : "") << "\n";
        return false;
    }
    HeldFd made(openat(hold.dir.get(), hold.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.ok()) {
        std::cerr << "kvsample: " << PlainText(hold.path) << " changed as it was made: " << std::strerror(errno) << "\n";
        return false;
    }
    hold.dir = std::move(made);
    hold.built = true;
    return true;
}

int CmdSet(int argc, char** argv) {
    if (argc < 3) return Usage();
    BoardHold hold;
    const std::string config = ConfigInHeldBoard(argc, argv, hold);
    if (config.empty()) return 1;
    std::string bytes;
    if (!ReadConfigBytes(config, bytes)) return 1;
    auto* file = reinterpret_cast<uint8_t*>(bytes.data());
    ConfigRecord c = DecodeConfig(file);
    // Every value is checked before anything is written: one the field
    // cannot take leaves the whole file as it was.
    for (int i = 3; i < argc; ++i) {
        std::string kvp = argv[i];
        size_t eq = kvp.find('=');
        if (eq == std::string::npos) {
            std::cerr << "kvsample: argument: want KEY=VALUE, not " << PlainText(kvp) << "\n";
            return 1;
        }
        if (!SetConfigKey(c, kvp.substr(0, eq), kvp.substr(eq + 1), "argument")) return 1;
    }
    EncodeConfigFields(c, file);
    return WriteWholeFile(config, bytes.data(), bytes.size()) ? 0 : 1;
}

// A field's value as plain text: a byte that is no printable ASCII (a
// control byte, or one an 8-bit terminal takes for a control) is shown as
// \xNN, so nothing stored in the file drives the terminal it is shown on.
// A text of the board shows its PC letters as a UTF-8 terminal takes them,
// as set takes them back, when the locale names UTF-8.
std::string PlainValue(const std::string& value, bool boardText = false) {
    static const char kHex[] = "0123456789ABCDEF";
    const bool letters = boardText && OwnLocaleNamesUtf8();
    std::string out;
    for (unsigned char ch : value) {
        if (ch >= 0x20 && ch < 0x7F) {
            out += char(ch);
        } else if (letters && ch >= 0x80) {
            AppendUtf8(out, Cp437ToUnicode(ch));
        } else {
            out += "\\x";
            out += kHex[ch >> 4];
            out += kHex[ch & 15];
        }
    }
    return out;
}

int CmdGet(int argc, char** argv) {
    if (argc < 4) return Usage();
    BoardHold hold;
    const std::string config = ConfigInHeldBoard(argc, argv, hold);
    if (config.empty()) return 1;
    ConfigRecord c;
    if (!ReadConfigRecord(config, c)) return 1;
    int status = 0;
    for (int i = 3; i < argc; ++i) {
        std::string value;
        bool boardText = false;
        if (!ReadKeyValue(c, argv[i], value, &boardText)) {
            std::cerr << "kvsample: no field " << PlainValue(argv[i]) << "\n";
            status = 1;
            continue;
        }
        std::cout << argv[i] << "=" << PlainValue(value, boardText) << "\n";
    }
    std::cout.flush();
    return std::cout ? status : 1;
}

// Everything callers wrote goes with the board, as its owner removes it
// (root only on a board of root's alone), and only from a directory that
// holds a board: a name that leads elsewhere by then empties nothing.
int CmdClear(int argc, char** argv) {
    if (argc != 3) return Usage();
    BoardHold hold;
    std::string why;
    if (!TakeBoardOf(argv[2], BoardWhere::kExisting, hold)) return 1;
    if (EmptyHeldBoard(hold, why)) return 0;
    std::cerr << "kvsample: " << why << "\n";
    return 1;
}

int CmdTexts(int argc, char** argv) {
    if (argc < 4) return Usage();
    std::vector<std::string> files(argv + 3, argv + argc);
    return WriteMessageFiles(files, argv[2]) ? 0 : 1;
}

// One line of standard input; at a terminal without echo.
bool ReadSecretLine(const char* prompt, std::string& line) {
    bool terminal = isatty(STDIN_FILENO) != 0;
    termios modes{};
    if (terminal) {
        // Quiet before the prompt shows: what is typed at once after it is
        // neither echoed nor thrown away with what was typed before.
        tcgetattr(STDIN_FILENO, &modes);
        termios quiet = modes;
        quiet.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs(prompt, stderr);
    }
    bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &modes);
        std::fputs("\n", stderr);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return got;
}

// The sysop's password: asked twice at a terminal, else the first line of
// standard input (for a script that builds boards).  Never on the command
// line, where every user of the machine could read it.
bool AskSysopPassword(const std::string& name, std::string& password) {
    std::string prompt = "Password for " + name + ": ";
    if (!ReadSecretLine(prompt.c_str(), password)) {
        std::cerr << "kvsample: no password for " << name << "\n";
        return false;
    }
    if (isatty(STDIN_FILENO)) {
        std::string again;
        if (!ReadSecretLine("The same again: ", again) || again != password) {
            std::cerr << "kvsample: the two passwords differ\n";
            return false;
        }
    }
    return true;
}

// A real board's name, asked at a terminal with the sample's as the
// default (Enter keeps it).  From a script, whose standard input holds the
// password, nothing is asked: --name names the board there.
bool AskBoardName(const std::string& src, std::string& name) {
    if (!isatty(STDIN_FILENO)) return true;
    std::string sample = SampleBoardName(src);
    std::cerr << "The board's name [" << PlainValue(sample) << "]: " << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) {
        std::cerr << "\nkvsample: no name for the board\n";
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t b = line.find_first_not_of(" \t"), e = line.find_last_not_of(" \t");
    name = b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
    return true;
}

int CmdBoard(int argc, char** argv) {
    if (argc < 4) return Usage();
    std::string tty, bin;
    std::string name;
    RealSysop sysop;
    bool real = false;
    for (int i = 4; i < argc; i += 2) {
        if (i + 1 >= argc) return Usage();
        if (std::strcmp(argv[i], "--tty") == 0) tty = argv[i + 1];
        else if (std::strcmp(argv[i], "--bin") == 0) bin = argv[i + 1];
        else if (std::strcmp(argv[i], "--sysop") == 0) {
            sysop.name = argv[i + 1];
            real = true;
        } else if (std::strcmp(argv[i], "--name") == 0) {
            name = argv[i + 1];
            if (name.empty()) return Usage();
        } else return Usage();
    }
    // By default the programs are the ones beside this one.
    if (bin.empty()) bin = fs::canonical("/proc/self/exe").parent_path().string();
    const std::string src = fs::absolute(argv[2]).string();
    bin = fs::absolute(bin).string();
    // Root's build of another user's board is that user's, on a terminal of
    // the owner's where it asks the sysop's password.
    std::vector<std::string> again = {"board", src, argv[3], "--bin", bin};
    for (int i = 4; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--bin") != 0) again.insert(again.end(), {argv[i], argv[i + 1]});
    DeclareDoor(real ? DoorTalk::kAsks : DoorTalk::kPipes, again);
    BoardHold hold;
    if (!TakeBoardOf(argv[3], BoardWhere::kToBuild, hold)) return 1;
    if (real && name.empty() && !AskBoardName(src, name)) return 1;
    if (real && !AskSysopPassword(sysop.name, sysop.password)) return 1;
    auto make = [&hold] { return MakeHeldBoard(hold) ? hold.dir.get() : -1; };
    if (!BuildBoard(src, hold.path, tty, bin, !real, real ? &sysop : nullptr, name, make)) return 1;
    if (real) std::cerr << "kvsample: board built in " << PlainText(hold.path) << ", its one user the sysop\n";
    return 0;
}

}  // namespace

int SampleMain(int argc, char** argv) {
    if (argc < 2) return Usage();
    // A board's files are its user's and group's to read and write, the
    // sysop's in the group among them, whatever umask started this: the
    // same umask as the line entry and the board's scripts give.
    umask(007);
    std::string cmd = argv[1];
    if (cmd == "set") return CmdSet(argc, argv);
    if (cmd == "get") return CmdGet(argc, argv);
    if (cmd == "texts") return CmdTexts(argc, argv);
    if (cmd == "board") return CmdBoard(argc, argv);
    if (cmd == "clear") return CmdClear(argc, argv);
    return Usage();
}

}  // namespace kv::sample
