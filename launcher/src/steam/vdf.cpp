// The binary VDF reader and writer.
#include "steam/vdf.h"

#include <fmt/format.h>

#include "util/text.h"

namespace ec::vdf {
namespace {

// Lists are read by recursion, so this bounds the stack that nested input can use. The top list
// has depth 0; a list at depth 64 is still read and one at 65 is refused.
constexpr int kMaxDepth = 64;

enum Type : uint8_t {
  kList = 0x00,
  kString = 0x01,
  kInt32 = 0x02,
  kWide = 0x05,
  kEnd08 = 0x08,
  kEnd0B = 0x0B,
};

// Payload width of the fixed-size raw types; 0 for any other type byte.
size_t raw_width(uint8_t type) {
  switch (type) {
    case 0x03:
    case 0x04:
    case 0x06:
      return 4;
    case 0x07:
    case 0x0A:
      return 8;
    default:
      return 0;
  }
}

// Folds ASCII letters only and leaves other bytes alone, independent of the locale.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One forward pass over the input; every failure carries the position where it was seen.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  Result<List> top() {
    auto list = this->list(0, true);
    // Bytes can remain only after an explicit end byte. They are refused because the List has no
    // place for them and writing it back would lose them.
    if (list && !at_end()) return error("data after the end");
    return list;
  }

 private:
  bool at_end() const { return pos_ >= in_.size(); }
  size_t left() const { return in_.size() - pos_; }

  // The position is where reading stood, which for an unknown type is just past the key, not at
  // the type byte.
  std::unexpected<std::string> error(std::string_view reason) const {
    return fail(fmt::format("binary VDF: {} at byte {}", reason, pos_));
  }

  Result<std::string> cstr() {
    const size_t nul = in_.find('\0', pos_);
    if (nul == std::string_view::npos) return error("unterminated string");
    std::string text(in_.substr(pos_, nul - pos_));
    pos_ = nul + 1;
    return text;
  }

  Result<std::string> take(size_t n) {
    if (left() < n) return error("unexpected end");
    std::string bytes(in_.substr(pos_, n));
    pos_ += n;
    return bytes;
  }

  Result<Wide> wide() {
    const size_t start = pos_;
    while (true) {
      if (left() < 2) return error("unexpected end");
      // Pairs are counted from the start of the text, so two zero bytes end it only when they form
      // one pair. The bytes 41 00 00 42 00 00 give the four-byte text 41 00 00 42; the final pair
      // is dropped here and put back by write_value.
      const bool zero = in_[pos_] == '\0' && in_[pos_ + 1] == '\0';
      pos_ += 2;
      if (zero) return Wide{std::string(in_.substr(start, pos_ - 2 - start))};
    }
  }

  Result<Value> payload(uint8_t type, int depth) {
    switch (type) {
      case kList:
        return list(depth + 1, false);
      case kString:
        return cstr();
      case kInt32: {
        auto bytes = take(4);
        if (!bytes) return fail(bytes.error());
        uint32_t v = 0;
        // The lowest byte comes first in the file, so the loop starts at the last one: 01 02 00 00
        // gives 513. The cast to uint8_t stops bytes above 0x7F from being sign-extended.
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>((*bytes)[i]);
        return static_cast<int32_t>(v);
      }
      case kWide:
        return wide();
      default:
        if (size_t width = raw_width(type)) {
          auto bytes = take(width);
          if (!bytes) return fail(bytes.error());
          return Raw{type, std::move(*bytes)};
        }
        return error(fmt::format("unknown type 0x{:02x}", type));
    }
  }

  Result<List> list(int depth, bool top) {
    if (depth > kMaxDepth) return error("nested too deep");
    List list;
    list.end = End::kNone;
    // Empty input is a valid top-level list without entries, while a nested list that meets the
    // end of the data is an error.
    if (top && at_end()) return list;
    while (true) {
      if (at_end()) return error("unexpected end");
      const uint8_t type = static_cast<uint8_t>(in_[pos_++]);
      if (type == kEnd08 || type == kEnd0B) {
        // The end byte is kept as found, 0x08 or 0x0B, so that writing the list gives the same
        // byte back.
        list.end = static_cast<End>(type);
        return list;
      }
      auto key = cstr();
      if (!key) return fail(key.error());
      auto value = payload(type, depth);
      if (!value) return fail(value.error());
      list.entries.push_back(Entry{std::move(*key), std::move(*value)});
      // The top list may stop without an end byte, but only between entries; its end then stays
      // kNone and none is written.
      if (top && at_end()) return list;
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
};

// Keys and strings end at their first NUL in the file, so only the bytes before one are
// written: a NUL smuggled into a value must not reshape the rest of the file.
void put_cstr(std::string& out, std::string_view text) {
  out.append(text.substr(0, text.find('\0')));
  out.push_back('\0');
}

// Declared ahead because write_value and write_entries call each other for nested lists.
void write_entries(std::string& out, const List& list, bool top);

void write_value(std::string& out, const Value& value) {
  if (auto* nested = std::get_if<List>(&value)) {
    write_entries(out, *nested, false);
  } else if (auto* text = std::get_if<std::string>(&value)) {
    put_cstr(out, *text);
  } else if (auto* number = std::get_if<int32_t>(&value)) {
    const auto v = static_cast<uint32_t>(*number);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(v >> shift & 0xFF));
  } else if (auto* raw = std::get_if<Raw>(&value)) {
    out.append(raw->bytes);
  } else if (auto* wide = std::get_if<Wide>(&value)) {
    out.append(wide->bytes);
    out.append(2, '\0');
  }
}

uint8_t type_byte(const Value& value) {
  if (auto* raw = std::get_if<Raw>(&value)) return raw->type;
  // The table follows the order of the alternatives in Value and must change with it. The 0 stands
  // in the place of Raw, which has returned its own type byte above.
  constexpr uint8_t kByIndex[] = {kList, kString, kInt32, 0, kWide};
  return kByIndex[value.index()];
}

// Mirrors Reader::list with type byte, key and payload for each entry, so a parsed list that was
// not changed is written back byte for byte.
void write_entries(std::string& out, const List& list, bool top) {
  for (const auto& entry : list.entries) {
    out.push_back(static_cast<char>(type_byte(entry.value)));
    put_cstr(out, entry.key);
    write_value(out, entry.value);
  }
  // Only the top-level list may run to the end of the data; a nested one always closes.
  if (list.end != End::kNone) {
    out.push_back(static_cast<char>(list.end));
  } else if (!top) {
    out.push_back(static_cast<char>(kEnd08));
  }
}

}  // namespace

bool keys_match(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

const Value* List::find(std::string_view key) const {
  // With duplicate keys the first one wins, here and in the lookups built on this.
  for (const auto& entry : entries) {
    if (keys_match(entry.key, key)) return &entry.value;
  }
  return nullptr;
}

Value* List::find(std::string_view key) {
  // Casting const away is allowed because this overload runs only on a List that is not const.
  return const_cast<Value*>(std::as_const(*this).find(key));
}

std::optional<std::string> List::get_str(std::string_view key) const {
  const Value* value = find(key);
  if (!value) return std::nullopt;
  const auto* text = std::get_if<std::string>(value);
  // A first match of another type gives nothing, even if a later duplicate holds a string.
  if (!text) return std::nullopt;
  return s(*text);
}

void List::set(std::string_view key, Value value) {
  // An existing key keeps its position and its spelling in the file, and only its value changes; a
  // new key goes to the end.
  if (Value* existing = find(key)) {
    *existing = std::move(value);
  } else {
    entries.push_back(Entry{std::string(key), std::move(value)});
  }
}

// The kind of ending counts too, and keys must agree in letter case here, unlike in find.
bool operator==(const List& a, const List& b) { return a.end == b.end && a.entries == b.entries; }

bool operator==(const Entry& a, const Entry& b) { return a.key == b.key && a.value == b.value; }

// Keys and values are copied out of the input, so the result may outlive `bytes`.
Result<List> parse(std::string_view bytes) { return Reader(bytes).top(); }

void write_list(std::string& out, const List& list) { write_entries(out, list, true); }

}  // namespace ec::vdf
