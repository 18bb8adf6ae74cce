// The sample board builds, and its message texts follow the file format the
// server loads: numbered from 0 without gaps, every text in quotes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <unistd.h>

#include "common/runtime.h"
#include "sample/tools/builders.h"
#include "sample/tools/key_values.h"
#include "tests/support/board.h"
#include "tests/support/msgbase_reader.h"

namespace fs = std::filesystem;
using namespace kv;

namespace {

std::vector<std::string> TextFiles() {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(test::SourcePath("sample/texts")))
        if (e.path().extension() == ".tsv") files.push_back(e.path().string());
    return files;
}

// The printf conversions of a text, in order ("%s %d").
std::string Conversions(const std::string& text) {
    static const std::regex conv("%[-+ #0]*[0-9*]*(\\.[0-9*]+)?(hh|h|ll|l|L)?([diouxXcsfeEgGp%])");
    std::string out;
    for (std::sregex_iterator it(text.begin(), text.end(), conv), end; it != end; ++it) {
        std::string c = (*it)[3];
        if (c == "%") continue;
        if (!out.empty()) out += ' ';
        out += '%' + std::string((*it)[2]) + c;
    }
    return out.empty() ? "-" : out;
}

TEST(SampleBoard, BuildsAWholeSystem) {
    test::TempBoard b;
    EXPECT_TRUE(fs::is_regular_file(b.root() / "kvconfig.bbs"));
    EXPECT_EQ(fs::file_size(b.root() / "kvconfig.bbs"), kConfigFileSize);
    EXPECT_EQ(b.config().BbsName, "Kivo Sample Board");
    EXPECT_EQ(b.config().QuoteTemplate, "@> ");  // quoted: the blank stays
    EXPECT_EQ(b.config().DataDir, (b.root() / "system").string());
    for (const auto& d : {b.config().DataDir, b.config().MenuDir, b.config().TextDir, b.config().MsgBaseDir,
                          b.config().MailDir, b.config().WorkDir})
        EXPECT_TRUE(fs::is_directory(d)) << d;
    EXPECT_TRUE(fs::is_regular_file(b.DataDir() / "limits.ctl"));
    EXPECT_TRUE(fs::is_regular_file(b.DataDir() / "bin" / "message.usa"));
    EXPECT_TRUE(fs::is_regular_file(b.DataDir() / "bin" / "message.que"));
    b.Set("BbsName", "Changed");
    sample::BoardContext ctx;
    ConfigRecord back;
    ASSERT_TRUE(sample::ReadConfigRecord((b.root() / "kvconfig.bbs").string(), back));
    EXPECT_EQ(back.BbsName, "Changed");
}

// kvsample clear empties a board and refuses a directory that holds none.
// Killed after any removal, it leaves what the next clear finishes: the
// marks of a board go last.  A link goes, never what it leads to.
TEST(SampleBoard, ClearCutShortAnywhereIsFinishedByTheNext) {
    char tmpl[] = "/tmp/kvclear.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path top = tmpl, outside = top / "outside", board = top / "board";
    std::ofstream(outside) << "not the board's\n";
    auto write = [&](const fs::path& rel) {
        fs::create_directories((board / rel).parent_path());
        std::ofstream(board / rel) << rel.string() << "\n";
    };
    const std::vector<std::string> clear = {test::ProgramPath("kvsample"), "clear", board.string()};
    for (int pass = 1;; ++pass) {
        SCOPED_TRACE("killed after removal " + std::to_string(pass));
        for (const char* rel : {"kvconfig.bbs", "system/users.bbs", "system/bin/message.usa", "state/server.pid",
                                "state/line.0", "mail/outgoing.bbs"})
            write(rel);
        fs::create_directories(board / "state" / "empty");
        fs::create_symlink(outside, board / "system" / "link");
        test::RunResult r = test::RunProgram(clear, "/", {"KV_TEST_KILL_AT=clear:" + std::to_string(pass)});
        if (r.status != 0) {
            test::RunResult again = test::RunProgram(clear, "/");
            EXPECT_EQ(again.status, 0) << again.err;
        }
        EXPECT_TRUE(fs::is_directory(board));
        EXPECT_TRUE(fs::is_empty(board));
        EXPECT_TRUE(fs::exists(outside));
        if (r.status == 0 || HasFailure() || pass > 100) break;
    }
    // A directory that holds no board is left as it was.
    write("state/keep");
    write("system/users.bbs");
    test::RunResult r = test::RunProgram(clear, "/");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kvsample: " + board.string() + " holds no board (no kvconfig.bbs): nothing removed.\n");
    EXPECT_TRUE(fs::exists(board / "state" / "keep"));
    EXPECT_TRUE(fs::exists(board / "system" / "users.bbs"));
    std::error_code ec;
    fs::remove_all(top, ec);
}

// What `kvsample get` shows is what `kvsample set` takes: each kind of field
// (text with its blanks, a text of the board with letters the PC set keeps
// above 127, numbers of each width and sign, byte arrays, fields of an
// array's records and of a sub-record) set, read back through the command
// at a UTF-8 terminal and set again from what it showed, leaves the file
// as it was.
TEST(SampleBoard, GetShowsAFieldAsSetTakesIt) {
    test::TempBoard b;
    const std::string config = (b.root() / "kvconfig.bbs").string();
    const std::pair<std::string, std::string> fields[] = {
        {"BbsName", "Harbour Lights"},
        {"MsgAreas[1].AreaName", "Caf\xc3\xa9 \xc2\xa3 \xe2\x96\x91"},
        {"QuoteTemplate", "@> "},
        {"NewUserLevel", "-12"},
        {"NewUserFlagGroups", "1,0,255,128"},
        {"Colors[2].Foreground", "-1"},
        {"MsgAreas[2].AreaSignature", "--- Harbour Lights"},
        {"MsgAreas[0].KeepDays", "32767"},
        {"PagingHours.Start", "08:00"},
    };
    std::vector<std::string> set = {test::ProgramPath("kvsample"), "set", config};
    std::vector<std::string> get = {test::ProgramPath("kvsample"), "get", config};
    std::string shown;
    for (const auto& [key, value] : fields) {
        set.push_back(key + "=" + value);
        get.push_back(key);
        shown += key + "=" + value + "\n";
    }
    const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8"};
    test::RunResult r = test::RunProgram(set, "/", utf8);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string before = b.ReadFile("kvconfig.bbs");
    r = test::RunProgram(get, "/", utf8);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, shown);
    // Each line as it was shown, given back to set.
    std::vector<std::string> again = {test::ProgramPath("kvsample"), "set", config};
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        again.push_back(r.out.substr(at, nl - at));
    ASSERT_EQ(test::RunProgram(again, "/", utf8).status, 0);
    EXPECT_EQ(b.ReadFile("kvconfig.bbs"), before);
}

// `kvsample set` takes a value only as its field can mean it, by the kind
// and width the record's layout gives the field: a text of the board in
// the PC set (typed in UTF-8 or Latin-1, converted), a name of the machine
// as its bytes, a clock time, a number within its width and sign, flag
// groups as four bytes.  A refusal names the field and what it takes, and
// leaves the file as it was, byte for byte, the other values of the same
// command included.
TEST(SampleBoard, SetTakesOnlyWhatTheFieldCanMean) {
    struct Case {
        std::vector<std::string> args;
        std::string key;     // the field read back after a value taken
        std::string stored;  // its bytes then; refused: empty
        std::string err;     // refused: what the message says the field takes
    };
    const std::string pcText = "takes at most 74 letters or signs of the PC character set (code page 437)";
    const std::string clock = "OpenHours.Start takes a time HH:MM from 00:00 to 24:00, not ";
    const Case cases[] = {
        {{"BbsName=Caf\xc3\xa9 Sept"}, "BbsName", "Caf\x82 Sept", ""},
        {{"BbsName=Caf\xe9 Sept"}, "BbsName", "Caf\x82 Sept", ""},
        {{"BbsName=Caf\xe2\x82\xac"}, "", "", "BbsName " + pcText + ", not \"Caf???\" (U+20AC is not in the PC character set)"},
        {{"BbsName=A\x1b[2J"}, "", "", "BbsName " + pcText + ", not \"A?[2J\" (the control character U+001B is no letter)"},
        {{"BbsName=" + std::string(75, 'x')}, "", "", "BbsName " + pcText + ", not \"" + std::string(75, 'x') + "\" (75 letters or signs)"},
        {{"DataDir=/srv/caf\xc3\xa9"}, "DataDir", "/srv/caf\xc3\xa9", ""},
        {{"DataDir=/srv/a\nb"}, "", "", "DataDir takes at most 79 bytes, no control characters, not \"/srv/a\nb\""},
        {{"OpenHours.Start=00:00"}, "OpenHours.Start", "00:00", ""},
        {{"OpenHours.Start=24:00"}, "OpenHours.Start", "24:00", ""},
        {{"OpenHours.Start=23:59"}, "OpenHours.Start", "23:59", ""},
        {{"OpenHours.Start=25:00"}, "", "", clock + "\"25:00\""},
        {{"OpenHours.Start=24:01"}, "", "", clock + "\"24:01\""},
        {{"OpenHours.Start=12:60"}, "", "", clock + "\"12:60\""},
        {{"OpenHours.Start=ab:cd"}, "", "", clock + "\"ab:cd\""},
        {{"OpenHours.Start=8:00"}, "", "", clock + "\"8:00\""},
        {{"OpenHours.Start="}, "", "", clock + "\"\""},
        {{"MaxCallsPerDay=65535"}, "MaxCallsPerDay", "65535", ""},
        {{"MaxCallsPerDay=abc"}, "", "", "MaxCallsPerDay takes a whole number from 0 to 65535, not \"abc\""},
        {{"MaxCallsPerDay=65536"}, "", "", "MaxCallsPerDay takes a whole number from 0 to 65535, not \"65536\""},
        {{"MaxCallsPerDay=-1"}, "", "", "MaxCallsPerDay takes a whole number from 0 to 65535, not \"-1\""},
        {{"MaxCallsPerDay=0x10"}, "", "", "MaxCallsPerDay takes a whole number from 0 to 65535, not \"0x10\""},
        {{"WatchdogArea=-3"}, "WatchdogArea", "-3", ""},
        {{"Colors[0].Foreground=-129"}, "", "", "Colors[0].Foreground takes a whole number from -128 to 127, not \"-129\""},
        {{"AllowFastLogon=256"}, "", "", "AllowFastLogon takes a whole number from 0 to 255, not \"256\""},
        {{"NewUserFlagGroups=1, 0,255,128"}, "NewUserFlagGroups", "1,0,255,128", ""},
        {{"NewUserFlagGroups=1,2,3"}, "", "", "NewUserFlagGroups takes 4 numbers from 0 to 255, separated by commas, not \"1,2,3\""},
        {{"NewUserFlagGroups=1,2,3,256"}, "", "", "NewUserFlagGroups takes 4 numbers from 0 to 255, separated by commas, not \"1,2,3,256\""},
        {{"NewUserFlagGroups=1,2,3,4,"}, "", "", "NewUserFlagGroups takes 4 numbers from 0 to 255, separated by commas, not \"1,2,3,4,\""},
        // One value refused: the good one before it is not written either.
        {{"MaxCallsPerDay=7", "OpenHours.End=25:00"}, "", "", "OpenHours.End takes a time HH:MM from 00:00 to 24:00, not \"25:00\""},
    };
    test::TempBoard b;
    const std::string config = (b.root() / "kvconfig.bbs").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const std::string before = b.ReadFile("kvconfig.bbs");
        std::vector<std::string> argv = {test::ProgramPath("kvsample"), "set", config};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        test::RunResult r = test::RunProgram(argv, "/", {"LC_ALL=C"});
        if (c.err.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            ConfigRecord back;
            std::string value;
            ASSERT_TRUE(sample::ReadConfigRecord(config, back));
            ASSERT_TRUE(sample::ReadKeyValue(back, c.key, value));
            EXPECT_EQ(value, c.stored);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "kvsample: argument: " + c.err + "\n");
            EXPECT_EQ(b.ReadFile("kvconfig.bbs"), before);
        }
    }
}

// A change keeps every byte it does not set: the reserved ranges and what
// lies past the first 50000 bytes, which another writer of the file may
// use.  A file longer than a configuration's slot is some other file and
// is never rewritten as one.
TEST(SampleBoard, SetKeepsTheBytesItDoesNotSet) {
    test::TempBoard b;
    const std::string config = (b.root() / "kvconfig.bbs").string();
    std::string bytes = b.ReadFile("kvconfig.bbs");
    bytes[400] = 'R';  // reserved
    bytes += std::string(kConfigSlotSize - kConfigFileSize, 'T');
    b.WriteFile("kvconfig.bbs", bytes);
    ASSERT_EQ(test::RunProgram({test::ProgramPath("kvsample"), "set", config, "BbsName=Harbour"}, "/").status, 0);
    std::string after = b.ReadFile("kvconfig.bbs");
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_EQ(after.substr(0, 8), std::string("Harbour\0", 8));
    EXPECT_EQ(after.substr(75), bytes.substr(75));

    b.WriteFile("kvconfig.bbs", bytes + "U");
    test::RunResult r = test::RunProgram({test::ProgramPath("kvsample"), "set", config, "BbsName=Other"}, "/");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kvsample: kvconfig.bbs: not a configuration file\n");
    EXPECT_EQ(b.ReadFile("kvconfig.bbs"), bytes + "U");
}

// The sources of a board go through the same check as `kvsample set`: a
// value in the configuration's, the users' or the user editor's sources
// that its field cannot mean stops the build with the file, the field and
// what it takes.
TEST(SampleBoard, SourcesAreCheckedAsSetChecksAValue) {
    struct Case {
        const char* file;
        const char* line;
        std::string err;
    };
    const std::string whole = " takes a whole number from -2147483648 to 2147483647, not ";
    const Case cases[] = {
        {"board.conf", "OpenHours.End = 25:00", "board.conf: OpenHours.End takes a time HH:MM from 00:00 to 24:00, not \"25:00\""},
        {"users.conf", "Users[1].SecurityLevel = ten", "users.conf: Users[1].SecurityLevel: SecurityLevel" + whole + "\"ten\""},
        {"roster.conf", "ValidatedLevel = 100 or so", "roster.conf: ValidatedLevel" + whole + "\"100 or so\""},
        {"roster.conf", "NewUserFlags = 1,0,0,0,8", "roster.conf: NewUserFlags takes 4 numbers from 0 to 255, separated by commas, not \"1,0,0,0,8\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        char tmpl[] = "/tmp/kvsources.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const fs::path src = fs::path(tmpl) / "sample";
        fs::copy(test::SourcePath("sample"), src, fs::copy_options::recursive);
        std::ofstream(src / c.file, std::ios::app) << c.line << "\n";
        test::RunResult r = test::RunProgram(
            {test::ProgramPath("kvsample"), "board", src.string(), (fs::path(tmpl) / "board").string()}, "/",
            {"LC_ALL=C"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("kvsample: " + (src / c.err).string() + "\n"), std::string::npos) << r.err;
        fs::remove_all(tmpl);
    }
}

// The board's name is typed as any setting is: its letters go into the
// configuration, the sources' fields that carry it and the board's own
// files in the PC set.
TEST(SampleBoard, ABoardsNameWithAccentsIsKeptInThePcSet) {
    char tmpl[] = "/tmp/kvnamed.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path out = fs::path(tmpl) / "board";
    test::RunResult r = test::RunProgram(
        {test::ProgramPath("kvsample"), "board", test::SourcePath("sample"), out.string(), "--name", "Caf\xc3\xa9 Noir"},
        "/");
    ASSERT_EQ(r.status, 0) << r.err;
    ConfigRecord c;
    ASSERT_TRUE(sample::ReadConfigRecord((out / "kvconfig.bbs").string(), c));
    EXPECT_EQ(c.BbsName, "Caf\x82 Noir");
    EXPECT_EQ(c.MsgAreas[2].AreaSignature, "--- Caf\x82 Noir");
    std::ifstream letter(out / "system" / "welcome.txt", std::ios::binary);
    std::string first;
    std::getline(letter, first);
    EXPECT_EQ(first, "Welcome to Caf\x82 Noir!");
    fs::remove_all(tmpl);
}

// A field is shown as plain text: a byte of it that could drive the
// terminal (written by whoever else writes the file: set takes no control
// character; 0x9B is a PC letter, but CSI to an 8-bit terminal) comes out
// as \xNN.  A name no field has is an error that
// names it; the fields around it are still shown.
TEST(SampleBoard, GetShowsPlainTextAndRefusesAnUnknownField) {
    test::TempBoard b;
    const std::string config = (b.root() / "kvconfig.bbs").string();
    ConfigRecord written = b.config();
    written.BbsName = "A\x1b[2J\x9b" "1mB";
    ASSERT_TRUE(sample::WriteConfigRecord(config, written));
    test::RunResult r =
        test::RunProgram({test::ProgramPath("kvsample"), "get", config, "BbsName", "NoSuchField", "SysopName"}, "/",
                         {"LC_ALL=C"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "BbsName=A\\x1B[2J\\x9B1mB\nSysopName=Sam Sysop\n");
    EXPECT_EQ(r.err, "kvsample: no field NoSuchField\n");
}

// The board a sysop runs starts with the sample messages, posted in order
// through the base's writer: numbers from 1, dates in the board's order,
// the reply linked both ways, the private one marked.
TEST(SampleBoard, TheSysopsBoardStartsWithTheSampleMessages) {
    char tmpl[] = "/tmp/kvsample.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    const ConfigRecord before = Config();
    ASSERT_TRUE(sample::BuildBoard(test::SourcePath("sample"), root.string(), "tty1", "", true));
    SetConfig(before);
    test::MsgBaseContents base = test::ReadMsgBase(root / "msgbase");
    fs::remove_all(root);
    ASSERT_TRUE(base.InStep()) << base.Problem();
    ASSERT_EQ(base.messages.size(), 4u);
    ASSERT_TRUE(base.info.has_value());
    EXPECT_EQ(base.info->TotalMessages, 4);
    EXPECT_EQ(base.info->HighestNumber, 4);
    EXPECT_EQ(base.info->AreaCounts[0], 2);
    for (size_t i = 0; i < base.messages.size(); ++i) {
        const test::StoredMessage& m = base.messages[i];
        EXPECT_EQ(m.header.MsgNumber, int32_t(i) + 1);
        EXPECT_TRUE(m.textEnded) << i;
        EXPECT_TRUE(m.header.Status & MSG_LOCAL) << i;
        EXPECT_EQ(m.recipient, m.header.ToName) << i;
    }
    const MsgHeader& question = base.messages[1].header;
    const MsgHeader& answer = base.messages[2].header;
    EXPECT_EQ(question.DateText, "01/02/24");
    EXPECT_EQ(question.TimeText, "18:35:00");
    EXPECT_EQ(question.LatestReply, answer.MsgNumber);
    EXPECT_EQ(answer.ReplyTo, question.MsgNumber);
    EXPECT_EQ(base.messages[3].header.Status & MSG_PRIVATE, MSG_PRIVATE);
    EXPECT_EQ(base.messages[0].text.Lines.at(1), "");
}

TEST(SampleBoard, MessageFilesNumberTextsWithoutGaps) {
    test::TempBoard b;
    for (const char* ext : {"usa", "que"}) {
        std::ifstream in(b.DataDir() / "bin" / (std::string("message.") + ext));
        std::string line;
        int next = 0;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            ASSERT_EQ(std::atoi(line.c_str()), next) << line;
            ASSERT_NE(line.find('"'), std::string::npos) << line;
            EXPECT_EQ(line.back(), '"') << line;
            EXPECT_LE(line.size(), 254u) << line;
            ++next;
        }
        EXPECT_GT(next, 0);
    }
}

// Each text carries the conversions its table row declares, so a caller
// formatting it with those values gets no surprise.
TEST(SampleBoard, TextsCarryTheValuesTheTableDeclares) {
    std::vector<sample::TextEntry> table;
    ASSERT_TRUE(sample::ReadTextTable(TextFiles(), table));
    for (const auto& e : table) {
        EXPECT_EQ(Conversions(e.usa), e.values) << e.where << ": " << e.usa;
        if (!e.que.empty()) {
            EXPECT_EQ(Conversions(e.que), e.values) << e.where << ": " << e.que;
        }
    }
}

// Every text number the programs use has a row in the table.  Code names a
// text by a literal number as the first argument of a call whose name ends
// in "Text" (GetText(12), FormatText(18, name), LogText(5)...).
TEST(SampleBoard, EveryTextNumberUsedHasAText) {
    std::vector<sample::TextEntry> table;
    ASSERT_TRUE(sample::ReadTextTable(TextFiles(), table));
    std::set<int> known;
    for (const auto& e : table) known.insert(e.number);
    static const std::regex use("\\b[A-Z][A-Za-z]*Text\\(\\s*([0-9]+)\\s*[,)]");
    for (const char* dir : {"common", "server", "caller", "tools", "roster"}) {
        fs::path root = test::SourcePath(dir);
        if (!fs::exists(root)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (e.path().extension() != ".cpp" && e.path().extension() != ".h") continue;
            std::ifstream in(e.path());
            std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (std::sregex_iterator it(body.begin(), body.end(), use), end; it != end; ++it) {
                int n = std::stoi((*it)[1]);
                EXPECT_TRUE(known.count(n)) << e.path().string() << " uses text " << n << " that the table lacks";
            }
        }
    }
}

}  // namespace
