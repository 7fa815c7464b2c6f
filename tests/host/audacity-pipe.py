"""Audacity's scripting pipe (mod-script-pipe), as a script drives it.

    audacity-pipe.py COMMAND...

Sends each command in turn and prints Audacity's answer; fails on an answer
that does not end "BatchCommand finished: OK". The caller bounds it in time.
"""
import os
import sys

uid = os.getuid()
to_audacity = open("/tmp/audacity_script_pipe.to.%d" % uid, "w")
from_audacity = open("/tmp/audacity_script_pipe.from.%d" % uid, "r")

for command in sys.argv[1:]:
    to_audacity.write(command + "\n")
    to_audacity.flush()
    answer = []
    while True:
        line = from_audacity.readline()
        if line == "":
            sys.exit("audacity-pipe: Audacity closed the pipe during: " + command)
        line = line.rstrip("\n")
        if line == "" and answer and answer[-1].startswith("BatchCommand finished"):
            break
        answer.append(line)
    print(">> " + command)
    print("\n".join(answer))
    if answer[-1] != "BatchCommand finished: OK":
        sys.exit("audacity-pipe: failed: " + command)
