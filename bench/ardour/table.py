#!/usr/bin/env python3
"""The table of bench/ardour-cost from its collected lines:

  RUN FRAMES row TRACK KIND MODE GATE LANE     (from build-session.lua)
  RUN FRAMES stat TRACK AVG MIN MAX DEV        (from measure.lua, microseconds)
  RUN FRAMES played ...

For each row and cycle length: the mean over runs of the plug-in's mean
microseconds per cycle, and its ratio to Calf Reverse Delay (RD) and Calf Vintage
Delay (VD) of the same lane (automated or not), as the median over runs with the
lowest and highest run; then a line through the cycle lengths: the fixed cost
per cycle (microseconds) and the cost per frame (nanoseconds).
"""
import collections
import statistics
import sys

MODES = ["Tape Warp", "Reverse", "Stutter", "Chaos"]
PEERS = {"reverse": "Calf Reverse Delay", "vintage": "Calf Vintage Delay"}


def main(path):
    rows = {}  # (run, track) -> (kind, mode, gate, lane)
    cost = collections.defaultdict(dict)  # (run, frames) -> track -> µs
    for line in open(path):
        f = line.split()
        run, frames, what = int(f[0]), int(f[1]), f[2]
        if what == "row":
            rows[(run, f[3])] = (f[4], int(f[5]), int(f[6]), int(f[7]))
        elif what == "stat" and rows[(run, f[3])][0] != "lead":
            cost[(run, frames)][f[3]] = float(f[4])

    # Per run and cycle length: each configuration's cost, and the peers' mean per lane.
    by_config = collections.defaultdict(lambda: collections.defaultdict(list))  # config -> frames -> [µs]
    ratios = collections.defaultdict(lambda: collections.defaultdict(list))  # (config, peer) -> frames -> [x]
    for (run, frames), tracks in sorted(cost.items()):
        peers = collections.defaultdict(list)
        for track, us in tracks.items():
            kind, mode, gate, lane = rows[(run, track)]
            if kind in PEERS:
                peers[(kind, lane)].append(us)
                by_config[(kind, 0, 0, lane)][frames].append(us)
        for track, us in tracks.items():
            kind, mode, gate, lane = rows[(run, track)]
            if kind in PEERS:
                continue
            config = (kind, mode, gate, lane)
            by_config[config][frames].append(us)
            for peer in PEERS:
                # A lane that changes no sound is set beside the peers' lanes.
                if peers[(peer, min(lane, 1))]:
                    ratios[(config, peer)][frames].append(us / statistics.mean(peers[(peer, min(lane, 1))]))

    frames_list = sorted({frames for (_, frames) in cost})
    runs = len({run for (run, _) in cost})
    order = sorted(by_config, key=lambda c: (c[0] in PEERS, c[3], c[0], c[1], c[2]))

    def label(config):
        kind, mode, gate, lane = config
        if kind in PEERS:
            return "%s, %s" % (PEERS[kind], "Feedback lane" if lane else "no lane")
        return "%s %s, gate %s, %s" % (kind.upper(), MODES[mode], "held" if gate else "released",
                                      ["no lane", "X lane", "Y controller lane"][lane])

    def fit(config):
        xs = [n for n in frames_list if by_config[config][n]]
        if len(xs) < 2:
            return "-"
        ys = [statistics.mean(by_config[config][n]) for n in xs]
        mx, my = statistics.mean(xs), statistics.mean(ys)
        slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
        return "%7.1f %7.1f" % (my - slope * mx, slope * 1000.0)

    width = max(len(label(c)) for c in order) + 2
    print("Mean µs per cycle over %d runs, and a line through the cycle lengths (fixed µs per cycle, ns per frame)"
          % runs)
    print("%-*s" % (width, "") + "".join("%10s" % ("%d fr" % n) for n in frames_list) + "   fixed  ns/fr")
    for config in order:
        cells = "".join("%10.1f" % statistics.mean(by_config[config][n]) if by_config[config][n] else "%10s" % "-"
                        for n in frames_list)
        print("%-*s%s %s" % (width, label(config), cells, fit(config)))

    for peer in PEERS:
        print()
        print("Ratio to %s of the same lane: median over runs [lowest-highest]" % PEERS[peer])
        print("%-*s" % (width, "") + "".join("%20s" % ("%d fr" % n) for n in frames_list))
        for config in order:
            if config[0] in PEERS:
                continue
            cells = ""
            for n in frames_list:
                r = ratios[(config, peer)][n]
                cells += "%20s" % ("%.2f [%.2f-%.2f]" % (statistics.median(r), min(r), max(r)) if r else "-")
            print("%-*s%s" % (width, label(config), cells))

    # The goal: at most 1.0 x Calf Reverse Delay in every row at 256 and 1,024 frames.
    print()
    for n in frames_list:
        candidates = [(statistics.median(ratios[(c, "reverse")][n]), label(c)) for c in order
                      if c[0] not in PEERS and ratios[(c, "reverse")][n]]
        if candidates:
            value, name = max(candidates)
            print("highest median ratio to Calf Reverse Delay at %d frames: %.2f (%s)" % (n, value, name))


if __name__ == "__main__":
    main(sys.argv[1])
