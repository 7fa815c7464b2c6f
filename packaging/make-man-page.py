#!/usr/bin/env python3
# Writes the renderer's manual page from what the renderer itself prints:
#   make-man-page.py RENDERER VERSION OUT.1
# Its options, parameters, presets and exit codes come from `--help` and
# `--list-presets`, so the page cannot drift from the program.
import re
import subprocess
import sys

renderer, version, out = sys.argv[1:4]


def run(*args):
    return subprocess.run([renderer, *args], check=True, capture_output=True, text=True).stdout


def roff(text):
    """Escapes text for a roff line: backslashes, hyphens in options, leading dots."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def sections(help_text):
    """Splits --help into its untitled head and the parts under a 'title:' line."""
    parts = {"": []}
    current = ""
    for line in help_text.splitlines():
        m = re.match(r"^([A-Za-z][A-Za-z ,()]*):$", line)
        if m:
            current = m.group(1)
            parts[current] = []
        else:
            parts[current].append(line)
    return parts


def paragraphs(lines):
    text, out = [], []
    for line in lines + [""]:
        if line.strip():
            text.append(line.strip())
        elif text:
            out.append(" ".join(text))
            text = []
    return out


def entries(lines):
    """Rows of a two-column list (term, description), continuation lines joined.
    The description column is the one most rows start their text at."""
    starts = {}
    for line in lines:
        m = re.match(r"^\s+\S.*?\s{2,}(?=\S)", line)
        if m:
            starts[m.end()] = starts.get(m.end(), 0) + 1
    column = max(starts, key=starts.get) if starts else 0
    rows = []
    for line in lines:
        if not line.strip():
            continue
        if rows and not line[:column].strip():
            rows[-1][1] += " " + line.strip()
        elif column and len(line) > column and line[column - 1] == " " and line[column] != " ":
            rows.append([line[:column].strip(), line[column:].strip()])
        else:
            term, _, text = line.strip().partition("  ")
            rows.append([term, text.strip()])
    return rows


def blocks(lines):
    """The section's lines split at blank lines."""
    out = [[]]
    for line in lines:
        if line.strip():
            out[-1].append(line)
        elif out[-1]:
            out.append([])
    return [b for b in out if b]


help_text = run("--help")
parts = sections(help_text)
head = parts[""]
usage = [l.strip() for l in head[: next(i for i, l in enumerate(head) if not l.strip())]]
description = paragraphs(head[len(usage):])
usage = [re.sub(r"^usage:\s*", "", u) for u in usage]
option_rows = entries(blocks(parts["options"])[0])
parameter_blocks = blocks(parts["parameters (ID, values)"])
parameter_rows = entries(parameter_blocks[0])
closing = [" ".join(l.strip() for l in b) for b in parameter_blocks[1:]]
presets = [l.strip() for l in run("--list-presets").splitlines() if l.strip()]

page = []
w = page.append
w('.TH VORN-XY-RENDER 1 "" "VORN XY %s" "User Commands"' % version)
w(".SH NAME")
w("vorn\\-xy\\-render \\- render audio files through the VORN XY guitar effect")
w(".SH SYNOPSIS")
for u in usage:
    name, _, rest = u.partition(" ")
    w(".B %s" % roff(name))
    w(roff(rest))
    w(".br")
w(".SH DESCRIPTION")
for p in description:
    w(roff(p))
    w(".PP")
w(".SH OPTIONS")
for term, text in option_rows:
    w(".TP")
    w(".B %s" % roff(term))
    w(roff(text))
w(".SH PARAMETERS")
w("Parameter IDs for \\fB\\-\\-set\\fR, \\fB\\-\\-at\\fR and \\fB\\-\\-ramp\\fR, with their values in plain units"
  " (and display names):")
for term, text in parameter_rows:
    w(".TP")
    w(".B %s" % roff(term))
    w(roff(text))
w(".SH PRESETS")
w("Names or numbers for \\fB\\-\\-preset\\fR:")
for p in presets:
    w(".br")
    w(roff(p))
# The closing text: notes on the order of events, then the exit codes.
notes, codes = [], []
for p in closing:
    before, _, after = p.partition("Exit status:")
    if before.strip():
        notes.append(before.strip())
    codes += [c.strip() for c in after.strip().rstrip(".").split(",") if c.strip()]
if notes:
    w(".SH NOTES")
    for p in notes:
        w(roff(p))
        w(".PP")
w(".SH EXIT STATUS")
for code in codes:
    number, _, meaning = code.partition(" ")
    w(".TP")
    w(".B %s" % roff(number))
    w(roff(meaning))
w(".SH EXAMPLES")
examples = [
    ("A preset, the pad held twice, two seconds of tail:",
     'vorn-xy-render guitar.wav warped.wav --preset "Reverse cloud" --hold 1.9:4 --hold 5:7.6 --tail 2'),
    ("The gate latched, a mode change at 2 s and the feedback swelling from 4 s to 7 s, as 24-bit WAV:",
     "vorn-xy-render guitar.wav moves.wav --set engage=on --at 2:mode=Stutter --ramp 4:7:feedback=0.2:0.88 --format s24"),
    ("Tempo sync at 120 BPM, stutter on the eighth notes:",
     "vorn-xy-render guitar.wav synced.wav --tempo 120 --set sync=on --set division=1/8 --set mode=Stutter --hold 1:6"),
    ("Every audio file in a folder into renders/, four at a time:",
     'vorn-xy-render -o renders -j 4 takes/ --preset "Alien transmission" --hold 1:6'),
]
for text, command in examples:
    w(roff(text))
    w(".PP")
    w(".RS")
    w(".nf")
    w(roff(command))
    w(".fi")
    w(".RE")
    w(".PP")
w(".SH SEE ALSO")
w(".BR vorn\\-xy (1)")
open(out, "w").write("\n".join(page) + "\n")
