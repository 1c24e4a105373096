#!/usr/bin/env python3
"""Whole-process timings side by side: runs each labelled command in turn, many times, and prints
the wall time and the CPU time (user + system, with children) per run: first quartile, median, third
quartile, and the ratio of each median to the first command's. A command is split as the shell would
and started directly, so a shell's own start (some milliseconds) is not counted in any of them; a
command that needs a shell (pipes, redirections, variables) is given as sh -c '...'.

    python3 bench/compare_runs.py [--runs N] LABEL=COMMAND [LABEL=COMMAND...]

For example, process start of two builds of vorlind-cli:
    python3 bench/compare_runs.py old='old/vorlind-cli --version' new='build/default/cli/vorlind-cli --version'
"""
import argparse
import os
import resource
import shlex
import statistics
import subprocess
import time


def cpu_of_children():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return q[0], statistics.median(values), q[2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("commands", nargs="+", metavar="LABEL=COMMAND")
    a = parser.parse_args()
    commands = [(label, shlex.split(command)) for label, command in (c.split("=", 1) for c in a.commands)]
    wall = {label: [] for label, _ in commands}
    cpu = {label: [] for label, _ in commands}
    load_before = os.getloadavg()[0]
    for _ in range(a.runs):
        for label, command in commands:
            before = cpu_of_children()
            t0 = time.perf_counter()
            subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            wall[label].append(1000 * (time.perf_counter() - t0))
            cpu[label].append(1000 * (cpu_of_children() - before))
    print(f"{a.runs} runs each, in turn; load average {load_before:.2f} before, {os.getloadavg()[0]:.2f} after")
    print(f"{'':<24} {'wall ms: q1':>12} {'median':>8} {'q3':>8}   {'cpu ms: q1':>11} {'median':>8} {'q3':>8}"
          f"   {'wall ratio':>10} {'cpu ratio':>9}")
    base_wall = statistics.median(wall[commands[0][0]])
    base_cpu = statistics.median(cpu[commands[0][0]])
    for label, _ in commands:
        w, c = quartiles(wall[label]), quartiles(cpu[label])
        print(f"{label:<24} {w[0]:12.1f} {w[1]:8.1f} {w[2]:8.1f}   {c[0]:11.1f} {c[1]:8.1f} {c[2]:8.1f}"
              f"   {w[1] / base_wall:10.2f} {c[1] / base_cpu:9.2f}")


if __name__ == "__main__":
    main()
