// A ZIP archive's table of contents, as the archive view lists it, against
// the archive's central directory.
#include "fuzz/archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kv::fuzz::FuzzArchive("FUZZ.ZIP", kv::caller::ListZipArchive, data, size,
                                  kv::fuzz::ZipCentralDirectory);
}
