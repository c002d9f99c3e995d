#include "wire_doc.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <sstream>
#include <vector>

#include "json_mapping.h"
#include "schema/qos_cs.h"
#include "schema_facts.h"

using namespace schema_facts;

namespace {

std::string code(const std::string& text) { return "`" + text + "`"; }

std::string bytes_text(const size_range& r) {
  if (r.fixed()) return std::to_string(r.low);
  return std::to_string(r.low) + " to " + std::to_string(r.high);
}

std::string sentence(const char* text) {
  std::string out = text;
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string constant_note(const schema_constant* c) {
  return c != nullptr ? " (" + code(c->name) + ")" : "";
}

const char* byte_order(const schema_entry& e) {
  if (is_integer(e.type)) return "big-endian";
  if (e.type == SCHEMA_TYPE_CHAR) return "bytes as they are";
  if (e.type == SCHEMA_TYPE_STRING) return "length big-endian";
  return "";
}

std::string element_text(const schema_entry& e) {
  if (e.type == SCHEMA_TYPE_STRING) {
    return std::to_string(e.prefix_width) + " + 1 to " + std::to_string(e.string_size);
  }
  return bytes_text(element_wire_size(e));
}

std::string count_text(const schema_struct& s, const schema_entry& e) {
  const schema_entry* count = count_entry(s, e);
  if (count != nullptr) {
    return code(count->name) + ", at most " + std::to_string(e.capacity) +
           constant_note(e.capacity_constant);
  }
  return std::to_string(e.capacity) + constant_note(e.capacity_constant);
}

std::string type_text(const schema_entry& e) {
  std::string text = code(type_name(e));
  if (e.type == SCHEMA_TYPE_STRING) {
    text += " of " + std::to_string(e.string_size) + constant_note(e.string_size_constant);
  }
  return text;
}

std::string entry_notes(const schema_library& library, const schema_struct& s, int32_t index) {
  const schema_entry& e = s.entries[index];
  std::vector<std::string> notes;
  if (e.description != nullptr) {
    // A description that is a constant's name: the field always holds it.
    const schema_constant* c = find_constant(library, e.description);
    notes.push_back(c != nullptr ? "always " + code(c->name) + " (" + std::to_string(c->value) + ")"
                                 : e.description);
  }
  const schema_entry* array = counted_array(s, index);
  if (array != nullptr) notes.push_back("the count of " + code(array->name));
  for (int32_t k = index + 1; k < s.entry_count; ++k) {
    const schema_entry& u = s.entries[k];
    if (u.type == SCHEMA_TYPE_UNION && u.selector_width > 0 && u.selector_field == index &&
        u.selector_member < 0) {
      notes.push_back("chooses the alternative of " + code(u.name));
    }
  }
  if (e.type == SCHEMA_TYPE_UNION) {
    notes.push_back("union, chosen by " + code(selector_path(s, e)));
  }
  if (e.size_link_width > 0) {
    notes.push_back("its encoded size goes to " + code(size_link_path(s, e)));
  }
  if (s.size_field_width > 0 && s.size_field == index) {
    notes.push_back("receives the encoded size of " + code(s.name));
  }
  std::string text;
  for (const std::string& note : notes) text += (text.empty() ? "" : "; ") + note;
  return text;
}

void struct_section(std::ostringstream& out, const schema_library& library,
                    const schema_struct& s) {
  out << "### " << code(s.name) << (s.kind == SCHEMA_KIND_UNION ? " (union)" : " (struct)")
      << "\n\n";
  if (s.description != nullptr) out << sentence(s.description) << ". ";
  out << "Since version " << s.base_version << "; " << s.host_size << " bytes in the host, "
      << bytes_text(struct_wire_size(s)) << " on the wire.";
  const std::vector<std::string> users = users_of(library, s);
  if (!users.empty()) {
    out << " Used by ";
    for (size_t i = 0; i < users.size(); ++i) out << (i > 0 ? ", " : "") << code(users[i]);
    out << ".";
  }
  out << "\n\n";
  if (s.kind == SCHEMA_KIND_UNION) {
    out << "| Alternative | Case | Constant | Type | Wire bytes | Since |\n"
           "|---|---|---|---|---|---|\n";
    for (int32_t k = 0; k < s.entry_count; ++k) {
      const schema_entry& e = s.entries[k];
      const std::string cases = e.case_low == e.case_high ? std::to_string(e.case_low)
                                                          : std::to_string(e.case_low) + " to " +
                                                                std::to_string(e.case_high);
      out << "| " << code(e.name) << " | " << cases << " | "
          << (e.case_constant != nullptr ? code(e.case_constant->name) : "") << " | "
          << type_text(e) << " | " << bytes_text(entry_wire_size(e)) << " | " << e.version
          << " |\n";
    }
    out << "\nAny other selector value chooses no alternative: the union is left out.\n\n";
    return;
  }
  out << "| Field | Type | Bytes each | Elements | Byte order | Since | Notes |\n"
         "|---|---|---|---|---|---|---|\n";
  for (int32_t k = 0; k < s.entry_count; ++k) {
    const schema_entry& e = s.entries[k];
    out << "| " << code(e.name) << " | " << type_text(e) << " | " << element_text(e) << " | "
        << count_text(s, e) << " | " << byte_order(e) << " | " << e.version << " | "
        << entry_notes(library, s, k) << " |\n";
  }
  out << "\n";
}

void head_section(std::ostringstream& out, const schema_library& library, const schema_struct& pkg,
                  const schema_struct& head) {
  out << "## The packet head\n\n"
      << "Every datagram starts with the " << bytes_text(struct_wire_size(head)) << "-byte "
      << code(head.name) << ":\n\n"
      << "| Offset | Field | Type | Bytes | Notes |\n|---|---|---|---|---|\n";
  int64_t at = 0;
  for (int32_t k = 0; k < head.entry_count; ++k) {
    const schema_entry& e = head.entries[k];
    const size_range size = entry_wire_size(e);
    out << "| " << at << " | " << code(e.name) << " | " << type_text(e) << " | " << bytes_text(size)
        << " | " << entry_notes(library, head, k) << " |\n";
    at += size.low;
  }
  // The body union and what selects it.
  for (int32_t k = 0; k < pkg.entry_count; ++k) {
    const schema_entry& e = pkg.entries[k];
    if (e.type != SCHEMA_TYPE_UNION) continue;
    out << "\nThen " << code(std::string(pkg.name) + "." + e.name) << ", the alternative of "
        << code(e.target->name) << " that " << code(selector_path(pkg, e)) << " chooses";
    if (e.size_link_width > 0) {
      out << ", " << code(size_link_path(pkg, e)) << " bytes long";
    }
    out << ":\n\n| Selector | Constant | Body |\n|---|---|---|\n";
    for (int32_t a = 0; a < e.target->entry_count; ++a) {
      const schema_entry& alt = e.target->entries[a];
      out << "| " << alt.case_low << " | "
          << (alt.case_constant != nullptr ? code(alt.case_constant->name) : "") << " | "
          << code(alt.name) << " (" << code(type_name(alt)) << ") |\n";
    }
    out << "\nAny other value: the datagram is the head alone.\n\n";
  }
}

// ---- the worked datagram ---------------------------------------------------------

struct row {
  int64_t offset;
  int64_t length;
  std::string field;
  std::string value;
};

// Walks a host struct as the encoder does and notes where each field's bytes
// lie; values are read back from the encoded bytes.
class annotator {
 public:
  explicit annotator(const std::vector<unsigned char>& wire) : wire_(wire) {}
  std::vector<row> rows;
  int64_t at = 0;

  void walk(const schema_struct& s, const unsigned char* instance, const std::string& path) {
    for (int32_t k = 0; k < s.entry_count; ++k) entry(s, s.entries[k], instance, path);
  }

 private:
  const std::vector<unsigned char>& wire_;

  int64_t wire_int(int64_t offset, const schema_entry& e) const {
    uint32_t v = 0;
    for (int32_t i = 0; i < e.unit_size && offset + i < static_cast<int64_t>(wire_.size()); ++i) {
      v = v << 8 | wire_[static_cast<size_t>(offset + i)];
    }
    if (e.type == SCHEMA_TYPE_SMALLUINT || e.type == SCHEMA_TYPE_UINT) return v;
    return static_cast<int32_t>(v);
  }

  void entry(const schema_struct& s, const schema_entry& e, const unsigned char* instance,
             const std::string& path) {
    const std::string name = path.empty() ? e.name : path + "." + e.name;
    const schema_entry* count = count_entry(s, e);
    const int32_t n = count != nullptr
                          ? read_host_field(instance + count->host_offset, e.count_width)
                          : e.capacity;
    if (n <= 0) return;
    const unsigned char* host = instance + e.host_offset;
    if (e.type == SCHEMA_TYPE_CHAR) {
      rows.push_back({at, n, name, std::to_string(n) + " bytes"});
      at += n;
      return;
    }
    for (int32_t i = 0; i < n; ++i) {
      const std::string element = is_array(e) ? name + "[" + std::to_string(i) + "]" : name;
      if (e.type == SCHEMA_TYPE_STRING) {
        const unsigned char* text = host + static_cast<ptrdiff_t>(i) * e.string_size;
        const size_t length = strnlen(reinterpret_cast<const char*>(text), e.string_size);
        rows.push_back({at, e.prefix_width + static_cast<int64_t>(length) + 1, element,
                        "length " + std::to_string(length + 1) + ", \"" +
                            std::string(reinterpret_cast<const char*>(text), length) + "\""});
        at += e.prefix_width + static_cast<int64_t>(length) + 1;
      } else if (e.type == SCHEMA_TYPE_STRUCT) {
        walk(*e.target, host + static_cast<ptrdiff_t>(i) * e.target->host_size, element);
      } else if (e.type == SCHEMA_TYPE_UNION) {
        const int32_t chosen = schema_select_member(
            e.target, read_host_field(instance + e.selector_offset, e.selector_width));
        if (chosen == SCHEMA_NO_MEMBER) continue;
        const schema_entry& alternative = e.target->entries[chosen];
        walk(*alternative.target, host, element + "." + alternative.name);
      } else {
        rows.push_back({at, e.unit_size, element, std::to_string(wire_int(at, e))});
        at += e.unit_size;
      }
    }
  }
};

const char kHex[] = "0123456789abcdef";

std::string hex(const std::vector<unsigned char>& bytes, int64_t from, int64_t length) {
  std::string text;
  for (int64_t i = from; i < from + length && i < static_cast<int64_t>(bytes.size()); ++i) {
    if (!text.empty()) text += ' ';
    text += kHex[bytes[static_cast<size_t>(i)] >> 4];
    text += kHex[bytes[static_cast<size_t>(i)] & 15];
  }
  return text;
}

// A QOS_REP as the component sends it: one report item with an appendix in
// the general format.
void sample_report(QOSCSPkg* pkg) {
  pkg->Head.Magic = QOS_CS_MAGIC;
  pkg->Head.Cmd = QOS_REP;
  pkg->Head.ProtoVer = QOS_CS_VERSION;
  pkg->Head.Seq = 1;
  QOSRep& rep = pkg->Body.QOSRep;
  rep.BusinessID = 115;
  rep.QosNum = 1;
  QOSCSQosRep& item = rep.QosList[0];
  item.QosID = 3;
  item.AppendDescFlag = QOS_APPEND_DESC_COMM;
  QOSAppendDescComm& comm = item.AppendDesc.Comm;
  comm.IntNum = 3;
  comm.IntList[0] = 250;
  comm.IntList[1] = 9;
  comm.IntList[2] = 3;
  comm.StrNum = 2;
  memcpy(comm.StrList[0], "eu", 3);
  memcpy(comm.StrList[1], "arena", 6);
}

bool worked_datagram(std::ostringstream& out, const schema_struct& pkg, std::string* error) {
  std::unique_ptr<QOSCSPkg> host(new QOSCSPkg());
  sample_report(host.get());
  std::vector<unsigned char> wire(sizeof(QOSCSPkg));
  schema_buffer w = {wire.data(), static_cast<int32_t>(wire.size())};
  const schema_buffer h = {host.get(), static_cast<int32_t>(sizeof(QOSCSPkg))};
  const int32_t result = schema_encode(&pkg, &w, &h, 0);
  if (result != 0) {
    *error = "the worked datagram does not encode";
    return false;
  }
  wire.resize(static_cast<size_t>(w.size));
  annotator notes(wire);
  notes.walk(pkg, reinterpret_cast<const unsigned char*>(host.get()), "");
  if (notes.at != w.size) {
    *error = "the worked datagram's fields cover " + std::to_string(notes.at) + " of its " +
             std::to_string(w.size) + " bytes";
    return false;
  }
  out << "## A worked datagram\n\n"
      << "A `QOS_REP` as the component sends it, encoded by the codec: business id 115, "
         "empty client and server ids, one report item (`QosID` 3) with an appendix in the "
         "general format holding three integers and two texts. "
      << w.size << " bytes:\n\n```\n";
  for (int64_t line = 0; line < w.size; line += 16) {
    char offset[16];
    snprintf(offset, sizeof offset, "%04x", static_cast<unsigned>(line));
    out << offset << "  " << hex(wire, line, 16) << "\n";
  }
  out << "```\n\n| Offset | Bytes | Field | Value |\n|---|---|---|---|\n";
  for (const row& r : notes.rows) {
    out << "| " << r.offset << " | `" << hex(wire, r.offset, r.length) << "` | " << code(r.field)
        << " | " << r.value << " |\n";
  }
  out << "\n";
  return true;
}

const char kIntro[] =
    "Every datagram between the client and the QoS server or a relay node is one UDP datagram\n"
    "holding one packet: a fixed head, then the body that the head's command code chooses. The\n"
    "codec turns the host structs below into these bytes and back, guided only by its tables;\n"
    "this document is written from the same tables.\n\n";

const char kRules[] =
    "## Encoding\n\n"
    "- No padding, alignment, tags or names: a struct is its fields' encodings, one after\n"
    "  another, in the order of the tables below.\n"
    "- Integers are big-endian in their own width: `smalluint` 2 bytes unsigned, `int` and\n"
    "  `long` 4 bytes signed, `uint` 4 bytes unsigned. `char` elements are single bytes, sent\n"
    "  as they are.\n"
    "- An array sends only its elements in use: as many as its count field holds (an ordinary\n"
    "  integer field before it, sent where it stands), or its whole capacity when it has none.\n"
    "  A count above the capacity is refused in both directions; a count of 0 or below sends\n"
    "  no element.\n"
    "- A string is a 4-byte big-endian length that counts the terminating NUL, then the bytes\n"
    "  and the NUL; the empty string is `00 00 00 01 00`. A receiver refuses a length below 1,\n"
    "  one above the string's size, or a string whose last byte is not NUL. The rest of the\n"
    "  host buffer is not sent.\n"
    "- A nested struct is encoded in place. A union sends only the alternative its selector\n"
    "  (an earlier integer field) chooses; a value that chooses none leaves the union out,\n"
    "  without error.\n"
    "- Host buffers: the codec reads and writes a host struct only inside the buffer it is\n"
    "  given. Every field it converts must lie inside it, and so must every nested struct or\n"
    "  union instance as a whole, even where the fields in use would fit: a buffer that ends\n"
    "  inside a nested instance is refused with `SCHEMA_ERR_HOST_SPACE` as the walk reaches\n"
    "  the instance, before any of its fields is read or written. A buffer that holds the\n"
    "  whole outermost struct always passes; only one cut short meets this rule.\n";

void size_and_version_rules(std::ostringstream& out, const schema_library& library) {
  out << "- Size fields, written by the sender over whatever the host struct holds:\n";
  int32_t low = 0x7fffffff;
  int32_t high = 0;
  for (int32_t i = 0; i < library.struct_count; ++i) {
    const schema_struct& s = library.structs[i];
    low = s.base_version < low ? s.base_version : low;
    high = s.base_version > high ? s.base_version : high;
    if (s.size_field_width > 0) {
      out << "  - " << code(std::string(s.name) + "." + own_size_field(s)) << " ("
          << s.size_field_width << " bytes): the encoded size of " << code(s.name) << ".\n";
    }
    for (int32_t k = 0; k < s.entry_count; ++k) {
      const schema_entry& e = s.entries[k];
      low = e.version < low ? e.version : low;
      high = e.version > high ? e.version : high;
      if (e.size_link_width == 0) continue;
      out << "  - " << code(std::string(s.name) + "." + size_link_path(s, e)) << " ("
          << e.size_link_width << " bytes): the encoded size of "
          << code(std::string(s.name) + "." + e.name) << ".\n";
    }
  }
  out << "\n  A receiver goes on at the start of the measured part plus the declared size: it\n"
         "  skips bytes that a newer sender added and refuses a size that runs past the\n"
         "  datagram. Bytes after the body are ignored.\n"
      << "- Versions: every struct and field carries the schema version it appeared in\n  ("
      << (low == high ? "all " + std::to_string(low)
                      : "from " + std::to_string(low) + " to " + std::to_string(high))
      << " in `" << library.name << "` version " << library.version
      << ").\n  A receiver decodes the head alone first, then the whole packet with the sender's\n"
         "  `ProtoVer` as the cut-off: fields newer than the cut-off are not on the wire, a\n"
         "  cut-off below a struct's version refuses the packet (so `ProtoVer` 1 to 9 or a\n"
         "  negative one is refused), and 0 means no limit. The client sends `ProtoVer` "
      << library.version << ".\n\n";
}

}  // namespace

bool wire_markdown(const schema_library& library, const char* packet, const char* head,
                   std::string* text, std::string* error) {
  const schema_struct* pkg = schema_find_struct(&library, packet);
  const schema_struct* pkg_head = schema_find_struct(&library, head);
  if (pkg == nullptr || pkg_head == nullptr) {
    *error = std::string("no struct ") + (pkg == nullptr ? packet : head);
    return false;
  }
  std::ostringstream out;
  out << "# The `" << library.name << "` wire format\n\n"
      << "<!-- Written by `qos-codec list --markdown` from the codec's tables; a test compares\n"
         "     this file with the tool's output. Do not edit it by hand: change the tables, then\n"
         "     run `qos-codec list --markdown > docs/wire.md`. -->\n\n"
      << kIntro << kRules;
  size_and_version_rules(out, library);
  head_section(out, library, *pkg, *pkg_head);

  out << "## Constants\n\n| Constant | Value | Meaning |\n|---|---|---|\n";
  for (int32_t i = 0; i < library.constant_count; ++i) {
    const schema_constant& c = library.constants[i];
    out << "| " << code(c.name) << " | " << c.value << " | "
        << (c.description != nullptr ? c.description : "") << " |\n";
  }
  out << "\n## Structs and unions\n\n"
      << "In library order. *Bytes each* is one element on the wire (a string: its 4-byte\n"
         "length, then 1 up to its size in bytes, NUL included); *Elements* is the capacity, or\n"
         "the count field and the capacity it may not exceed.\n\n";
  for (int32_t i = 0; i < library.struct_count; ++i) {
    struct_section(out, library, library.structs[i]);
  }
  if (!worked_datagram(out, *pkg, error)) return false;
  *text = out.str();
  return true;
}
