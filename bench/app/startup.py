#!/usr/bin/env python3
"""Start-up benchmark: time from process start to the first answered request,
and the resident memory of an idle headless instance.

Usage: bench/app/startup.py PATH/TO/Orvandelle [RUNS]
"""
import http.client, os, statistics, subprocess, sys, tempfile, time

def one_start(program):
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, ORVANDELLE_DATA=data, ORVANDELLE_HEADLESS="1",
                   ORVANDELLE_NO_KEYRING="1")
        start = time.perf_counter()
        proc = subprocess.Popen([program], stdout=subprocess.PIPE, env=env)
        try:
            url = proc.stdout.readline().decode().strip()
            host = url[len("http://"):].split("/")[0]
            token = url.split("t=")[1]
            conn = http.client.HTTPConnection(host)
            conn.request("POST", "/api/ping", headers={"X-Token": token})
            status = conn.getresponse().status
            elapsed = time.perf_counter() - start
            assert status == 200, status
            time.sleep(2)  # let the background start-up work settle
            with open(f"/proc/{proc.pid}/status") as f:
                rss_kb = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
            return elapsed, rss_kb
        finally:
            proc.kill()
            proc.wait()

def main():
    program = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    results = [one_start(program) for _ in range(runs)]
    times = sorted(r[0] * 1000 for r in results)
    rss = sorted(r[1] / 1024 for r in results)
    print(f"start to first answer: median {statistics.median(times):.1f} ms, "
          f"min {times[0]:.1f} ms, max {times[-1]:.1f} ms ({runs} runs; target < 20 ms)")
    print(f"idle resident memory: median {statistics.median(rss):.1f} MiB "
          f"(target < 10 MiB)")

if __name__ == "__main__":
    main()
