#!/usr/bin/env python3
"""Hostile-load benchmark of the local HTTP server: many connections that
send nothing, send their head one line every few seconds, or flood header
lines, while a normal request arrives every 100 ms.

Usage: bench/server/attack.py PATH/TO/Orvandelle [--seconds 20]
           [--only NAME ...]

Each scenario runs against a new headless program in a temporary data
folder. The attacker holds its connections open and opens a new one
whenever the program closes one, as a hostile local process would. Normal
requests are GET /api/state on a new connection each (connect, send, read
the whole answer). The program's threads, resident memory and descriptors
are read when it is idle, every second during the attack, and again 12 s
after the attacker closed everything (longer than the 10 s head limit).
Numbers are reported; nothing is asserted.
"""
import argparse, http.client, os, resource, selectors, socket, statistics, subprocess
import sys, tempfile, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from load import describe, host_of, load_average, percentile, proc_sample  # noqa: E402

# name: (attacking connections, what each sends, the program's open-file limit)
SCENARIOS = {
    "idle-5000": (5000, "idle", None),
    "slow-5000": (5000, "slow", None),
    "idle-1000-nofile-1024": (1000, "idle", 1024),
    "slow-1000-nofile-1024": (1000, "slow", 1024),
    "flood-8k-lines": (20, "flood", None),
}
SLOW_LINE_EVERY = 3  # seconds between header lines of a slow connection
FLOOD_LINE = b"X-Flut: " + b"a" * 8180 + b"\r\n"  # 8 KiB header lines


class Attacker(threading.Thread):
    """Keeps `count` hostile connections open until stopped."""

    def __init__(self, addr, count, mode):
        super().__init__(daemon=True)
        self.addr, self.count, self.mode = addr, count, mode
        self.selector = selectors.EpollSelector()
        self.stopping = threading.Event()
        self.opened = self.closed_by_program = self.refused = 0

    def open_one(self):
        try:
            s = socket.create_connection(self.addr, timeout=5)
        except OSError:
            self.refused += 1
            return
        s.setblocking(False)
        if self.mode != "idle":
            # Wrong Host and no token: nothing the program may answer early.
            self.send(s, b"GET /api/state HTTP/1.1\r\nHost: evil.example\r\n")
        self.selector.register(s, selectors.EVENT_READ)
        self.opened += 1

    @staticmethod
    def send(s, data):
        try:
            s.send(data)
        except (BlockingIOError, OSError):
            pass

    def run(self):
        for _ in range(self.count):
            self.open_one()
        next_line = time.monotonic() + SLOW_LINE_EVERY
        while not self.stopping.is_set():
            for key, _ in self.selector.select(timeout=0 if self.mode == "flood" else 0.2):
                s = key.fileobj
                try:
                    data = s.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:  # closed by the program: come back at once
                    self.selector.unregister(s)
                    s.close()
                    self.closed_by_program += 1
                    self.open_one()
            sockets = [key.fileobj for key in self.selector.get_map().values()]
            if self.mode == "slow" and time.monotonic() >= next_line:
                for s in sockets:
                    self.send(s, b"X-Langsam: 1\r\n")
                next_line += SLOW_LINE_EVERY
            elif self.mode == "flood":
                for s in sockets:
                    self.send(s, FLOOD_LINE)
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()


def normal_requests(host, token, seconds, results):
    """One GET /api/state on a new connection every 100 ms."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t0 = time.monotonic()
        try:
            conn = http.client.HTTPConnection(host, timeout=10)
            conn.request("GET", "/api/state", headers={"X-Token": token})
            res = conn.getresponse()
            res.read()
            conn.close()
            results.append((res.status, time.monotonic() - t0))
        except Exception as e:
            results.append((type(e).__name__, time.monotonic() - t0))
        time.sleep(max(0, 0.1 - (time.monotonic() - t0)))


def limit_files(n):
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))


def scenario(program, name, seconds):
    count, mode, nofile = SCENARIOS[name]
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, ORVANDELLE_DATA=data, ORVANDELLE_HEADLESS="1",
                   ORVANDELLE_NO_KEYRING="1")
        orv = subprocess.Popen([program], stdout=subprocess.PIPE, env=env,
                               preexec_fn=limit_files(nofile) if nofile else None)
        try:
            url = orv.stdout.readline().decode().strip()
            host, token = host_of(url), url.split("t=")[1]
            addr = (host.split(":")[0], int(host.split(":")[1]))
            time.sleep(3)  # start-up work ends
            idle = proc_sample(orv.pid)
            attacker = Attacker(addr, count, mode)
            attacker.start()
            time.sleep(2)  # the connections are in place
            peak = dict(idle)
            results = []
            worker = threading.Thread(target=normal_requests, args=(host, token, seconds, results))
            worker.start()
            while worker.is_alive():
                worker.join(1)
                sample = proc_sample(orv.pid)
                peak = {k: max(peak[k], v) for k, v in sample.items()}
            attacker.stopping.set()
            attacker.join()
            time.sleep(12)
            after = proc_sample(orv.pid)
            alive = orv.poll() is None
        finally:
            orv.kill()
            orv.wait()
    ok = [t * 1000 for status, t in results if status == 200]
    failed = [status for status, _ in results if status != 200]
    limit = f", open-file limit {nofile}" if nofile else ""
    print(f"== {name}: {count} {mode} connections{limit}, {seconds} s")
    print(f"attacker: opened {attacker.opened}, closed by the program {attacker.closed_by_program}, "
          f"refused {attacker.refused}")
    print(f"normal requests: {len(results)}, answered 200: {len(ok)}, failed: {len(failed)}"
          + (f" {sorted(set(map(str, failed)))}" if failed else ""))
    if ok:
        print(f"latency: median {statistics.median(ok):.1f} ms, p90 {percentile(ok, 0.9):.1f} ms, "
              f"max {max(ok):.1f} ms")
    print(f"idle:   {describe(idle)}")
    print(f"peak:   {describe(peak)}")
    print(f"after:  {describe(after)} (12 s after the attack)" + ("" if alive else "; PROGRAM ENDED"))
    for key in ("threads", "rss_kb", "fds"):
        print(f"  {key} after/idle: {after[key] / idle[key]:.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program")
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--only", nargs="*", choices=sorted(SCENARIOS), default=list(SCENARIOS))
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # for the attacker's own sockets
    print(f"load average before (1, 5, 15 min): {load_average()}")
    for name in args.only:
        scenario(args.program, name, args.seconds)
    print(f"load average after (1, 5, 15 min): {load_average()}")


if __name__ == "__main__":
    main()
