#!/usr/bin/env python3
"""Prints the benchmark table: the program against floors of the bench's own
(C programs making the same reads and writes and nothing else), and the fully
static portable program, stripped as the tarball ships it, against the same
floors linked statically and stripped; then the hardened release build of
both (the release preset's flags) against the plain ones. Every figure is the
median of several runs, the two sides taken in turn within one run.

    python3 bench/run.py [--quick]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
PROGRAM = os.path.join(BUILD, "tarvomex")
FLOORS = os.path.join(BUILD, "bench")
# The portable program as the tarball ships it: stripped.
PORTABLE = os.path.join(FLOORS, "tarvomex_static")
HARDENED_BUILD = os.path.join(ROOT, "build-release")
HARDENED = os.path.join(HARDENED_BUILD, "tarvomex")
HARDENED_PORTABLE = os.path.join(FLOORS, "tarvomex_static_hardened")
MIB = 1 << 20


def build():
    for preset in ("default", "release"):
        subprocess.run(["cmake", "--preset", preset], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", preset, "--target", "tarvomex",
                        "tarvomex_portable"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    os.makedirs(FLOORS, exist_ok=True)
    for name in ("floor_dialogue", "floor_long_line", "floor_skip_line", "measure"):
        source = os.path.join(ROOT, "bench", name + ".c")
        subprocess.run(["cc", "-O2", "-o", os.path.join(FLOORS, name), source], check=True)
        if name != "measure":
            subprocess.run(["cc", "-O2", "-static", "-s", "-o",
                            os.path.join(FLOORS, name + "_static"), source], check=True)
    for stripped, built in ((PORTABLE, BUILD), (HARDENED_PORTABLE, HARDENED_BUILD)):
        subprocess.run(["strip", "-o", stripped, os.path.join(built, "portable", "tarvomex")],
                       check=True)


def run_once(command, input_bytes):
    """Wall seconds, peak resident KiB and bytes written, over two pipes."""
    process = subprocess.Popen([os.path.join(FLOORS, "measure")] + command, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def feed():
        view = memoryview(input_bytes)
        try:
            for at in range(0, len(view), MIB):
                process.stdin.write(view[at:at + MIB])
            process.stdin.close()
        except BrokenPipeError:
            pass

    feeder = threading.Thread(target=feed)
    feeder.start()
    written = 0
    while chunk := process.stdout.read(MIB):
        written += len(chunk)
    feeder.join()
    figures = process.stderr.read().split()
    if process.wait() != 0:
        sys.exit("%s exited with %d" % (command[0], process.returncode))
    return float(figures[0]), int(figures[1]), written


def medians(command, input_bytes, runs):
    samples = [run_once(command, input_bytes) for _ in range(runs)]
    return statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples)


def side_by_side(program, floor, input_bytes, runs):
    """Alternates the two so that both see the same machine. Returns the
    medians of time and peak memory of each, and the median of the time
    ratios pair by pair, which holds when the machine's speed drifts."""
    ours, theirs = [], []
    for _ in range(runs):
        ours.append(run_once(program, input_bytes))
        theirs.append(run_once(floor, input_bytes))
    median = lambda samples, field: statistics.median(s[field] for s in samples)
    ratio = statistics.median(a[0] / b[0] for a, b in zip(ours, theirs))
    return (median(ours, 0), median(ours, 1)), (median(theirs, 0), median(theirs, 1)), ratio


def wall_row(name, program, floor, input_bytes, runs, goal):
    """A row of the table: the program's wall seconds against its floor's."""
    (ours, _), (theirs, _), ratio = side_by_side([program], floor, input_bytes, runs)
    return (name + ": wall s", "%.3f" % ours, "%.3f" % theirs, "%.3f" % ratio, "<= " + goal)


def dialogue_input():
    return b"".join(b"line %d\n" % n for n in range(21)) + b"\n"


def skipped_last_line(size):
    """The threat, which ends the dialogue at once, then a last line of
    `size` bytes for the final wait to skip."""
    return "Щас как дам по морде!\n".encode("cp866") + b"m" * size + b"\n"


def syscalls(command, input_bytes):
    """Calls by name, and the bytes written."""
    with tempfile.NamedTemporaryFile() as log:
        output = subprocess.run(["strace", "-c", "-f", "-o", log.name] + command,
                                input=input_bytes, stdout=subprocess.PIPE, check=True).stdout
        table = log.read().decode()
    counts = {}
    for match in re.finditer(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$", table,
                             re.MULTILINE):
        if match.group(2) != "total":
            counts[match.group(2)] = int(match.group(1))
    return counts, len(output)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="fewer runs and smaller lines")
    args = parser.parse_args()
    build()
    floor_dialogue = os.path.join(FLOORS, "floor_dialogue")
    rows = []
    script = dialogue_input()
    big = (16 if args.quick else 256) * MIB
    line = b"m" * big + b"\n"
    lone_crs = b"a\r" * ((16 if args.quick else 64) * MIB // 2) + b"\n"

    # The shared build against dynamic floors, the static one against static.
    for label, program, suffix, goals in (("", PROGRAM, "", ("1.10", "1.10", "1.05")),
                                          ("static ", PORTABLE, "_static", ("1.03", "1.05", "1.01"))):
        output_size = run_once([program], script)[2]
        runs = 40 if args.quick else 300
        (ours, _), (floor, _), ratio = side_by_side(
            [program], [floor_dialogue + suffix, "22", str(output_size)], script, runs)
        rows.append(("1. %s21-turn dialogue, pipes: wall ms" % label, "%.3f" % (ours * 1e3),
                     "%.3f" % (floor * 1e3), "%.3f" % ratio, "<= " + goals[0]))

        (ours_time, ours_rss), (floor_time, floor_rss), ratio = side_by_side(
            [program], [os.path.join(FLOORS, "floor_long_line" + suffix)], line,
            3 if args.quick else 9)
        rows.append(("2. %sone %d MiB line: wall s" % (label, big // MIB), "%.3f" % ours_time,
                     "%.3f" % floor_time, "%.3f" % ratio, "<= " + goals[1]))
        rows.append(("2. %sone %d MiB line: peak MiB" % (label, big // MIB),
                     "%.1f" % (ours_rss / 1024), "%.1f" % (floor_rss / 1024),
                     "%.3f" % (ours_rss / floor_rss), "<= " + goals[2]))

        # Every other byte a lone CR, which the line drops: a stop at each.
        rows.append(wall_row("2. %s%d MiB of lone CRs (a CR a CR ...)" % (label, len(lone_crs) // MIB),
                             program, [os.path.join(FLOORS, "floor_long_line" + suffix), "cr"],
                             lone_crs, 3 if args.quick else 9, goals[1]))

        # The final wait's skip of the rest of the input's last line.
        skipped = skipped_last_line((64 if args.quick else 1024) * MIB)
        rows.append(wall_row("2. %s%d MiB last line skipped by the final wait"
                             % (label, len(skipped) // MIB),
                             program, [os.path.join(FLOORS, "floor_skip_line" + suffix), "2"],
                             skipped, 3 if args.quick else 5, goals[1]))
        del skipped

    # The hardened release programs against the plain ones, the same way.
    for label, hardened, plain in (("", HARDENED, PROGRAM),
                                   ("static ", HARDENED_PORTABLE, PORTABLE)):
        (ours, _), (theirs, _), ratio = side_by_side([hardened], [plain], script,
                                                     40 if args.quick else 300)
        rows.append(("5. hardened %s21-turn dialogue: wall ms" % label, "%.3f" % (ours * 1e3),
                     "%.3f" % (theirs * 1e3), "%.3f vs plain" % ratio, "<= 1.03"))
        (ours, _), (theirs, _), ratio = side_by_side([hardened], [plain], line,
                                                     3 if args.quick else 9)
        rows.append(("5. hardened %sone %d MiB line: wall s" % (label, big // MIB),
                     "%.3f" % ours, "%.3f" % theirs, "%.3f vs plain" % ratio, "<= 1.03"))

    for size in (16, 64) if args.quick else (16, 64, 256):
        seconds, rss = medians([PROGRAM], b"m" * (size * MIB) + b"\n", 3)
        rows.append(("3. %3d MiB line: wall s, peak MiB" % size, "%.3f" % seconds,
                     "%.1f" % (rss / 1024), "%.2f ms/MiB" % (seconds * 1e3 / size),
                     "%.2f MiB/MiB" % (rss / 1024 / size)))

    if shutil.which("strace"):
        ours, written = syscalls([PROGRAM], script)
        floor, _ = syscalls([floor_dialogue, "22", str(written)], script)
        for name in ("read", "write"):
            rows.append(("4. dialogue syscalls: %s" % name, str(ours.get(name, 0)),
                         str(floor.get(name, 0)), "", "equal"))
        others = lambda counts: sum(n for k, n in counts.items() if k not in ("read", "write"))
        extra = {k: n - floor.get(k, 0) for k, n in ours.items()
                 if k not in ("read", "write") and n != floor.get(k, 0)}
        rows.append(("4. dialogue syscalls: others", str(others(ours)), str(others(floor)),
                     " ".join("%s%+d" % item for item in sorted(extra.items())), "a handful"))

    print("cores: %d" % os.cpu_count())
    header = ("benchmark", "tarvomex", "floor", "ratio / note", "goal")
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(5)]
    for row in [header] + rows:
        print("  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip())


if __name__ == "__main__":
    main()
