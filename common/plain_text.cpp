/*
 * Cleans board text before root's terminal shows it: printable ASCII, tab and line feed pass, and
 * towards UTF-8 whole characters from U+00A0 up too; other bytes, controls and broken sequences
 * become "?". The reader keeps a cut character between Clean calls, so Finish ends the text.
 */
#include "common/plain_text.h"

#include <cstdint>

namespace kv {

std::string TextCleaner::Clean(std::string_view bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t b = uint8_t(bytes[i]);
        if (!utf8_) {
            out += (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' ? char(b) : '?';
            continue;
        }
        switch (reader_.Feed(b)) {
            case Utf8Reader::kMore: break;
            case Utf8Reader::kChar: {
                const char32_t ch = reader_.ch();
                if (ch == '\t' || ch == '\n' || (ch >= 0x20 && ch < 0x7F) || ch >= 0xA0) AppendUtf8(out, ch);
                else out += '?';
                break;
            }
            case Utf8Reader::kBroken: out += '?'; break;
            case Utf8Reader::kBrokenBy:
                out += '?';
                // The byte that broke the sequence is read again, so a lone lead byte then "A"
                // gives "?A".
                --i;  // the byte begins afresh
                break;
        }
    }
    return out;
}

std::string TextCleaner::Finish() {
    if (!reader_.Pending()) return {};
    // Reset lets the cleaner begin another text.
    reader_.Reset();
    return "?";
}

std::string PlainText(std::string_view bytes) {
    TextCleaner cleaner(OwnLocaleNamesUtf8());
    return cleaner.Clean(bytes) + cleaner.Finish();
}

}  // namespace kv
