// The sample board's user-editor settings: "kvconfig.kvr" in DataDir,
// written from sample/roster.conf over the editor's defaults.
#include <iostream>
#include <string>
#include <vector>

#include "roster/settings.h"
#include "sample/tools/builders.h"
#include "sample/tools/key_values.h"

namespace fs = std::filesystem;

namespace kv::sample {
namespace {

bool StepRoster(BoardContext& b) {
    fs::path source = b.src / "roster.conf";
    if (!fs::exists(source)) return true;
    std::vector<std::pair<std::string, std::string>> kvs;
    if (!ReadKeyValueFile(source, kvs)) return false;
    roster::RosterSettings s;
    for (auto& [key, raw] : kvs) {
        const std::string value = Substitute(raw, b);
        // The utility commands by their keys (1-9, 0 the tenth), every
        // other setting by its field, checked as `kvsample set` checks one.
        std::string refused;
        if (key.rfind("Utility", 0) == 0 && key.size() == 8 && key[7] >= '0' && key[7] <= '9') {
            s.UtilityCommands[key[7] == '0' ? 9 : size_t(key[7] - '1')] = value;
        } else if (key == "FlagDescriptions" || key == "UtilityCommands" || !ApplyKeyValue(s, key, value, &refused)) {
            std::cerr << "kvsample: " << source.string() << ": cannot use " << key << " = " << raw << "\n";
            return false;
        }
        if (!refused.empty()) {
            std::cerr << "kvsample: " << source.string() << ": " << refused << "\n";
            return false;
        }
    }
    auto bytes = EncodeRecord(s);
    return WriteWholeFile(b.Local(b.config.DataDir) / roster::kSettingsFile, bytes.data(), bytes.size());
}

BoardStepRegistrar roster_step(60, "roster settings", StepRoster);

}  // namespace
}  // namespace kv::sample
