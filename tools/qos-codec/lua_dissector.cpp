#include "lua_dissector.h"

#include <string.h>

#include <map>
#include <sstream>
#include <vector>

#include "schema_facts.h"

using namespace schema_facts;

namespace {

// A Lua string literal holding `text` byte for byte.
std::string lua_quote(const std::string& text) {
  std::string out = "\"";
  // Reading each byte as unsigned keeps values from 0x80 up positive, so to_string below cannot
  // put a minus sign into an escape.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\" + std::to_string(c);
    }
  }
  return out + "\"";
}

// A dotted path as a Lua list of names.
std::string lua_path(const std::string& path) {
  std::string out = "{";
  size_t from = 0;
  // The bound is <= so that the last name is still taken: "a.b" has size 3, the passes start at 0
  // and 2, and the end moves `from` to 4. The result is {"a", "b"}. An empty path gives one empty
  // name rather than an empty list.
  while (from <= path.size()) {
    size_t dot = path.find('.', from);
    if (dot == std::string::npos) dot = path.size();
    out += (from > 0 ? ", " : "") + lua_quote(path.substr(from, dot - from));
    from = dot + 1;
  }
  return out + "}";
}

// The Lua expression for the struct's table, not a copy of it. Entries that share a target
// therefore share one table, and the key must be quoted exactly as in structs(), or the lookup
// yields nil.
std::string struct_ref(const schema_struct& s) { return "S[" + lua_quote(s.name) + "]"; }

// The integer entry that a dotted path names inside s, or null.
const schema_entry* resolve(const schema_struct& s, const std::string& path) {
  const size_t dot = path.find('.');
  // Without a dot, substr(0, npos) is the whole path, so a plain name takes the same route as a
  // dotted one.
  const std::string first = path.substr(0, dot);
  for (int32_t k = 0; k < s.entry_count; ++k) {
    const schema_entry& e = s.entries[k];
    if (first != e.name) continue;
    if (dot == std::string::npos) return &e;
    // The first entry with a matching name decides: if it has no target, the path leads past a
    // leaf and the answer is null. The type of the entry found is not checked, so a caller that
    // needs an integer must name one.
    return e.target != nullptr ? resolve(*e.target, path.substr(dot + 1)) : nullptr;
  }
  return nullptr;
}

// The wire offset of the field `name` among the fixed-length leading fields
// of s, or -1.
int64_t wire_offset_of(const schema_struct& s, const char* name) {
  int64_t at = 0;
  for (int32_t k = 0; k < s.entry_count; ++k) {
    const schema_entry& e = s.entries[k];
    // The name is compared before the entry's size is looked at, so a field of varying length can
    // itself be found as long as all before it are fixed. After fields of 2 and 4 bytes, the third
    // is found at 6. The name is compared whole: a dotted path never reaches into a nested struct.
    if (strcmp(e.name, name) == 0) return at;
    const size_range size = entry_wire_size(e);
    // Behind a field of varying length no single offset exists, so the search ends with -1 even if
    // the name comes later.
    if (!size.fixed()) break;
    at += size.low;
  }
  return -1;
}

// Picks the ProtoField constructor for an entry. The choice also fixes which arguments may follow
// the name, so a new type here needs a matching look at the end of generator::entry.
const char* proto_field_kind(schema_type type) {
  switch (type) {
    case SCHEMA_TYPE_SMALLUINT:
      return "uint16";
    case SCHEMA_TYPE_UINT:
      return "uint32";
    // Both are displayed as signed, in step with the `signed` key that entry() writes for the same
    // two types.
    case SCHEMA_TYPE_INT:
    case SCHEMA_TYPE_LONG:
      return "int32";
    case SCHEMA_TYPE_CHAR:
      return "bytes";
    case SCHEMA_TYPE_STRING:
      return "string";
    // Structs and unions end up here: their tree item carries no value of its own and only groups
    // the items below it. The walker adds it with length 0 and sets the real length once the
    // contents are read.
    default:
      return "none";
  }
}

class generator {
 public:
  generator(const schema_library& library, const dissector_layout& layout,
            const schema_entry* magic_field, const schema_constant* magic, std::ostringstream& out)
      : library_(library), layout_(layout), magic_field_(magic_field), magic_(magic), out_(out) {}

  // Every integer field that chooses a union's alternative, with that union.
  void find_selectors() {
    for (int32_t i = 0; i < library_.struct_count; ++i) {
      const schema_struct& s = library_.structs[i];
      for (int32_t k = 0; k < s.entry_count; ++k) {
        const schema_entry& e = s.entries[k];
        if (e.type != SCHEMA_TYPE_UNION || e.target == nullptr) continue;
        const schema_entry* selector = selector_entry(s, e);
        if (selector != nullptr) selects_[selector] = e.target;
      }
    }
  }

  void case_names() {
    out_ << "-- The names of the values that choose a union's alternatives.\n"
            "local case_names = {}\n";
    for (int32_t i = 0; i < library_.struct_count; ++i) {
      const schema_struct& s = library_.structs[i];
      if (s.kind != SCHEMA_KIND_UNION) continue;
      std::string names;
      for (int32_t k = 0; k < s.entry_count; ++k) {
        const schema_entry& e = s.entries[k];
        // A value table maps single numbers to names, so an alternative chosen by a range, say 5
        // to 9, has no one key and is left out. Such values are displayed without a name, while
        // the walker still chooses the alternative through case_low and case_high.
        if (e.case_low != e.case_high) continue;
        // Two alternatives for 1 and 2 come out as { [1] = "A", [2] = "B" }. The constant's name
        // is preferred, and the alternative's own name is used when it has no constant.
        names += (names.empty() ? " [" : ", [") + std::to_string(e.case_low) +
                 "] = " + lua_quote(e.case_constant != nullptr ? e.case_constant->name : e.name);
      }
      out_ << "case_names[" << lua_quote(s.name) << "] = {" << names << " }\n";
    }
    out_ << "\n";
  }

  void structs() {
    out_ << "-- The structs and unions, each with its fields in wire order.\n"
            "local S = {}\n";
    for (int32_t i = 0; i < library_.struct_count; ++i) {
      const schema_struct& s = library_.structs[i];
      out_ << struct_ref(s) << " = { name = " << lua_quote(s.name)
           << ", kind = " << (s.kind == SCHEMA_KIND_UNION ? "\"union\"" : "\"struct\"")
           << ", version = " << s.base_version;
      if (s.size_field_width > 0) {
        const std::string field = own_size_field(s);
        out_ << ",\n  size_field = { offset = " << s.size_field_offset
             << ", width = " << s.size_field_width << ", name = " << lua_quote(field) << " }";
      }
      out_ << " }\n";
    }
    for (int32_t i = 0; i < library_.struct_count; ++i) {
      const schema_struct& s = library_.structs[i];
      out_ << "\n" << struct_ref(s) << ".entries = {\n";
      for (int32_t k = 0; k < s.entry_count; ++k) entry(s, s.entries[k]);
      out_ << "}\n";
    }
    out_ << "\n";
  }

 private:
  const schema_library& library_;
  const dissector_layout& layout_;
  const schema_entry* magic_field_;
  const schema_constant* magic_;
  std::ostringstream& out_;

  // The flag field's bits: the constants of the flag prefix, by value.
  std::string bits() const {
    std::map<int64_t, const char*> by_value;
    const size_t prefix = strlen(layout_.flags_prefix);
    for (int32_t i = 0; i < library_.constant_count; ++i) {
      const schema_constant& c = library_.constants[i];
      if (strncmp(c.name, layout_.flags_prefix, prefix) == 0 && c.value > 0) {
        by_value[c.value] = c.name;
      }
    }
    std::string text;
    for (const auto& bit : by_value) {
      text += (text.empty() ? "" : ", ") + std::string("{ value = ") + std::to_string(bit.first) +
              ", name = " + lua_quote(bit.second) + " }";
    }
    return "{ " + text + " }";
  }
  std::map<const schema_entry*, const schema_struct*> selects_;

  void entry(const schema_struct& s, const schema_entry& e) {
    const std::string abbrev = std::string("qos_cs.") + s.name + "." + e.name;
    out_ << "  { name = " << lua_quote(e.name) << ", type = " << lua_quote(type_name_of(e))
         << ", version = " << e.version << ", capacity = " << e.capacity;
    if (is_integer(e.type) || e.type == SCHEMA_TYPE_CHAR) {
      out_ << ", unit = " << e.unit_size;
      if (e.type == SCHEMA_TYPE_INT || e.type == SCHEMA_TYPE_LONG) out_ << ", signed = true";
    }
    if (is_array(e)) out_ << ", array = true";
    if (&e == magic_field_) {
      out_ << ", expect = " << magic_->value << ", expect_name = " << lua_quote(magic_->name);
    }
    if (is_integer(e.type) && strcmp(e.name, layout_.flags_field) == 0) {
      out_ << ",\n    bits = " << bits();
    }
    if (e.capacity_constant != nullptr) {
      out_ << ", capacity_name = " << lua_quote(e.capacity_constant->name);
    }
    const schema_entry* count = count_entry(s, e);
    if (count != nullptr) {
      out_ << ", count = " << lua_quote(count->name) << ", count_width = " << e.count_width;
    }
    if (e.type == SCHEMA_TYPE_STRING) {
      out_ << ", prefix = " << e.prefix_width << ", string_size = " << e.string_size;
      if (e.string_size_constant != nullptr) {
        out_ << ", size_name = " << lua_quote(e.string_size_constant->name);
      }
    }
    if (is_nested(e)) out_ << ", target = " << struct_ref(*e.target);
    if (e.type == SCHEMA_TYPE_UNION) {
      const std::string selector = selector_path(s, e);
      out_ << ",\n    selector = " << lua_path(selector)
           << ", selector_name = " << lua_quote(selector)
           << ", selector_width = " << e.selector_width;
    }
    if (e.size_link_width > 0) {
      out_ << ",\n    size_link = { offset = " << e.size_link_offset
           << ", width = " << e.size_link_width << ", name = " << lua_quote(size_link_path(s, e))
           << " }";
    }
    if (s.kind == SCHEMA_KIND_UNION) {
      out_ << ", case_low = " << e.case_low << ", case_high = " << e.case_high;
      if (e.case_constant != nullptr) out_ << ", case_name = " << lua_quote(e.case_constant->name);
    }
    out_ << ",\n    field = ProtoField." << proto_field_kind(e.type) << "(" << lua_quote(abbrev)
         << ", " << lua_quote(e.name);
    if (is_integer(e.type)) {
      const auto chosen = selects_.find(&e);
      out_ << ", base.DEC, "
           << (chosen != selects_.end() ? "case_names[" + lua_quote(chosen->second->name) + "]"
                                        : std::string("nil"))
           << ", nil";
    }
    if (e.description != nullptr) {
      // ProtoField.string and .bytes take a display argument before the text.
      if (e.type == SCHEMA_TYPE_STRING || e.type == SCHEMA_TYPE_CHAR) out_ << ", nil";
      out_ << ", " << lua_quote(e.description);
    }
    out_ << ") },\n";
  }

  // The walker branches on the exact words "struct", "union", "string" and "char", and reads any
  // other type as a run of integers. Nested entries therefore get a fixed word here instead of
  // what type_name returns.
  static std::string type_name_of(const schema_entry& e) {
    if (e.type == SCHEMA_TYPE_STRUCT) return "struct";
    if (e.type == SCHEMA_TYPE_UNION) return "union";
    return type_name(e);
  }
};

// The walker and the protocol's registration, the same for every library:
// dissector_walker.lua, embedded at build time.
#include "dissector_walker.inc"

}  // namespace

bool lua_dissector(const schema_library& library, const dissector_layout& layout, std::string* text,
                   std::string* error) {
  const schema_struct* packet = schema_find_struct(&library, layout.packet);
  const schema_struct* head = schema_find_struct(&library, layout.head);
  const schema_constant* magic = find_constant(library, layout.magic_constant);
  if (packet == nullptr || head == nullptr || magic == nullptr || head->size_field_width == 0) {
    *error = "the tables lack the packet, its head, the head's size field or the magic";
    return false;
  }
  const schema_entry* magic_field = resolve(*head, layout.magic_field);
  const int64_t magic_offset = wire_offset_of(*head, layout.magic_field);
  const schema_entry* cut_off_field = resolve(*head, layout.cut_off_field);
  const size_range head_size = struct_wire_size(*head);
  const schema_entry* head_entry = nullptr;
  for (int32_t k = 0; k < packet->entry_count; ++k) {
    if (packet->entries[k].target == head) head_entry = &packet->entries[k];
  }
  if (magic_field == nullptr || magic_offset < 0 || cut_off_field == nullptr ||
      !head_size.fixed() || head_entry == nullptr) {
    *error = "the head lacks the magic or version field, or its length varies";
    return false;
  }
  std::ostringstream out;
  out << "-- " << library.name << ": a Wireshark dissector for the QoS datagrams of linkprobe,\n"
      << "-- written by `qos-codec dissector` from the codec's tables (library " << library.name
      << ", version " << library.version << ").\n"
      << "--\n"
         "--   tshark -X lua_script:qos_cs.lua -r capture.pcap\n"
         "--   wireshark -X lua_script:qos_cs.lua capture.pcap\n"
         "--\n"
         "-- or copy it into Wireshark's personal Lua plugins folder (Help > About >\n"
         "-- Folders). Datagrams on the UDP port of the preference qos_cs.udp_port are\n"
         "-- dissected; on other ports, those that begin with the magic and the head's\n"
         "-- length. Every fault the codec refuses a datagram for shows as a malformed\n"
         "-- packet, named as the codec names it.\n\n"
      << "local qos_cs = Proto(\"qos_cs\", \"QoS client-server datagram (" << library.name
      << ")\")\n"
      << "qos_cs.prefs.udp_port = Pref.uint(\"UDP port\", " << layout.default_port
      << ",\n  \"Every datagram to or from this UDP port is dissected (0: none); on other ports "
         "only those whose head begins with "
      << magic->name << " and a " << own_size_field(*head) << " of " << head_size.low << "\")\n\n";

  out << "-- The library's constants.\nlocal constants = {\n";
  for (int32_t i = 0; i < library.constant_count; ++i) {
    out << "  " << library.constants[i].name << " = " << library.constants[i].value << ",\n";
  }
  out << "}\n\n";

  generator g(library, layout, magic_field, magic, out);
  g.find_selectors();
  g.case_names();
  g.structs();
  out << "local PACKET = " << struct_ref(*packet) << "\n"
      << "local HEAD = " << struct_ref(*head) << "\n"
      << "local HEAD_ENTRY = " << struct_ref(*packet) << ".entries["
      << (head_entry - packet->entries) + 1 << "]\n"
      << "local HEAD_SIZE = " << head_size.low << "\n"
      << "local CUT_OFF_FIELD = " << lua_quote(cut_off_field->name) << "\n"
      << "local MAGIC = { offset = " << magic_offset << ", width = " << magic_field->unit_size
      << ", value = constants." << magic->name << " }\n";
  out << kWalker;
  *text = out.str();
  return true;
}
