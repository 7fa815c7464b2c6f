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
