/*
 * Checks at compile time that each record layout is sound and that every array fits exactly
 * between its neighbouring fields. It also provides thin wrappers that move a ConfigRecord to and
 * from raw slot bytes through Visit.
 */
#include "common/config_record.h"

namespace kv {

static_assert(LayoutIsSound<TimeWindow>());
static_assert(LayoutIsSound<ColorPair>());
static_assert(LayoutIsSound<MsgAreaDef>());
static_assert(LayoutIsSound<FileAreaDef>());
static_assert(LayoutIsSound<ProtocolDef>());
static_assert(LayoutIsSound<NewsHeaderRule>());
static_assert(LayoutIsSound<ConfigRecord>());
// 48362 + 23 × 22 = 48868: the news header rules end exactly where their range ends.
static_assert(48362 + kNewsHeaderCount * NewsHeaderRule::kSize == 48868);
static_assert(13608 + kMsgAreaCount * MsgAreaDef::kSize == 35208);
static_assert(35208 + kFileAreaCount * FileAreaDef::kSize == 47208);
// 1648 + 20 × 598 = 13608, which is where MsgAreas begins.
static_assert(1648 + kProtocolCount * ProtocolDef::kSize == 13608);

ConfigRecord DecodeConfig(const uint8_t* slot) {
    ConfigRecord c;
    DecodeRecord(slot, c);
    return c;
}

void EncodeConfig(const ConfigRecord& c, uint8_t* slot) {
    // Zeroing the whole slot first leaves the bytes past the record, and every range Visit skips,
    // at zero.
    std::memset(slot, 0, kConfigSlotSize);
    EncodeRecord(c, slot);
}

void EncodeConfigFields(const ConfigRecord& c, uint8_t* file) {
    RecordEncoder e(file);
    // No memset here, so bytes Visit does not touch keep what the file held; the const_cast is
    // needed only because Visit takes a non-const record.
    Visit(e, const_cast<ConfigRecord&>(c));
}

}  // namespace kv
