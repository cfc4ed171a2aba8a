#!/usr/bin/env python3
"""Runs one stage of a build or test run and says how long it took: wall time and CPU time.

    stage.py [--limit SECONDS] NAME -- COMMAND...   one stage
    stage.py --all LOG -- COMMAND...                 a whole run: each stage run inside it adds
                                                     a line to LOG, and a table of them follows

The CPU time is that of every process of the stage, programs that left their parent included
(a Wine server, a daemonised helper): the stage adopts them (a child subreaper) and collects
them. Whatever is still running when the stage's command has ended is named and ended, so that
no stage leaves anything behind. With --limit, a stage still running after that many seconds is
ended (SIGTERM to its process group, SIGKILL 30 s later) and fails with status 124: a last
guard for test runners that have limits of their own.
"""
import ctypes
import os
import resource
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def adopt_orphans():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2 :].split()
        if int(fields[1]) == pid and fields[0] != "Z":
            found.append(int(entry))
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def reap(command_pid=None):
    """Collects every child that has ended; gives the command's exit status once it has."""
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return None
        if pid == 0:
            return None
        if pid == command_pid:
            return os.waitstatus_to_exitcode(status)


def wait_collecting(child, timeout):
    """Waits for the command to end, collecting the programs the stage adopted as they end.

    An adopted program that has ended stays a zombie until it is collected, and a zombie still
    counts as alive for kill(pid, 0): a test that waits for a process it saw die (a server that
    ends with its killed parent) would wait in vain. So they are collected as each SIGCHLD comes,
    not at the end. Gives None if the command is still running after `timeout` seconds.
    """
    deadline = None if timeout is None else time.monotonic() + timeout
    # Blocked here, after the command has started (a blocked SIGCHLD would be inherited), and
    # taken with sigtimedwait: one that comes between two looks stays pending.
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGCHLD])
    try:
        while True:
            status = reap(child.pid)
            if status is not None:
                child.returncode = status
                return status
            remaining = 3600 if deadline is None else deadline - time.monotonic()
            if remaining <= 0:
                return None
            signal.sigtimedwait([signal.SIGCHLD], remaining)
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGCHLD])


def end_leftovers(name):
    """Ends what the stage left running (adopted by this process) and collects it."""
    reap()
    leftovers = children_of(os.getpid())
    for pid in leftovers:
        print(f"[stage] {name}: still running after the stage, ended: {pid} {command_line(pid)}",
              file=sys.stderr)
        try:
            os.killpg(pid, signal.SIGKILL)
        except OSError:
            pass
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    deadline = time.monotonic() + 10
    while children_of(os.getpid()) and time.monotonic() < deadline:
        reap()
        time.sleep(0.05)
    reap()


def cpu_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime, usage.ru_stime


def run_stage(name, command, limit):
    adopt_orphans()
    started = time.monotonic()
    # With a limit the stage runs in a process group of its own, so that it can be ended whole,
    # and the signals that end this process are passed on to it. Without one it stays in the
    # terminal's group (a password prompt of sudo keeps working) and gets Ctrl-C from there.
    child = subprocess.Popen(command, process_group=0 if limit else None)

    def forward(signum, _frame):
        try:
            os.killpg(child.pid, signum)
        except OSError:
            pass

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, forward if limit else signal.SIG_IGN)
    timed_out = False
    status = wait_collecting(child, limit)
    if status is None:
        timed_out = True
        print(f"[stage] {name}: still running after {limit} s: ending it", file=sys.stderr)
        forward(signal.SIGTERM, None)
        if wait_collecting(child, 30) is None:
            forward(signal.SIGKILL, None)
            wait_collecting(child, None)
        status = 124
    end_leftovers(name)
    wall = time.monotonic() - started
    user, system = cpu_of_children()
    outcome = "timed out" if timed_out else ("passed" if status == 0 else f"failed ({status})")
    print(f"[stage] {name}: {outcome}, {wall:.0f} s wall, {user + system:.0f} s CPU "
          f"(user {user:.0f} s, system {system:.0f} s)", flush=True)
    log = os.environ.get("ZELVORO_STAGE_LOG")
    if log:
        with open(log, "a") as out:
            out.write(f"{name}\t{wall:.1f}\t{user:.1f}\t{system:.1f}\t{outcome}\n")
    return status if status >= 0 else 128 - status


def run_all(log, command):
    os.makedirs(os.path.dirname(os.path.abspath(log)), exist_ok=True)
    open(log, "w").close()
    os.environ["ZELVORO_STAGE_LOG"] = os.path.abspath(log)
    adopt_orphans()
    started = time.monotonic()
    child = subprocess.Popen(command)
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, signal.SIG_IGN)
    status = wait_collecting(child, None)
    end_leftovers("the whole run")
    wall = time.monotonic() - started
    user, system = cpu_of_children()
    rows = []
    with open(log) as lines:
        for line in lines:
            stage, stage_wall, stage_user, stage_system, outcome = line.rstrip("\n").split("\t")
            rows.append((stage, float(stage_wall), float(stage_user) + float(stage_system), outcome))
    width = max([len(row[0]) for row in rows] + [len("whole run")])
    print(f"\n{'stage':<{width}}  {'wall s':>7}  {'CPU s':>7}")
    for stage, stage_wall, cpu, outcome in rows:
        note = "" if outcome == "passed" else f"  {outcome}"
        print(f"{stage:<{width}}  {stage_wall:7.0f}  {cpu:7.0f}{note}")
    print(f"{'whole run':<{width}}  {wall:7.0f}  {user + system:7.0f}")
    return status


def main(argv):
    if "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    split = argv.index("--")
    options, command = argv[:split], argv[split + 1 :]
    if options[:1] == ["--all"] and len(options) == 2:
        return run_all(options[1], command)
    limit = None
    if options[:1] == ["--limit"]:
        limit = float(options[1])
        options = options[2:]
    if len(options) != 1 or not command:
        print(__doc__, file=sys.stderr)
        return 2
    return run_stage(options[0], command, limit)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
