/*
 * Reads the board's configuration file into one process-wide byte slot and decodes it into the
 * global config with SetConfig; LoadedConfigBytes hands back the bytes of the last successful
 * load.
 */
#include "server/config_loader.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/config_file.h"
#include "common/runtime.h"

namespace kv {
namespace {

ConfigBytes& LoadedSlot() {
    static ConfigBytes slot{};
    return slot;
}

}  // namespace

int ReadConfigFile(uint8_t* slot) {
    std::string path, bytes;
    if (!ReadConfigFileWhole(path, bytes)) return 0;
    std::memcpy(slot, bytes.data(), kConfigFileSize);
    return 1;
}

int LoadConfig() {
    auto scratch = std::make_unique<ConfigBytes>();
    scratch->fill(0);
    if (!ReadConfigFile(scratch->data())) return 0;
    // The slot and the global config change only after a successful read; a failed read leaves the
    // earlier ones in place.
    LoadedSlot() = *scratch;
    SetConfig(DecodeConfig(scratch->data()));
    return 1;
}

const ConfigBytes& LoadedConfigBytes() { return LoadedSlot(); }

}  // namespace kv
