-- Plays a session of build-session.lua with cycles of FRAMES frames and prints
-- each track's plug-in statistics (PluginInsert:get_stats, microseconds per
-- cycle) over SECONDS of playback after a second's warm-up.
-- ardour7-lua measure.lua SESSION_DIR NAME FRAMES SECONDS

local dir, name, frames, seconds = arg[1], arg[2], tonumber(arg[3]), tonumber(arg[4])
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_buffer_size(frames)
local s = load_session(dir, name)
assert(s, "cannot open " .. name)
print(string.format("cycle %d frames at %d Hz", Session:get_block_size(), Session:sample_rate()))
assert(Session:get_block_size() == frames, "the backend did not take the cycle length")

Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(300000)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1000000)

local inserts = {}
for r in Session:get_routes():iter() do
  if not r:to_track():isnil() then
    local pi = r:nth_plugin(0):to_plugininsert()
    inserts[#inserts + 1] = { r:name(), pi }
    pi:clear_stats()
  end
end
local from = Session:transport_sample()
ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
local to = Session:transport_sample()
for _, e in ipairs(inserts) do
  local ok, st = e[2]:get_stats(0, 0, 0, 0)
  if ok then print(string.format("stat %s %.3f %.3f %.3f %.3f", e[1], st[3], st[1], st[2], st[4])) end
end
print(string.format("played %d frames, dsp load %.1f %%, xruns %d", to - from, AudioEngine:get_dsp_load(),
                    Session:get_xrun_count()))
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(200000)
close_session()
