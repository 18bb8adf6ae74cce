// What another user's process writes to the owner's terminal, fed through
// the drawing filter towards root's terminal in pieces as reads would bring
// them (the first byte gives their size).  For a UTF-8 and an 8-bit
// terminal: the same comes out whatever the size of the reads; what comes
// out holds no string sequence, no control but the drawing ones and no C1
// control, well-formed UTF-8 towards a UTF-8 terminal; it passes the filter
// again unchanged (so every sequence in it is one the filter lets draw);
// text without controls passes as written; and what Restore sends is itself
// all drawing.
#include <string>
#include <string_view>

#include "common/screen_filter.h"
#include "fuzz/fuzz_support.h"

namespace {

using kv::DrawingFilter;
using kv::fuzz::Check;

void CheckOut(std::string_view out, bool utf8) {
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t b = uint8_t(out[i]);
        Check(b >= 0x20 || (b >= 0x07 && b <= 0x0F) || b == 0x1B, "a control that does not draw came out");
        Check(b != 0x7F, "a delete came out");
        if (!utf8) Check(b < 0x80 || b >= 0xA0, "a C1 control reached an 8-bit terminal");
        if (b == 0x1B && i + 1 < out.size())
            Check(std::string_view("]P_^X").find(out[i + 1]) == std::string_view::npos, "a string sequence came out");
    }
    Check(out.empty() || uint8_t(out.back()) != 0x1B, "a sequence was left begun");
    if (utf8) {
        std::u32string chars;
        Check(kv::fuzz::ReferenceUtf8Text(out, chars), "no well-formed UTF-8 towards a UTF-8 terminal");
        for (char32_t ch : chars) Check(ch < 0x80 || ch > 0x9F, "a C1 control reached a UTF-8 terminal");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in = kv::fuzz::Bytes(data, size);
    size_t piece = size > 0 ? 1 + data[0] % 16 : 1;
    if (size > 0) in.remove_prefix(1);
    for (bool utf8 : {true, false}) {
        DrawingFilter whole(utf8);
        const std::string out = whole.Pass(in);
        for (size_t cut : {piece, size_t(1)}) {
            DrawingFilter pieces(utf8);
            std::string got;
            for (size_t at = 0; at < in.size(); at += cut) got += pieces.Pass(in.substr(at, cut));
            Check(got == out, "other reads gave other bytes");
        }
        CheckOut(out, utf8);
        Check(DrawingFilter(utf8).Pass(out) == out, "what came out did not pass again as it was");
        const std::string restore = whole.Restore();
        CheckOut(restore, utf8);
        Check(DrawingFilter(utf8).Pass(restore) == restore, "what puts the modes back does not draw alone");

        std::string text;
        for (char ch : in)
            if (uint8_t(ch) >= 0x20 && uint8_t(ch) < 0x7F) text += ch;
        Check(DrawingFilter(utf8).Pass(text) == text, "text did not pass as written");
    }
    return 0;
}
