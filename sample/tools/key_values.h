// "key = value" sources mapped onto records through their Visit lists.
//
// A key is the field name, with "Name[i]." before the fields of an element
// of an array of records and "Name." before those of a single sub-record:
// "BbsName", "MsgAreas[0].AreaName", "PagingHours.Start".  Byte arrays take
// comma-separated numbers ("255,0,0,0").
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <string_view>
#include <vector>

#include "common/cp437.h"
#include "common/plain_text.h"
#include "common/record_io.h"

namespace kv::sample {

// The walk's place in the record ("MsgAreas[0]." while inside that
// element) and whether the field the key names has been met.
class KeyMatcher {
public:
    explicit KeyMatcher(std::string_view key) : key_(key) {}
    void Enter(const char* name, int index, size_t) {
        prefixes_.push_back(prefix_);
        prefix_ += name;
        if (index >= 0) prefix_ += "[" + std::to_string(index) + "]";
        prefix_ += ".";
    }
    void Leave() {
        prefix_ = prefixes_.back();
        prefixes_.pop_back();
    }
    bool found() const { return found_; }

protected:
    bool Matches(const char* name) {
        if (key_.size() != prefix_.size() + std::strlen(name)) return false;
        if (key_.compare(0, prefix_.size(), prefix_) != 0 || key_.compare(prefix_.size(), std::string::npos, name) != 0)
            return false;
        found_ = true;
        return true;
    }

private:
    std::string key_, prefix_;
    std::vector<std::string> prefixes_;
    bool found_ = false;
};

// Takes a value into the field the key names, checked against what that
// field can mean (its kind and width in the record's Visit): a text of the
// board in the PC set, converted from what was typed; a name of the
// machine as its bytes; a clock time "HH:MM" from 00:00 to 24:00; a whole
// number within its field's width and sign; byte arrays (flag groups) as
// exactly as many numbers 0-255 as the field has bytes.  A value the field
// cannot take leaves it as it was and says what it takes.
class KeyValueApplier : public KeyMatcher {
public:
    KeyValueApplier(std::string_view key, std::string_view value) : KeyMatcher(key), value_(value) {}

    void Field(const char* name, size_t off, size_t width, std::string& v) {
        Field(name, off, width, v, TextKind::kBoard);
    }
    void Field(const char* name, size_t, size_t width, std::string& v, TextKind kind) {
        if (!Matches(name)) return;
        std::string taken, detail;
        const std::string max = std::to_string(width - 1);
        const std::string takes = kind == TextKind::kBoard
                                      ? "at most " + max + " letters or signs of the PC character set (code page 437)"
                                  : kind == TextKind::kMachine ? "at most " + max + " bytes, no control characters"
                                                               : std::string("a time HH:MM from 00:00 to 24:00");
        if (kind == TextKind::kBoard) {
            if (!TypedTextToCp437(value_, taken, detail)) return Refuse(takes, detail);
        } else {
            taken = value_;
            for (unsigned char ch : taken)
                if (ch < 0x20 || ch == 0x7F) return Refuse(takes, "");
            if (kind == TextKind::kClock && !IsClockTime(taken)) return Refuse(takes, "");
        }
        if (taken.size() >= width)
            return Refuse(takes, std::to_string(taken.size()) +
                                     (kind == TextKind::kBoard ? " letters or signs" : " bytes"));
        v = taken;
    }
    template <class T>
    void Field(const char* name, size_t, size_t, T& v) {
        if (!Matches(name)) return;
        if constexpr (std::is_integral_v<T>) {
            if (!TakeWhole(value_, v))
                Refuse("a whole number from " + std::to_string(+std::numeric_limits<T>::min()) + " to " +
                           std::to_string(+std::numeric_limits<T>::max()),
                       "");
        } else if constexpr (std::is_floating_point_v<T>) {
            T x{};
            auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), x);
            if (value_.empty() || ec != std::errc() || end != value_.data() + value_.size() || !std::isfinite(x))
                return Refuse("a number", "");
            v = x;
        } else {
            T items{};
            size_t n = 0;
            std::string_view rest = value_;
            bool ok = !rest.empty();
            while (ok && !rest.empty()) {
                size_t comma = rest.find(',');
                std::string_view item = rest.substr(0, comma);
                while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
                while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
                ok = n < items.size() && TakeWhole(item, items[n]);
                ++n;
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
                if (comma != std::string_view::npos && rest.empty()) ok = false;
            }
            if (!ok || n != items.size())
                return Refuse(std::to_string(items.size()) + " numbers from 0 to 255, separated by commas", "");
            v = items;
        }
    }
    // Empty when the value was taken; else what the field takes, and why
    // the value is not that when more can be said.
    const std::string& takes() const { return takes_; }
    const std::string& detail() const { return detail_; }

    // "HH:MM", two digits each, from 00:00 to 24:00 (24:00 only as itself).
    static bool IsClockTime(std::string_view t) {
        auto digit = [&](size_t i) { return t[i] >= '0' && t[i] <= '9'; };
        if (t.size() != 5 || t[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return false;
        int hours = (t[0] - '0') * 10 + (t[1] - '0'), minutes = (t[3] - '0') * 10 + (t[4] - '0');
        return minutes < 60 && (hours < 24 || (hours == 24 && minutes == 0));
    }

private:
    // Decimal digits, a minus sign before them only for a signed field,
    // within the field's range: nothing else (a blank, "0x", a sign alone).
    template <class T>
    static bool TakeWhole(std::string_view text, T& v) {
        T x{};
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x, 10);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
        v = x;
        return true;
    }
    void Refuse(std::string takes, std::string detail) {
        takes_ = std::move(takes);
        detail_ = std::move(detail);
    }

    std::string value_;
    std::string takes_, detail_;
};

// The value of one field as "key = value" sources and `kvsample set` write
// it: text as it stands, numbers in decimal, byte arrays as comma-separated
// numbers.  Floats come out in the shortest form that reads back the same.
class KeyValueReader : public KeyMatcher {
public:
    explicit KeyValueReader(std::string_view key) : KeyMatcher(key) {}

    void Field(const char* name, size_t off, size_t width, const std::string& v) {
        Field(name, off, width, v, TextKind::kBoard);
    }
    void Field(const char* name, size_t, size_t, const std::string& v, TextKind kind) {
        if (!Matches(name)) return;
        value_ = v;
        boardText_ = kind == TextKind::kBoard;
    }
    template <class T>
    void Field(const char* name, size_t, size_t, const T& v) {
        if (!Matches(name)) return;
        if constexpr (std::is_integral_v<T>) {
            value_ = std::to_string(static_cast<long long>(v));
        } else if constexpr (std::is_floating_point_v<T>) {
            char buf[64];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
            value_.assign(buf, ec == std::errc() ? end : buf);
        } else {
            value_.clear();
            for (size_t i = 0; i < v.size(); ++i) value_ += (i ? "," : "") + std::to_string(unsigned(v[i]));
        }
    }
    const std::string& value() const { return value_; }
    // The field is a text of the board: its bytes are the PC set's.
    bool boardText() const { return boardText_; }

private:
    std::string value_;
    bool boardText_ = false;
};

// "Head[n].Field" of a source that lists records by number: n (at most
// maxDigits digits) and Field, or false.
inline bool SplitIndexedKey(std::string_view key, std::string_view head, size_t maxDigits, int& n, std::string& field) {
    size_t open = head.size();
    size_t close = key.find("].");
    if (key.substr(0, open) != head || key.size() <= open || key[open] != '[' || close == std::string_view::npos ||
        close == open + 1)
        return false;
    std::string digits(key.substr(open + 1, close - open - 1));
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > maxDigits) return false;
    n = std::atoi(digits.c_str());
    field = std::string(key.substr(close + 2));
    return true;
}

// Applies one setting; false when no field has that name.  A value the
// field cannot take changes nothing, and refused then says so: the key,
// what the field takes and the value (as plain text), for an error line.
template <class R>
bool ApplyKeyValue(R& record, std::string_view key, std::string_view value, std::string* refused = nullptr) {
    KeyValueApplier a(key, value);
    Visit(a, record);
    if (refused != nullptr) {
        refused->clear();
        if (a.found() && !a.takes().empty()) {
            *refused = PlainText(key) + " takes " + a.takes() + ", not \"" + PlainText(value) + "\"";
            if (!a.detail().empty()) *refused += " (" + a.detail() + ")";
        }
    }
    return a.found();
}

// Reads one field's value; false when no field has that name.  The record
// is only read, though Visit takes it as the codecs do.  boardText, when
// given, tells whether the value is a text of the board, in the PC set.
template <class R>
bool ReadKeyValue(const R& record, std::string_view key, std::string& value, bool* boardText = nullptr) {
    KeyValueReader r(key);
    Visit(r, const_cast<R&>(record));
    value = r.value();
    if (boardText != nullptr) *boardText = r.boardText();
    return r.found();
}

}  // namespace kv::sample
