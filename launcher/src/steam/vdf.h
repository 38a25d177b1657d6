#pragma once
// Steam's binary key/value format (binary VDF), as used by shortcuts.vdf: a reader and a writer
// over byte buffers that reproduce every well-formed file byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace ec::vdf {

// The byte that closed a list in the file; kNone only for a top-level list that ran to the end
// of the data.
enum class End : uint8_t { kNone = 0x00, k08 = 0x08, k0B = 0x0B };

struct Entry;
struct Value;

// An ordered list of entries; keys may repeat and keep their file order.
struct List {
  std::vector<Entry> entries;
  End end = End::k08;

  // The first entry whose key matches (ASCII letters compared without case), or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // The first matching entry's string as lossy UTF-8; nothing when it holds another kind or
  // no entry matches.
  std::optional<std::string> get_str(std::string_view key) const;

  // Replaces the first matching entry's value, keeping its key bytes and place, or appends a
  // new entry with `key` at the end.
  void set(std::string_view key, Value value);
};

// Types 0x03, 0x04, 0x06 (4 bytes) and 0x07, 0x0A (8 bytes), carried through uninterpreted.
struct Raw {
  uint8_t type = 0;
  std::string bytes;
  bool operator==(const Raw&) const = default;
};

// Type 0x05: the raw bytes of the 16-bit little-endian units, without the terminating zero unit.
struct Wide {
  std::string bytes;
  bool operator==(const Wide&) const = default;
};

// A nested list, a string (bytes without the NUL, not necessarily UTF-8), an int32, a
// fixed-size raw value or a wide string.
struct Value : std::variant<List, std::string, int32_t, Raw, Wide> {
  using variant::variant;
};

struct Entry {
  std::string key;  // bytes, no NUL inside
  Value value;
};

bool operator==(const List& a, const List& b);
bool operator==(const Entry& a, const Entry& b);

// True when the keys are equal after folding only A-Z to a-z.
bool keys_match(std::string_view a, std::string_view b);

// The top-level list of a whole buffer, or "binary VDF: {reason} at byte {position}".
Result<List> parse(std::string_view bytes);

// Appends the encoding of a top-level list to `out`.
void write_list(std::string& out, const List& list);

}  // namespace ec::vdf
