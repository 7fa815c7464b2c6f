#!/usr/bin/env python3
"""Helpers of the Ardour test that Ardour 7.3's own tools lack.

  sessiontool.py add-clip SESSION_DIR CLIP.wav
      Puts the clip on each of the session's tracks at 0 s (Ardour 7.3's Lua has no
      import call; the tracks have one input count): the file goes into the session's audio folder (a stereo copy, right at
      half level, for a stereo track), its sources and region into the session file,
      and the session range is set to the clip.
  sessiontool.py compare SESSION_DIR EXPORT.wav
      Compares Ardour's export with the session's clip span by span (Engage off 0-2 s and
      4-6 s, on 2-4 s and 6-8 s) and finds the sample at which each step to on acts
      (the VST3's within a few samples of the step); prints one line per finding and
      exits 1 on a fault.
  sessiontool.py grid SESSION_DIR EXPORT.wav
      For the song session ("tempo"): finds the stutter plays' fade-in starts in the
      export and checks them against the session's eighth-note grid: with sync on a
      play fades in at every grid point, within a few samples; with sync off the
      plays follow the window's own length, off the grid. Exits 1 on a fault.
  sessiontool.py check-old SESSION_DIR EXPORT.wav
      For the session saved with the LV2 before its parameters were control ports
      (tests/data/ardour-0.1.1-lv2: SETTINGS and Engage on, set, not automated):
      the export is warped throughout, not the input, and the plug-in's state in
      the session's last save (after reopening) holds those settings. Exits 1 on a
      fault.
  sessiontool.py check-ttl LV2_BUNDLE
      Checks the LV2 description that Ardour reads: every enumerated control port's
      scale points run from its minimum to its maximum in its own units (Mode: 0, 1,
      2, 3), no empty author IRI, the Delay class.
  sessiontool.py check-state SESSION_DIR LOG vst3|lv2
      Checks the settings that build-session.lua made against what the reopened
      session holds: the values check-session.lua printed into LOG (Ardour's
      controls; for the VST3 also the x that MIDI controllers from a MIDI track set,
      and a user preset's values after loading it back, in Ardour's controls and in
      the plug-in's state saved with the session), and for the LV2 a factory preset
      in Ardour's controls and the plug-in's own state in the session's last save,
      which a program change from a MIDI track set to another preset.
"""
import base64
import glob
import math
import re
import os
import shutil
import struct
import sys
import xml.etree.ElementTree as ET

SUPERCLOCK_PER_SAMPLE = 282240000 // 48000  # Ardour 7.3 at 48 kHz


def read_wav(path):
    """Channels of a 16-bit PCM or 32-bit float WAV, as lists of floats."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(path + ": not a WAV file")
    pos, fmt, frames = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", body)
            if tag == 0xFFFE:
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            frames = body
        pos += 8 + size + (size & 1)
    tag, channels, rate, bits = fmt
    if (tag, bits) == (1, 16):
        samples = [v / 32768.0 for v in struct.unpack("<%dh" % (len(frames) // 2), frames)]
    elif (tag, bits) == (3, 32):
        samples = list(struct.unpack("<%df" % (len(frames) // 4), frames))
    else:
        raise ValueError(path + ": unsupported format %r" % (fmt,))
    return rate, [samples[c::channels] for c in range(channels)]


def write_wav16(path, rate, channels):
    frames = len(channels[0])
    interleaved = [0] * (frames * len(channels))
    for c, ch in enumerate(channels):
        interleaved[c::len(channels)] = [max(-32768, min(32767, int(round(v * 32768.0)))) for v in ch]
    payload = struct.pack("<%dh" % len(interleaved), *interleaved)
    block = 2 * len(channels)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(payload), b"WAVE", b"fmt ", 16, 1,
                         len(channels), rate, rate * block, block, 16, b"data", len(payload))
    with open(path, "wb") as f:
        f.write(header + payload)


def add_clip(session_dir, clip):
    name = os.path.basename(os.path.normpath(session_dir))
    session_file = os.path.join(session_dir, name + ".ardour")
    tree = ET.parse(session_file)
    root = tree.getroot()
    routes = [r for r in root.iter("Route") if r.get("audio-playlist")]
    channel_counts = {sum(1 for p in r.find("IO[@direction='Input']").iter("Port")) for r in routes}
    if len(channel_counts) != 1:
        raise ValueError("the session's tracks differ in inputs: %r" % channel_counts)
    in_channels = channel_counts.pop()

    rate, channels = read_wav(clip)
    frames = len(channels[0])
    audio_dir = os.path.join(session_dir, "interchange", name, "audiofiles")
    os.makedirs(audio_dir, exist_ok=True)
    file_name = "di-guitar.wav"
    if in_channels == 1:
        shutil.copyfile(clip, os.path.join(audio_dir, file_name))
    else:
        write_wav16(os.path.join(audio_dir, file_name), rate, [channels[0], [v * 0.5 for v in channels[0]]])

    next_id = int(root.get("id-counter"))

    def new_id():
        nonlocal next_id
        next_id += 1
        return str(next_id)

    sources = root.find("Sources")
    source_ids = []
    for c in range(in_channels):
        sid = new_id()
        ET.SubElement(sources, "Source", {"name": file_name, "type": "audio", "flags": "", "id": sid,
                                          "captured-for": "", "channel": str(c), "origin": "", "gain": "1"})
        source_ids.append(sid)

    length = "a%d@a0" % (frames * SUPERCLOCK_PER_SAMPLE)

    def region(parent, whole):
        attrs = {"name": "di-guitar" + ("" if whole else ".1"), "muted": "0", "opaque": "1", "locked": "0",
                 "video-locked": "0", "automatic": "0", "whole-file": "1" if whole else "0", "import": "0",
                 "external": "0", "sync-marked": "0", "left-of-split": "0", "right-of-split": "0", "hidden": "0",
                 "position-locked": "0", "valid-transients": "0", "start": "a0", "length": length,
                 "position": "a0", "sync-position": "a0", "ancestral-start": "a0", "ancestral-length": length,
                 "stretch": "1", "shift": "1", "layering-index": "0", "envelope-active": "0",
                 "default-fade-in": "0", "default-fade-out": "0", "fade-in-active": "0", "fade-out-active": "0",
                 "scale-amplitude": "1", "id": new_id(), "type": "audio", "first-edit": "nothing",
                 "channels": str(in_channels)}
        for c, sid in enumerate(source_ids):
            attrs["source-%d" % c] = sid
            attrs["master-source-%d" % c] = sid
        ET.SubElement(parent, "Region", attrs)

    region(root.find("Regions"), True)
    for route in routes:
        playlist = [p for p in root.find("Playlists").iter("Playlist") if p.get("id") == route.get("audio-playlist")][0]
        region(playlist, False)

    locations = root.find("Locations")
    ET.SubElement(locations, "Location", {"id": new_id(), "name": "session", "start": "a0",
                                          "end": "a%d" % (frames * SUPERCLOCK_PER_SAMPLE),
                                          "flags": "IsSessionRange", "locked": "0", "timestamp": "0", "cue": "0"})
    root.set("id-counter", str(next_id + 1))
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)


def rms(xs):
    return math.sqrt(sum(v * v for v in xs) / max(1, len(xs)))


# The engage steps of build-session.lua (on at 2 s and 6 s), where the wet voice
# must show within a few samples; a deviation from the dry input above
# ONSET_LEVEL counts (the first wet sample adds some 1e-5).
ENGAGE_STEPS = (2.0, 6.0)
ONSET_SEARCH = 1200
ONSET_LEVEL = 1e-7
ONSET_TOLERANCE = 4
# The formats held to it; the others' offsets are printed.
ONSET_CHECKED = ("vst3",)


def compare(session_dir, export_wav):
    name = os.path.basename(os.path.normpath(session_dir))
    fmt = name.rsplit("-", 1)[-1]
    rate, clip = read_wav(os.path.join(session_dir, "interchange", name, "audiofiles", "di-guitar.wav"))
    _, out = read_wav(export_wav)
    src = clip[0]
    expected_inputs = [src, src] if len(clip) == 1 else clip
    faults = []

    def span(seconds_from, seconds_to):
        return int(seconds_from * rate), int(seconds_to * rate)

    for ch in range(2):
        x = out[ch] if ch < len(out) else []
        if len(x) < len(src):
            faults.append("channel %d: export has %d frames, input %d" % (ch, len(x), len(src)))
            continue
        ref = expected_inputs[ch]
        # Gate off: the input as it came, times one gain (the track's pan law).
        for a, b in (span(0.0, 1.95), span(4.3, 5.95)):
            num = sum(x[i] * ref[i] for i in range(a, b))
            den = sum(ref[i] * ref[i] for i in range(a, b)) or 1.0
            gain = num / den
            resid = rms([x[i] - gain * ref[i] for i in range(a, b)])
            level = rms(ref[a:b])
            print("channel %d %.2f-%.2f s gate off: gain %.4f, residual %.2e of %.2e"
                  % (ch, a / rate, b / rate, gain, resid, level))
            if not 0.5 < gain < 1.01 or resid > 1e-4 * max(level, 1e-6):
                faults.append("channel %d: gate-off span %.2f-%.2f s is not the input (gain %.4f, residual %.2e)"
                              % (ch, a / rate, b / rate, gain, resid))
        # Gate on: the wet voice makes the output differ clearly from the input.
        for a, b in (span(2.1, 3.95), span(6.1, 7.95)):
            num = sum(x[i] * ref[i] for i in range(a, b))
            den = sum(ref[i] * ref[i] for i in range(a, b)) or 1.0
            gain = num / den
            diff = rms([x[i] - gain * ref[i] for i in range(a, b)])
            level = rms(x[a:b])
            print("channel %d %.2f-%.2f s gate on: output %.2e, differs by %.2e" % (ch, a / rate, b / rate, level, diff))
            if level < 1e-3 or diff < 0.1 * rms(ref[a:b]):
                faults.append("channel %d: gate-on span %.2f-%.2f s carries no effect (output %.2e, differs %.2e)"
                              % (ch, a / rate, b / rate, level, diff))
        # Engage steps to on at 2 s and 6 s: until then the output is the input
        # exactly (to float rounding, 1e-9 here); the wet voice shows from the
        # step's sample. The framework's VST3 took the last value of a block's
        # changes at the block's start, up to a block early.
        for step_at in ENGAGE_STEPS:
            e = int(step_at * rate)
            a, b = e - 40000, e - ONSET_SEARCH
            gain = sum(x[i] * ref[i] for i in range(a, b)) / (sum(ref[i] * ref[i] for i in range(a, b)) or 1.0)
            onset = next((n for n in range(b, e + ONSET_SEARCH) if abs(x[n] - gain * ref[n]) > ONSET_LEVEL), None)
            where = "none" if onset is None else "%+d samples" % (onset - e)
            print("channel %d: engage step at %d acts at %s" % (ch, e, where))
            if fmt in ONSET_CHECKED and (onset is None or abs(onset - e) > ONSET_TOLERANCE):
                faults.append("channel %d: the engage step at %d acts at %s" % (ch, e, where))
        bad = [i for i in range(len(x)) if not math.isfinite(x[i]) or abs(x[i]) > 4.0]
        if bad:
            faults.append("channel %d: %d non-finite or out-of-range samples" % (ch, len(bad)))
    for f in faults:
        print("FAULT " + f)
    return 1 if faults else 0


# The song session of build-session.lua: sync on while Engage is held from 0.4 to
# 3.6 s, off from 3.9 s, held again from 4.4 to 7.6 s; a play then lasts 1.05
# windows of 350 ms.
SYNC_ON_SPAN, SYNC_OFF_SPAN = (0.6, 3.5), (4.6, 7.5)
DIVISION_QUARTERS = 0.5
UNSYNCED_PLAY_MS = 1.05 * 350
# Ardour 7.3 hands a VST3 its song position rounded to its tick (1/1920 of a
# quarter note, 7.8 samples at 96 BPM and 48 kHz), so a synced play may start
# that far from the exact grid point.
GRID_TOLERANCE = 10
FADE = 180  # samples: the fade-in of a play longer than 1500 samples


def session_tempo(session_dir):
    name = os.path.basename(os.path.normpath(session_dir))
    root = ET.parse(os.path.join(session_dir, name + ".ardour")).getroot()
    tempos = list(root.iter("Tempo"))
    if len(tempos) != 1:
        raise ValueError("the session has %d tempo points, not one" % len(tempos))
    return float(tempos[0].get("npm"))


def fade_in_start(y, u, near, lags):
    """Fits a play's fade-in near sample `near`: the wet voice alone is the input
    delayed by the play's lag, its first FADE samples rising linearly from 0, so
    there y[n] = c·(n − b)/FADE·u[n − lag]. Finds the lag (among `lags`, each
    ± 60 samples) that matches the play's body, then b and c by least squares
    over the ramp. Returns (b, c, residual share, lag) or None where no play
    with such a lag begins."""
    body = range(near + 240, near + 1440)

    def match(lag, step):
        num = sum(y[n] * u[n - lag] for n in body[::step])
        den = math.sqrt(sum(y[n] * y[n] for n in body[::step]) * sum(u[n - lag] ** 2 for n in body[::step])) or 1.0
        return num / den

    candidates = [l for c in lags for l in range(int(c) - 60, int(c) + 61, 3) if near - l - FADE >= 0]
    if not candidates:
        return None
    coarse = max(candidates, key=lambda l: match(l, 4))
    lag = max(range(coarse - 3, coarse + 4), key=lambda l: match(l, 1))
    if match(lag, 1) < 0.95:
        return None
    # y[n] = a·(n·u) + b·u with a = c/FADE, b = −c·start/FADE, over the middle of the ramp.
    ramp = range(near + 25, near + FADE - 25)
    p = [n * u[n - lag] for n in ramp]
    q = [u[n - lag] for n in ramp]
    pp, pq, qq = sum(v * v for v in p), sum(a * b for a, b in zip(p, q)), sum(v * v for v in q)
    py, qy = sum(a * y[n] for a, n in zip(p, ramp)), sum(b * y[n] for b, n in zip(q, ramp))
    det = pp * qq - pq * pq
    if det == 0:
        return None
    a, b = (py * qq - qy * pq) / det, (qy * pp - py * pq) / det
    if a <= 0:
        return None
    start = -b / a
    resid = math.sqrt(sum((y[n] - a * pn - b * qn) ** 2 for n, pn, qn in zip(ramp, p, q)) /
                      max(1e-30, sum(y[n] ** 2 for n in ramp)))
    return start, a * FADE, resid, lag


def energy_dips(y, a, b, spacing):
    """Rough play boundaries from a to b: where the output over ±40 samples falls
    far below its level on both sides (the fade-out meeting the next fade-in)."""
    acc = [0.0]
    for v in y:
        acc.append(acc[-1] + v * v)

    def level(lo, hi):
        return (acc[hi] - acc[lo]) / (hi - lo)

    scored = sorted((level(n - 40, n + 41) / (min(level(n - 600, n - 200), level(n + 200, n + 600)) + 1e-20), n)
                    for n in range(a, b))
    found = []
    for ratio, n in scored:
        if ratio > 0.08:
            break
        if all(abs(n - f) > spacing for f in found):
            found.append(n)
    return sorted(found)


def grid(session_dir, export_wav):
    name = os.path.basename(os.path.normpath(session_dir))
    rate, clip = read_wav(os.path.join(session_dir, "interchange", name, "audiofiles", "di-guitar.wav"))
    _, out = read_wav(export_wav)
    y, u = out[0], clip[0]
    bpm = session_tempo(session_dir)
    step = DIVISION_QUARTERS * 60.0 / bpm * rate
    faults = []
    print("session tempo %g BPM: an eighth note is %g samples" % (bpm, step))

    def grid_points(span):
        first = math.ceil(span[0] * rate / step)
        return [round(k * step) for k in range(first, int(span[1] * rate / step) + 1) if k * step + 1440 < span[1] * rate]

    # Sync on: a play of one grid step fades in at every grid point, its lag a
    # whole number of steps (a slice sounds up to four times).
    lags = [k * step for k in range(1, 5)]
    offsets, repeats = [], []
    for g in grid_points(SYNC_ON_SPAN):
        fit = fade_in_start(y, u, g, lags)
        if fit is None:
            # The slice captured as the song starts holds what came before it,
            # silence, and sounds on the first four grid points.
            if g < 4 * step and not offsets:
                print("sync on: grid point %d: the song's first slice, silent" % g)
            else:
                faults.append("sync on: no play fades in at the grid point %d (%.4f s)" % (g, g / rate))
            continue
        start, gain, resid, lag = fit
        offsets.append(start - g)
        repeats.append(round(lag / step))
        print("sync on: grid point %d: a play fades in at %.1f (%+.1f samples), gain %.3f, residual %.3f, "
              "the slice's play %d" % (g, start, start - g, gain, resid, repeats[-1]))
        # The gain is the track's pan law.
        if abs(start - g) > GRID_TOLERANCE or not 0.5 < gain < 1.01 or resid > 0.2:
            faults.append("sync on: the play at grid point %d starts at %.1f (gain %.3f, residual %.3f)"
                          % (g, start, gain, resid))
    if offsets:
        print("sync on: %d plays on %d grid points, offsets %+.1f to %+.1f samples"
              % (len(offsets), len(grid_points(SYNC_ON_SPAN)), min(offsets), max(offsets)))
        # Every whole slice sounds four times, though Ardour rounds the song
        # position it reports to its tick.
        counts = [repeats[i - 1] for i in range(1, len(repeats)) if repeats[i] == 1 and 1 in repeats[:i]]
        if not counts or any(c != 4 for c in counts):
            faults.append("sync on: whole slices sounded %s times, not 4" % counts)

    # Sync off: the plays run at the window's length from wherever they began.
    play = UNSYNCED_PLAY_MS * 0.001 * rate
    a, b = int(SYNC_OFF_SPAN[0] * rate), int(SYNC_OFF_SPAN[1] * rate)
    starts = energy_dips(y, a, b, 0.5 * play)
    gaps = sorted(starts[i + 1] - starts[i] for i in range(len(starts) - 1))
    on_grid = [s for s in starts if abs(s - round(s / step) * step) <= 60]
    fitted = [g for g in grid_points(SYNC_OFF_SPAN) if fade_in_start(y, u, g, lags) is not None]
    print("sync off: plays start at %s; gaps %s (the window's play: %g); %d near the grid, %d grid points with a play"
          % (starts, gaps, play, len(on_grid), len(fitted)))
    if len(starts) < 5 or abs(gaps[len(gaps) // 2] - play) > 0.01 * play:
        faults.append("sync off: the plays do not follow the window (starts %s)" % starts)
    if len(on_grid) > 1 or len(fitted) > 1:
        faults.append("sync off: the plays keep to the grid (%s; fitted at %s)" % (on_grid, fitted))
    for f in faults:
        print("FAULT " + f)
    return 1 if faults else 0


# What build-session.lua sets, in plain units.
SETTINGS = {"mode": 1.0, "window": 350.0, "feedback": 0.35, "ccX": 74.0}
# The editor's preset menu, in its order, as the LV2 labels them.
EDITOR_PRESETS = ["1. Melted tape", "2. Reverse cloud", "3. Broken arcade", "4. Alien transmission",
                  "5. Slow collapse"]
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_decode(text):
    """The framework's MemoryBlock::toBase64Encoding: "size." then 6 bits a character, LSB first."""
    size, _, body = text.partition(".")
    out = bytearray(int(size))
    for i, c in enumerate(body):
        v = JUCE_BASE64.index(c)
        for k in range(6):
            bit = i * 6 + k
            if (v >> k) & 1 and bit // 8 < len(out):
                out[bit // 8] |= 1 << (bit % 8)
    return bytes(out)


def lv2_saved_values(session_dir):
    states = glob.glob(os.path.join(session_dir, "plugins", "*", "state*", "state.ttl"))
    if not states:
        return None, {}
    latest = max(states, key=lambda p: int(re.search(r"state(\d+)", p).group(1)))
    blob = juce_base64_decode(re.search(r'StateString>\s+"(\d+\.[^"]+)"', open(latest).read()).group(1))
    xml = ET.fromstring(blob[8:8 + struct.unpack_from("<I", blob, 4)[0]].decode("utf-8"))
    return latest, {p.get("id"): float(p.get("value")) for p in xml.iter("PARAM")}


def vst3_saved_values(session_dir):
    """The parameter values in the VST3's state in the session file: its component
    state (a framework binary XML blob, "VC2!" then the size) inside Ardour's
    base64 chunk."""
    name = os.path.basename(os.path.normpath(session_dir))
    root = ET.parse(os.path.join(session_dir, name + ".ardour")).getroot()
    chunks = [c.text for c in root.iter("chunk") if c.text]
    if not chunks:
        return {}
    blob = base64.b64decode(chunks[0])
    at = blob.find(b"VC2!")
    if at < 0:
        return {}
    size = struct.unpack_from("<I", blob, at + 4)[0]
    xml = ET.fromstring(blob[at + 8:at + 8 + size].rstrip(b"\0").decode("utf-8"))
    return {p.get("id"): float(p.get("value")) for p in xml.iter("PARAM")}


def check_state(session_dir, log, fmt):
    lines = open(log).read().splitlines()
    shown = {m.group(1): float(m.group(2)) for m in (re.match(r"value (\w+) (\S+)$", l) for l in lines) if m}
    states = {m.group(1): int(m.group(2)) for m in (re.match(r"automation (\w+) (\d+)$", l) for l in lines) if m}
    faults = []
    for id in ("engage", "x"):
        if states.get(id) != 4:  # ARDOUR::AutoState Play
            faults.append("%s automation is not in Play after reopening (%r)" % (id, states.get(id)))
    # MIDI CC 74 moves x: the VST3's x control follows, and the LV2's output port
    # "Current X / Speed" (its x input port stays the host's).
    shown_x = "x" if fmt == "vst3" else "Current X / Speed"
    moved = {(int(m.group(1)), int(m.group(2))): float(m.group(3))
             for m in (re.match(r"midi x channel (\d+) value (\d+): (\S+)$", l) for l in lines) if m}
    for channel, value in ((16, 127), (1, 0)):
        got = moved.get((channel, value))
        print("MIDI CC 74 = %d on channel %d: %s = %r" % (value, channel, shown_x, got))
        if got is None or abs(got - value / 127.0) > 1e-3:
            faults.append("CC 74 = %d on channel %d left %s at %r" % (value, channel, shown_x, got))
    if fmt == "vst3":
        values, where = shown, "Ardour's controls"
        # The user preset saved with y 0.33 and loaded back after y, mode and
        # feedback moved: Ardour's controls and the plug-in's own state hold it.
        for line in ("user preset saved true", "user preset loaded true"):
            if line not in lines:
                faults.append("no \"%s\" (a hang, or Ardour refused the preset)" % line)
        in_preset = {"y": 0.33, "mode": SETTINGS["mode"], "feedback": SETTINGS["feedback"]}
        shown_after = {m.group(1): float(m.group(2))
                       for m in (re.match(r"preset value (\w+) (\S+)$", l) for l in lines) if m}
        kept = vst3_saved_values(session_dir)
        for id, want in in_preset.items():
            for place, got in (("Ardour's controls", shown_after.get(id)), ("the plug-in's state", kept.get(id))):
                print("after loading the user preset: %s = %r in %s (preset %g)" % (id, got, place, want))
                if got is None or abs(got - want) > 1e-3 * max(1.0, abs(want)):
                    faults.append("after loading the user preset %s is %r in %s, preset %g" % (id, got, place, want))
    else:
        path, values = lv2_saved_values(session_dir)
        where = "the plug-in state saved after reopening (%s)" % path
        # The LV2's parameters are control ports: Ardour's controls show the
        # values set before the session was saved, once it is reopened.
        for id, want in SETTINGS.items():
            got = shown.get(id)
            print("Ardour's LV2 controls after reopening: %s = %r (set %g)" % (id, got, want))
            if got is None or abs(got - want) > 1e-3 * max(1.0, abs(want)):
                faults.append("Ardour's LV2 control %s shows %r after reopening, set %g" % (id, got, want))
    expected = dict(SETTINGS)
    if fmt == "lv2":
        # check-session.lua turns sync on and loads "3. Broken arcade" after
        # reopening (Ardour's controls show it, sync off), turns sync on again and
        # sends program change 3 from a MIDI track, which selects "Alien
        # transmission" in the plug-in, sync off (its saved state shows it);
        # ccX is not a preset's, so it keeps the value restored with the session.
        # (x is left out: its automation plays, and holds it at 0.1 at the start.)
        expected.update({"y": 0.85, "window": 160.0, "feedback": 0.48, "dirt": 0.50, "tone": 0.60,
                         "mix": 0.80, "mode": 3.0, "sync": 0.0})
        if "preset loaded true" not in lines:
            faults.append("Ardour did not load the factory preset")
        if "program change sent" not in lines:
            faults.append("no program change was sent from the MIDI track")
        shown_after = {m.group(1): float(m.group(2))
                       for m in (re.match(r"after the preset (\w+) (\S+)$", l) for l in lines) if m}
        for id, want in (("y", 0.90), ("mode", 2.0), ("window", 95.0), ("sync", 0.0)):
            got = shown_after.get(id)
            print("Ardour's LV2 controls after loading \"3. Broken arcade\": %s = %r (preset %g)" % (id, got, want))
            if got is None or abs(got - want) > 1e-3 * max(1.0, abs(want)):
                faults.append("Ardour's LV2 control %s shows %r after loading the preset, preset %g" % (id, got, want))
        listed = [l[len("preset "):] for l in lines if l.startswith("preset ") and not l.startswith("preset loaded")]
        print("Ardour lists the presets as: %s" % listed)
        if listed != EDITOR_PRESETS:
            faults.append("Ardour lists the presets as %s, not in the editor's order" % listed)
        if "blank preset true" in lines:
            faults.append("Ardour lists a preset without a name")
        if "category Delay" not in lines:
            faults.append("Ardour does not file the LV2 under Delay")
    for id, want in expected.items():
        got = values.get(id)
        print("%s: %s = %r (set %g)" % (where, id, got, want))
        if got is None or abs(got - want) > 1e-3 * max(1.0, abs(want)):
            faults.append("%s is %r in %s, set %g" % (id, got, where, want))
    for f in faults:
        print("FAULT " + f)
    return 1 if faults else 0


def check_old(session_dir, export_wav):
    name = os.path.basename(os.path.normpath(session_dir))
    rate, clip = read_wav(os.path.join(session_dir, "interchange", name, "audiofiles", "di-guitar.wav"))
    _, out = read_wav(export_wav)
    faults = []
    ref = clip[0]
    for a, b in ((int(0.5 * rate), int(4 * rate)), (int(4 * rate), int(7.5 * rate))):
        x = out[0]
        num = sum(x[i] * ref[i] for i in range(a, b))
        den = sum(ref[i] * ref[i] for i in range(a, b)) or 1.0
        diff = rms([x[i] - num / den * ref[i] for i in range(a, b)])
        print("%.2f-%.2f s: output %.2e, differs from the input by %.2e" % (a / rate, b / rate, rms(x[a:b]), diff))
        if diff < 0.1 * rms(ref[a:b]):
            faults.append("%.2f-%.2f s carries no effect: the session's Engage did not load" % (a / rate, b / rate))
    path, values = lv2_saved_values(session_dir)
    expected = dict(SETTINGS, engage=1.0)
    for id, want in expected.items():
        got = values.get(id)
        print("the plug-in state after reopening (%s): %s = %r (set %g)" % (path, id, got, want))
        if got is None or abs(got - want) > 1e-3 * max(1.0, abs(want)):
            faults.append("%s is %r after reopening, the session saved %g" % (id, got, want))
    for f in faults:
        print("FAULT " + f)
    return 1 if faults else 0


def check_ttl(bundle):
    dsp = open(os.path.join(bundle, "dsp.ttl")).read()
    faults = []
    ports = {m.group(1): m.group(0) for m in re.finditer(r'lv2:symbol "(\w+)" ;.*?\n\t\]', dsp, re.S)}
    for symbol, block in sorted(ports.items()):
        if "lv2:scalePoint" not in block:
            continue
        lo = float(re.search(r"lv2:minimum (\S+)", block).group(1))
        hi = float(re.search(r"lv2:maximum (\S+)", block).group(1))
        values = [float(v) for v in re.findall(r"rdf:value (\S+) ;", block)]
        print("%s: range %g..%g, scale points %s" % (symbol, lo, hi, values))
        if not values or values[0] != lo or values[-1] != hi or values != sorted(values):
            faults.append("%s: scale points %s do not span %g..%g" % (symbol, values, lo, hi))
    if [float(v) for v in re.findall(r"rdf:value (\S+) ;", ports.get("mode", ""))] != [0, 1, 2, 3]:
        faults.append("mode scale points are not 0, 1, 2, 3")
    if "<>" in dsp:
        faults.append("an empty IRI in dsp.ttl (hosts show the bundle path)")
    if "lv2:DelayPlugin" not in dsp:
        faults.append("not of the Delay class")
    for f in faults:
        print("FAULT " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "add-clip":
        add_clip(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "grid":
        sys.exit(grid(sys.argv[2], sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "check-old":
        sys.exit(check_old(sys.argv[2], sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] == "check-ttl":
        sys.exit(check_ttl(sys.argv[2]))
    elif len(sys.argv) == 5 and sys.argv[1] == "check-state":
        sys.exit(check_state(sys.argv[2], sys.argv[3], sys.argv[4]))
    else:
        sys.exit(__doc__)
