#!/usr/bin/env python3
"""Process start of vorlind-cli: runs each command of each given build in turn, many times, and prints
the wall time and the CPU time (user + system) per run: median, quartiles, and the ratio of the
medians to the first build's.

    python3 bench/cli_start.py [--runs N] CLI [CLI...]     e.g. an old build's vorlind-cli and this one
"""
import argparse
import os
import resource
import statistics
import subprocess
import tempfile
import time

COMMANDS = [["--version"], ["libraries"], ["index", "Food"], ["mosaic", "--help"]]


def cpu_of_children():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return q[0], statistics.median(values), q[2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("cli", nargs="+")
    a = parser.parse_args()
    env = dict(os.environ, XDG_DATA_HOME=tempfile.mkdtemp(), XDG_CACHE_HOME=tempfile.mkdtemp())
    print(f"load average {os.getloadavg()[0]:.2f}; {a.runs} runs of each, builds alternating")
    print(f"{'command':<16} {'build':<48} {'wall ms q1/median/q3':>24} {'cpu ms q1/median/q3':>24} {'ratio':>6}")
    for cmd in COMMANDS:
        wall = {c: [] for c in a.cli}
        cpu = {c: [] for c in a.cli}
        for _ in range(a.runs):
            for c in a.cli:
                before_cpu = cpu_of_children()
                t0 = time.perf_counter()
                subprocess.run([c] + cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                wall[c].append(1000 * (time.perf_counter() - t0))
                cpu[c].append(1000 * (cpu_of_children() - before_cpu))
        base = statistics.median(wall[a.cli[0]])
        for c in a.cli:
            w = quartiles(wall[c])
            u = quartiles(cpu[c])
            print(f"{' '.join(cmd):<16} {c[-48:]:<48} {w[0]:7.1f} {w[1]:7.1f} {w[2]:7.1f} "
                  f"{u[0]:7.1f} {u[1]:7.1f} {u[2]:7.1f} {w[1] / base:6.2f}")
    print(f"load average {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
