// The pieces of a transfer that need no line: the limits of a download,
// the protocol's log after a failed batch, its command line and file list,
// the names asked and found, and the totals of the caller's record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "caller/areas/transfers.h"
#include "caller/areas/uploads.h"
#include "caller/term/call_state.h"
#include "common/runtime.h"

using namespace kv;
using namespace kv::caller;
namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary directory, named by PID and test name so side-by-side runs
// never share it; TearDown also restores a default configuration for tests that set one.
class TransferFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("transfers_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        SetConfig(ConfigRecord{});
    }
    std::string Write(const std::string& name, size_t bytes) {
        std::string path = (dir_ / name).string();
        // Writes bytes copies of 'x', so the file's size equals bytes.
        std::ofstream(path) << std::string(bytes, 'x');
        return path;
    }
    std::string Read(const std::string& name) {
        std::ifstream in(dir_ / name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fs::path dir_;
};

TEST(DownloadRefusalCode, FirstRefusalThatHolds) {
    // Level 10, 20 KB in 2 files; 90 of 100 KB taken today; 30 minutes
    // left of 5 needed; ratios 5 files and 10 KB per upload.
    DownloadState base;
    base.level = 10;
    base.kilobytes = 5;
    base.files = 2;
    base.todayKb = 50;
    base.dailyLimitKb = 100;
    base.minutesLeft = 30;
    base.minutesNeeded = 5;
    base.fileRatio = 5;
    base.byteRatio = 10;
    base.uploadedFiles = 1;
    base.downloadedFiles = 2;
    base.uploadedKb = 10;
    base.downloadedKb = 50;

    // Each case names what it checks, changes a few fields of base and gives the first refusal
    // expected; cases with two failing limits fix their order. With base's 5 KB asked, todayKb 95
    // makes exactly the 100 KB limit and passes, while minutesNeeded 31 exceeds the 30 left.
    struct Case {
        const char* what;
        void (*change)(DownloadState&);
        int want;
    } cases[] = {
        {"everything passes", [](DownloadState&) {}, kDownloadAllowed},
        {"the day's kilobytes, even with ratios passing",
         [](DownloadState& s) { s.todayKb = 90; s.kilobytes = 20; }, kDailyLimit},
        {"exactly the daily limit passes", [](DownloadState& s) { s.todayKb = 95; }, kDownloadAllowed},
        {"too little time", [](DownloadState& s) { s.minutesNeeded = 31; }, kTimeLeft},
        {"the daily limit before the time", [](DownloadState& s) { s.todayKb = 99; s.minutesNeeded = 31; },
         kDailyLimit},
        {"the byte ratio", [](DownloadState& s) { s.downloadedKb = 96; }, kByteRatio},
        {"the byte ratio before the file ratio", [](DownloadState& s) { s.downloadedKb = 96; s.downloadedFiles = 4; },
         kByteRatio},
        {"the file ratio", [](DownloadState& s) { s.downloadedFiles = 4; }, kFileRatio},
        {"a byte ratio of 0 leaves the file ratio", [](DownloadState& s) { s.byteRatio = 0; s.downloadedFiles = 4; },
         kFileRatio},
        {"ratios off: a failing byte ratio lets it go, file ratio untested",
         [](DownloadState& s) { s.ratios = false; s.downloadedKb = 500; s.downloadedFiles = 40; }, kDownloadAllowed},
        {"ratios off still count the day", [](DownloadState& s) { s.ratios = false; s.todayKb = 99; }, kDailyLimit},
        {"the sysop level passes everything",
         [](DownloadState& s) { s.level = 64000; s.todayKb = 1000; s.minutesNeeded = 99; }, kDownloadAllowed},
        {"a level above passes too", [](DownloadState& s) { s.level = 65000; s.downloadedKb = 500; },
         kDownloadAllowed},
    };
    // Each case starts from a fresh copy of base, so no change carries over to the next, and what
    // names a case that fails.
    for (const Case& t : cases) {
        DownloadState s = base;
        t.change(s);
        EXPECT_EQ(DownloadRefusalCode(s), t.want) << t.what;
    }
}

TEST(TransferMinutes, RateOfTheLine) {
    // Even 0 KB takes one minute.
    EXPECT_EQ(TransferMinutes(0, 2400), 1);
    EXPECT_EQ(TransferMinutes(760, 2400), 61);  // 760 KB an hour at 2400 bps
    // 95 KB at 300 bps takes the same 61 minutes as 760 KB at 2400, eight times the speed.
    EXPECT_EQ(TransferMinutes(95, 300), 61);
    EXPECT_EQ(TransferMinutes(95, 0), 61);      // an unknown speed counts as 300
}

TEST(AccountTransfer, DownloadsAndUploadsInWholeKilobytes) {
    UserRecord& u = Call().User;
    // Call().User is shared state, so the test resets it before and after.
    u = UserRecord{};
    u.TodayKb = 7;
    // 3 KB plus 1023 bytes counts as 3 KB, the partial kilobyte dropped, and the same 3 raise
    // TodayKb from 7 to 10.
    AccountTransfer(kDownload, 2, 3 * 1024 + 1023);
    EXPECT_EQ(u.DownloadedFiles, 2u);
    EXPECT_EQ(u.DownloadedKb, 3u);
    EXPECT_EQ(u.TodayKb, 10u);
    // 1023 bytes is under one kilobyte, so UploadedKb stays 0 while the file still counts, and the
    // download counters are untouched.
    AccountTransfer(kUpload, 1, 1023);
    EXPECT_EQ(u.UploadedFiles, 1u);
    EXPECT_EQ(u.UploadedKb, 0u);
    EXPECT_EQ(u.DownloadedFiles, 2u);
    u = UserRecord{};
}

// Counters already at their tops stay there: a big transfer onto a full
// record neither wraps to 0 nor takes another counter with it.
TEST(AccountTransfer, FullCountersStayFull) {
    UserRecord& u = Call().User;
    u = UserRecord{};
    // Download counters start one below the top and upload counters at it, so both an overflowing
    // add and an add onto a full counter are checked.
    u.DownloadedFiles = u.DownloadedKb = u.TodayKb = UINT32_MAX - 1;
    u.UploadedFiles = u.UploadedKb = UINT32_MAX;
    AccountTransfer(kDownload, 3, int64_t(5) << 40);  // 5 TiB: more kilobytes than 32 bits hold
    AccountTransfer(kUpload, 1, 2048);
    for (uint32_t n : {u.DownloadedFiles, u.DownloadedKb, u.TodayKb, u.UploadedFiles, u.UploadedKb})
        EXPECT_EQ(n, UINT32_MAX);
    u = UserRecord{};
}

TEST(SplitTransferNames, SeparatorsRepeatsAndLimit) {
    // Spaces, commas and semicolons separate names, a run of them counts as one, and a repeated
    // name is kept once, at its first place.
    EXPECT_EQ(SplitTransferNames("a.zip, b.zip;c.zip  a.zip"),
              (std::vector<std::string>{"a.zip", "b.zip", "c.zip"}));
    EXPECT_EQ(SplitTransferNames(" ;, "), std::vector<std::string>{});
    // Names beyond kMaxTransferNames are dropped.
    EXPECT_EQ(SplitTransferNames("1 2 3 4 5 6 7 8 9 10 11 12").size(), size_t(kMaxTransferNames));
}

TEST(TransferCommandLine, EveryNameIsOneQuotedWord) {
    size_t used = 0;
    // Each name goes in single quotes, an embedded quote written as '\'' so the shell still sees
    // one word; '*' is doubled, and the line ends " *&", or " *&*!" when the flag is true.
    std::string line = TransferCommandLine("/usr/bin/env", "sz -b", {"/f/it's;$(rm x)", "/f/star*.txt", "/f/-x"},
                                           false, used);
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(line, "/usr/bin/env sz -b '/f/it'\\''s;$(rm x)' '/f/star**.txt' '/f/-x' *&");
    line = TransferCommandLine("prog", "", {"/a"}, true, used);
    EXPECT_EQ(line, "prog '/a' *&*!");
}

TEST(TransferCommandLine, NamesPastTheLimitAreLeftOff) {
    // Three 200-character names overflow the 511-byte line after two; "d" would fit but is still
    // left off, and a single 600-character name leaves used at 0.
    std::vector<std::string> names = {std::string(200, 'a'), std::string(200, 'b'), std::string(200, 'c'), "d"};
    size_t used = 0;
    std::string line = TransferCommandLine("prog", "", names, false, used);
    EXPECT_EQ(used, 2u);  // not "d" either: what follows a name left off stays off
    EXPECT_LE(line.size(), 511u);
    EXPECT_EQ(line.find('c'), std::string::npos);
    EXPECT_EQ(line.substr(line.size() - 2), "*&");
    TransferCommandLine("prog", "", {std::string(600, 'a')}, false, used);
    EXPECT_EQ(used, 0u);
}

TEST_F(TransferFiles, ParseDownloadLogCountsAllButTheLastNamed) {
    // Files of 3000, 5000 and 7000 bytes, so the byte total shows which ones counted.
    std::vector<std::string> paths = {Write("one.zip", 3000), Write("two.zip", 5000), Write("three.zip", 7000)};
    ProtocolDef p;
    p.ProtocolName = "Fake";
    p.LogFile = (dir_ / "xfer.log").string();
    p.DownloadKeyword = "Sent:";
    p.DownloadNameOffset = 1;
    // A line counts when it holds the keyword and the name read at DownloadNameOffset from it has
    // the base name of a requested path; the directory part and trailing blanks do not matter.
    std::ofstream(p.LogFile) << "Started\n"
                                "Sent: /elsewhere/one.zip 3000 bytes\n"
                                "Sent: nothree.zip\n"          // not a requested base name
                                "Sent: " + dir_.string() + "/two.zip   \n";
    int files = -1;
    int64_t bytes = -1;
    // Only one.zip counts: of the two requested files the log names, two.zip is named last.
    EXPECT_EQ(ParseDownloadLog(paths, p, files, bytes), 1);
    EXPECT_EQ(files, 1);   // two.zip was on the line when it broke
    EXPECT_EQ(bytes, 3000);

    std::ofstream(p.LogFile) << "Sent: one.zip\n";
    // One file named, and it is the last, so none counts.
    EXPECT_EQ(ParseDownloadLog(paths, p, files, bytes), 0);
    EXPECT_EQ(files, 0);

    // A file the log names again is one file of the batch.
    std::ofstream(p.LogFile) << "Sent: one.zip\nSent: one.zip\nSent: one.zip\nSent: two.zip\n";
    EXPECT_EQ(ParseDownloadLog(paths, p, files, bytes), 1);
    EXPECT_EQ(files, 1);
    EXPECT_EQ(bytes, 3000);

    // The name a negative offset back from the keyword's end.
    p.DownloadKeyword = "<-sent";
    p.DownloadNameOffset = -16;
    // Offset -16 from the keyword's end reaches the line's start, as "one.zip   <-sent" is 16
    // characters; three.zip and one.zip count, 7000 + 3000 = 10000 bytes, and two.zip, named last,
    // does not.
    std::ofstream(p.LogFile) << "three.zip <-sent\none.zip   <-sent\ntwo.zip   <-sent\n";
    EXPECT_EQ(ParseDownloadLog(paths, p, files, bytes), 1);
    EXPECT_EQ(files, 2);
    EXPECT_EQ(bytes, 10000);

    p.LogFile = (dir_ / "missing.log").string();
    // A missing log counts nothing and returns 0.
    EXPECT_EQ(ParseDownloadLog(paths, p, files, bytes), 0);
}

TEST_F(TransferFiles, WriteProtocolListByTemplate) {
    ProtocolDef p;
    p.ListFile = (dir_ / "list").string();
    std::vector<std::string> paths = {"/a/one", "/a/two"};
    // With no line template each path is written on a line of its own.
    EXPECT_EQ(WriteProtocolList(kDownload, p, paths), 1);
    EXPECT_EQ(Read("list"), "/a/one\n/a/two\n");
    // %F in a template stands for the path.
    p.DownloadListLine = "send %F now";
    p.UploadListLine = "get %F";
    EXPECT_EQ(WriteProtocolList(kDownload, p, paths), 1);
    EXPECT_EQ(Read("list"), "send /a/one now\nsend /a/two now\n");
    EXPECT_EQ(WriteProtocolList(kUpload, p, {"x%sy"}), 1);
    EXPECT_EQ(Read("list"), "get x%sy\n");  // a path is never a format
    p.UploadListLine = "no code";
    // An upload template without %F writes nothing and returns 0.
    EXPECT_EQ(WriteProtocolList(kUpload, p, paths), 0);
    p.ListFile.clear();
    // An empty ListFile, or one in a directory that does not exist, also gives 0.
    EXPECT_EQ(WriteProtocolList(kDownload, p, paths), 0);
    p.ListFile = (dir_ / "no" / "such" / "dir" / "list").string();
    EXPECT_EQ(WriteProtocolList(kDownload, p, paths), 0);
}

TEST_F(TransferFiles, ExpandRequestedFilesOncePerFileNoDirectories) {
    Write("a.txt", 1);
    Write("b.txt", 2);
    Write("c.zip", 3);
    fs::create_directories(dir_ / "d.txt");
    std::string d = dir_.string();
    // Patterns and names are looked up in d; each file comes once even when named again (a.txt),
    // and the directory d.txt, a missing name and ".." give nothing.
    EXPECT_EQ(ExpandRequestedFiles({"*.txt", "a.txt", "c.zip", "none", ".."}, d),
              (std::vector<std::string>{d + "/a.txt", d + "/b.txt", d + "/c.zip"}));
    EXPECT_TRUE(ExpandRequestedFiles({"*.none"}, d).empty());
}

TEST_F(TransferFiles, ShowTransferListTotalsWhatExists) {
    std::vector<std::string> paths = {Write("a", 100), Write("b", 50), (dir_ / "gone").string()};
    // Only existing files add to the total, 100 + 50.
    EXPECT_EQ(ShowTransferList(paths, false), 150);
}

TEST_F(TransferFiles, TransferDirIsTheLinesOwnAndGoesBack) {
    ConfigRecord c;
    c.WorkDir = dir_.string();
    // With MultiLine set each line number gets its own directory, kvcarry followed by the number,
    // under WorkDir; ChangeTransferDir(1, ...) returns to the directory held before.
    c.MultiLine = 1;
    SetConfig(c);
    std::string before = fs::current_path().string();
    ASSERT_EQ(ChangeTransferDir(0, 3), 1);
    EXPECT_EQ(fs::current_path(), dir_ / "kvcarry3");
    ASSERT_EQ(ChangeTransferDir(1, 0), 1);
    EXPECT_EQ(fs::current_path().string(), before);

    c.MultiLine = 0;
    SetConfig(c);
    // Without MultiLine the line number is ignored and every line shares kvcarry.
    EXPECT_EQ(TransferDirName(3), dir_.string() + "/kvcarry");
    c.WorkDir = (dir_ / "missing").string();
    SetConfig(c);
    // A WorkDir that does not exist gives 0 and leaves the current directory as it was.
    EXPECT_EQ(ChangeTransferDir(0, 0), 0);
    EXPECT_EQ(fs::current_path().string(), before);
}

}  // namespace



TEST(UploadNames, PlainTypedNamesAndReceivedNamesMadePlain) {
    // made is what PlainUploadName makes of name: each character outside letters, digits, '.', '-'
    // and '_' becomes '_', as does a leading '.' or '-'; the last check asks that every non-empty
    // result is plain itself.
    struct Case {
        const char* name;
        bool plain;
        const char* made;
    } cases[] = {
        {"report.txt", true, "report.txt"},
        {"A-b_c.1.zip", true, "A-b_c.1.zip"},
        {"", false, ""},
        {".profile", false, "_profile"},
        {"-rf", false, "_rf"},
        {"it's;$(x).txt", false, "it_s___x_.txt"},
        {"a b*?/c", false, "a_b___c"},
        {"caf\xe9.txt", false, "caf_.txt"},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(UploadNameIsPlain(t.name), t.plain) << t.name;
        EXPECT_EQ(PlainUploadName(t.name), t.made) << t.name;
        EXPECT_TRUE(std::string(t.made).empty() || UploadNameIsPlain(PlainUploadName(t.name))) << t.name;
    }
}

TEST(UploadNames, AreaCaseAndShortName) {
    // Mode 0 keeps the name; 1 and 2 cut it to eight characters and a three-character extension,
    // in upper or lower case.
    EXPECT_EQ(AreaUploadName("Long-Report.Text", 0), "Long-Report.Text");
    EXPECT_EQ(AreaUploadName("Long-Report.Text", 1), "LONG-REP.TEX");
    EXPECT_EQ(AreaUploadName("Long-Report.Text", 2), "long-rep.tex");
    EXPECT_EQ(AreaUploadName("README", 2), "readme");
    EXPECT_EQ(AreaUploadName(".zip", 1), "_.ZIP");
}

TEST(UploadNames, RescuedLogTakesTheProcessId) {
    // A last extension is replaced by the process ID and an extensionless name gets it added; only
    // the base name is kept, and "a.b.log" loses only ".log".
    EXPECT_EQ(RescuedLogName("xfer.log", 4711), "xfer.4711");
    EXPECT_EQ(RescuedLogName("/var/log/xferlog", 4711), "xferlog.4711");
    EXPECT_EQ(RescuedLogName("a.b.log", 7), "a.b.7");
}



TEST_F(TransferFiles, FindDuplicateByWholeNameInLowerOrUpperCase) {
    ConfigRecord c;
    // Areas 0, 1 and 3 are defined, each with a directory; area 2 has a directory and a file but
    // is not defined.
    for (int a : {0, 1, 3}) {
        c.FileAreas[size_t(a)].AreaDefined = 1;
        c.FileAreas[size_t(a)].AreaDir = (dir_ / std::to_string(a)).string();
        fs::create_directories(dir_ / std::to_string(a));
    }
    c.FileAreas[2].AreaDir = (dir_ / "2").string();  // not defined: never looked at
    fs::create_directories(dir_ / "2");
    SetConfig(c);
    Write("1/REPORT.TXT", 1);
    Write("2/notes.txt", 1);
    Write("3/Mixed.txt", 1);
    Write("0/a-very-long-name-of-many-characters.zip", 1);
    // A base name is found as it stands or in all-lower or all-upper case, so Report.txt finds
    // REPORT.TXT, while no spelling of mixed.TXT equals Mixed.txt.
    EXPECT_EQ(FindDuplicate("report.txt"), 1);
    EXPECT_EQ(FindDuplicate("/work/kvcarry/Report.txt"), 1);
    EXPECT_EQ(FindDuplicate("notes.txt"), -1);
    EXPECT_EQ(FindDuplicate("Mixed.txt"), 3);   // the name as it stands
    EXPECT_EQ(FindDuplicate("mixed.TXT"), -1);  // another mixed spelling is not
    EXPECT_EQ(FindDuplicate("a-very-long-name-of-many-characters.zip"), 0);
    EXPECT_EQ(FindDuplicate("a-very-long-name-of-many-other.zip"), -1);  // whole names, not 15 characters
}
