#include "common/screen_filter.h"

namespace kv {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kBel = 0x07;

// A string sequence (a title, a clipboard write) longer than this is no
// sequence of a board program: the text after it is shown again.
constexpr size_t kLongestString = 512;
// The board's own screen sequences are short; a longer one is not kept.
constexpr size_t kLongestCsi = 16;

bool Final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool StringIntroducer(uint8_t b) { return b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_'; }

// Colour and attributes, cursor moves, erasing: what the board's screens
// and display files draw with.
bool ScreenCodeFinal(uint8_t b) {
    return std::string_view("mHfABCDJKsu").find(char(b)) != std::string_view::npos;
}

}  // namespace

void ScreenFilter::Text(uint8_t b, std::string& out) {
    if (b == kEsc) {
        state_ = kEscape;
        return;
    }
    if (b == kBel || b == '\b' || b == '\t' || b == '\r' || b == '\n') {
        out += char(b);
        return;
    }
    if (b < 0x20 || b == 0x7F) return;
    if (b < 0x80) {
        out += char(b);
    } else if (term_.utf8) {
        AppendUtf8(out, Cp437ToUnicode(b));
    } else if (ActsAsControl(b, term_)) {
        out += kUnshown;
    } else {
        out += char(b);
    }
}

void ScreenFilter::EndCsi(uint8_t final, std::string& out) {
    state_ = kText;
    if (!keep_ || !csiPlain_ || csi_.size() > kLongestCsi || !ScreenCodeFinal(final)) return;
    out += "\033[";
    out += csi_;
    out += char(final);
}

std::string ScreenFilter::Pass(std::string_view bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t b = uint8_t(bytes[i]);
        switch (state_) {
            case kText:
                Text(b, out);
                break;
            case kEscape:
                if (b == '[') {
                    state_ = kCsi;
                    csi_.clear();
                    csiPlain_ = true;
                } else if (StringIntroducer(b)) {
                    state_ = kString;
                    length_ = 0;
                } else if (b >= 0x20 && b <= 0x2F) {
                    state_ = kEscapeMore;  // a character-set choice and the like
                } else if (b != kEsc && b >= 0x20) {
                    state_ = kText;  // a two-byte sequence, dropped
                }
                break;
            case kEscapeMore:
                if (b >= 0x30 && b <= 0x7E) {
                    state_ = kText;
                } else if (b < 0x20 || b > 0x2F) {
                    state_ = kText;
                    Text(b, out);
                }
                break;
            case kCsi:
                if (Final(b)) {
                    EndCsi(b, out);
                } else if (b == kEsc) {
                    state_ = kEscape;
                } else if (b >= 0x7F) {
                    // Not part of a sequence: what was begun is dropped, the
                    // byte is text again.
                    state_ = kText;
                    Text(b, out);
                } else if (b >= 0x20) {
                    // A private mode ('?'), an intermediate byte: no sequence
                    // of the board's screens.
                    if ((b < '0' || b > '9') && b != ';') csiPlain_ = false;
                    if (csi_.size() <= kLongestCsi) csi_ += char(b);
                }
                break;
            case kString:
                if (b == kBel) state_ = kText;
                else if (b == kEsc) state_ = kStringEscape;
                else if (++length_ > kLongestString) state_ = kText;
                break;
            case kStringEscape:
                // ESC \ ends the string; any other ESC begins a sequence.
                state_ = kEscape;
                if (b == '\\') state_ = kText;
                else --i;
                break;
        }
    }
    return out;
}

}  // namespace kv
