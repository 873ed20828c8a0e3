#!/usr/bin/env python3
"""The whole program against a bare window of the same size.

Runs, alternating run by run, the built panel (build/src/app/homepanel), the
baseline (build/bench/bare_window: a QWidget of 1264x740, same Qt, same build)
and the floor (build/bench/bare_widgets: that window carrying the panel's
widgets, font, style sheet and two sockets, none of our code), all with
build/bench/libfirst_paint_probe.so preloaded to report the end of the first
paint. Reports medians and ratios for:

  start-up   exec -> first paint done, and RSS then (offscreen and Xvfb)
  memory     resident memory by mapping once shown, panel minus bare window
  idle       CPU of the panel over --idle-seconds connected to controller-sim
             at its default 4 frames/s (offscreen and Xvfb)
  reaction   build/bench/reaction_bench: controller send -> controls painted
  stall      longest event-loop stall in build/tests/soak_tests (--soak-seconds)

Usage: bench/panel_bench.py [--build DIR] [--runs N] [--idle-seconds S]
                            [--events N] [--soak-seconds S] [--only a,b,...]
                            [--platforms offscreen,xvfb] [--before DIR]

--before DIR measures a second panel (DIR/homepanel, DIR/reaction_bench, e.g.
copied from a build of main) in the same runs, alternating with the others.
"""
import argparse
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PROBE_LINE = re.compile(rb"homepanel-probe app_ns=(\d+) paint_ns=(\d+) rss_kb=(\d+)")
SECTIONS = ("startup", "memory", "idle", "reaction", "stall")


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


class Display:
    """An Xvfb of our own on a free display number, or the offscreen platform."""

    def __init__(self, platform):
        self.platform = platform
        self.proc = None
        self.env = dict(os.environ)
        self.env.pop("WAYLAND_DISPLAY", None)
        if platform == "offscreen":
            self.env["QT_QPA_PLATFORM"] = "offscreen"
            return
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 10
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.2)
            if ready:
                chunk = os.read(read_end, 32)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip():
            raise SystemExit("Xvfb did not start")
        self.env["QT_QPA_PLATFORM"] = "xcb"
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def close(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()


class Simulator:
    """controller-sim on a free loopback port, default frame interval (250 ms)."""

    def __init__(self, build):
        self.proc = subprocess.Popen([str(build / "tools/controller-sim/controller-sim"), "--port", "0"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        line = self.proc.stdout.readline().decode()
        match = re.search(r"port (\d+)", line)
        if not match:
            raise SystemExit("controller-sim did not start: " + line)
        self.port = int(match.group(1))

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def panel_folder(build, port, exe="src/app/homepanel"):
    """The panel reads the INI beside its executable: a copy in a folder of its own."""
    folder = Path(tempfile.mkdtemp(prefix="panel-bench-"))
    shutil.copy2(build / exe, folder / "homepanel")
    (folder / "homepanel.INI").write_text(
        f"[NetWork_Config]\nIP=127.0.0.1\nPort={port}\nCOL_IP=127.0.0.1\nCOL_Port={port}\n")
    return folder


class Program:
    def __init__(self, name, exe, cwd, args=(), idle_args=()):
        self.name, self.exe, self.cwd = name, str(exe), str(cwd)
        self.args, self.idle_args = list(args), list(idle_args)


def launch(program, display, probe, extra=()):
    env = dict(display.env, LD_PRELOAD=str(probe))
    started = time.monotonic_ns()
    proc = subprocess.Popen([program.exe, *program.args, *extra], cwd=program.cwd, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return proc, started


def wait_for_probe(proc, timeout=20.0):
    """Reads the program's stderr until the probe's line; returns (app_ns, paint_ns, rss_kb)."""
    seen = b""
    deadline = time.monotonic() + timeout
    fd = proc.stderr.fileno()
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if not ready:
            if proc.poll() is not None:
                break
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        seen += chunk
        match = PROBE_LINE.search(seen)
        if match:
            return tuple(int(g) for g in match.groups())
    raise SystemExit(f"no first paint reported; output was:\n{seen.decode(errors='replace')}")


def stop(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait()


def smaps_by_mapping(pid):
    """Resident KiB per mapping name (library file name, [heap], [anon], ...)."""
    totals = {}
    name = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                name = os.path.basename(fields[5]) if len(fields) >= 6 else "[anon]"
                name = re.sub(r"\.so[.\d]*$", ".so", name)
            elif fields[0] == "Rss:":
                totals[name] = totals.get(name, 0) + int(fields[1])
    return totals


def cpu_ns(pid):
    """CPU time of every thread of the process so far, from schedstat (ns)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                total += int(stat.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def established_sockets(pid):
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as rows:
            for row in list(rows)[1:]:
                fields = row.split()
                if fields[3] == "01" and fields[9] in inodes:
                    count += 1
    return count


def median(values):
    return statistics.median(values) if values else float("nan")


def startup(programs, displays, probe, runs, results):
    for display in displays:
        times = {p.name: [] for p in programs}
        before_app = {p.name: [] for p in programs}
        rss = {p.name: [] for p in programs}
        for run in range(runs):
            # Rotate the order too, so none always runs on a warm cache.
            order = programs[run % len(programs):] + programs[:run % len(programs)]
            for program in order:
                proc, started = launch(program, display, probe)
                try:
                    app_ns, paint_ns, rss_kb = wait_for_probe(proc)
                finally:
                    stop(proc)
                times[program.name].append((paint_ns - started) / 1e6)
                before_app[program.name].append((app_ns - started) / 1e6)
                rss[program.name].append(rss_kb / 1024)
        for program in programs:
            log(f"  {display.platform} {program.name}: exec->paint ms {sorted(round(t, 1) for t in times[program.name])}")
        results.append((f"start-up exec -> first paint, {display.platform} (ms, median of {runs})",
                        {p.name: median(times[p.name]) for p in programs}, "<= 1.15x bare"))
        results.append((f"  of which exec -> QApplication set up, {display.platform} (ms)",
                        {p.name: median(before_app[p.name]) for p in programs}, ""))
        results.append((f"RSS at first paint, {display.platform} (MiB, median)",
                        {p.name: median(rss[p.name]) for p in programs}, "<= 1.2x bare"))


def memory(programs, displays, probe):
    for display in displays:
        maps = []
        for program in programs:
            proc, _ = launch(program, display, probe)
            try:
                wait_for_probe(proc)
                maps.append(smaps_by_mapping(proc.pid))
            finally:
                stop(proc)
        panel, bare, floor = maps[0], maps[-2], maps[-1]
        names = set(panel) | set(bare) | set(floor)
        rows = sorted(names, key=lambda n: -(panel.get(n, 0) - bare.get(n, 0)))
        print(f"\nresident KiB by mapping at first paint, {display.platform}:")
        print(f"  {'mapping':36} {'panel':>8} {'bare':>8} {'+widgets':>8} {'panel-bare':>10} {'panel-widgets':>13}")
        for name in rows[:16]:
            p, b, f = panel.get(name, 0), bare.get(name, 0), floor.get(name, 0)
            if abs(p - b) >= 64 or abs(p - f) >= 64:
                print(f"  {name:36} {p:8} {b:8} {f:8} {p - b:+10} {p - f:+13}")
        p, b, f = (sum(m.values()) for m in (panel, bare, floor))
        print(f"  {'total':36} {p:8} {b:8} {f:8} {p - b:+10} {p - f:+13}")


def idle(programs, displays, probe, seconds, results):
    settle = 3.0
    for display in displays:
        procs = {}
        for program in programs:
            proc, _ = launch(program, display, probe, program.idle_args)
            wait_for_probe(proc)
            procs[program.name] = proc
        try:
            time.sleep(settle)  # connections up, state query answered
            panel_pid = procs[programs[0].name].pid
            connected = established_sockets(panel_pid)
            start = {name: cpu_ns(proc.pid) for name, proc in procs.items()}
            time.sleep(seconds)
            used = {name: cpu_ns(proc.pid) - start[name] for name, proc in procs.items()}
            still = established_sockets(panel_pid)
        finally:
            for proc in procs.values():
                stop(proc)
        share = {name: 100.0 * ns / (seconds * 1e9) for name, ns in used.items()}
        note = "" if connected >= 2 and still >= 2 else f" (connected sockets {connected}/{still}!)"
        results.append((f"idle CPU over {seconds:g} s at 4 frames/s, {display.platform} (% of a core){note}",
                        {p.name: share[p.name] for p in programs}, "<= 0.2 %"))


def reaction(benches, displays, events, lamp_dir, results):
    """benches: {program name: reaction_bench executable}, run one after the other."""
    for display in displays:
        rows = {}
        for name, exe in benches.items():
            out = subprocess.run([str(exe), "--events", str(events), "--lamps", str(lamp_dir)],
                                 env=display.env, capture_output=True, text=True, timeout=1800)
            if out.returncode != 0:
                log(out.stdout, out.stderr)
            for match in re.finditer(r"reaction (\S+) n=(\d+) p50_us=(\d+) p99_us=(\d+) max_us=(\d+) misses=(\d+)",
                                     out.stdout):
                kind, n, p50, p99, top, misses = match.groups()
                label = f"reaction {kind}, {display.platform} (ms, p50 / p99 / max of {n})"
                rows.setdefault(label, {})[name] = (f"{int(p50) / 1000:.2f} / {int(p99) / 1000:.2f} / "
                                                    f"{int(top) / 1000:.2f}" + (f" ({misses} missed)" if misses != "0" else ""))
            lamps = re.search(r"resident lamps before_kb=(\d+) after_kb=(\d+) lightings=(\d+)", out.stdout)
            if lamps:
                before, after, count = (int(g) for g in lamps.groups())
                label = f"RSS growth over {count} lamp lightings, {display.platform} (KiB)"
                rows.setdefault(label, {})[name] = f"{after - before:+d}"
        for label, values in rows.items():
            results.append((label, values, "flat" if label.startswith("RSS") else "p99 <= 5 ms"))


def stall(build, seconds, results):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOMEPANEL_SOAK_SECONDS=str(seconds))
    out = subprocess.run([str(build / "tests/soak_tests")], env=env, capture_output=True, text=True,
                         timeout=seconds + 600)
    text = out.stdout + out.stderr
    print("\n" + "\n".join(l for l in text.splitlines() if l.startswith(("soak:", "  "))))
    found = re.search(r"longest event-loop stall\s+(\d+) ms", text)
    results.append((f"longest event-loop stall in a {seconds} s soak (ms)",
                    {"homepanel": found.group(1) if found else "not found"}, "<= 20 ms"))
    heap = re.search(r"change\s+([+-]\d+) KiB", text)
    results.append((f"heap change over the {seconds} s soak (KiB)",
                    {"homepanel": heap.group(1) if heap else "not found"}, "flat"))


def print_table(results, names):
    """Every program's figure, then homepanel against the bare window (the
    ratio the goals name) and against the bare window carrying the same widgets
    (the floor Qt sets)."""
    def shown(value):
        return f"{value:.3g}" if isinstance(value, float) else ("-" if value is None else str(value))

    def ratio(values, base):
        panel, other = values.get("homepanel"), values.get(base)
        return f"{panel / other:.2f}x" if isinstance(panel, float) and isinstance(other, float) and other else ""

    print("\n| figure | " + " | ".join(names) + " | / bare | / bare + widgets | goal |")
    print("|---" * (len(names) + 4) + "|")
    for label, values, goal in results:
        cells = [shown(values.get(n)) for n in names]
        print(f"| {label} | " + " | ".join(cells) +
              f" | {ratio(values, 'bare window')} | {ratio(values, 'bare + widgets')} | {goal} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=ROOT / "build")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--events", type=int, default=1000)
    parser.add_argument("--soak-seconds", type=int, default=120)
    parser.add_argument("--platforms", default="offscreen,xvfb")
    parser.add_argument("--only", default=",".join(SECTIONS))
    parser.add_argument("--before", type=Path,
                        help="a folder with homepanel and reaction_bench of another build, measured alongside")
    args = parser.parse_args()
    sections = set(args.only.split(","))
    build = args.build.resolve()
    probe = build / "bench/libfirst_paint_probe.so"

    results = []
    sim = Simulator(build)
    folder = panel_folder(build, sim.port)
    displays = [Display(p) for p in args.platforms.split(",")]
    # The panel starts where scripts/run starts it: beside the lamp pictures.
    programs = [Program("homepanel", folder / "homepanel", build / "lamps")]
    benches = {"homepanel": build / "bench/reaction_bench"}
    before_folder = None
    if args.before:
        before_folder = panel_folder(args.before.resolve(), sim.port, exe="homepanel")
        programs.append(Program("homepanel before", before_folder / "homepanel", build / "lamps"))
        benches["homepanel before"] = args.before.resolve() / "reaction_bench"
    programs += [Program("bare window", build / "bench/bare_window", build / "lamps"),
                Program("bare + widgets", build / "bench/bare_widgets", build / "lamps",
                        ["--sheet", str(ROOT / "assets/glow.qss"), "--connect", str(sim.port)], ["--animate"])]
    try:
        if "startup" in sections:
            log("start-up ...")
            startup(programs, displays, probe, args.runs, results)
        if "memory" in sections:
            memory(programs, displays, probe)
        if "idle" in sections:
            log(f"idle ({args.idle_seconds:g} s per platform) ...")
            idle(programs, displays, probe, args.idle_seconds, results)
        if "reaction" in sections:
            log("reaction ...")
            reaction(benches, displays, args.events, build / "lamps", results)
        if "stall" in sections and args.soak_seconds > 0:
            log(f"soak ({args.soak_seconds} s) ...")
            stall(build, args.soak_seconds, results)
    finally:
        for display in displays:
            display.close()
        sim.close()
        shutil.rmtree(folder, ignore_errors=True)
        if before_folder:
            shutil.rmtree(before_folder, ignore_errors=True)
    print_table(results, [p.name for p in programs])


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.default_int_handler)
    main()
