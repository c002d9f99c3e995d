// Host structs as JSON and back. The output is written here rather than by
// the JSON library: the library rejects bytes that are not UTF-8 and picks its
// own escapes, while the mapping of wire bytes to text must be exact.
#include "json_mapping.h"

#include <string.h>

#include <set>

namespace {

using json = nlohmann::ordered_json;

// A field with a count is an array even at capacity 1, so its JSON form does not depend on the
// capacity; without a count, capacity 1 means a single value.
bool is_array(const schema_entry& e) { return e.count_width > 0 || e.capacity > 1; }

// The 64-bit result holds both signed and unsigned 32-bit values: 4294967295 stays positive for
// SCHEMA_TYPE_UINT. The copy through memcpy makes no demand on the alignment of the address. Types
// without a case of their own are read as signed 32-bit.
int64_t read_int(schema_type type, const unsigned char* at) {
  switch (type) {
    case SCHEMA_TYPE_SMALLUINT: {
      uint16_t v;
      memcpy(&v, at, sizeof v);
      return v;
    }
    case SCHEMA_TYPE_UINT: {
      uint32_t v;
      memcpy(&v, at, sizeof v);
      return v;
    }
    default: {
      int32_t v;
      memcpy(&v, at, sizeof v);
      return v;
    }
  }
}

// Does no range check, so callers must pass a value that fits. Negative numbers survive the
// unsigned cast: -1 is stored as 0xFFFFFFFF, which read_int gives back as -1 for a signed field.
void write_int(schema_type type, unsigned char* at, int64_t value) {
  if (type == SCHEMA_TYPE_SMALLUINT) {
    const uint16_t v = static_cast<uint16_t>(value);
    memcpy(at, &v, sizeof v);
  } else {
    const uint32_t v = static_cast<uint32_t>(value);
    memcpy(at, &v, sizeof v);
  }
}

}  // namespace

// Width 2 is read as unsigned, so 0xFFFF gives 65535; any other width is read as four signed
// bytes, so a count or selector can be negative only there.
int32_t read_host_field(const unsigned char* at, int32_t width) {
  return static_cast<int32_t>(read_int(width == 2 ? SCHEMA_TYPE_SMALLUINT : SCHEMA_TYPE_INT, at));
}

namespace {

// The number of elements to write out. The stored count is limited to 0 through the capacity, so
// that a wrong count cannot lead the writer outside the array: with capacity 8, -3 gives 0 and 20
// gives 8.
int32_t in_use(const schema_entry& e, const unsigned char* instance) {
  if (e.count_width == 0) return e.capacity;
  const int32_t n = read_host_field(instance + e.count_offset, e.count_width);
  return n < 0 ? 0 : n > e.capacity ? e.capacity : n;
}

// A digit's position is its value. The writer indexes this table and read_hex searches it, so it
// must stay in lower case and in order.
const char kHex[] = "0123456789abcdef";

// ---- host to JSON -------------------------------------------------------------

class writer {
 public:
  std::string out;

  // Writes the entries in the order of the description. Names go out without escaping, so they
  // must not hold characters that JSON would need escaped.
  void write_struct(const schema_struct* d, const unsigned char* instance, int level) {
    out += '{';
    for (int32_t k = 0; k < d->entry_count; ++k) {
      const schema_entry& e = d->entries[k];
      if (k > 0) out += ',';
      newline(level + 1);
      out += '"';
      out += e.name;
      out += "\": ";
      write_entry(e, instance, level + 1);
    }
    newline(level);
    out += '}';
  }

 private:
  void newline(int level) {
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
  }

  // Stops at the first NUL or after size bytes, so a field filled to the end without a terminator
  // is not read past.
  void write_text(const unsigned char* text, int32_t size) {
    out += '"';
    for (int32_t i = 0; i < size && text[i] != 0; ++i) {
      const unsigned char c = text[i];
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c >= 0x20 && c <= 0x7E) {
        out += static_cast<char>(c);
      } else {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    out += '"';
  }

  void write_entry(const schema_entry& e, const unsigned char* instance, int level) {
    const unsigned char* at = instance + e.host_offset;
    const int32_t n = in_use(e, instance);
    // Tested before is_array, so bytes are one hex string at any capacity: 0x0A 0xFF gives "0aff".
    if (e.type == SCHEMA_TYPE_CHAR) {
      out += '"';
      for (int32_t i = 0; i < n; ++i) {
        out += kHex[at[i] >> 4];
        out += kHex[at[i] & 15];
      }
      out += '"';
      return;
    }
    if (!is_array(e)) {
      write_element(e, instance, at, level);
      return;
    }
    const bool nested = e.type == SCHEMA_TYPE_STRUCT || e.type == SCHEMA_TYPE_UNION;
    out += '[';
    // Only the element address moves on; instance stays at the enclosing struct, because a union's
    // selector offset counts from there.
    for (int32_t i = 0; i < n; ++i, at += e.host_step) {
      if (i > 0) out += nested ? "," : ", ";
      if (nested) newline(level + 1);
      write_element(e, instance, at, level + 1);
    }
    // An empty array of structs or unions stays "[]" on one line.
    if (nested && n > 0) newline(level);
    out += ']';
  }

  void write_element(const schema_entry& e, const unsigned char* instance, const unsigned char* at,
                     int level) {
    switch (e.type) {
      case SCHEMA_TYPE_STRING:
        write_text(at, e.string_size);
        break;
      case SCHEMA_TYPE_STRUCT:
        write_struct(e.target, at, level);
        break;
      case SCHEMA_TYPE_UNION: {
        // The selector lies in the enclosing struct, not in the union, and decides which
        // alternative the bytes are read as.
        const int32_t chosen = schema_select_member(
            e.target, read_host_field(instance + e.selector_offset, e.selector_width));
        // A selector that matches no alternative gives an empty object, which read_union accepts
        // as "none", leaving the selector as it is.
        if (chosen == SCHEMA_NO_MEMBER) {
          out += "{}";
          break;
        }
        out += '{';
        newline(level + 1);
        out += '"';
        out += e.target->entries[chosen].name;
        out += "\": ";
        write_struct(e.target->entries[chosen].target, at, level + 1);
        newline(level);
        out += '}';
        break;
      }
      default:
        out += std::to_string(read_int(e.type, at));
        break;
    }
  }
};

// ---- JSON to host -------------------------------------------------------------

class reader {
 public:
  explicit reader(std::string* error) : error_(error) {}

  // Unknown names are refused first, before this struct's own fields are written. The fields are
  // then read in the order of the description, not of the JSON, so a count or selector must be
  // described before the array or union that uses it: settle_count and read_union look at the
  // value already stored. A field left out keeps what the buffer held, apart from counts and
  // selectors that are filled in.
  bool read_struct(const schema_struct* d, const json& v, unsigned char* instance,
                   const std::string& path) {
    if (!v.is_object()) return fail(path, "expected an object");
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (find_entry(d, it.key()) == nullptr) {
        return fail(path, "unknown field \"" + it.key() + "\" in " + d->name);
      }
    }
    for (int32_t k = 0; k < d->entry_count; ++k) {
      const schema_entry& e = d->entries[k];
      const std::string where = path.empty() ? e.name : path + "." + e.name;
      const bool given = v.contains(e.name);
      if (given && !read_entry(e, v.at(e.name), instance, where)) return false;
      if (e.count_width > 0 && !settle_count(d, e, v, given, instance, where)) return false;
    }
    return true;
  }

 private:
  std::string* error_;
  std::set<const unsigned char*> given_;  // primitive fields set from the input
  int32_t last_length_ = 0;               // elements of the last array read

  // Always false, so that callers can return it directly; each caller passes the false on at once,
  // so the first problem found is the one reported.
  bool fail(const std::string& path, const std::string& what) {
    *error_ = path.empty() ? what : path + ": " + what;
    return false;
  }

  static const schema_entry* find_entry(const schema_struct* d, const std::string& name) {
    for (int32_t k = 0; k < d->entry_count; ++k) {
      if (name == d->entries[k].name) return &d->entries[k];
    }
    return nullptr;
  }

  // A count field given must agree with its array; one not given is set from
  // it. A negative count stands for an empty array.
  bool settle_count(const schema_struct* d, const schema_entry& e, const json& v, bool given,
                    unsigned char* instance, const std::string& where) {
    // The length kept from an earlier field must not be used when this array was left out, which
    // counts as empty. A declared 3 with two elements given is an error, and so is a declared 3
    // with no array at all.
    const int32_t length = given ? last_length_ : 0;
    const schema_entry& count = d->entries[e.count_field];
    unsigned char* at = instance + e.count_offset;
    if (v.contains(count.name)) {
      const int32_t declared = read_host_field(at, e.count_width);
      if ((declared < 0 ? 0 : declared) != length) {
        return fail(where, std::string(count.name) + " is " + std::to_string(declared) + " but " +
                               std::to_string(length) + " elements are given");
      }
      return true;
    }
    write_int(count.type, at, length);
    return true;
  }

  bool read_entry(const schema_entry& e, const json& v, unsigned char* instance,
                  const std::string& where) {
    unsigned char* at = instance + e.host_offset;
    last_length_ = 0;
    if (e.type == SCHEMA_TYPE_CHAR) return read_hex(e, v, at, where);
    if (!is_array(e)) return read_element(e, v, instance, at, where);
    if (!v.is_array()) return fail(where, "expected an array");
    // Checked before any element is stored, so nothing is written past the field. Fewer elements
    // than the capacity are accepted, also without a count field; the remaining slots keep their
    // contents.
    if (v.size() > static_cast<size_t>(e.capacity)) {
      return fail(where, "more than " + std::to_string(e.capacity) + " elements");
    }
    int32_t i = 0;
    for (const auto& element : v) {
      if (!read_element(e, element, instance, at + i * e.host_step,
                        where + "[" + std::to_string(i) + "]")) {
        return false;
      }
      ++i;
    }
    // Set only after the loop, because elements that are structs with arrays of their own change
    // last_length_ while they are read.
    last_length_ = i;
    return true;
  }

  bool read_hex(const schema_entry& e, const json& v, unsigned char* at, const std::string& where) {
    if (!v.is_string()) return fail(where, "expected a hex string");
    const std::string& text = v.get_ref<const std::string&>();
    if (text.size() % 2 != 0) return fail(where, "odd number of hex digits");
    if (text.size() / 2 > static_cast<size_t>(e.capacity)) {
      return fail(where, "more than " + std::to_string(e.capacity) + " bytes");
    }
    for (size_t i = 0; i < text.size(); i += 2) {
      // The search also finds the terminating NUL of kHex, which would pass as a digit of value
      // 16; the test below therefore refuses NUL characters by themselves.
      const char* hi = strchr(kHex, tolower_ascii(text[i]));
      const char* lo = strchr(kHex, tolower_ascii(text[i + 1]));
      if (text[i] == '\0' || text[i + 1] == '\0' || hi == nullptr || lo == nullptr) {
        return fail(where, "not a hex string");
      }
      at[i / 2] = static_cast<unsigned char>(((hi - kHex) << 4) | (lo - kHex));
    }
    // Counted in bytes, not digits, to be comparable with the count field: "0aff" gives 2.
    last_length_ = static_cast<int32_t>(text.size() / 2);
    return true;
  }

  static char tolower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

  bool read_element(const schema_entry& e, const json& v, unsigned char* instance,
                    unsigned char* at, const std::string& where) {
    switch (e.type) {
      case SCHEMA_TYPE_STRING:
        return read_text(e, v, at, where);
      case SCHEMA_TYPE_STRUCT:
        return read_struct(e.target, v, at, where);
      case SCHEMA_TYPE_UNION:
        return read_union(e, v, instance, at, where);
      default:
        return read_number(e, v, at, where);
    }
  }

  bool read_number(const schema_entry& e, const json& v, unsigned char* at,
                   const std::string& where) {
    int64_t low = INT32_MIN;
    int64_t high = INT32_MAX;
    if (e.type == SCHEMA_TYPE_SMALLUINT) {
      low = 0;
      high = 0xFFFF;
    } else if (e.type == SCHEMA_TYPE_UINT) {
      low = 0;
      high = 0xFFFFFFFFll;
    }
    const std::string range =
        "an integer from " + std::to_string(low) + " to " + std::to_string(high);
    // Numbers with a fraction or exponent are floating point to the library and are refused, even
    // 1.0.
    if (!v.is_number_integer()) return fail(where, "expected " + range);
    int64_t value = 0;
    // The library keeps unsigned values apart from signed ones. They are compared as unsigned
    // before the cast, since a value of 2^63 or more would turn negative in int64_t.
    if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(high)) return fail(where, "out of range: expected " + range);
      value = static_cast<int64_t>(u);
    } else {
      value = v.get<int64_t>();
    }
    if (value < low || value > high) return fail(where, "out of range: expected " + range);
    write_int(e.type, at, value);
    // Remembered by address, because the same description entry serves every element of an array
    // of structs, each with its own selector.
    given_.insert(at);
    return true;
  }

  // Code points U+0000-U+00FF stand for the byte of the same value.
  bool read_text(const schema_entry& e, const json& v, unsigned char* at,
                 const std::string& where) {
    if (!v.is_string()) return fail(where, "expected a string");
    const std::string& text = v.get_ref<const std::string&>();
    int32_t length = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      unsigned char byte = c;
      if (c >= 0x80) {
        const unsigned char next =
            i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // The library holds strings as UTF-8, where U+0080 to U+00FF are just the pairs that begin
        // with 0xC2 or 0xC3.
        if ((c != 0xC2 && c != 0xC3) || (next & 0xC0) != 0x80) {
          return fail(where, "characters above \\u00ff do not stand for a byte");
        }
        // For U+00E9 the pair is 0xC3 0xA9: the low two bits of the first give 0xC0, the low six
        // of the second 0x29, together 0xE9.
        byte = static_cast<unsigned char>(((c & 0x03) << 6) | (next & 0x3F));
        ++i;
      }
      // A NUL inside the text would end it early when it is written out again.
      if (byte == 0) return fail(where, "a string cannot hold \\u0000");
      // One byte is kept for the terminator, so a string_size of 16 takes 15 bytes. They are
      // counted after decoding: a two-byte UTF-8 pair counts once.
      if (length + 1 >= e.string_size) {
        return fail(where, "longer than " + std::to_string(e.string_size - 1) + " bytes");
      }
      at[length++] = byte;
    }
    at[length] = 0;
    return true;
  }

  // {"Alternative": {...}} or {} for none. The selector is set from the
  // alternative unless it was given, in which case the two must agree.
  bool read_union(const schema_entry& e, const json& v, unsigned char* instance, unsigned char* at,
                  const std::string& where) {
    if (!v.is_object() || v.size() > 1) {
      return fail(where,
                  "expected an object naming one alternative of " + std::string(e.target->name));
    }
    if (v.empty()) return true;
    const std::string& name = v.begin().key();
    const schema_entry* alt = find_entry(e.target, name);
    if (alt == nullptr) {
      return fail(where, "\"" + name + "\" is not an alternative of " + e.target->name);
    }
    unsigned char* selector = instance + e.selector_offset;
    // An alternative may cover a range of selector values. For a range of 2 to 4, a given 3 is
    // accepted and kept; if none was given, the low end, 2, is stored.
    if (given_.count(selector) != 0) {
      const int32_t value = read_host_field(selector, e.selector_width);
      if (value < alt->case_low || value > alt->case_high) {
        return fail(where, name + " needs a selector of " + std::to_string(alt->case_low) +
                               ", the packet gives " + std::to_string(value));
      }
    } else {
      write_int(e.selector_width == 2 ? SCHEMA_TYPE_SMALLUINT : SCHEMA_TYPE_INT, selector,
                alt->case_low);
    }
    return read_struct(alt->target, v.begin().value(), at, where + "." + name);
  }
};

}  // namespace

std::string host_to_json(const schema_struct* description, const unsigned char* host) {
  writer w;
  w.write_struct(description, host, 0);
  w.out += '\n';
  return w.out;
}

// The buffer is written as the input is read, so after false it may be partly filled. Fields
// absent from the JSON are not cleared, so the caller must prepare the buffer beforehand. Each
// call needs a new reader, whose record of given fields holds addresses in this one buffer. The
// error text is set only on failure.
bool json_to_host(const schema_struct* description, const nlohmann::ordered_json& value,
                  unsigned char* host, std::string* error) {
  reader r(error);
  return r.read_struct(description, value, host, "");
}
