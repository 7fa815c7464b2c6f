-- Builds a session: a mono or stereo track with VORN XY as VST3 or LV2, a few
-- settings away from the defaults, and Engage and X automated; or ("tempo") a
-- mono track in a song at 96 BPM, 4/4, VORN XY stuttering with "Sync to Tempo"
-- on for the first Engage span and off for the second (the LV2 with a MIDI
-- sidechain input, through which alone Ardour 7.3 sends it the song position).
-- ardour7-lua build-session.lua SESSION_DIR mono|stereo|tempo vst3|lv2
-- (one session per process: a second create_session in one process hangs).

-- The helpers shared with the other session script, beside this one.
dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "sidechain.lua")
local dir, layout, format = arg[1], arg[2], arg[3]
local sr = 48000
local vst3_id = "ABCDEF019182FAEB566F726E56727879"
local lv2_uri = "urn:vorn:xy"

-- Engage: off, on, off, on (seconds), as steps; X rises across each on span.
local engage_points = { {0, 0}, {1.999, 0}, {2, 1}, {3.999, 1}, {4, 0}, {5.999, 0}, {6, 1} }
local x_points = { {0, 0.1}, {2, 0.1}, {4, 0.9}, {6, 0.2}, {8, 0.8} }
-- Plain values set on every plug-in; read back after reopening.
local settings = { mode = 1, window = 350, feedback = 0.35, ccX = 74 }

-- The song: a tempo that is not Ardour's default, so a plug-in that follows it
-- shows that it reads the session's. Stutter plays as long as the grid allows
-- (x 0.3: a play of 1.05 slices, cut at the next eighth note when synced; 367.5 ms
-- of the window when not); the wet voice alone, unsaturated and unfiltered, so
-- each play is the input delayed, its fades plain to see.
local bpm = 96
local tempo_settings = { mode = 2, window = 350, feedback = 0, x = 0.3, y = 1, mix = 1, dirt = 0, tone = 1,
                         division = 4 }
local tempo_engage = { {0, 0}, {0.399, 0}, {0.4, 1}, {3.599, 1}, {3.6, 0}, {4.399, 0}, {4.4, 1}, {7.6, 1}, {7.601, 0} }
local tempo_sync = { {0, 1}, {3.899, 1}, {3.9, 0} }

AudioEngine:set_backend("None (Dummy)", "", "")

local function t(seconds) return Temporal.timepos_t(math.floor(seconds * sr)) end

local function find_control(proc, name)
  local a = proc:to_automatable()
  for prm in a:all_automatable_params():iter() do
    local ac = a:automation_control(prm, false)
    if ac and ac:name() == name then return ac end
  end
  return nil
end

-- Both formats name their controls by display name; the VST3's take normalised
-- values, the LV2's (control ports) plain ones.
local vst3_controls = { x = { "X / Speed", 1 }, engage = { "Engage / Touch", 1 }, mode = { "Mode", 3 },
                        window = { "Time / Slice (ms)", 0 }, feedback = { "Feedback", 0.88 }, ccX = { "ccX", 0 },
                        y = { "Y / Depth", 1 }, mix = { "Mix", 1 }, dirt = { "Dirt", 1 }, tone = { "Tone", 1 },
                        sync = { "Sync to Tempo", 1 }, division = { "Sync Division", 7 } }

local function control_for(proc, format, id)
  return find_control(proc, vst3_controls[id][1])
end

local function to_control_value(format, id, plain)
  if format == "lv2" then return plain end
  if id == "window" then return (plain - 25) / (750 - 25) end
  if id == "ccX" then return (plain + 1) / 128 end
  return plain / vst3_controls[id][2]
end

local function automate(ac, points)
  local al = ac:alist()
  al:clear_list()
  for _, p in ipairs(points) do al:add(t(p[1]), p[2], false, false) end
  ac:set_automation_state(ARDOUR.AutoState.Play)
end

do
  local name = layout .. "-" .. format
  local s = create_session(dir, name, sr)
  assert(s, "cannot create " .. name)

  if layout == "tempo" then
    local tm = Temporal.TempoMap.write_copy()
    tm:set_tempo(Temporal.Tempo(bpm, bpm, 4), Temporal.timepos_t(0))
    Temporal.TempoMap.update(tm)
  end

  local tracks = Session:new_audio_track(layout == "stereo" and 2 or 1 or 2, 2, nil, 1, "guitar", ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  local track = tracks:front()
  -- As new tracks are in Ardour's GUI: a mono track stays mono through its plug-ins.
  track:set_strict_io(true)
  local proc = format == "lv2" and ARDOUR.LuaAPI.new_plugin(Session, lv2_uri, ARDOUR.PluginType.LV2, "")
                                 or ARDOUR.LuaAPI.new_plugin(Session, vst3_id, ARDOUR.PluginType.VST3, "")
  assert(not proc:isnil(), "no VORN XY " .. format)
  assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "cannot insert the plug-in")

  for id, plain in pairs(layout == "tempo" and tempo_settings or settings) do
    local ac = control_for(proc, format, id)
    assert(ac, "no control " .. id)
    ac:set_value(to_control_value(format, id, plain), PBD.GroupControlDisposition.NoGroup)
  end

  -- Ardour 7.3 writes the song position only into an LV2's event input that
  -- carries a MIDI stream, which an audio track has none of: a MIDI sidechain
  -- input gives the plug-in one, as a user adds it in the pin connections.
  if layout == "tempo" and format == "lv2" then
    add_midi_sidechain(track, proc)
  end
  if layout == "tempo" then
    automate(control_for(proc, format, "engage"), tempo_engage)
    automate(control_for(proc, format, "sync"), tempo_sync)
  else
    local engage, x = control_for(proc, format, "engage"), control_for(proc, format, "x")
    local xs = {}
    for i, p in ipairs(x_points) do xs[i] = { p[1], to_control_value(format, "x", p[2]) } end
    automate(engage, engage_points)
    automate(x, xs)
  end

  ARDOUR.LuaAPI.usleep(200000)
  Session:save_state("", false, false, false, false, false)
  close_session()
  print("built " .. name)
end
