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
  local keys = add_midi_track_into(track, proc)
  for _, cc in ipairs({ { 16, 127 }, { 1, 0 } }) do
    send_midi(keys, { 0xB0 + cc[1] - 1, 74, cc[2] })
    ARDOUR.LuaAPI.usleep(300000)
    print(string.format("midi x channel %d value %d: %.4f", cc[1], cc[2], shown()))
  end
end

-- A change after reopening, then a save: the plug-in writes the state it was
-- restored to with that change. The LV2 loads a factory preset from the host's
-- list (Ardour's controls then show it), then a program change from a MIDI
-- track selects another (the plug-in's own values, in the state saved below);
-- the VST3 gets a new y. (A VST3 host passes program changes only to a plug-in
-- with a program list, which this one has not: its foot switches are learned.)
if format == "lv2" then
  local function control(name)
    for prm in a:all_automatable_params():iter() do
      local ac = a:automation_control(prm, false)
      if ac and ac:name() == name then return ac end
    end
  end
  -- Synced before each preset: a factory preset turns sync off.
  local sync = control("Sync to Tempo")
  sync:set_value(1, PBD.GroupControlDisposition.NoGroup)
  ARDOUR.LuaAPI.usleep(100000)
  local plugin = proc:to_insert():plugin(0)
  local blank = plugin:preset_by_label("")
  print("blank preset " .. tostring(blank ~= nil and blank.valid))
  local preset = plugin:preset_by_label("3. Broken arcade")
  assert(preset and preset.valid, "no preset \"3. Broken arcade\"")
  print("preset loaded " .. tostring(plugin:load_preset(preset)))
  ARDOUR.LuaAPI.usleep(300000)
  for id, vn in pairs({ y = "Y / Depth", mode = "Mode", window = "Time / Slice (ms)", sync = "Sync to Tempo" }) do
    print(string.format("after the preset %s %.4f", id, control(vn):get_value()))
  end
  sync:set_value(1, PBD.GroupControlDisposition.NoGroup)
  ARDOUR.LuaAPI.usleep(100000)
  -- The LV2 takes MIDI through its atom port, here from a MIDI track through a
  -- MIDI sidechain input: program change 3 on channel 10, "Alien transmission".
  send_midi(add_midi_track_into(track, proc), { 0xC9, 3 })
  print("program change sent")
else
  local function set(name, value)
    for prm in a:all_automatable_params():iter() do
      local ac = a:automation_control(prm, false)
      if ac and ac:name() == name then ac:set_value(value, PBD.GroupControlDisposition.NoGroup) end
    end
  end
  set("Y / Depth", 0.33)
  ARDOUR.LuaAPI.usleep(300000)
  -- A user preset (Presets > New Preset) saved with these values, the controls
  -- moved away, then the preset chosen: Ardour 7.3 loads it holding its process
  -- lock, which a plug-in must not make it take again. Ardour's controls and
  -- the plug-in (its state in the save below) then hold the preset's values.
  local plugin = proc:to_insert():plugin(0)
  local saved = plugin:save_preset("Round trip")
  print("user preset saved " .. tostring(saved.valid))
  set("Y / Depth", 0.9)
  set("Mode", 0)
  set("Feedback", 0.1)
  ARDOUR.LuaAPI.usleep(300000)
  print("user preset loaded " .. tostring(plugin:load_preset(plugin:preset_by_uri(saved.uri))))
  ARDOUR.LuaAPI.usleep(300000)
  for prm in a:all_automatable_params():iter() do
    local ac = a:automation_control(prm, false)
    if ac then
      for id, vn in pairs({ y = "Y / Depth", mode = "Mode", feedback = "Feedback" }) do
        if ac:name() == vn then
          local v = ac:get_value()
          if vst3_plain[id] then v = vst3_plain[id](v) end
          print(string.format("preset value %s %.4f", id, v))
        end
      end
    end
  end
end
ARDOUR.LuaAPI.usleep(300000)
Session:save_state("", false, false, false, false, false)
close_session()
