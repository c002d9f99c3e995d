/*
 * Turns a schema library's descriptions into the source of a Wireshark dissector in Lua.
 * lua_dissector checks the layout against the library, then builds the script in one string
 * stream: preamble and constants, the tables that generator writes, a few locals for packet, head
 * and magic, and the fixed walker text. Lua runs the script from top to bottom, so each part must
 * follow whatever it refers to. The walker reads the keys that generator::entry writes by name, so
 * a key must be renamed or given a new meaning on both sides together.
 */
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

// Writes the Lua tables to a stream it does not own. The public methods must run in the order
// find_selectors, case_names, structs: entry() looks selectors up in selects_, and the ProtoField
// calls it writes index the Lua table case_names, which must exist by the time they run.
class generator {
 public:
  generator(const schema_library& library, std::ostringstream& out)
      : library_(library), out_(out) {}

  // Every integer field that chooses a union's alternative, with that union.
  void find_selectors() {
    for (int32_t i = 0; i < library_.struct_count; ++i) {
      const schema_struct& s = library_.structs[i];
      for (int32_t k = 0; k < s.entry_count; ++k) {
        const schema_entry& e = s.entries[k];
        if (e.type != SCHEMA_TYPE_UNION || e.target == nullptr) continue;
        // The description gives the selector as a host offset and width. Going through a dotted
        // path lets the selector sit inside a nested struct, for instance in a head that comes
        // before the body.
        const schema_entry* selector =
            resolve(s, field_at_host_offset(s, e.selector_offset, e.selector_width));
        // The key is the selector's own entry, so its value names appear wherever the struct
        // holding it is used. If one field selects two unions, the later one found supplies the
        // names.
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
    // First pass: every table is created without its entries. An entry's target is evaluated while
    // its Lua table is being built, so a struct described later in the library would otherwise be
    // nil there and the target would silently be absent.
    for (int32_t i = 0; i < library_.struct_count; ++i) {
      const schema_struct& s = library_.structs[i];
      out_ << struct_ref(s) << " = { name = " << lua_quote(s.name)
           << ", kind = " << (s.kind == SCHEMA_KIND_UNION ? "\"union\"" : "\"struct\"")
           << ", version = " << s.base_version;
      // With no size field the key is left out, and the walker takes the missing key to mean that
      // the struct ends where its last entry ended. The offset counts from the struct's first byte
      // on the wire; the name serves only the fault message.
      if (s.size_field_width > 0) {
        const std::string field = field_at_wire_offset(s, s.size_field_offset, s.size_field_width);
        out_ << ",\n  size_field = { offset = " << s.size_field_offset
             << ", width = " << s.size_field_width << ", name = " << lua_quote(field) << " }";
      }
      out_ << " }\n";
    }
    // Second pass: all tables of S exist now, so targets may point forwards or backwards in the
    // library.
    for (int32_t i = 0; i < library_.struct_count; ++i) {
      const schema_struct& s = library_.structs[i];
      out_ << "\n" << struct_ref(s) << ".entries = {\n";
      // The entries become a Lua array in description order. The walker reads the wire in exactly
      // this order, and HEAD_ENTRY picks from it by position.
      for (int32_t k = 0; k < s.entry_count; ++k) entry(s, s.entries[k]);
      out_ << "}\n";
    }
    out_ << "\n";
  }

 private:
  const schema_library& library_;
  std::ostringstream& out_;
  // Filled by find_selectors and read by entry. The keys are addresses inside the library's entry
  // arrays, so these must stay in place while the generator is in use.
  std::map<const schema_entry*, const schema_struct*> selects_;

  void entry(const schema_struct& s, const schema_entry& e) {
    // The struct's name is part of the filter name, which keeps fields of the same name in
    // different structs apart.
    const std::string abbrev = std::string("qos_cs.") + s.name + "." + e.name;
    // The walker skips an entry whose version is above the cut-off without consuming a byte: a
    // field of version 3 under cut-off 2 is taken as not sent. The capacity is the number of
    // elements read when there is no count, and the upper limit when there is one.
    out_ << "  { name = " << lua_quote(e.name) << ", type = " << lua_quote(type_name_of(e))
         << ", version = " << e.version << ", capacity = " << e.capacity;
    if (is_integer(e.type) || e.type == SCHEMA_TYPE_CHAR) {
      // The walker multiplies the element count by this to get the length of a run: 3 elements of
      // 2 bytes must find 6 bytes before the datagram's end.
      out_ << ", unit = " << e.unit_size;
      if (e.type == SCHEMA_TYPE_INT || e.type == SCHEMA_TYPE_LONG) out_ << ", signed = true";
    }
    // Only integers without this mark are remembered by the walker for later entries, so an array
    // element cannot serve as a count or a selector.
    if (is_array(e)) out_ << ", array = true";
    if (e.capacity_constant != nullptr) {
      out_ << ", capacity_name = " << lua_quote(e.capacity_constant->name);
    }
    // The count must stand before its array on the wire, because the walker looks up a value
    // already read and takes 0 if there is none. With capacity 8, a count of 3 reads three
    // elements and a count of 9 is refused. The width tells whether the value is unsigned (2) or
    // signed (4).
    const schema_entry* count = count_entry(s, e);
    if (count != nullptr) {
      out_ << ", count = " << lua_quote(count->name) << ", count_width = " << e.count_width;
    }
    if (e.type == SCHEMA_TYPE_STRING) {
      // The length in the prefix includes the NUL but not the prefix itself: with a 4-byte prefix,
      // "hello" has length 6 and takes 10 bytes. string_size limits that length, NUL included.
      out_ << ", prefix = " << e.prefix_width << ", string_size = " << e.string_size;
      if (e.string_size_constant != nullptr) {
        out_ << ", size_name = " << lua_quote(e.string_size_constant->name);
      }
    }
    if (is_nested(e)) out_ << ", target = " << struct_ref(*e.target);
    if (e.type == SCHEMA_TYPE_UNION) {
      const std::string selector = field_at_host_offset(s, e.selector_offset, e.selector_width);
      // The selector is written twice: as a list of names, which the walker follows through the
      // nested values it has read, and as dotted text for messages.
      out_ << ",\n    selector = " << lua_path(selector)
           << ", selector_name = " << lua_quote(selector)
           << ", selector_width = " << e.selector_width;
    }
    if (e.size_link_width > 0) {
      // The offset counts from the start of the struct that holds the union, not from the union.
      // After the alternative is read, the walker goes on at the union's start plus the linked
      // value: a union at byte 20 with the value 12 continues at 32, however many bytes the
      // alternative used.
      out_ << ",\n    size_link = { offset = " << e.size_link_offset
           << ", width = " << e.size_link_width << ", name = "
           << lua_quote(field_at_wire_offset(s, e.size_link_offset, e.size_link_width)) << " }";
    }
    if (s.kind == SCHEMA_KIND_UNION) {
      // The walker takes the first alternative whose range holds the selector's value, both ends
      // included, so the order of entries decides where ranges overlap.
      out_ << ", case_low = " << e.case_low << ", case_high = " << e.case_high;
      if (e.case_constant != nullptr) out_ << ", case_name = " << lua_quote(e.case_constant->name);
    }
    // The protocol field is created inside the entry's table, so the walker needs no separate
    // lookup. The script later collects these fields from all the entries to register them.
    out_ << ",\n    field = ProtoField." << proto_field_kind(e.type) << "(" << lua_quote(abbrev)
         << ", " << lua_quote(e.name);
    if (is_integer(e.type)) {
      const auto chosen = selects_.find(&e);
      // After the base, ProtoField's integer constructors take the value names and then a mask.
      // Both places are filled even when unused, so that a description added below lands in its
      // own position.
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

// The walker and the protocol's registration: the same for every library.
const char kWalker[] = R"LUA(
-- ---- the walker: the codec's decoding rules over the tables above ------------

local NO_LIMIT = 2147483647
local MAX_DEPTH = 32

local string_length = ProtoField.uint32("qos_cs.length", "Length", base.DEC, nil, nil,
  "the string's length prefix: its bytes, NUL included")
local ef_malformed = ProtoExpert.new("qos_cs.malformed", "Malformed qos_cs datagram",
  expert.group.MALFORMED, expert.severity.ERROR)
local ef_no_alternative = ProtoExpert.new("qos_cs.no_alternative",
  "The selector chooses no alternative: the union is left out", expert.group.PROTOCOL,
  expert.severity.NOTE)
local ef_ignored = ProtoExpert.new("qos_cs.ignored", "Bytes after the packet, ignored",
  expert.group.PROTOCOL, expert.severity.NOTE)

-- The decoder's state: the datagram, the read position, the version cut-off,
-- the nesting depth, the first fault and what the info column says.
local function fail(st, code, text)
  st.error = code .. ": " .. text
  return false
end

-- Tree items only when there is a tree: the first pass reads without one.
local function add(tree, field, range, value)
  if tree == nil then return nil end
  if value == nil then return tree:add(field, range) end
  return tree:add(field, range, value)
end

local function add_text(tree, range, text)
  if tree == nil then return nil end
  return tree:add(range, text)
end

local function set_length(item, st, from)
  if item ~= nil then item:set_len(math.max(0, st.pos - from)) end
end

-- A count or a selector: 2 bytes are read as unsigned, 4 as signed.
local function as_count(value, width)
  if width == 4 and value >= 2147483648 then return value - 4294967296 end
  return value
end

local function lookup(values, path)
  local value = values
  for _, name in ipairs(path) do
    if type(value) ~= "table" then return nil end
    value = value[name]
  end
  return value
end

local function choose(union, value)
  for _, alternative in ipairs(union.entries) do
    if alternative.case_low <= value and value <= alternative.case_high then return alternative end
  end
  return nil
end

local walk_struct

local function walk_string(st, e, tree)
  local at = st.pos
  if at + e.prefix >= st.len then
    return fail(st, "SCHEMA_ERR_NET_SPACE", e.name .. ": the string at byte " .. at ..
      " needs its " .. e.prefix .. "-byte length and a byte more; the datagram ends at " .. st.len)
  end
  local length = st.tvb:range(at, e.prefix):int()
  if length < 1 then
    return fail(st, "SCHEMA_ERR_NET_SPACE", e.name .. ": string length " .. length ..
      " at byte " .. at)
  end
  if at + e.prefix + length > st.len then
    return fail(st, "SCHEMA_ERR_NET_SPACE", e.name .. ": a string of " .. length ..
      " bytes at byte " .. at .. " runs past the datagram's end at " .. st.len)
  end
  if length > e.string_size then
    return fail(st, "SCHEMA_ERR_STRING", e.name .. ": a string of " .. length ..
      " bytes does not fit its " .. e.string_size .. " (" .. (e.size_name or "") .. ")")
  end
  if st.tvb:range(at + e.prefix + length - 1, 1):uint() ~= 0 then
    return fail(st, "SCHEMA_ERR_STRING", e.name .. ": the string at byte " .. at ..
      " does not end in NUL")
  end
  local item = add(tree, e.field, st.tvb:range(at, e.prefix + length),
    st.tvb:range(at + e.prefix, length):stringz())
  add(item, string_length, st.tvb:range(at, e.prefix))
  st.pos = at + e.prefix + length
  return true
end

local function walk_run(st, e, n, tree, values)
  local bytes = n * e.unit
  if st.pos + bytes > st.len then
    return fail(st, "SCHEMA_ERR_NET_SPACE", e.name .. ": " .. bytes .. " bytes at byte " ..
      st.pos .. " run past the datagram's end at " .. st.len)
  end
  if e.type == "char" then
    add(tree, e.field, st.tvb:range(st.pos, bytes))
  else
    for i = 0, n - 1 do
      local range = st.tvb:range(st.pos + i * e.unit, e.unit)
      add(tree, e.field, range)
      if not e.array then values[e.name] = e.signed and range:int() or range:uint() end
    end
  end
  st.pos = st.pos + bytes
  return true
end

local function walk_union(st, s, e, tree, values, start)
  local selector = lookup(values, e.selector)
  local alternative = nil
  if selector ~= nil then alternative = choose(e.target, as_count(selector, e.selector_width)) end
  if alternative == nil or alternative.version > st.cut_off then
    if tree ~= nil then
      tree:add_proto_expert_info(ef_no_alternative, e.selector_name .. " " ..
        tostring(selector) .. " chooses no alternative of " .. e.target.name .. ": no " .. e.name)
    end
    return true
  end
  if e.target.version > st.cut_off then
    return fail(st, "SCHEMA_ERR_VERSION", e.target.name .. " is of version " ..
      e.target.version .. ", above the cut-off " .. st.cut_off)
  end
  if st.depth + 1 > MAX_DEPTH then
    return fail(st, "SCHEMA_ERR_DEPTH", "more than " .. MAX_DEPTH .. " levels at " .. e.name)
  end
  if st.depth == 1 then st.info = alternative.case_name or alternative.name end
  local at = st.pos
  local item = add(tree, e.field, st.tvb:range(at, 0))
  local chosen = add(item, alternative.field, st.tvb:range(at, 0))
  st.depth = st.depth + 1
  local ok = walk_struct(st, alternative.target, chosen, {})
  st.depth = st.depth - 1
  if ok and e.size_link ~= nil then
    local declared = st.tvb:range(start + e.size_link.offset, e.size_link.width):uint()
    if at + declared > st.len then
      ok = fail(st, "SCHEMA_ERR_NET_SPACE", s.name .. "." .. e.size_link.name .. " declares " ..
        declared .. " bytes of " .. e.name .. " from byte " .. at ..
        "; the datagram ends at " .. st.len)
    else
      st.pos = at + declared
    end
  end
  set_length(chosen, st, at)
  set_length(item, st, at)
  return ok
end

local function walk_entry(st, s, e, tree, values, start)
  if e.version > st.cut_off then return true end
  local n = e.capacity
  if e.count ~= nil then
    n = as_count(values[e.count] or 0, e.count_width)
    if n > e.capacity then
      return fail(st, "SCHEMA_ERR_COUNT", s.name .. "." .. e.count .. " is " .. n ..
        ", above the capacity " .. e.capacity .. " of " .. e.name ..
        (e.capacity_name and (" (" .. e.capacity_name .. ")") or ""))
    end
  end
  if n <= 0 then return true end
  if e.type == "union" then return walk_union(st, s, e, tree, values, start) end
  local from = st.pos
  local parent = tree
  if e.array and e.type ~= "char" then
    parent = add_text(tree, st.tvb:range(from, 0), e.name .. ": " .. n ..
      (e.count and " of at most " or " of ") .. e.capacity ..
      (e.capacity_name and (" (" .. e.capacity_name .. ")") or ""))
  end
  local ok = true
  if e.type == "string" then
    for _ = 1, n do
      ok = walk_string(st, e, parent)
      if not ok then break end
    end
  elseif e.type == "struct" then
    if st.depth + 1 > MAX_DEPTH then
      return fail(st, "SCHEMA_ERR_DEPTH", "more than " .. MAX_DEPTH .. " levels at " .. e.name)
    end
    for i = 1, n do
      local at = st.pos
      local item = add(parent, e.field, st.tvb:range(at, 0))
      if item ~= nil and e.array then item:append_text(" [" .. (i - 1) .. "]") end
      local inner = {}
      ok = walk_struct(st, e.target, item, inner)
      set_length(item, st, at)
      if not e.array then values[e.name] = inner end
      if not ok then break end
    end
  else
    ok = walk_run(st, e, n, parent, values)
  end
  if parent ~= tree then set_length(parent, st, from) end
  return ok
end

walk_struct = function(st, s, tree, values)
  if s.version > st.cut_off then
    return fail(st, "SCHEMA_ERR_VERSION", s.name .. " is of version " .. s.version ..
      ", above the cut-off " .. st.cut_off)
  end
  st.depth = st.depth + 1
  local start = st.pos
  local ok = true
  for _, e in ipairs(s.entries) do
    ok = walk_entry(st, s, e, tree, values, start)
    if not ok then break end
  end
  if ok and s.size_field ~= nil then
    -- The receiver goes on where the declared size ends: past bytes a newer
    -- sender added, or back when the size is smaller than what was read.
    local declared = st.tvb:range(start + s.size_field.offset, s.size_field.width):uint()
    if start + declared > st.len then
      ok = fail(st, "SCHEMA_ERR_NET_SPACE", s.name .. "." .. s.size_field.name .. " declares " ..
        declared .. " bytes from byte " .. start .. "; the datagram ends at " .. st.len)
    else
      st.pos = start + declared
    end
  end
  st.depth = st.depth - 1
  return ok
end

local function reader(tvb, cut_off)
  return { tvb = tvb, len = tvb:len(), pos = 0, cut_off = cut_off, depth = 0 }
end

local function dissect(tvb, pinfo, tree)
  pinfo.cols.protocol = "QOS_CS"
  local root = tree:add(qos_cs, tvb())
  -- As a receiver does: the head alone first, for the sender's version, then
  -- the whole packet with that version as the cut-off (0: no limit).
  local head = {}
  local cut_off = NO_LIMIT
  if walk_struct(reader(tvb, NO_LIMIT), HEAD, nil, head) then
    local version = head[CUT_OFF_FIELD]
    if version ~= nil and version ~= 0 then cut_off = version end
  end
  local st = reader(tvb, cut_off)
  local ok = walk_struct(st, PACKET, root, {})
  if not ok and PACKET.version > cut_off then
    -- Refused before anything is read: show the head as the first pass read it.
    local item = root:add(HEAD_ENTRY.field, tvb:range(0, 0))
    local shown = reader(tvb, NO_LIMIT)
    walk_struct(shown, HEAD, item, {})
    set_length(item, shown, 0)
  end
  local info = st.info or "no body"
  if not ok then
    root:add_proto_expert_info(ef_malformed, st.error)
    info = info .. " [Malformed: " .. st.error .. "]"
  elseif st.pos < st.len then
    root:add_proto_expert_info(ef_ignored, (st.len - st.pos) .. " bytes after the packet, ignored")
  end
  pinfo.cols.info = info
  return st.len
end

local all_fields = { string_length }
for _, s in pairs(S) do
  for _, e in ipairs(s.entries) do all_fields[#all_fields + 1] = e.field end
end
qos_cs.fields = all_fields
qos_cs.experts = { ef_malformed, ef_no_alternative, ef_ignored }
qos_cs.dissector = dissect

-- On the port of the preference, every datagram; on any other port, those
-- whose head begins with the magic and the head's own length.
local function heuristic(tvb, pinfo, tree)
  if tvb:len() < MAGIC.offset + MAGIC.width or
     tvb:len() < HEAD.size_field.offset + HEAD.size_field.width then
    return false
  end
  if tvb:range(MAGIC.offset, MAGIC.width):uint() ~= MAGIC.value then return false end
  if tvb:range(HEAD.size_field.offset, HEAD.size_field.width):uint() ~= HEAD_SIZE then
    return false
  end
  dissect(tvb, pinfo, tree)
  return true
end
qos_cs:register_heuristic("udp", heuristic)

local registered_port = 0
local function register_port()
  local udp = DissectorTable.get("udp.port")
  if registered_port ~= 0 then udp:remove(registered_port, qos_cs) end
  registered_port = qos_cs.prefs.udp_port
  if registered_port ~= 0 then udp:add(registered_port, qos_cs) end
end
qos_cs.prefs_changed = register_port
register_port()
)LUA";

}  // namespace

// All checks come before the first output, and *text is assigned only at the end, so a failed call
// leaves it as it was. *error is written only on failure.
bool lua_dissector(const schema_library& library, const dissector_layout& layout, std::string* text,
                   std::string* error) {
  const schema_struct* packet = schema_find_struct(&library, layout.packet);
  const schema_struct* head = schema_find_struct(&library, layout.head);
  const schema_constant* magic = find_constant(library, layout.magic_constant);
  // The head's size field is required because the heuristic compares it with the head's length,
  // and the preference text names it.
  if (packet == nullptr || head == nullptr || magic == nullptr || head->size_field_width == 0) {
    *error = "the tables lack the packet, its head, the head's size field or the magic";
    return false;
  }
  const schema_entry* magic_field = resolve(*head, layout.magic_field);
  // The magic must be a direct field of the head with only fixed-length fields before it, since
  // the heuristic reads it at a constant offset before anything is decoded.
  const int64_t magic_offset = wire_offset_of(*head, layout.magic_field);
  // The walker later looks this name up directly among the head's own values, so it should name a
  // direct integer field. A value of 0 or none leaves the cut-off at no limit.
  const schema_entry* cut_off_field = resolve(*head, layout.cut_off_field);
  const size_range head_size = struct_wire_size(*head);
  const schema_entry* head_entry = nullptr;
  // Looks for the packet's entry that holds the head. Its protocol field labels the head in the
  // tree when the packet's own version is above the cut-off and the packet is refused before a
  // byte is read. If several entries have the head as target, the last one is kept.
  for (int32_t k = 0; k < packet->entry_count; ++k) {
    if (packet->entries[k].target == head) head_entry = &packet->entries[k];
  }
  // The head's length must be fixed because HEAD_SIZE is one number that the declared size has to
  // equal.
  if (magic_field == nullptr || magic_offset < 0 || cut_off_field == nullptr ||
      !head_size.fixed() || head_entry == nullptr) {
    *error = "the head lacks the magic or version field, or its length varies";
    return false;
  }
  // The Proto object and its port preference come first, since the rest of the script registers
  // its fields, functions and port on them.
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
      << magic->name << " and a "
      << field_at_wire_offset(*head, head->size_field_offset, head->size_field_width) << " of "
      << head_size.low << "\")\n\n";

  out << "-- The library's constants.\nlocal constants = {\n";
  for (int32_t i = 0; i < library.constant_count; ++i) {
    // Names are written as bare Lua table keys, and the magic is fetched as constants.NAME, so a
    // constant's name must be a valid Lua identifier and no Lua keyword.
    out << "  " << library.constants[i].name << " = " << library.constants[i].value << ",\n";
  }
  out << "}\n\n";

  generator g(library, out);
  g.find_selectors();
  g.case_names();
  g.structs();
  // These locals are the walker's only link to the layout. Lua arrays start at 1, hence the + 1: a
  // head that is entry 0 of the packet becomes entries[1]. The heuristic reads the magic as an
  // unsigned number of the given width and compares it with the constant.
  out << "local PACKET = " << struct_ref(*packet) << "\n"
      << "local HEAD = " << struct_ref(*head) << "\n"
      << "local HEAD_ENTRY = " << struct_ref(*packet) << ".entries["
      << (head_entry - packet->entries) + 1 << "]\n"
      << "local HEAD_SIZE = " << head_size.low << "\n"
      << "local CUT_OFF_FIELD = " << lua_quote(cut_off_field->name) << "\n"
      << "local MAGIC = { offset = " << magic_offset << ", width = " << magic_field->unit_size
      << ", value = constants." << magic->name << " }\n";
  // The walker goes last: Lua sees a local only after its declaration, and this text not only
  // defines functions but also registers fields, heuristic and port as it loads.
  out << kWalker;
  *text = out.str();
  return true;
}
