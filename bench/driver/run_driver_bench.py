#!/usr/bin/env python3
"""Whole-process timing of the runner beside its baselines.

Usage: bench/driver/run_driver_bench.py [BUILD_DIR] [REPEATS] [CASES]
BUILD_DIR (default target/driver-bench) is a Release build of the targets in
bench/driver plus hardware_e2e and the stand-ins, which its suite launches
(its own build directory's runners). Every command runs REPEATS times (default 11),
interleaved, with standard output into a pipe; medians are printed. CASES, a
text, keeps only the cases whose names hold it (`report files`: the report
files beside each other) and the ratios between them.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "target/driver-bench"
repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 11
only = sys.argv[3] if len(sys.argv) > 3 else ""
bench = os.path.join(build, "bench", "driver")
suite = os.path.join(build, "hardware_e2e")
TESTS = 10000
FILES = "json:{dir}/r.json,junit:{dir}/r.xml"

CASES = {
    "runner, 1 worker": [os.path.join(bench, "noop_catalogue"), "--test-threads", "1"],
    "floor, 1 worker": [os.path.join(bench, "thread_floor"), "1"],
    "runner + report files, 1 worker": ["env", "QEL_TEST_REPORT=" + FILES,
                                        os.path.join(bench, "noop_catalogue"), "--test-threads", "1"],
    "runner + report files + trace, 1 worker": ["env", "QEL_TEST_REPORT=" + FILES + ",trace:{dir}/r.trace.json",
                                                os.path.join(bench, "noop_catalogue"), "--test-threads", "1"],
    "runner, 2 workers": [os.path.join(bench, "noop_catalogue"), "--test-threads", "2"],
    "floor, 2 workers": [os.path.join(bench, "thread_floor"), "2"],
    "runner + report files, 2 workers": ["env", "QEL_TEST_REPORT=" + FILES,
                                         os.path.join(bench, "noop_catalogue"), "--test-threads", "2"],
    "runner + report files + trace, 2 workers": ["env", "QEL_TEST_REPORT=" + FILES + ",trace:{dir}/r.trace.json",
                                                 os.path.join(bench, "noop_catalogue"), "--test-threads", "2"],
    "gtest, 10000 no-op": [os.path.join(bench, "gtest_noop")],
    "hardware_e2e --list": [suite, "--list"],
    "hardware_e2e (default run)": [suite],
    "gtest, six disabled": [os.path.join(bench, "gtest_six_disabled")],
    "hardware_e2e --ignored": [suite, "--ignored"],
    "hardware_e2e --ignored, 1 thread": [suite, "--ignored", "--test-threads", "1"],
    "gtest, six stand-in tests in turn": [os.path.join(bench, "gtest_six_standins")],
}


CASES = {name: cmd for name, cmd in CASES.items() if only in name}
REPORT_DIR = tempfile.mkdtemp()


def measure(cmd):
    """Wall seconds (stdout drained through a pipe), CPU seconds (user +
    system, with the runners a run starts) and peak RSS in KiB. The RSS comes
    from /usr/bin/time, whose small process is what forks the command."""
    with tempfile.NamedTemporaryFile() as rss:
        start = time.perf_counter()
        cmd = [part.replace("{dir}", REPORT_DIR) for part in cmd]
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss.name] + cmd,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        while proc.stdout.read(1 << 16):
            pass
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        proc.stdout.close()
        if proc.returncode != 0:
            sys.exit(f"{' '.join(cmd)} exited with {proc.returncode}")
        return wall, usage.ru_utime + usage.ru_stime, int(open(rss.name).read().split()[-1])


results = {name: ([], [], []) for name in CASES}
for _ in range(repeats):
    for name, cmd in CASES.items():
        for column, value in zip(results[name], measure(cmd)):
            column.append(value)

med = {name: tuple(statistics.median(c) for c in columns) for name, columns in results.items()}
print(f"{'':42s} {'wall':>9s}    {'cpu':>9s}    {'peak RSS':>12s}")
for name, (wall, cpu, kib) in med.items():
    extra = f"  {wall / TESTS * 1e6:6.2f} us/test wall" if "worker" in name or "no-op" in name else ""
    print(f"{name:42s} {wall * 1000:9.1f} ms {cpu * 1000:9.1f} ms {kib:8.0f} KiB{extra}")


# (label, case, baseline, target, with memory), each printed when both cases ran.
RATIOS = [
    ("runner / floor, 1 worker:  ", "runner, 1 worker", "floor, 1 worker", "target <= 1.3", False),
    ("runner / floor, 2 workers: ", "runner, 2 workers", "floor, 2 workers", "target <= 1.3", False),
    ("runner + report files / floor, 1 worker:  ", "runner + report files, 1 worker", "floor, 1 worker",
     "target <= 1.3", False),
    ("runner + report files / floor, 2 workers: ", "runner + report files, 2 workers", "floor, 2 workers",
     "target <= 1.3", False),
    ("+ trace / report files, 1 worker:  ", "runner + report files + trace, 1 worker",
     "runner + report files, 1 worker", "target <= 1.1", False),
    ("+ trace / report files, 2 workers: ", "runner + report files + trace, 2 workers",
     "runner + report files, 2 workers", "target <= 1.1", False),
    ("--list / gtest disabled:   ", "hardware_e2e --list", "gtest, six disabled", "target <= 1", True),
    ("default / gtest disabled:  ", "hardware_e2e (default run)", "gtest, six disabled", "target <= 1", True),
    ("--ignored / gtest in turn: ", "hardware_e2e --ignored", "gtest, six stand-in tests in turn",
     "target <= 0.7 wall", False),
    ("--ignored --test-threads 1 / gtest in turn: ", "hardware_e2e --ignored, 1 thread",
     "gtest, six stand-in tests in turn", "target <= 1.05 wall", False),
]

print()
for label, a, b, target, with_memory in RATIOS:
    if a not in med or b not in med:
        continue
    text = f"{med[a][0] / med[b][0]:.2f} wall, {med[a][1] / med[b][1]:.2f} cpu"
    if with_memory:
        text += f", {med[a][2] / med[b][2]:.2f} memory"
    print(f"{label}{text}  ({target})")
