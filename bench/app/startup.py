#!/usr/bin/env python3
"""Start-up benchmark: time from process start to the first answered request,
and the resident memory of an idle headless instance.

Usage: bench/app/startup.py PROGRAM [PROGRAM ...] [--runs N]

A program whose name ends in ".exe" is the Windows build and runs under Wine
(wine64, a prefix of its own next to the program, one wineserver kept alive
for the whole run so that only the program's own start is timed). Given two
or more programs, their starts take turns, so that the machine's load falls
on all of them alike, and the ratios to the first are printed: under Wine
only the ratio means anything.
"""
import argparse, http.client, os, shutil, statistics, subprocess, sys, tempfile, time


class Program:
    def __init__(self, path):
        self.path = os.path.abspath(path)
        self.env = dict(os.environ, ORVANDELLE_HEADLESS="1", ORVANDELLE_NO_KEYRING="1")
        self.command = [self.path]
        self.server = None
        if self.path.endswith(".exe"):
            # Debian's wine64 package keeps its programs off PATH.
            wine = shutil.which("wine64", path=os.environ["PATH"] + ":/usr/lib/wine")
            server = shutil.which("wineserver", path=os.environ["PATH"] + ":/usr/lib/wine")
            if not wine or not server:
                sys.exit("wine64 is missing (scripts/setup windows installs it)")
            self.env.update(WINEPREFIX=os.path.join(os.path.dirname(self.path), "wine-bench"),
                            WINEDEBUG="-all")
            self.command = [wine, self.path]
            # A wineserver that stays for the whole run; the first start in a
            # new prefix sets the prefix up and is not counted.
            self.wineserver = server
            self.server = subprocess.Popen([server, "-p", "-f"], env=self.env)
            self.start()

    def start(self):
        with tempfile.TemporaryDirectory() as data:
            env = dict(self.env, ORVANDELLE_DATA=data)
            begin = time.perf_counter()
            proc = subprocess.Popen(self.command, stdout=subprocess.PIPE, env=env)
            try:
                url = proc.stdout.readline().decode().strip()
                host = url[len("http://"):].split("/")[0]
                token = url.split("t=")[1]
                conn = http.client.HTTPConnection(host)
                conn.request("POST", "/api/ping", headers={"X-Token": token})
                status = conn.getresponse().status
                elapsed = time.perf_counter() - begin
                assert status == 200, status
                time.sleep(2)  # let the background start-up work settle
                with open(f"/proc/{proc.pid}/status") as f:
                    rss_kb = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
                return elapsed * 1000, rss_kb / 1024
            finally:
                proc.kill()
                proc.wait()

    def close(self):
        if self.server:
            subprocess.run([self.wineserver, "-k"], env=self.env)
            self.server.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    programs = [Program(p) for p in args.programs]
    try:
        results = [[] for _ in programs]
        for _ in range(args.runs):
            for program, found in zip(programs, results):
                found.append(program.start())
    finally:
        for program in programs:
            program.close()
    first = None
    for program, found in zip(programs, results):
        times = sorted(r[0] for r in found)
        rss = statistics.median(r[1] for r in found)
        median = statistics.median(times)
        ratio = ""
        if first:
            ratio = f" [{median / first[0]:.2f}× / {rss / first[1]:.2f}× the first]"
        else:
            first = (median, rss)
        print(f"{program.path}: start to first answer median {median:.1f} ms "
              f"(min {times[0]:.1f}, max {times[-1]:.1f}; {args.runs} runs; target < 20 ms), "
              f"idle resident memory median {rss:.1f} MiB (target < 10 MiB){ratio}")


if __name__ == "__main__":
    main()
