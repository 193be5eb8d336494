-- Wireshark dissector for the Q41 receiver protocol on UDP ports 6482 to 6492.
--
--   wireshark -X lua_script:tools/wireshark/q41.lua capture.pcap
--   tshark -X lua_script:tools/wireshark/q41.lua -r capture.pcap -O q41
--
-- or copy this file to the personal Lua plugins folder (Help > About >
-- Folders). The tool talks from port 6482; each kind of message is named by
-- the receiver's port, which a request goes to and its reply comes from.
-- Every 16-bit number is big-endian. A datagram is decoded as far as it
-- goes: one that is shorter or longer than its message gets an expert note.

local TOOL_PORT = 6482
local FIRST_PORT, LAST_PORT = 6482, 6492
local BLOCK_HEADER, BLOCK_SIZE = 6, 1024
local STATUS_LENGTH = 106

local message_names = {
  [6482] = "Tool",
  [6483] = "Status report",
  [6485] = "Set MAC",
  [6486] = "Firmware block",
  [6487] = "Erase application",
  [6488] = "Run application",
  [6490] = "Selection",
  [6491] = "Set IP",
  [6492] = "Erase configuration",
}

local reply_names = {
  [8000] = "Block accepted",
  [8001] = "Download complete",
  [8002] = "Download failed",
  [8003] = "Download failed",
  [8004] = "Download failed",
  [8005] = "Download failed",
  [8006] = "Download failed",
  [8007] = "MAC address write protected",
  [8008] = "Application erased",
  [8009] = "No application installed",
  [8011] = "Not a valid MAC address of the maker",
  [8012] = "Download failed",
  [8013] = "Download failed",
  [8015] = "Configuration erased",
}

local q41 = Proto("q41", "Q41 receiver protocol")

local f = {
  message = ProtoField.uint16("q41.message", "Message", base.DEC, message_names),
  direction = ProtoField.string("q41.direction", "Direction"),
  -- status report
  bootloader = ProtoField.string("q41.status.bootloader", "Bootloader version"),
  status_mac = ProtoField.ether("q41.status.mac", "Receiver MAC"),
  status_ip = ProtoField.ipv4("q41.status.ip", "Receiver IP"),
  unused = ProtoField.bytes("q41.status.unused", "Not read by the tool"),
  application = ProtoField.string("q41.status.application", "Application version"),
  installed = ProtoField.bool("q41.status.installed", "Application installed"),
  download_status = ProtoField.uint16("q41.status.download_status", "Download status", base.DEC),
  -- requests
  select_mac = ProtoField.ether("q41.select.mac", "Selected receiver MAC"),
  new_mac = ProtoField.ether("q41.set_mac.mac", "New MAC"),
  new_ip = ProtoField.ipv4("q41.set_ip.address", "New IP"),
  request_code = ProtoField.uint16("q41.request_code", "Request code", base.DEC, message_names),
  session = ProtoField.uint16("q41.block.session", "Load session", base.DEC),
  sequence = ProtoField.uint16("q41.block.sequence", "Block sequence", base.DEC),
  words = ProtoField.uint16("q41.block.words", "Word count", base.DEC),
  data_length = ProtoField.uint16("q41.block.data_length", "Data length", base.DEC),
  data = ProtoField.bytes("q41.block.data", "Data"),
  -- replies
  reply_code = ProtoField.uint16("q41.reply.code", "Reply code", base.DEC, reply_names),
  reply_word = ProtoField.uint16("q41.reply.word", "Further word", base.DEC),
  payload = ProtoField.bytes("q41.payload", "Payload"),
}
q41.fields = f

local e = {
  short = ProtoExpert.new("q41.short", "Datagram shorter than its message",
                          expert.group.MALFORMED, expert.severity.WARN),
  long = ProtoExpert.new("q41.long", "Datagram longer than its message",
                         expert.group.PROTOCOL, expert.severity.NOTE),
  words = ProtoExpert.new("q41.words_mismatch", "Word count does not match the data length",
                          expert.group.PROTOCOL, expert.severity.WARN),
  code = ProtoExpert.new("q41.code_mismatch", "Request code is not the message's port",
                         expert.group.PROTOCOL, expert.severity.WARN),
  unknown = ProtoExpert.new("q41.unknown", "No Q41 message on this port",
                            expert.group.UNDECODED, expert.severity.NOTE),
}
q41.experts = e

local function bytes_text(count)
  return count == 1 and "1 byte" or string.format("%d bytes", count)
end

-- As the tool shows it: 00-0a-b5-00-00-01.
local function mac_text(range)
  return (tostring(range:ether()):gsub(":", "-"))
end

local function code_text(code)
  return string.format("%s (%d)", reply_names[code] or "Unknown", code)
end

-- Notes a length other than [minimum, maximum] bytes; nil: no bound.
local function check_length(tree, length, minimum, maximum)
  if minimum and length < minimum then
    tree:add_proto_expert_info(e.short, string.format(
      "Datagram shorter than its message: %s, at least %s expected", bytes_text(length),
      bytes_text(minimum)))
    return false
  end
  if maximum and length > maximum then
    tree:add_proto_expert_info(e.long, string.format(
      "Datagram longer than its message: %s, at most %s expected", bytes_text(length),
      bytes_text(maximum)))
  end
  return true
end

-- A range of `width` bytes at `offset`, or nil when the datagram does not
-- carry it all.
local function whole(tvb, offset, width)
  if tvb:len() >= offset + width then
    return tvb(offset, width)
  end
  return nil
end

-- The text of a zero-ended field, as much of it as the datagram carries.
local function add_text(tree, field, tvb, offset, width)
  local length = math.min(width, tvb:len() - offset)
  if length <= 0 then
    return nil
  end
  local range = tvb(offset, length)
  local bytes = range:bytes()
  local text = {}
  for i = 0, bytes:len() - 1 do
    local byte = bytes:get_index(i)
    if byte == 0 then
      break
    end
    text[#text + 1] = string.char(byte)
  end
  local value = table.concat(text)
  tree:add(field, range, value)
  return value
end

local function status_report(tvb, tree)
  local length = tvb:len()
  check_length(tree, length, STATUS_LENGTH, STATUS_LENGTH)
  local bootloader = add_text(tree, f.bootloader, tvb, 0, 10)
  local parts = { bootloader or "?" }
  local mac = whole(tvb, 10, 6)
  if mac then
    tree:add(f.status_mac, mac)
  end
  local ip = whole(tvb, 16, 4)
  if ip then
    tree:add(f.status_ip, ip)
  end
  local unused = whole(tvb, 20, 20)
  if unused then
    tree:add(f.unused, unused)
  end
  local application = add_text(tree, f.application, tvb, 40, 64)
  if application then
    tree:add(f.installed, tvb(40, 1), application ~= ""):set_generated()
    parts[#parts + 1] = application ~= "" and application or "Not installed."
  end
  if ip then
    parts[#parts + 1] = tostring(ip:ipv4())
  end
  if mac then
    parts[#parts + 1] = mac_text(mac)
  end
  local download = whole(tvb, 104, 2)
  if download then
    tree:add(f.download_status, download)
    parts[#parts + 1] = "download status " .. download:uint()
  end
  return "Status report: " .. table.concat(parts, ", ")
end

local function firmware_block(tvb, tree)
  local length = tvb:len()
  check_length(tree, length, BLOCK_HEADER + 1, BLOCK_HEADER + BLOCK_SIZE)
  local fields = {}
  for _, item in ipairs({ { f.session, 0, "session" }, { f.sequence, 2, "sequence" },
                          { f.words, 4, "words" } }) do
    local range = whole(tvb, item[2], 2)
    if range then
      tree:add(item[1], range)
      fields[#fields + 1] = item[3] .. "=" .. range:uint()
    end
  end
  local data = math.max(length - BLOCK_HEADER, 0)
  tree:add(f.data_length, data):set_generated()
  fields[#fields + 1] = "data=" .. data
  if data > 0 then
    tree:add(f.data, tvb(BLOCK_HEADER, data))
  end
  local words = whole(tvb, 4, 2)
  if words and data > 0 and words:uint() ~= math.floor(data / 2) then
    tree:add_proto_expert_info(e.words, string.format(
      "Word count %d does not match %s of data", words:uint(), bytes_text(data)))
  end
  return "Firmware block " .. table.concat(fields, " ")
end

-- MAC or IPv4 address messages: the address and nothing else.
local function address_message(tvb, tree, field, width, label)
  check_length(tree, tvb:len(), width, width)
  local range = whole(tvb, 0, width)
  if not range then
    return label
  end
  tree:add(field, range)
  local text = width == 6 and mac_text(range) or tostring(range:ipv4())
  return label .. " " .. text
end

local function request_code(tvb, tree, port)
  check_length(tree, tvb:len(), 2, 2)
  local range = whole(tvb, 0, 2)
  if not range then
    return message_names[port] .. " request"
  end
  tree:add(f.request_code, range)
  if range:uint() ~= port then
    tree:add_proto_expert_info(e.code, string.format(
      "Request code %d is not the message's port %d", range:uint(), port))
  end
  return string.format("%s request, code %d", message_names[port], range:uint())
end

local requests = {
  [6485] = function(tvb, tree) return address_message(tvb, tree, f.new_mac, 6, "Set MAC") end,
  [6486] = firmware_block,
  [6487] = function(tvb, tree) return request_code(tvb, tree, 6487) end,
  [6488] = function(tvb, tree) return request_code(tvb, tree, 6488) end,
  [6490] = function(tvb, tree) return address_message(tvb, tree, f.select_mac, 6, "Selection") end,
  [6491] = function(tvb, tree) return address_message(tvb, tree, f.new_ip, 4, "Set IP") end,
  [6492] = function(tvb, tree) return request_code(tvb, tree, 6492) end,
}

local function reply(tvb, tree, port)
  local length = tvb:len()
  local label = message_names[port] .. " reply"
  if port == 6491 then
    -- The tool reads nothing of it: where it comes from is the answer.
    if length > 0 then
      tree:add(f.payload, tvb())
    end
    return label
  end
  local words = port == 6486 and 6 or 1
  if not check_length(tree, length, 2, words * 2) then
    if length > 0 then
      tree:add(f.payload, tvb())
    end
    return label
  end
  local code = tvb(0, 2)
  tree:add(f.reply_code, code)
  for offset = 2, math.min(words * 2, length) - 2, 2 do
    tree:add(f.reply_word, tvb(offset, 2))
  end
  if length > words * 2 then
    tree:add(f.payload, tvb(words * 2))
  end
  return label .. ": " .. code_text(code:uint())
end

function q41.dissector(tvb, pinfo, tree)
  local source, destination = pinfo.src_port, pinfo.dst_port
  local port, is_reply
  if source == TOOL_PORT then
    port, is_reply = destination, false
  elseif destination == TOOL_PORT then
    port, is_reply = source, true
  elseif message_names[destination] then
    port, is_reply = destination, false
  else
    port, is_reply = source, true
  end

  pinfo.cols.protocol = q41.name
  local subtree = tree:add(q41, tvb(), "Q41 receiver protocol")
  subtree:add(f.message, port):set_generated()
  local known = message_names[port] and port ~= TOOL_PORT
  local info
  if known and port == 6483 then
    subtree:add(f.direction, "report"):set_generated()
    info = status_report(tvb, subtree)
  elseif known and not is_reply and requests[port] then
    subtree:add(f.direction, "request"):set_generated()
    info = requests[port](tvb, subtree)
  elseif known and is_reply and port ~= 6490 then
    subtree:add(f.direction, "reply"):set_generated()
    info = reply(tvb, subtree, port)
  else
    subtree:add_proto_expert_info(e.unknown, string.format("No Q41 message %s port %d",
      is_reply and "from" or "to", port))
    if tvb:len() > 0 then
      subtree:add(f.payload, tvb())
    end
    info = string.format("Unknown message, port %d", port)
  end
  pinfo.cols.info = info
  return tvb:len()
end

local udp_port = DissectorTable.get("udp.port")
for port = FIRST_PORT, LAST_PORT do
  udp_port:add(port, q41)
end
