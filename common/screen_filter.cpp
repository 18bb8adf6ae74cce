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

namespace kv {
namespace {

constexpr uint8_t kCan = 0x18, kSub = 0x1A;
// No drawing sequence is longer; a longer one is dropped whole.
constexpr size_t kLongestDrawing = 64;

// The modes left on, each put back by Restore.
enum Left : unsigned {
    kSgr = 1u << 0,
    kRegion = 1u << 1,
    kInsert = 1u << 2,
    kOrigin = 1u << 3,
    kReverse = 1u << 4,
    kNoWrap = 1u << 5,
    kHidden = 1u << 6,
    kCursorShape = 1u << 7,
    kAppCursor = 1u << 8,
    kKeypad = 1u << 9,
    kCharset = 1u << 10,
};

bool In(std::string_view set, uint8_t b) { return set.find(char(b)) != std::string_view::npos; }

// The parts of a CSI's body: "?" or the like first, numbers, intermediate
// bytes last; false when the body is no well-formed sequence.
bool SplitCsi(std::string_view body, char& marker, std::string_view& params, std::string_view& inter) {
    marker = 0;
    if (!body.empty() && In("<=>?", uint8_t(body[0]))) {
        marker = body[0];
        body.remove_prefix(1);
    }
    size_t at = body.find_first_not_of("0123456789;:");
    params = body.substr(0, at);
    inter = at == std::string_view::npos ? std::string_view() : body.substr(at);
    for (char c : inter)
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x2F) return false;
    return true;
}

}  // namespace

void DrawingFilter::Control(uint8_t b, std::string& out) {
    // The bell, backspace, tab, the line ends and the shifts; never the
    // answer-back (ENQ) or the rest.
    if (b < 0x07 || b > 0x0F) return;
    if (b == 0x0E) left_ |= kCharset;
    out += char(b);
}

void DrawingFilter::EndEscape(uint8_t final, std::string& out) {
    state_ = kText;
    // Saving and restoring the cursor, the keypad modes, index, next line,
    // reverse index, a tab stop and the shifts of the character sets; not
    // the reset, the terminal's identification or anything else.
    if (!In("78=>DEMHNOno|}~", final)) return;
    if (final == '=') left_ |= kKeypad;
    if (In("NOno|}~", final)) left_ |= kCharset;
    out += seq_;
}

bool DrawingFilter::PrivateModes(bool set) {
    std::string_view body(seq_);
    body = body.substr(3, body.size() - 4);  // between "\033[?" and the final
    if (body.empty()) return false;
    // Every mode named must be one that draws, or none passes.
    unsigned on = 0, off = 0;
    int alt = -1;
    for (size_t at = 0; at <= body.size();) {
        size_t end = body.find(';', at);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view p = body.substr(at, end - at);
        at = end + 1;
        unsigned bit = 0;
        if (p == "1") bit = kAppCursor;
        else if (p == "5") bit = kReverse;
        else if (p == "6") bit = kOrigin;
        else if (p == "66") bit = kKeypad;
        else if (p == "25") (set ? off : on) |= kHidden;
        else if (p == "7") (set ? off : on) |= kNoWrap;
        else if (p == "47" || p == "1047" || p == "1049") alt = set ? std::stoi(std::string(p)) : 0;
        else if (p != "12") return false;
        (set ? on : off) |= bit;
    }
    left_ = (left_ | on) & ~off;
    if (alt >= 0) altScreen_ = alt;
    return true;
}

void DrawingFilter::EndCsi(uint8_t final, std::string& out) {
    state_ = kText;
    if (seq_.size() > kLongestDrawing) return;
    char marker;
    std::string_view params, inter;
    if (!SplitCsi(std::string_view(seq_).substr(2, seq_.size() - 3), marker, params, inter)) return;
    const bool subParams = params.find(':') != std::string_view::npos;
    bool passes = false;
    if (marker == 0 && inter.empty() && !subParams) {
        // Cursor moves, erasing, insert and delete, scrolling, repeat, tab
        // stops, saving the cursor (or the margins) and restoring it.
        passes = In("@ABCDEFGHIJKLMPSXZ`abdefgsu", final) ||
                 (final == 'T' && params.find(';') == std::string_view::npos);
        if (final == 'r') {
            passes = true;
            left_ |= kRegion;
        }
        if ((final == 'h' || final == 'l') && params == "4") {
            passes = true;
            left_ = final == 'h' ? left_ | kInsert : left_ & ~kInsert;
        }
    }
    if (marker == 0 && inter.empty() && final == 'm') {
        passes = true;
        left_ |= kSgr;
    }
    if (marker == '?' && inter.empty() && !subParams) {
        if (final == 'J' || final == 'K') passes = true;
        if (final == 'h' || final == 'l') passes = PrivateModes(final == 'h');
    }
    if (marker == 0 && inter == " " && final == 'q' && !subParams) {
        passes = true;
        left_ |= kCursorShape;
    }
    if (passes) out += seq_;
}

void DrawingFilter::Ascii(uint8_t b, std::string& out) {
    if (b == kEsc) {
        // Ends a string sequence as its terminator does, and begins afresh
        // within any other.
        state_ = kEscape;
        seq_.assign(1, char(kEsc));
        return;
    }
    if (b == kCan || b == kSub) {
        state_ = kText;
        return;
    }
    if (state_ == kString) {
        if (b == kBel) state_ = kText;
        return;
    }
    if (b < 0x20) {
        // A terminal acts on a control where it comes, within a sequence
        // too.
        Control(b, out);
        return;
    }
    if (b == 0x7F) return;
    switch (state_) {
        case kText:
            out += char(b);
            break;
        case kEscape:
            seq_ += char(b);
            if (b == '[') state_ = kCsi;
            else if (In("]PX^_", b)) state_ = kString;
            else if (In("()*+-./", b)) state_ = kCharset;
            else if (b <= 0x2F) state_ = kEscapeOther;
            else EndEscape(b, out);
            break;
        case kCharset:
            seq_ += char(b);
            if (b <= 0x2F) {
                state_ = kEscapeOther;
            } else {
                state_ = kText;
                if (seq_ != "\033(B") left_ |= kCharset;
                out += seq_;
            }
            break;
        case kEscapeOther:
            if (b >= 0x30) state_ = kText;
            break;
        case kCsi:
            if (seq_.size() <= kLongestDrawing) seq_ += char(b);
            else seq_.back() = char(b);  // only its final still counts
            if (b >= 0x40) EndCsi(b, out);
            break;
        case kString:
            break;
    }
}

std::string DrawingFilter::Pass(std::string_view bytes) {
    std::string out;
    // A character above ASCII: text where text goes, never within a
    // sequence (which it ends); a C1 control or a broken character shows
    // as kUnshown.
    auto other = [&](char32_t ch, bool broken) {
        if (state_ == kString) {
            if (ch == 0x9C) state_ = kText;  // the string terminator
            return;
        }
        state_ = kText;
        if (broken || ch < 0xA0) out += kUnshown;
        else if (utf8_) AppendUtf8(out, ch);
        else out += char(ch);
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t b = uint8_t(bytes[i]);
        if (!utf8_) {
            if (b < 0x80) Ascii(b, out);
            else other(b, false);
            continue;
        }
        switch (reader_.Feed(b)) {
            case Utf8Reader::kMore:
                break;
            case Utf8Reader::kChar:
                if (reader_.ch() < 0x80) Ascii(uint8_t(reader_.ch()), out);
                else other(reader_.ch(), false);
                break;
            case Utf8Reader::kBroken:
                other(0, true);
                break;
            case Utf8Reader::kBrokenBy:
                other(0, true);
                --i;  // the byte begins afresh
                break;
        }
    }
    return out;
}

std::string DrawingFilter::Restore() {
    state_ = kText;
    seq_.clear();
    reader_.Reset();
    std::string out;
    if (left_ & kSgr) out += "\033[0m";
    if (left_ & kRegion) out += "\0337\033[r\0338";
    if (left_ & kInsert) out += "\033[4l";
    if (left_ & kOrigin) out += "\033[?6l";
    if (left_ & kReverse) out += "\033[?5l";
    if (left_ & kNoWrap) out += "\033[?7h";
    // Leaving the alternate screen brings the main one back as it was.
    if (altScreen_ != 0) out += "\033[?" + std::to_string(altScreen_) + "l";
    if (left_ & kHidden) out += "\033[?25h";
    if (left_ & kCursorShape) out += "\033[0 q";
    if (left_ & kAppCursor) out += "\033[?1l";
    if (left_ & kKeypad) out += "\033[?66l\033>";
    if (left_ & kCharset) out += "\x0f\033(B";
    left_ = 0;
    altScreen_ = 0;
    return out;
}

}  // namespace kv
