// A questionnaire script run for a caller who types keys at it (the first
// byte is their count; they follow it, the script after them; a caller
// who has typed them all ends the run where the script waits for more, and
// a script that branches for ever ends after 64 rounds), then each of its
// lines taken apart and expanded as the interpreter does.  Scripts with
// "execute" or "logoff" are left out: the first runs a command and the
// second ends the process, as the sysop who wrote them asked.  The script
// runs nothing else; a keyword is one of the table's; an answer number is
// one of the 30 answers; and an expansion holds each answer it names as it
// stands, never as a format.  Then the input's bytes answer a script that
// asks five questions and writes the answers out under their labels: its
// answers file holds what a reading of the keys of the target's own says
// was answered, byte for byte.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "caller/call/questionnaire.h"
#include "caller/term/call_state.h"
#include "fuzz/fuzz_support.h"

using namespace kv::caller;
using kv::fuzz::Check;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What a text that expanded names of the answers, read as the format reads
// it: "%" and the next character are one code, so "%%Z4" is a percent sign
// and the letters "Z4"; "%Z" and one or two digits name that answer, and a
// "[k]" right after keeps its first k characters.
std::vector<std::string> NamedAnswers(const ScriptAnswers& answers, std::string_view text) {
    std::vector<std::string> named;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (text[++i] != 'Z') continue;
        size_t at = i + 1, n = 0;
        for (; at < text.size() && at < i + 3 && IsDigit(text[at]); ++at) n = n * 10 + size_t(text[at] - '0');
        std::string shown = answers.at(n);
        if (at < text.size() && text[at] == '[') {
            const size_t close = text.find(']', at);
            size_t k = 0;
            for (size_t d = at + 1; d < close && k < shown.size(); ++d) k = k * 10 + size_t(text[d] - '0');
            shown.resize(std::min(k, shown.size()));
            at = close + 1;
        }
        named.push_back(shown);
        i = at - 1;
    }
    return named;
}

// The answers a caller types at a script's questions, by a reading of the
// keys of its own: an answer ends at Enter or when the question's length is
// full (the next key then starts the next answer).  Keys holds only
// characters and Enter, so nothing is erased or escaped.
std::vector<std::string> ReferenceAnswers(std::string_view keys, const std::vector<size_t>& lengths) {
    std::vector<std::string> answers;
    size_t at = 0;
    for (size_t length : lengths) {
        std::string answer;
        while (answer.size() < length && at < keys.size()) {
            const char k = keys[at++];
            if (k == '\r') break;
            answer += k;
        }
        answers.push_back(answer);
    }
    return answers;
}

// A script that asks questions of the lengths given and writes every answer
// into its answers file under a label, run with the input's bytes as the
// caller's keys (its controls taken out, line feeds as Enter, and an Enter
// for each question at the end): the answers file must hold each label and
// the answer as typed, byte for byte, in the order asked.
void CheckAnswersFile(std::string_view input) {
    const std::vector<size_t> lengths = {1, 7, 40, 255, size_t(1 + uint8_t(input.empty() ? 0 : input[0]) % 255)};
    std::string keys;
    for (char ch : input) {
        const uint8_t b = uint8_t(ch);
        if (b == '\n' || b == '\r') keys += '\r';
        else if ((b >= 0x20 && b != 0x7F) && b != 0xFF) keys += ch;
    }
    keys.append(lengths.size(), '\r');
    std::string script, want;
    const std::vector<std::string> answers = ReferenceAnswers(keys, lengths);
    for (size_t i = 0; i < lengths.size(); ++i) script += "ask Z" + std::to_string(i) + " " + std::to_string(lengths[i]) + "\n";
    for (size_t i = 0; i < lengths.size(); ++i) {
        // The labels hold what a format would take for a code of its own.
        const std::string label = i % 2 ? "Q%s" + std::to_string(i) + ":|" : "Q" + std::to_string(i) + "%n ";
        script += "outputanswer Z" + std::to_string(i) + " \"" + label + "\"\n";
        std::string shown = label;
        std::replace(shown.begin(), shown.end(), '|', '\n');
        want += shown + answers[i] + "\n";
    }
    kv::fuzz::WriteScratchFile("answers.q-a", script);
    const std::string path = kv::fuzz::ScratchDir() + "/answers.asw";
    std::filesystem::remove(path);
    kv::fuzz::TypeKeys(keys, 1);
    int ran = -1;
    try {
        ran = RunQuestionnaire("answers /N");
    } catch (const kv::fuzz::KeysRanOut&) {
    }
    kv::fuzz::StopTyping();
    Check(ran == 1, "a script that asks and writes its answers did not run to its end");
    std::ifstream in(path, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (got != want) std::fprintf(stderr, "fuzz: answers file [%s]\nfuzz: wanted [%s]\n", got.c_str(), want.c_str());
    Check(got == want, "the answers file does not hold the answers as typed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::InstallFixtureCall(true);
    if (size == 0) return 0;
    const size_t typed = std::min<size_t>(data[0], size - 1);
    std::string_view keys = kv::fuzz::Bytes(data + 1, typed);
    std::string text(kv::fuzz::Bytes(data + 1 + typed, size - 1 - typed));
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    for (const char* word : {"execute", "logoff"})
        if (lower.find(word) != std::string::npos) return -1;

    CallState& c = Call();
    c.User = kv::UserRecord{};
    c.User.Name = "Terry Fuzz";
    c.AnsiOn = c.ColorOn = true;
    kv::fuzz::WriteScratchFile("fuzz.q-a", text);
    std::filesystem::remove(kv::fuzz::ScratchDir() + "/fuzz.asw");  // a cut-short run kept its answers
    kv::fuzz::TypeKeys(keys, 1);
    try {
        int ran = RunQuestionnaire("fuzz /D /N");
        Check(ran == 0 || ran == 1, "a questionnaire ended with no status of its own");
    } catch (const kv::fuzz::KeysRanOut&) {
    }
    kv::fuzz::StopTyping();

    ScriptAnswers answers;
    for (size_t i = 0; i < answers.size(); ++i) answers[i] = "%s%n<" + std::string(i, char('a' + i % 26)) + ">";
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string line(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::string argument, out;
        Check(LookupScriptKeyword(line, argument) < 26, "a keyword beyond the table");
        size_t after = 0;
        const int z = ParseAnswerNumber(argument, &after);
        Check(z >= -1 && z < kAnswerCount && after <= argument.size(), "an answer beyond the 30");
        if (ExpandScriptText(answers, argument, out) != 1) continue;
        for (const std::string& shown : NamedAnswers(answers, argument))
            Check(out.find(shown) != std::string::npos, "an answer was not written as it stands");
    }

    c.User = kv::UserRecord{};
    c.User.Name = "Terry Fuzz";
    c.AnsiOn = c.ColorOn = true;
    CheckAnswersFile(kv::fuzz::Bytes(data, size));
    return 0;
}
