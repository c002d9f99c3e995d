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
local ef_unexpected = ProtoExpert.new("qos_cs.unexpected",
  "A field that holds one constant holds another value", expert.group.PROTOCOL,
  expert.severity.WARN)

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

-- The names of the bits set in a flag field, as " (A | B)", with the bits no
-- constant names in hex; " (none)" for 0. Arithmetic only: the Lua of
-- Wireshark 4.0 (5.2) has no bitwise operators.
local function bit_names(bits, value)
  if value == 0 then return " (none)" end
  local names = {}
  local rest = value
  for _, bit in ipairs(bits) do
    if math.floor(value / bit.value) % 2 == 1 then
      names[#names + 1] = bit.name
      rest = rest - bit.value
    end
  end
  if rest ~= 0 then names[#names + 1] = string.format("0x%X", rest) end
  return " (" .. table.concat(names, " | ") .. ")"
end

-- What the tree says beside an integer: its index in an array, the names of
-- its bits, or the constant it must hold (a warning when it holds another).
local function annotate(item, e, value, index)
  if item == nil then return end
  if index ~= nil then item:append_text(" [" .. index .. "]") end
  if e.bits ~= nil then item:append_text(bit_names(e.bits, value)) end
  if e.expect ~= nil then
    if value == e.expect then
      item:append_text(" (" .. e.expect_name .. ")")
    else
      item:append_text(" (not " .. e.expect_name .. ")")
      item:add_proto_expert_info(ef_unexpected, e.name .. " is " .. value .. ", not " ..
        e.expect_name .. " (" .. e.expect .. ")")
    end
  end
end

local walk_struct

local function walk_string(st, e, tree, index)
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
  if item ~= nil and index ~= nil then item:append_text(" [" .. index .. "]") end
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
      local value = e.signed and range:int() or range:uint()
      annotate(add(tree, e.field, range), e, value, e.array and i or nil)
      if not e.array then values[e.name] = value end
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
    for i = 1, n do
      ok = walk_string(st, e, parent, e.array and (i - 1) or nil)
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
qos_cs.experts = { ef_malformed, ef_no_alternative, ef_ignored, ef_unexpected }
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
