-- A benchmark session for bench/ardour-cost: one stereo track per row, each
-- with one plug-in; VORN XY (VST3 and LV2) in each mode with the gate held and
-- released, with and without an automated X lane, beside Calf Reverse Delay and
-- Calf Vintage Delay with and without an automated Feedback lane; and VORN XY
-- in Tape Warp, gate held, with a lane on ccY (the MIDI controller for Y), which
-- changes no sound: what a lane costs the host and the wrappers alone.
-- ardour7-lua build-session.lua SESSION_DIR NAME forward|reverse [KIND,...]
-- (prints one "row TRACK KIND MODE GATE LANE" line per track; KINDs, of vst3,
-- lv2, reverse and vintage, keep only those rows, as for a profile).

local dir, name, order, only = arg[1], arg[2], arg[3], arg[4]
local sr = 48000
local vst3_id = "ABCDEF019182FAEB566F726E56727879"
local calf = { reverse = "http://calf.sourceforge.net/plugins/ReverseDelay",
               vintage = "http://calf.sourceforge.net/plugins/VintageDelay" }

-- Every track follows one of another binary (the VST3 and the LV2 are two
-- copies of the code), so that each plug-in starts its cycle on caches that
-- others used, as a plug-in does in a user's session.
local rows = {}
for _, lane in ipairs({ 0, 1 }) do
  local peers = { "reverse", "vintage", "reverse", "vintage" }
  for mode = 0, 3 do
    for _, gate in ipairs({ 0, 1 }) do
      for _, format in ipairs({ "vst3", "lv2" }) do
        rows[#rows + 1] = { kind = format, mode = mode, gate = gate, lane = lane }
      end
    end
    rows[#rows + 1] = { kind = peers[mode + 1], mode = mode, gate = 0, lane = lane }
  end
end
for _, format in ipairs({ "vst3", "lv2" }) do
  rows[#rows + 1] = { kind = format, mode = 0, gate = 1, lane = 2 }
end
if only then
  local kept = {}
  for _, row in ipairs(rows) do
    if ("," .. only .. ","):find("," .. row.kind .. ",", 1, true) then kept[#kept + 1] = row end
  end
  rows = kept
end
if order == "reverse" then
  for i = 1, #rows // 2 do rows[i], rows[#rows + 1 - i] = rows[#rows + 1 - i], rows[i] end
end
-- The first instance of a binary in a cycle finds its code cold and costs
-- more, whatever it is set to: one unmeasured instance of each goes first.
for i, kind in ipairs({ "vst3", "reverse", "lv2", "vintage" }) do
  table.insert(rows, i, { kind = kind, mode = 0, gate = 0, lane = 0, lead = true })
end

AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session(dir, name, sr)
assert(s, "cannot create " .. name)

local function control(proc, name)
  local a = proc:to_automatable()
  for prm in a:all_automatable_params():iter() do
    local ac = a:automation_control(prm, false)
    if ac and ac:name() == name then return ac end
  end
  error("no control " .. name)
end

local function t(seconds) return Temporal.timepos_t(math.floor(seconds * sr)) end

-- A lane that moves all the time, so that Ardour hands the plug-in automation
-- values on every cycle.
local function automate(ac, lo, hi)
  local al = ac:alist()
  al:clear_list()
  for k = 0, 8 do al:add(t(k), k % 2 == 0 and lo or hi, false, false) end
  ac:set_automation_state(ARDOUR.AutoState.Play)
end

for i, row in ipairs(rows) do
  local track_name = string.format("r%02d", i)
  local track = Session:new_audio_track(2, 2, nil, 1, track_name, ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true):front()
  track:set_strict_io(true)
  local proc
  if row.kind == "vst3" then
    proc = ARDOUR.LuaAPI.new_plugin(Session, vst3_id, ARDOUR.PluginType.VST3, "")
  elseif row.kind == "lv2" then
    proc = ARDOUR.LuaAPI.new_plugin(Session, "urn:vorn:xy", ARDOUR.PluginType.LV2, "")
  else
    proc = ARDOUR.LuaAPI.new_plugin(Session, calf[row.kind] or calf.reverse, ARDOUR.PluginType.LV2, "")
  end
  assert(not proc:isnil(), "no plug-in for " .. row.kind)
  assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "cannot insert " .. row.kind)

  local nd = PBD.GroupControlDisposition.NoGroup
  if row.kind == "vst3" then
    control(proc, "Mode"):set_value(row.mode / 3, nd)
    control(proc, "Engage / Touch"):set_value(row.gate, nd)
    control(proc, "Y / Depth"):set_value(1, nd)
    if row.lane == 1 then automate(control(proc, "X / Speed"), 0.2, 0.8) end
    if row.lane == 2 then automate(control(proc, "ccY"), 0.1, 0.9) end
  elseif row.kind == "lv2" then
    -- Control ports, named as the VST3's parameters, in plain values.
    control(proc, "Mode"):set_value(row.mode, nd)
    control(proc, "Engage / Touch"):set_value(row.gate, nd)
    control(proc, "Y / Depth"):set_value(1, nd)
    if row.lane == 1 then automate(control(proc, "X / Speed"), 0.2, 0.8) end
    if row.lane == 2 then automate(control(proc, "ccY"), 12, 115) end
  elseif row.lane == 1 then
    automate(control(proc, "Feedback"), 0.2, 0.6)
  end
  print(string.format("row %s %s %d %d %d", track_name, row.lead and "lead" or row.kind, row.mode, row.gate, row.lane))
end

ARDOUR.LuaAPI.usleep(200000)
Session:save_state("", false, false, false, false, false)
close_session()
