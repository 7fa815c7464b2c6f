-- Shared by the session scripts (loaded with dofile).

-- A MIDI sidechain input on the plug-in `proc` of `track`, routed to the
-- plug-in's MIDI input, as a user adds it in the pin connections. Returns the
-- plug-in's insert.
function add_midi_sidechain(track, proc)
  local insert = proc:to_insert()
  assert(track:add_sidechain(proc), "cannot add a sidechain")
  insert:sidechain_input():add_port("", nil, ARDOUR.DataType("midi"))
  local map = insert:input_map(0)
  map:set(ARDOUR.DataType("midi"), 0, 0)
  insert:set_input_map(0, map)
  return insert
end

-- A new MIDI track "keys" whose output feeds the plug-in `proc` of `track`
-- through a MIDI sidechain input. Returns the MIDI track.
function add_midi_track_into(track, proc)
  local insert = add_midi_sidechain(track, proc)
  local midi = ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1)
  -- (a nil instrument crashes Ardour 7.3's Lua binding; an empty one means none)
  local keys = Session:new_midi_track(midi, midi, false, ARDOUR.PluginInfo(), nil, nil, 1, "keys",
                                      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
                      :front():to_track():to_midi_track()
  assert(keys:output():midi(0):connect(insert:sidechain_input():midi(0):name()) == 0, "cannot connect the MIDI track")
  ARDOUR.LuaAPI.usleep(200000)
  return keys
end

-- Sends one MIDI message (a list of bytes) out of the MIDI track `keys`.
function send_midi(keys, bytes)
  local parser = ARDOUR.RawMidiParser()
  for _, byte in ipairs(bytes) do
    if parser:process_byte(byte) then
      keys:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer())
    end
  end
end
