#include "tools/kvconsole/relay.h"

namespace kv::console {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kBel = 0x07;
constexpr uint8_t kCsi8 = 0x9B;  // the 8-bit CSI
constexpr uint8_t kSs38 = 0x8F;  // 8-bit SS3 (the keypad's and F1-F4's sequences)
constexpr uint8_t kSt8 = 0x9C;   // 8-bit string terminator

bool Final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool StringIntroducer(uint8_t b) { return b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_'; }
// The 8-bit forms of the string introducers: DCS, SOS, OSC, PM, APC.
bool StringIntroducer8(uint8_t b) { return b == 0x90 || b == 0x98 || b == 0x9D || b == 0x9E || b == 0x9F; }

}  // namespace

SysopTerminal DecideSysopTerminal() { return OwnTerminalKind(); }

std::string ForSysop(std::string_view text, SysopTerminal t) {
    ScreenFilter f(t);
    return f.Pass(text);
}

void KeyFilter::Key(uint8_t b, Keys& out) {
    if (term_.utf8 && (b >= 0x80 || utf8_.Pending())) {
        switch (utf8_.Feed(b)) {
            case Utf8Reader::kMore:
                return;
            case Utf8Reader::kChar: {
                uint8_t pc = 0;
                if (UnicodeToCp437(utf8_.ch(), pc) && pc >= 0x80) out.bytes += char(pc);
                else out.refused = true;
                return;
            }
            case Utf8Reader::kBroken:
                out.refused = true;
                return;
            case Utf8Reader::kBrokenBy:
                out.refused = true;
                Key(b, out);  // the byte is a key of its own
                return;
        }
    }
    // Text, Enter, and either backspace key (8 or 127): the chat's keys.
    if (b == '\r' || b == '\b' || b >= 0x20) out.bytes += char(b);
}

KeyFilter::Keys KeyFilter::Pass(std::string_view typed) {
    Keys out;
    for (size_t i = 0; i < typed.size(); ++i) {
        uint8_t b = uint8_t(typed[i]);
        switch (state_) {
            case kKey:
                if (b == kEsc) {
                    // Escape alone is a key the chat has no use for.
                    if (i + 1 < typed.size()) state_ = kEscape;
                    else out.escape = true;
                    if (utf8_.Pending()) out.refused = true;  // a character broken off
                    utf8_.Reset();
                } else if (Sequences8() && (b == kCsi8 || b == kSs38 || StringIntroducer8(b))) {
                    // A terminal that sends 8-bit controls: its CSI, SS3 and
                    // string introducers begin sequences, dropped whole as
                    // the 7-bit ones are.  (On the PC console these bytes
                    // are letters, 155 too.)
                    state_ = b == kCsi8 ? kCsi : b == kSs38 ? kSs3 : kString;
                } else {
                    Key(b, out);
                }
                break;
            case kEscape:
                if (b == '[') state_ = kCsi;
                else if (b == 'O') state_ = kSs3;
                else if (StringIntroducer(b)) state_ = kString;
                else state_ = kKey;  // Alt and a key: both dropped
                break;
            case kCsi:
                if (Final(b)) {
                    state_ = kKey;
                } else if (b < 0x20 || b >= 0x7F) {
                    state_ = kKey;
                    --i;
                }
                break;
            case kSs3:
                state_ = kKey;
                break;
            case kString:
                if (b == kBel || (b == kSt8 && Sequences8())) state_ = kKey;
                else if (b == kEsc) state_ = kStringEscape;
                break;
            case kStringEscape:
                state_ = kKey;
                break;
        }
    }
    return out;
}

}  // namespace kv::console
