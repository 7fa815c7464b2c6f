-- Reopens a session built by build-session.lua and prints what Ardour holds for
-- the plug-in: one "value ID PLAIN" line per setting and the automation states;
-- then the x that MIDI controllers from a MIDI track set (the LV2's on its output port).
-- ardour7-lua check-session.lua SESSION_DIR NAME vst3|lv2

-- The helpers shared with the other session script, beside this one.
dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "sidechain.lua")
local dir, name, format = arg[1], arg[2], arg[3]
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(dir, name)
assert(s, "cannot open " .. name)

-- Give the plug-in a few cycles to run.
ARDOUR.LuaAPI.usleep(500000)

local vst3_names = { x = "X / Speed", engage = "Engage / Touch", mode = "Mode", window = "Time / Slice (ms)",
                     feedback = "Feedback", ccX = "ccX", ccY = "ccY", output = "Output (dB)" }
local vst3_plain = { mode = function(v) return v * 3 end, window = function(v) return 25 + v * 725 end,
                     feedback = function(v) return v * 0.88 end, ccX = function(v) return v * 128 - 1 end,
                     ccY = function(v) return v * 128 - 1 end, output = function(v) return -24 + v * 30 end }

local track = nil
for r in Session:get_routes():iter() do
  if not r:to_track():isnil() then track = r end
end
assert(track, "no track")
local proc = track:nth_plugin(0)
assert(not proc:isnil(), "no plug-in on the track")
print("plugin " .. proc:display_name() .. " active " .. tostring(proc:active()))

local a = proc:to_automatable()
for prm in a:all_automatable_params():iter() do
  local ac = a:automation_control(prm, false)
  if ac then
    local n = ac:name()
    for id, vn in pairs(vst3_names) do
      if n == vn then
        local v = ac:get_value()
        if format == "vst3" and vst3_plain[id] then v = vst3_plain[id](v) end
        print(string.format("value %s %.4f", id, v))
        print(string.format("automation %s %s", id, tostring(ac:automation_state())))
      end
    end
  end
end
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.name == "VORN XY" and p.type == (format == "lv2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3) then
    print("category " .. p.category)
    -- Ardour's list of the presets, in its order (the LV2's, by label)
    if format == "lv2" then
      for preset in p:get_presets(false):iter() do print("preset " .. preset.label) end
    end
  end
end

-- The plug-in takes MIDI controllers on any channel: a MIDI track feeds a MIDI
-- sidechain input of the plug-in, and CCs 74 (ccX) on channels 16 and 1 move x,
-- which the VST3 reports back to Ardour's control and the LV2 shows on its output
-- port x_out (its input port stays the host's). x's automation is set to Manual
-- first, or its playback would hold x.
do
  local x = nil
  for prm in a:all_automatable_params():iter() do
    local ac = a:automation_control(prm, false)
    if ac and ac:name() == "X / Speed" then x = ac end
  end
  local shown = function() return x:get_value() end
  if format == "lv2" then
    local plugin = proc:to_insert():plugin(0)
    -- (Ardour's Lua reads a control port by its place among the control ports)
    local control, n = nil, 0
    for j = 0, plugin:parameter_count() - 1 do
      if plugin:parameter_is_control(j) then
        if not plugin:parameter_is_input(j) and plugin:parameter_label(j) == "Current X / Speed" then control = n end
        n = n + 1
      end
    end
    assert(control, "Ardour lists no output \"Current X / Speed\"")
    shown = function() return ARDOUR.LuaAPI.get_processor_param(proc, control, true) end
    print("lv2 x_out " .. control .. " " .. tostring(shown()))
  end
  x:set_automation_state(ARDOUR.AutoState.Off)
  local insert = add_midi_sidechain(track, proc)
  local midi = ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1)
  -- (a nil instrument crashes Ardour 7.3's Lua binding; an empty one means none)
  local keys = Session:new_midi_track(midi, midi, false, ARDOUR.PluginInfo(), nil, nil, 1, "keys",
                                      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
                      :front():to_track():to_midi_track()
  assert(keys:output():midi(0):connect(insert:sidechain_input():midi(0):name()) == 0, "cannot connect the MIDI track")
  ARDOUR.LuaAPI.usleep(200000)
  local parser = ARDOUR.RawMidiParser()
  for _, cc in ipairs({ { 16, 127 }, { 1, 0 } }) do
    for _, byte in ipairs({ 0xB0 + cc[1] - 1, 74, cc[2] }) do
      if parser:process_byte(byte) then
        keys:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer())
      end
    end
    ARDOUR.LuaAPI.usleep(300000)
    print(string.format("midi x channel %d value %d: %.4f", cc[1], cc[2], shown()))
  end
end

-- A change after reopening, then a save: the plug-in writes the state it was
-- restored to with that change. The LV2 loads a factory preset from the host's
-- list; the VST3 gets a new y.
if format == "lv2" then
  local plugin = proc:to_insert():plugin(0)
  local blank = plugin:preset_by_label("")
  print("blank preset " .. tostring(blank ~= nil and blank.valid))
  local preset = plugin:preset_by_label("3. Broken arcade")
  assert(preset and preset.valid, "no preset \"3. Broken arcade\"")
  print("preset loaded " .. tostring(plugin:load_preset(preset)))
else
  for prm in a:all_automatable_params():iter() do
    local ac = a:automation_control(prm, false)
    if ac and ac:name() == "Y / Depth" then ac:set_value(0.33, PBD.GroupControlDisposition.NoGroup) end
  end
end
ARDOUR.LuaAPI.usleep(300000)
Session:save_state("", false, false, false, false, false)
close_session()
