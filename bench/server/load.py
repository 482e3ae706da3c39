#!/usr/bin/env python3
"""Load benchmark of the local HTTP server: many event streams follow one
running answer while ordinary requests arrive at a steady rate.

Usage: bench/server/load.py PATH/TO/Orvandelle PATH/TO/orvandelle-standin
           [--streams 64] [--rate 200] [--seconds 30] [--workers 24] [--fresh]
           [--rounds 1] [--settle 6]

The stand-in API service plays one long answer (longer than the load lasts);
the program runs headless in a temporary data folder. Ordinary requests are
paced evenly and handed to a pool of workers; each worker keeps one
connection open (keep-alive) unless --fresh asks for a new connection per
request. Latency is counted from the moment a request was due, so a backlog
in the client shows too; the time from sending to the answer is given beside
it. The program's thread count, resident memory and open descriptors are read
before the streams open, every second during the run, and after everything
has ended. With --rounds the scenario is played again in the same process,
which tells memory the allocator keeps in reserve from memory that leaks.
Numbers are reported; nothing is asserted.
"""
import argparse, collections, http.client, json, os, queue, statistics, subprocess
import tempfile, threading, time

# Long enough that the answer outlasts the load: one text piece every
# PACE_MS milliseconds.
PIECE = 8
PACE_MS = 100
REQUEST_TIMEOUT = 10


def proc_sample(pid):
    """Threads, resident memory in KiB (all, and the part not backed by
    files: heap and stacks) and open descriptors of `pid`."""
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    kb = lambda name: int(fields[name].split()[0])
    return {"threads": int(fields["Threads"]), "rss_kb": kb("VmRSS"), "anon_kb": kb("RssAnon"),
            "fds": len(os.listdir(f"/proc/{pid}/fd"))}


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def start(program, env):
    """Starts `program` and returns it with the first line it prints."""
    proc = subprocess.Popen([program], stdout=subprocess.PIPE, env=env)
    return proc, proc.stdout.readline().decode().strip()


def host_of(url):
    return url[len("http://"):].split("/")[0]


def call(conn, method, path, token, body=None):
    headers = {"X-Token": token}
    if body is not None:
        headers["Content-Type"] = "application/json"
        body = json.dumps(body)
    conn.request(method, path, body=body, headers=headers)
    res = conn.getresponse()
    return res.status, res.read()


def long_answer(seconds):
    pieces = int(seconds * 1000 / PACE_MS)
    words = "Es war einmal ein Programm, das viele Zuhörer zugleich bediente. "
    text = (words * (pieces * PIECE // len(words) + 1))[:pieces * PIECE]
    return {"stream": [{"text": text, "piece": PIECE}, {"stop": "end_turn"}],
            "pace_ms": PACE_MS}


class Stream(threading.Thread):
    """Follows the chat's event stream to its end on a connection of its own."""

    def __init__(self, host, token, chat):
        super().__init__(daemon=True)
        self.host, self.token, self.chat = host, token, chat
        self.events = self.pings = 0
        self.last = None
        self.text = []  # the pieces of answer text, in order
        self.ended = False
        self.error = None
        self.end_at = None

    def run(self):
        try:
            conn = http.client.HTTPConnection(self.host, timeout=60)
            conn.request("GET", f"/api/chats/{self.chat}/events?from=0",
                         headers={"X-Token": self.token})
            res = conn.getresponse()
            if res.status != 200:
                self.error = f"status {res.status}"
                return
            while line := res.readline():
                event = json.loads(line)
                kind = event.get("t")
                if kind == "ping":
                    self.pings += 1
                    continue
                self.events += 1
                self.last = kind
                if kind == "delta" and event.get("kind") == "text":
                    self.text.append(event["text"])
            self.ended = True
            self.end_at = time.monotonic()
            conn.close()
        except Exception as e:  # reported per stream
            self.error = type(e).__name__ + ": " + str(e)


class Load:
    """Sends `rate` requests per second for `seconds`, evenly paced, through a
    pool of `workers` threads."""

    def __init__(self, host, token, chat, args):
        self.host, self.token, self.args = host, token, args
        self.routes = [
            ("GET", "/api/state", None),
            ("GET", "/api/chats", None),
            ("GET", f"/api/chats/{chat}", None),
            ("POST", "/api/settings", {}),  # an empty change answers the settings
            ("GET", "/api/projects", None),
            ("POST", "/api/ping", None),
            ("GET", "/api/search?q=Programm", None),
            ("GET", "/app.css", None),
        ]
        self.due = queue.Queue()
        self.lock = threading.Lock()
        self.outcomes = collections.Counter()
        self.latency = []   # due to answer, seconds
        self.service = []   # sent to answer, seconds
        self.sent = 0

    def run(self):
        workers = [threading.Thread(target=self.work, daemon=True)
                   for _ in range(self.args.workers)]
        for w in workers:
            w.start()
        total = self.args.rate * self.args.seconds
        t0 = time.monotonic()
        for i in range(total):
            due = t0 + i / self.args.rate
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            self.due.put((due, self.routes[i % len(self.routes)]))
        for _ in workers:
            self.due.put(None)
        for w in workers:
            w.join()
        return time.monotonic() - t0

    def work(self):
        conn = None
        while (item := self.due.get()) is not None:
            due, (method, path, body) = item
            if conn is None:
                conn = http.client.HTTPConnection(self.host, timeout=REQUEST_TIMEOUT)
            sent = time.monotonic()
            try:
                status, _ = call(conn, method, path, self.token, body)
                outcome = str(status)
            except Exception as e:
                outcome = type(e).__name__
                conn.close()
                conn = None
            done = time.monotonic()
            if self.args.fresh and conn is not None:
                conn.close()
                conn = None
            with self.lock:
                self.sent += 1
                self.outcomes[outcome] += 1
                if outcome == "200":
                    self.latency.append(done - due)
                    self.service.append(done - sent)
        if conn is not None:
            conn.close()


class Monitor(threading.Thread):
    """Reads the program's figures every second and keeps the peak."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peak = collections.Counter()
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(1):
            sample = proc_sample(self.pid)
            for k, v in sample.items():
                self.peak[k] = max(self.peak[k], v)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def describe(sample):
    return (f"{sample['threads']} threads, {sample['rss_kb'] / 1024:.1f} MiB RSS "
            f"({sample['anon_kb'] / 1024:.1f} MiB of it anonymous), {sample['fds']} descriptors")


def one_round(orv, api_url, host, token, args):
    """Plays the scenario once on a new chat and prints what it measured."""
    api = http.client.HTTPConnection(host_of(api_url))
    answer_seconds = args.seconds + 10
    answer = long_answer(answer_seconds)
    status, _ = call(api, "POST", "/standin/enqueue", "", answer)
    assert status == 200, f"enqueue: {status}"
    api.close()
    conn = http.client.HTTPConnection(host)
    status, body = call(conn, "POST", "/api/chats", token, {})
    assert status == 200, f"new chat: {status} {body!r}"
    chat = json.loads(body)["id"]
    conn.close()
    time.sleep(args.settle)  # idle connections and earlier work end
    before = proc_sample(orv.pid)

    conn = http.client.HTTPConnection(host)
    status, body = call(conn, "POST", f"/api/chats/{chat}/send", token,
                        {"text": "Erzähl mir eine lange Geschichte."})
    assert status == 200, f"send: {status} {body!r}"
    conn.close()
    monitor = Monitor(orv.pid)
    monitor.start()
    streams = [Stream(host, token, chat) for _ in range(args.streams)]
    for s in streams:
        s.start()
    load = Load(host, token, chat, args)
    load_seconds = load.run()
    load_end = time.monotonic()
    for s in streams:
        s.join()
    streams_end = time.monotonic()
    monitor.stopping.set()
    monitor.join()

    # Polled from the streams' end: when the thread count is back, and the
    # figures 5 s on.
    back_at = after = None
    while True:
        sample = proc_sample(orv.pid)
        waited = time.monotonic() - streams_end
        if back_at is None and sample["threads"] <= before["threads"]:
            back_at = waited
        if after is None and waited >= 5:
            after = sample
        if after is not None and (back_at is not None or waited >= 20):
            break
        time.sleep(0.1)

    answered = sum(n for k, n in load.outcomes.items() if k.isdigit())
    failed = {k: n for k, n in load.outcomes.items() if k != "200"}
    mode = "a new connection per request" if args.fresh else "keep-alive connections"
    print(f"load: {args.rate} requests/s for {args.seconds} s over {args.workers} workers "
          f"({mode}); sending took {load_seconds:.1f} s")
    print(f"requests: sent {load.sent}, answered {answered}, "
          f"failed {sum(failed.values())} {failed or ''}".rstrip())
    if load.latency:
        ms = [v * 1000 for v in load.latency]
        svc = [v * 1000 for v in load.service]
        print(f"latency due->answer: median {statistics.median(ms):.1f} ms, "
              f"p99 {percentile(ms, 0.99):.1f} ms, max {max(ms):.1f} ms")
        print(f"latency sent->answer: median {statistics.median(svc):.1f} ms, "
              f"p99 {percentile(svc, 0.99):.1f} ms, max {max(svc):.1f} ms")
    counts = collections.Counter(s.events for s in streams)
    ended = sum(1 for s in streams if s.ended and s.last == "done")
    whole = sum(1 for s in streams if "".join(s.text) == answer["stream"][0]["text"])
    errors = collections.Counter(s.error for s in streams if s.error)
    pings = collections.Counter(s.pings for s in streams)
    print(f"streams: {args.streams}, events received {dict(sorted(counts.items()))} "
          f"(events: streams), pings {dict(sorted(pings.items()))}; "
          f"{ended} ended after \"done\", {whole} got the whole answer text in order"
          + (f"; errors {dict(errors)}" if errors else ""))
    ends = [s.end_at - load_end for s in streams if s.end_at]
    if ends:
        print(f"streams ended {min(ends):.1f}..{max(ends):.1f} s after the load stopped "
              f"(answer ~{answer_seconds} s)")
    print(f"before:  {describe(before)}")
    print(f"peak:    {describe(monitor.peak)}")
    print(f"after:   {describe(after)} (5 s after the last stream ended)")
    if back_at is not None:
        print(f"threads back to {before['threads']} {back_at:.1f} s after the last stream ended")
    else:
        print(f"threads NOT back to {before['threads']} within 20 s after the last stream ended")


def bench(args):
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, ORVANDELLE_DATA=data, ORVANDELLE_HEADLESS="1",
                   ORVANDELLE_NO_KEYRING="1")
        standin, api_url = start(args.standin, env)
        orv = None
        try:
            orv, url = start(args.program, dict(env, ORVANDELLE_API_URL=api_url))
            host, token = host_of(url), url.split("t=")[1]
            conn = http.client.HTTPConnection(host)
            status, body = call(conn, "POST", "/api/key", token, {"key": "sk-bench"})
            assert status == 200, f"key: {status} {body!r}"
            conn.close()
            for n in range(1, args.rounds + 1):
                if args.rounds > 1:
                    print(f"-- round {n} of {args.rounds} in the same process")
                one_round(orv, api_url, host, token, args)
        finally:
            for p in (orv, standin):
                if p is not None:
                    p.kill()
                    p.wait()
    print(f"load average after (1, 5, 15 min): {load_average()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program")
    parser.add_argument("standin")
    parser.add_argument("--streams", type=int, default=64)
    parser.add_argument("--rate", type=int, default=200)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--workers", type=int, default=24)
    parser.add_argument("--fresh", action="store_true",
                        help="open a new connection for every request")
    parser.add_argument("--rounds", type=int, default=1,
                        help="play the scenario this many times in one process")
    parser.add_argument("--settle", type=float, default=6,
                        help="seconds of idleness before each first reading")
    args = parser.parse_args()
    print(f"load average before (1, 5, 15 min): {load_average()}")
    bench(args)


if __name__ == "__main__":
    main()
