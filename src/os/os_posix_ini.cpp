// INI reads on POSIX with the semantics of the Windows profile calls
// (GetPrivateProfileStringA / GetPrivateProfileIntA), so a settings file
// reads the same on both builds. The Windows build's answers under the INI
// test table are the reference for every rule here.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "os/os.h"
#include "os/os_posix_path.h"

namespace {

// Windows counts these as blanks around names and values (0x1a is the old
// end-of-file mark).
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1a;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A piece of the file or of a caller's text: [begin, end).
struct Span {
  const char* begin;
  const char* end;
};

Span trimmed(const char* begin, const char* end) {
  while (begin < end && is_blank(*begin)) ++begin;
  while (end > begin && is_blank(end[-1])) --end;
  return Span{begin, end};
}

// The profile calls keep names and values as C strings: a NUL inside one
// ends it there.
Span until_nul(Span span) {
  const void* nul = memchr(span.begin, '\0', static_cast<size_t>(span.end - span.begin));
  if (nul != nullptr) span.end = static_cast<const char*>(nul);
  return span;
}

Span trimmed_text(const char* text) {
  if (text == nullptr) return Span{"", ""};
  return trimmed(text, text + strlen(text));
}

bool same_name(Span a, Span b) {
  if (a.end - a.begin != b.end - b.begin) return false;
  for (const char *p = a.begin, *q = b.begin; p < a.end; ++p, ++q) {
    if (lower(*p) != lower(*q)) return false;
  }
  return true;
}

// The whole file in memory, NUL-terminated; null when it cannot be read.
char* read_file(const char* path, size_t* length) {
  char native[OS_POSIX_PATH_MAX];
  if (!os_posix_native_path(path, native, sizeof native)) return nullptr;
  FILE* file = fopen(native, "rb");
  if (file == nullptr) return nullptr;
  size_t capacity = 4096;
  size_t used = 0;
  char* data = static_cast<char*>(malloc(capacity));
  while (data != nullptr) {
    if (used + 1 == capacity) {
      char* larger = static_cast<char*>(realloc(data, capacity * 2));
      if (larger == nullptr) {
        free(data);
        data = nullptr;
        break;
      }
      data = larger;
      capacity *= 2;
    }
    size_t got = fread(data + used, 1, capacity - 1 - used, file);
    used += got;
    if (got == 0) break;
  }
  bool failed = ferror(file) != 0;
  fclose(file);
  if (data == nullptr) return nullptr;
  if (failed) {
    free(data);
    return nullptr;
  }
  data[used] = '\0';
  *length = used;
  return data;
}

enum class Lookup { kAbsent, kNoValue, kValue };

// Finds the key in the first section of that name. Lines end at '\r' or
// '\n'; blank lines are skipped; a line opening with '[' that holds a ']'
// names a section (the text up to its last ']'); any other line is a key,
// with a value when it holds a '='. Only the first section of a name is
// searched and the first key of a name in it wins.
Lookup find_value(const char* data, size_t length, Span section, Span key, Span* value) {
  const char* p = data;
  const char* end = data + length;
  if (length >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  bool in_section = section.begin == section.end;  // keys before any section
  while (p < end) {
    const char* line_begin = p;
    while (p < end && *p != '\n' && *p != '\r') ++p;
    Span line = trimmed(line_begin, p);
    while (p < end && (*p == '\n' || *p == '\r')) ++p;
    if (line.begin == line.end) continue;
    if (*line.begin == '[') {
      const char* close = nullptr;
      for (const char* q = line.end; q > line.begin; --q) {
        if (q[-1] == ']') {
          close = q - 1;
          break;
        }
      }
      if (close != nullptr) {
        if (in_section) return Lookup::kAbsent;
        Span name = until_nul(trimmed(line.begin + 1, close));
        in_section = same_name(name, section);
        continue;
      }
    }
    if (!in_section) continue;
    const char* equals = static_cast<const char*>(
        memchr(line.begin, '=', static_cast<size_t>(line.end - line.begin)));
    Span name = until_nul(trimmed(line.begin, equals != nullptr ? equals : line.end));
    if (!same_name(name, key)) continue;
    if (equals == nullptr) return Lookup::kNoValue;
    *value = until_nul(trimmed(equals + 1, line.end));
    return Lookup::kValue;
  }
  return Lookup::kAbsent;
}

// Copies a value as the profile calls hand it out: one pair of matching
// surrounding quotes (double or single) removed, cut to size - 1. The cut
// is taken before the closing quote is dropped, as the Windows build does:
// a quoted value whose inner text is exactly size - 1 long loses its last
// character there too, and the two builds read the same.
int copy_value(Span value, char* destination, int size) {
  size_t length = static_cast<size_t>(value.end - value.begin);
  bool quoted =
      length >= 2 && (*value.begin == '"' || *value.begin == '\'') && value.end[-1] == *value.begin;
  if (quoted) {
    ++value.begin;  // the closing quote stays until after the cut
    --length;
  }
  size_t limit = static_cast<size_t>(size - 1);
  size_t stored = length < limit ? length : limit;
  memcpy(destination, value.begin, stored);
  if (quoted && static_cast<size_t>(size) >= length && stored > 0) --stored;
  destination[stored] = '\0';
  return static_cast<int>(stored);
}

}  // namespace

int os_ini_read_string(const char* file, const char* section, const char* key,
                       const char* default_value, char* destination, int size) {
  if (destination == nullptr || size <= 0) return 0;
  destination[0] = '\0';
  // The default loses its trailing spaces, as with the profile calls.
  Span fallback{"", ""};
  if (default_value != nullptr) {
    fallback.begin = default_value;
    fallback.end = default_value + strlen(default_value);
    while (fallback.end > fallback.begin && fallback.end[-1] == ' ') --fallback.end;
  }
  if (section == nullptr || key == nullptr) return copy_value(fallback, destination, size);
  size_t length = 0;
  char* data = read_file(file, &length);
  if (data == nullptr) return copy_value(fallback, destination, size);
  Span value{"", ""};
  Lookup found = find_value(data, length, trimmed_text(section), trimmed_text(key), &value);
  int stored = copy_value(found == Lookup::kValue ? value : fallback, destination, size);
  free(data);
  return stored;
}

int32_t os_ini_read_int(const char* file, const char* section, const char* key,
                        int32_t default_value) {
  // The integer read takes the value through a 30-character buffer, then
  // reads an optional sign, an optional 0x / 0o / 0b base prefix and the
  // digits up to the first other character; a present value that holds no
  // number reads as 0, an empty one as the default. Overflow wraps.
  char text[30];
  if (os_ini_read_string(file, section, key, "", text, sizeof text) == 0) return default_value;
  const char* p = text;
  while (*p != '\0' && static_cast<unsigned char>(*p) <= ' ') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'o' || p[1] == 'b')) {
    base = p[1] == 'x' ? 16 : p[1] == 'o' ? 8 : 2;
    p += 2;
  }
  uint32_t total = 0;
  for (; *p != '\0'; ++p) {
    char c = *p;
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
