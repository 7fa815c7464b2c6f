-- Opens a session, lets the plug-in run a few cycles and saves it again, so the
-- session's last save holds the plug-in's state as the session restored it.
-- ardour7-lua reopen-save.lua SESSION_DIR NAME
local dir, name = arg[1], arg[2]
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(dir, name)
assert(s, "cannot open " .. name)
ARDOUR.LuaAPI.usleep(500000)
Session:save_state("", false, false, false, false, false)
close_session()
print("reopened and saved " .. name)
