// INI text in memory with the semantics of the Windows profile calls. The
// Windows build's answers under the INI test table, and under the replay of
// the INI fuzz corpus, are the reference for every rule here.
#include "os/ini_text.h"

#include <stdlib.h>
#include <string.h>

namespace {

// A UTF-16 code unit: the profile calls decode a file into these and parse
// that.
typedef uint16_t Unit;

struct AnsiMapping {
  uint16_t unit;
  uint8_t byte;
};

#include "os/ansi_code_page_table.inc"

// Every byte's UTF-16 unit, by table: the text of an ANSI file is decoded a
// byte at a time.
struct AnsiUnits {
  Unit of[256];
};

constexpr AnsiUnits ansi_units() {
  AnsiUnits table{};
  for (int byte = 0; byte < 256; ++byte) {
    table.of[byte] =
        byte >= 0x80 && byte < 0xA0 ? kAnsiHighUnits[byte - 0x80] : static_cast<Unit>(byte);
  }
  return table;
}

constexpr AnsiUnits kAnsiUnits = ansi_units();

Unit unit_of_byte(unsigned char byte) { return kAnsiUnits.of[byte]; }

char byte_of_unit(Unit unit) {
  if (unit < 0x80) return static_cast<char>(unit);
  size_t low = 0;
  size_t high = sizeof kAnsiFromUnit / sizeof kAnsiFromUnit[0];
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (kAnsiFromUnit[middle].unit < unit) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < sizeof kAnsiFromUnit / sizeof kAnsiFromUnit[0] && kAnsiFromUnit[low].unit == unit)
    return static_cast<char>(kAnsiFromUnit[low].byte);
  return unit < 0x100 ? static_cast<char>(unit) : '?';
}

// What a value is copied into: ANSI text for the string read, wide text for
// the integer read (which reads its digits before any conversion).
char converted(char c, char*) { return c; }
char converted(Unit unit, char*) { return byte_of_unit(unit); }
Unit converted(Unit unit, Unit*) { return unit; }

// The text decoded into UTF-16 units.
struct Decoded {
  Unit* units;
  size_t length;
};

void append_code_point(Decoded* text, uint32_t code_point) {
  if (code_point >= 0x10000) {
    code_point -= 0x10000;
    text->units[text->length++] = static_cast<Unit>(0xD800 + (code_point >> 10));
    text->units[text->length++] = static_cast<Unit>(0xDC00 + (code_point & 0x3FF));
  } else {
    text->units[text->length++] = static_cast<Unit>(code_point);
  }
}

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// UTF-8 as Windows decodes it: a broken sequence becomes one U+FFFD for the
// bytes taken so far. A lead byte takes the continuation bytes that follow;
// a second byte outside the lead's range (an overlong form, a surrogate,
// beyond U+10FFFF) is taken with it into the U+FFFD; a byte that is no
// continuation ends the sequence and is read on its own.
void decode_utf8(const unsigned char* p, const unsigned char* end, Decoded* text) {
  while (p < end) {
    unsigned char lead = *p++;
    if (lead < 0x80) {
      text->units[text->length++] = lead;
      continue;
    }
    int needed;
    uint32_t code_point;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
      code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      code_point = lead & 0x0Fu;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      code_point = lead & 0x07u;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      text->units[text->length++] = 0xFFFD;
      continue;
    }
    int taken = 0;
    bool broken = false;
    while (taken < needed && p < end && is_continuation(*p)) {
      unsigned char next = *p++;
      if (taken == 0 && (next < low || next > high)) {
        broken = true;
        break;
      }
      ++taken;
      code_point = code_point << 6 | (next & 0x3Fu);
    }
    append_code_point(text, !broken && taken == needed ? code_point : 0xFFFD);
  }
}

// A piece of the file or of a caller's text: [begin, end).
template <class T>
struct Span {
  const T* begin;
  const T* end;
  size_t size() const { return static_cast<size_t>(end - begin); }
};

// Windows counts these as blanks around names and values (0x1a is the old
// end-of-file mark); no character beyond ASCII is one.
template <class T>
bool is_blank(T c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1a;
}

template <class T>
Span<T> trimmed(const T* begin, const T* end) {
  while (begin < end && is_blank(*begin)) ++begin;
  while (end > begin && is_blank(end[-1])) --end;
  return Span<T>{begin, end};
}

// The profile calls keep names and values as C strings: a NUL inside one
// ends it there.
Span<Unit> until_nul(Span<Unit> span) {
  for (const Unit* p = span.begin; p < span.end; ++p) {
    if (*p == 0) return Span<Unit>{span.begin, p};
  }
  return span;
}

Span<char> trimmed_text(const char* text) { return trimmed(text, text + strlen(text)); }

Unit folded(Unit c) { return c >= 'A' && c <= 'Z' ? static_cast<Unit>(c - 'A' + 'a') : c; }

// A name of the file against a caller's name: only ASCII letters match in
// either case; any other character only itself.
bool same_name(Span<Unit> name, Span<char> wanted) {
  if (name.size() != wanted.size()) return false;
  const char* q = wanted.begin;
  for (const Unit* p = name.begin; p < name.end; ++p, ++q) {
    if (folded(*p) != folded(unit_of_byte(static_cast<unsigned char>(*q)))) return false;
  }
  return true;
}

// One non-blank line of the file: a section header or a key, with the
// name and value as offsets into the units (the cap on a file's size keeps
// them far inside 32 bits).
enum class EntryKind : uint8_t { kSection, kKey, kKeyWithoutValue };

struct Entry {
  uint32_t name_begin;
  uint32_t name_end;
  uint32_t value_begin;
  uint32_t value_end;
  EntryKind kind;
};

// Splits the text into its entries (null `entries`: counts them only).
// Lines end at '\r' or '\n'; blank lines are skipped; a line opening with
// '[' that holds a ']' names a section (the text up to its last ']'); any
// other line is a key, with a value when it holds a '='.
size_t split_entries(const Unit* units, size_t length, Entry* entries) {
  const Unit* p = units;
  const Unit* end = units + length;
  size_t count = 0;
  while (p < end) {
    const Unit* line_begin = p;
    while (p < end && *p != '\n' && *p != '\r') ++p;
    Span<Unit> line = trimmed(line_begin, p);
    while (p < end && (*p == '\n' || *p == '\r')) ++p;
    if (line.begin == line.end) continue;
    ++count;
    if (entries == nullptr) continue;
    Entry& entry = entries[count - 1];
    auto offset = [units](const Unit* at) { return static_cast<uint32_t>(at - units); };
    const Unit* close = nullptr;
    if (*line.begin == '[') {
      for (const Unit* q = line.end; q > line.begin; --q) {
        if (q[-1] == ']') {
          close = q - 1;
          break;
        }
      }
    }
    Span<Unit> name;
    Span<Unit> value{line.end, line.end};
    if (close != nullptr) {
      entry.kind = EntryKind::kSection;
      name = until_nul(trimmed(line.begin + 1, close));
    } else {
      const Unit* equals = line.begin;
      while (equals < line.end && *equals != '=') ++equals;
      name = until_nul(trimmed(line.begin, equals));
      if (equals == line.end) {
        entry.kind = EntryKind::kKeyWithoutValue;
      } else {
        entry.kind = EntryKind::kKey;
        value = until_nul(trimmed(equals + 1, line.end));
      }
    }
    entry.name_begin = offset(name.begin);
    entry.name_end = offset(name.end);
    entry.value_begin = offset(value.begin);
    entry.value_end = offset(value.end);
  }
  return count;
}

}  // namespace

struct IniText {
  Unit* units;
  size_t length;
  Entry* entries;
  size_t count;
};

namespace {

Span<Unit> name_of(const IniText* text, const Entry& entry) {
  return Span<Unit>{text->units + entry.name_begin, text->units + entry.name_end};
}

enum class Lookup { kAbsent, kNoValue, kValue };

// Finds the key in the first section of that name (keys before any section
// are in the section named ""): only the first section of a name is
// searched and the first key of a name in it wins.
Lookup find_value(const IniText* text, Span<char> section, Span<char> key, Span<Unit>* value) {
  bool in_section = section.begin == section.end;
  for (size_t i = 0; i < text->count; ++i) {
    const Entry& entry = text->entries[i];
    if (entry.kind == EntryKind::kSection) {
      if (in_section) return Lookup::kAbsent;
      in_section = same_name(name_of(text, entry), section);
      continue;
    }
    if (!in_section || !same_name(name_of(text, entry), key)) continue;
    if (entry.kind == EntryKind::kKeyWithoutValue) return Lookup::kNoValue;
    *value = Span<Unit>{text->units + entry.value_begin, text->units + entry.value_end};
    return Lookup::kValue;
  }
  return Lookup::kAbsent;
}

// Copies a value as the profile calls hand it out: one pair of matching
// surrounding quotes (double or single) removed, cut to size - 1. The cut
// is taken before the closing quote is dropped, as the Windows build does:
// a quoted value whose inner text is exactly size - 1 long loses its last
// character there too, and the two builds read the same.
template <class In, class Out>
int copy_value(Span<In> value, Out* destination, int size) {
  size_t length = value.size();
  bool quoted =
      length >= 2 && (*value.begin == '"' || *value.begin == '\'') && value.end[-1] == *value.begin;
  if (quoted) {
    ++value.begin;  // the closing quote stays until after the cut
    --length;
  }
  size_t limit = static_cast<size_t>(size - 1);
  size_t stored = length < limit ? length : limit;
  for (size_t i = 0; i < stored; ++i) destination[i] = converted(value.begin[i], destination);
  if (quoted && static_cast<size_t>(size) >= length && stored > 0) --stored;
  destination[stored] = 0;
  return static_cast<int>(stored);
}

// The default as the profile calls take it: its trailing spaces cut, all
// but the first character (a default of spaces keeps one).
Span<char> default_text(const char* default_value) {
  if (default_value == nullptr) return Span<char>{"", ""};
  const char* end = default_value + strlen(default_value);
  while (end > default_value + 1 && end[-1] == ' ') --end;
  return Span<char>{default_value, end};
}

// The read of a file that cannot be opened: the default as it is, cut.
int copy_unopened(Span<char> fallback, char* destination, int size) {
  size_t limit = static_cast<size_t>(size - 1);
  size_t stored = fallback.size() < limit ? fallback.size() : limit;
  memcpy(destination, fallback.begin, stored);
  destination[stored] = '\0';
  return static_cast<int>(stored);
}

// The value of the key into `destination`: the number of characters
// stored, or kNoValue.
enum { kNoValue = -1 };

template <class Out>
int read_value(const IniText* text, const char* section, const char* key, Out* destination,
               int size) {
  Span<Unit> value{nullptr, nullptr};
  Lookup found = find_value(text, trimmed_text(section), trimmed_text(key), &value);
  return found == Lookup::kValue ? copy_value(value, destination, size) : kNoValue;
}

}  // namespace

IniText* ini_text_parse(const unsigned char* bytes, size_t length) {
  // The entries are kept as 32-bit offsets.
  if (length >= UINT32_MAX) return nullptr;
  IniText* text = static_cast<IniText*>(calloc(1, sizeof(IniText)));
  if (text == nullptr) return nullptr;
  // No form gives more units than bytes.
  Decoded decoded{static_cast<Unit*>(malloc((length + 1) * sizeof(Unit))), 0};
  if (decoded.units == nullptr) {
    free(text);
    return nullptr;
  }
  if (length >= 3 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) {
    decode_utf8(bytes + 3, bytes + length, &decoded);
  } else if (length >= 2 && (bytes[0] == 0xFF || bytes[0] == 0xFE) &&
             bytes[1] == (bytes[0] ^ 0x01)) {
    // FF FE little-endian, FE FF big-endian. Windows reads an odd last byte
    // together with whatever memory follows it; here it is dropped.
    decoded.length = (length - 2) / 2;
    const unsigned char* p = bytes + 2;
    if (bytes[0] == 0xFE) {
      for (size_t i = 0; i < decoded.length; ++i)
        decoded.units[i] = static_cast<Unit>(p[2 * i] << 8 | p[2 * i + 1]);
    } else {
      for (size_t i = 0; i < decoded.length; ++i)
        decoded.units[i] = static_cast<Unit>(p[2 * i + 1] << 8 | p[2 * i]);
    }
  } else {
    for (size_t i = 0; i < length; ++i) decoded.units[i] = kAnsiUnits.of[bytes[i]];
    decoded.length = length;
  }
  text->units = decoded.units;
  text->length = decoded.length;
  text->count = split_entries(text->units, text->length, nullptr);
  text->entries = static_cast<Entry*>(malloc((text->count + 1) * sizeof(Entry)));
  if (text->entries == nullptr) {
    ini_text_free(text);
    return nullptr;
  }
  split_entries(text->units, text->length, text->entries);
  return text;
}

void ini_text_free(IniText* text) {
  if (text == nullptr) return;
  free(text->units);
  free(text->entries);
  free(text);
}

int ini_text_read_string(const IniText* text, const char* section, const char* key,
                         const char* default_value, char* destination, int size) {
  if (destination == nullptr || size <= 0) return 0;
  destination[0] = '\0';
  Span<char> fallback = default_text(default_value);
  if (text == nullptr || section == nullptr || key == nullptr)
    return copy_unopened(fallback, destination, size);
  int stored = read_value(text, section, key, destination, size);
  return stored == kNoValue ? copy_value(fallback, destination, size) : stored;
}

int32_t ini_text_read_int(const IniText* text, const char* section, const char* key,
                          int32_t default_value) {
  // The integer read takes the value as wide text through a 30-character
  // buffer, then reads an optional sign, an optional 0x / 0o / 0b base
  // prefix and the digits up to the first other character; a present value
  // that holds no number reads as 0, an empty one as the default. Overflow
  // wraps. Only ASCII digits count (a full-width digit is no digit).
  if (text == nullptr || section == nullptr || key == nullptr) return default_value;
  Unit value[30];
  int stored = read_value(text, section, key, value, 30);
  if (stored <= 0) return default_value;
  const Unit* p = value;
  while (*p != 0 && *p <= ' ') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'o' || p[1] == 'b')) {
    base = p[1] == 'x' ? 16 : p[1] == 'o' ? 8 : 2;
    p += 2;
  }
  uint32_t total = 0;
  for (; *p != 0; ++p) {
    Unit c = *p;
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    if (digit >= base) break;
    total = total * base + digit;
  }
  if (negative) total = 0u - total;
  return static_cast<int32_t>(total);
}
