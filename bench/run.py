#!/usr/bin/env python3
"""End-to-end read benchmark: a Release crv-server on loopback over a generated corpus.

Every figure is printed beside the floor measured in the same run (reading and hashing
every receipted file on 2 threads, bench/floor.cpp), so that runs on a busy machine still
compare. One invocation measures one corpus:

  floor           median of several floor passes, taken before each server run
  start-up        spawn to the first accepted connection (the store verifies the corpus
                  before the listener opens); ratio to the floor
  routes          median latency of sequential requests on one keep-alive connection:
                  GET /api/papers, /api/search?q=, backlinks of the most cited paper, the
                  home page, the reading view of a paper with figures and citations, and
                  /raw/ of the 100 KiB attachment; ratio to the floor
  load            requests/s with wrk under 32 keep-alive connections against one
                  connection at a time, per route; and nginx serving the same 100 KiB file
                  under 32 connections beside /raw/
  memory          the server's resident memory after start-up, its peak (VmHWM) and after
                  the load has ended, from /proc

Usage (see bench/README.md):

  bench/run.py --server build/bench/cmd/crv-server/crv-server \\
               --floor build/bench/bench/crv_bench_floor --corpus /tmp/crv-corpus/c1000

The corpus comes from bench/gen_corpus.py; its targets file (<corpus>.targets.json) names
the files the routes ask for. The corpus directory is used as the server's data directory
as it is (the server adds only its lock file). --server-json adds members to the
server.json written for the run, e.g. to select a verification mode.
"""

import argparse
import hashlib
import http.client
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ROUTES = ["papers", "search", "search-new", "backlinks", "home", "reading", "raw"]


def need(tool, package):
    path = shutil.which(tool) or (f"/usr/sbin/{tool}" if os.path.exists(f"/usr/sbin/{tool}") else None)
    if path is None:
        sys.exit(f"{tool} is missing: install it with `apt-get install {package}`")
    return path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def mib(kb):
    return kb / 1024


class Server:
    """One crv-server process on a fresh port with a throw-away config and token."""

    def __init__(self, binary, corpus, extra):
        self.binary = binary
        self.dir = tempfile.mkdtemp(prefix="crv-bench-")
        self.port = free_port()
        self.token = hashlib.sha256(os.urandom(32)).hexdigest()
        config = {"listen": f"127.0.0.1:{self.port}", "origin": f"http://127.0.0.1:{self.port}",
                  "data_dir": os.path.abspath(corpus),
                  "token_sha256": hashlib.sha256(self.token.encode()).hexdigest()}
        config.update(extra)
        self.config = os.path.join(self.dir, "server.json")
        fd = os.open(self.config, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump(config, f)
        self.proc = None
        self.log = open(os.path.join(self.dir, "server.log"), "wb")

    def start(self, timeout=3600):
        """Starts the server; returns seconds from spawn to the first accepted connection."""
        t0 = time.perf_counter()
        self.proc = subprocess.Popen([self.binary, "--config", self.config],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        while True:
            if self.proc.poll() is not None:
                self.log.flush()
                with open(self.log.name, "rb") as f:
                    sys.exit(f"server exited ({self.proc.returncode}): {f.read().decode(errors='replace')}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return time.perf_counter() - t0
            except OSError:
                pass
            if time.perf_counter() - t0 > timeout:
                sys.exit("server did not start")
            time.sleep(0.001)

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def wait_idle(self, limit=1800):
        """Waits until the server stops using CPU: requests wrk gave up on may still be
        queued, and must not be counted against the next measurement."""
        deadline = time.monotonic() + limit
        last = self.cpu_seconds()
        while time.monotonic() < deadline:
            time.sleep(0.5)
            now = self.cpu_seconds()
            if now - last < 0.02:
                return
            last = now
        sys.exit("server still busy long after the load ended")

    def rss(self, field="VmRSS"):
        return proc_kb(self.proc.pid, field)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def close(self):
        self.stop()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def headers(self, html=False):
        h = {"Authorization": "Bearer " + self.token}
        if html:
            h["Accept"] = "text/html"
        return h


def case_variant(word, i):
    """`word` with the letters at the set bits of i + 1 in upper case."""
    i += 1
    return "".join(c.upper() if (i >> k) & 1 else c for k, c in enumerate(word))


def route_paths(targets):
    q = urllib.parse.quote(targets["search"])
    return {
        "papers": ("/api/papers", False),
        "search": (f"/api/search?q={q}", False),
        # The same word in another spelling of case on every request: the same papers match,
        # but no answer kept for an earlier query can serve it, so each one searches.
        "search-new": (lambda i: "/api/search?q=" + urllib.parse.quote(case_variant(targets["search"], i)), False),
        "backlinks": (f"/api/papers/{targets['cited']}/backlinks", False),
        "home": ("/", True),
        "reading": (f"/crv/{targets['reading']}", True),
        "raw": (f"/raw/{targets['raw']}", False),
    }


def timed_requests(server, path, html, count, check=None):
    """Median seconds of `count` sequential requests on one keep-alive connection."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=3600)
    times = []
    try:
        for i in range(count):
            target = path(i) if callable(path) else path
            t0 = time.perf_counter()
            conn.request("GET", target, headers=server.headers(html))
            resp = conn.getresponse()
            body = resp.read()
            times.append(time.perf_counter() - t0)
            if resp.status != 200:
                sys.exit(f"GET {target}: {resp.status} {body[:200]!r}")
            if check:
                check(body)
    finally:
        conn.close()
    return statistics.median(times)


def check_papers(server, corpus, names):
    """Asks the server's paper check for each published paper in `names`: each must come
    back valid (its citations, anchors and figures resolve in the corpus). Fails the run
    otherwise: the corpus would not be one the server could have published."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=3600)
    try:
        for name in names:
            data = open(os.path.join(corpus, "crv", name), "rb").read()
            boundary = "crvbench" + hashlib.sha256(data).hexdigest()[:16]
            body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"paper\"; "
                    f"filename=\"{hashlib.sha256(data).hexdigest()}.html\"\r\n"
                    f"Content-Type: text/html\r\n\r\n").encode() + data + f"\r\n--{boundary}--\r\n".encode()
            headers = server.headers()
            headers["Content-Type"] = f"multipart/form-data; boundary={boundary}"
            conn.request("POST", "/api/papers/check", body=body, headers=headers)
            resp = conn.getresponse()
            answer = resp.read()
            if resp.status != 200 or not json.loads(answer).get("valid"):
                sys.exit(f"paper check of {name}: {resp.status} {answer[:500]!r}")
    finally:
        conn.close()


def sample_papers(corpus, targets, count):
    """The reading view's and the backlinks' papers, then others spread evenly over the
    publications, `count` in all."""
    names = [targets["reading"], targets["cited"]]
    receipts = sorted(os.listdir(os.path.join(corpus, "receipts")))
    step = max(1, len(receipts) // max(1, count - 1))
    for entry in receipts[step - 1::step]:
        if len(names) >= count:
            break
        with open(os.path.join(corpus, "receipts", entry)) as f:
            paper = json.load(f)["paper"]
        if paper not in names:
            names.append(paper)
    return names[:count]


def floor(binary, corpus, runs, stat=False):
    out = subprocess.run([binary, corpus, "--threads", "2", "--runs", str(runs)] + (["--stat"] if stat else []),
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


WRK_LINE = re.compile(r"Requests/sec:\s+([\d.]+)")


def wrk(url, headers, connections, seconds, threads):
    cmd = ["wrk", "-t", str(min(threads, connections)), "-c", str(connections), "-d", f"{seconds}s",
           "--timeout", f"{max(seconds, 30)}s", "--latency"]
    for k, v in headers.items():
        cmd += ["-H", f"{k}: {v}"]
    out = subprocess.run(cmd + [url], check=True, capture_output=True, text=True).stdout
    m = WRK_LINE.search(out)
    rps = float(m.group(1)) if m else 0.0
    done = re.search(r"(\d+) requests in", out)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    timeouts = re.search(r"timeout (\d+)", out)
    return {"rps": rps, "requests": int(done.group(1)) if done else 0,
            "non2xx": int(errors.group(1)) if errors else 0,
            "timeouts": int(timeouts.group(1)) if timeouts else 0}


class Sampler:
    """Samples a process's resident memory every 50 ms while load runs."""

    def __init__(self, server):
        self.server, self.peak, self.stop_flag = server, 0, threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop_flag.wait(0.05):
            self.peak = max(self.peak, self.server.rss())

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop_flag.set()
        self.thread.join()


class Nginx:
    """nginx-light in the foreground, unprivileged, serving one file from a temp dir."""

    def __init__(self, source, name):
        self.binary = need("nginx", "nginx-light")
        self.dir = tempfile.mkdtemp(prefix="crv-bench-nginx-")
        os.makedirs(os.path.join(self.dir, "www"))
        shutil.copyfile(source, os.path.join(self.dir, "www", name))
        self.port = free_port()
        conf = f"""
daemon off;
master_process on;
worker_processes 2;
pid {self.dir}/nginx.pid;
error_log stderr warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {self.dir}/tmp-body;
  proxy_temp_path {self.dir}/tmp-proxy;
  fastcgi_temp_path {self.dir}/tmp-fastcgi;
  uwsgi_temp_path {self.dir}/tmp-uwsgi;
  scgi_temp_path {self.dir}/tmp-scgi;
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 1000000;
  server {{
    listen 127.0.0.1:{self.port};
    root {self.dir}/www;
  }}
}}
"""
        with open(os.path.join(self.dir, "nginx.conf"), "w") as f:
            f.write(conf)
        os.chmod(self.dir, 0o777)
        for root, dirs, files in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o777)
            for fn in files:
                os.chmod(os.path.join(root, fn), 0o644)
        cmd = [self.binary, "-p", self.dir, "-c", os.path.join(self.dir, "nginx.conf"), "-e", "stderr"]
        if os.geteuid() == 0:
            # Never serve as root: drop to nobody for the whole process.
            cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + cmd
        self.proc = subprocess.Popen(cmd, stderr=subprocess.PIPE)
        for _ in range(5000):
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                if self.proc.poll() is not None:
                    sys.exit("nginx failed: " + self.proc.stderr.read().decode(errors="replace"))
                time.sleep(0.002)
        sys.exit("nginx did not start")

    def close(self):
        self.proc.send_signal(signal.SIGQUIT)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def ratio(x, base):
    return f"{x / base:6.2f}x" if base else "   n/a"


def main():
    ap = argparse.ArgumentParser(description="End-to-end read benchmark of crv-server.")
    ap.add_argument("--server", required=True, help="a Release crv-server binary")
    ap.add_argument("--floor", required=True, help="the crv_bench_floor binary")
    ap.add_argument("--corpus", required=True, help="data directory from bench/gen_corpus.py")
    ap.add_argument("--runs", type=int, default=3, help="server runs (start-up and routes each)")
    ap.add_argument("--requests", type=int, default=5, help="sequential requests per route per run")
    ap.add_argument("--floor-runs", type=int, default=5, help="floor passes per run")
    ap.add_argument("--wrk-seconds", type=int, default=10)
    ap.add_argument("--load-routes", default="raw,reading,papers",
                    help="routes measured under load, comma separated ('' for none)")
    ap.add_argument("--check-papers", type=int, default=5,
                    help="papers checked for validity through the check API first (0: none)")
    ap.add_argument("--server-json", default="{}", help="JSON object merged into server.json")
    ap.add_argument("--label", default="", help="printed in the heading")
    ap.add_argument("--json", help="also write every figure to this file")
    args = ap.parse_args()

    with open(args.corpus.rstrip("/") + ".targets.json") as f:
        targets = json.load(f)
    load_routes = [r for r in args.load_routes.split(",") if r]
    paths = route_paths(targets)
    for r in load_routes:
        if r not in paths or callable(paths[r][0]):
            sys.exit(f"--load-routes: {r} is not a route with one fixed target")
    if load_routes:
        need("wrk", "wrk")
    raw_bytes = open(os.path.join(args.corpus, "crv", targets["raw"]), "rb").read()
    raw_check = lambda body: body == raw_bytes or sys.exit("/raw/ answered other bytes")
    extra = json.loads(args.server_json)
    on_change = extra.get("verification") == "on-change"

    results = {"label": args.label, "corpus": targets, "server_json": extra, "runs": []}
    server = Server(args.server, args.corpus, extra)
    try:
        for run in range(args.runs):
            fl = floor(args.floor, args.corpus, args.floor_runs)
            print(f"run {run + 1}: floor {fl['median'] * 1e3:.1f} ms", file=sys.stderr, flush=True)
            startup = server.start()
            rss_start = server.rss()
            print(f"  start-up {startup * 1e3:.1f} ms", file=sys.stderr, flush=True)
            if run == 0 and args.check_papers:
                check_papers(server, args.corpus, sample_papers(args.corpus, targets, args.check_papers))
            fig = {"floor": fl["median"], "files": fl["files"], "bytes": fl["bytes"],
                   "startup": startup, "rss_after_startup_kb": rss_start, "routes": {}}
            if on_change:
                # What a read in that mode cannot go below: one lstat per receipt and file.
                fig["stat_floor"] = floor(args.floor, args.corpus, max(args.floor_runs, 9), stat=True)["median"]
                print(f"  stat floor {fig['stat_floor'] * 1e3:.1f} ms", file=sys.stderr, flush=True)
            for name in ROUTES:
                path, html = paths[name]
                fig["routes"][name] = timed_requests(server, path, html, args.requests,
                                                     raw_check if name == "raw" else None)
                print(f"  {name}: {fig['routes'][name] * 1e3:.1f} ms", file=sys.stderr, flush=True)
            if run < args.runs - 1:
                server.stop()
            results["runs"].append(fig)


        # Load, on the server left running by the last run.
        load = {}
        base = f"http://127.0.0.1:{server.port}"
        with Sampler(server) as sampler:
            for name in load_routes:
                path, html = paths[name]
                one = wrk(base + path, server.headers(html), 1, args.wrk_seconds, 1)
                server.wait_idle()
                many = wrk(base + path, server.headers(html), 32, args.wrk_seconds, 2)
                server.wait_idle()
                load[name] = {"one": one, "c32": many}
                print(f"load {name}: 1 conn {one['rps']:.1f}/s, 32 conns {many['rps']:.1f}/s", file=sys.stderr,
                      flush=True)
        peak_kb = max(sampler.peak, server.rss("VmHWM"))
        server.wait_idle()
        time.sleep(2)
        after_kb = server.rss()
        if "raw" in load_routes:
            nginx = Nginx(os.path.join(args.corpus, "crv", targets["raw"]), targets["raw"])
            try:
                load["nginx"] = {"c32": wrk(f"http://127.0.0.1:{nginx.port}/{targets['raw']}", {}, 32,
                                            args.wrk_seconds, 2)}
            finally:
                nginx.close()
        results["load"] = load
        results["memory"] = {"after_startup_kb": results["runs"][-1]["rss_after_startup_kb"],
                             "peak_kb": peak_kb, "after_load_kb": after_kb}
    finally:
        server.close()

    report(results)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)


def report(res):
    runs = res["runs"]
    first = runs[0]
    med = lambda xs: statistics.median(xs)
    print(f"\n# {res['label'] or 'crv-server'}: {res['corpus']['papers']} papers, "
          f"{first['files']} files, {first['bytes'] / 1e6:.1f} MB; {len(runs)} runs"
          + (f"; server.json {json.dumps(res['server_json'])}" if res["server_json"] else ""))
    print("\nEach figure: median over runs of the run's own figure / the run's own floor.\n")
    print(f"| {'figure':<34} | {'median':>12} | {'x floor':>8} | per run (x floor) |")
    print(f"|{'-' * 36}|{'-' * 14}|{'-' * 10}|{'-' * 19}|")
    floors = [r["floor"] for r in runs]
    print(f"| {'floor (read + SHA-256, 2 threads)':<34} | {med(floors) * 1e3:9.1f} ms | {'1.00x':>8} | |")
    rows = [("start-up", [r["startup"] for r in runs], [r["startup"] / r["floor"] for r in runs])]
    labels = {"papers": "GET /api/papers", "search": "GET /api/search?q=",
              "search-new": "GET /api/search, a new query each", "backlinks": "GET backlinks",
              "home": "GET / (home page)", "reading": "GET reading view", "raw": "GET /raw/ 100 KiB"}
    for name in ROUTES:
        rows.append((labels[name], [r["routes"][name] for r in runs],
                     [r["routes"][name] / r["floor"] for r in runs]))
    for label, secs, ratios in rows:
        per = " ".join(f"{x:.2f}" for x in ratios)
        print(f"| {label:<34} | {med(secs) * 1e3:9.1f} ms | {med(ratios):7.2f}x | {per} |")
    if all("stat_floor" in r for r in runs):
        stat = [r["stat_floor"] for r in runs]
        print(f"\nStat floor (one lstat per receipt and published file, 2 threads): {med(stat) * 1e3:.1f} ms. "
              "Each route against it (median of the runs' ratios):\n")
        print(f"| {'route':<34} | {'x stat floor':>12} |")
        print(f"|{'-' * 36}|{'-' * 14}|")
        for name in ROUTES:
            ratios = [r["routes"][name] / r["stat_floor"] for r in runs]
            print(f"| {labels[name]:<34} | {med(ratios):11.2f}x |")

    load = res.get("load", {})
    if load:
        print("\nUnder load (wrk, keep-alive): requests/s.\n")
        print(f"| {'route':<20} | {'1 connection':>12} | {'32 connections':>14} | {'32 / 1':>7} | notes |")
        print(f"|{'-' * 22}|{'-' * 14}|{'-' * 16}|{'-' * 9}|-------|")
        for name, l in load.items():
            if name == "nginx":
                continue
            one, many = l["one"], l["c32"]
            notes = [f"{one['requests']} / {many['requests']} requests done"]
            for k, v in (("1 conn", one), ("32 conns", many)):
                if v["timeouts"] or v["non2xx"]:
                    notes.append(f"{k}: {v['timeouts']} timeouts, {v['non2xx']} non-2xx")
            print(f"| {labels[name]:<20} | {one['rps']:12.1f} | {many['rps']:14.1f} | "
                  f"{ratio(many['rps'], one['rps'])} | {'; '.join(notes)} |")
        if "nginx" in load:
            ng = load["nginx"]["c32"]["rps"]
            raw = load.get("raw", {}).get("c32", {}).get("rps", 0)
            print(f"| {'nginx, same file':<20} | {'':>12} | {ng:14.1f} | {'':>7} | "
                  f"nginx / crv-server /raw/ at 32: {ratio(ng, raw).strip()} |")
    mem = res.get("memory")
    if mem:
        print(f"\nResident memory: after start-up {mib(mem['after_startup_kb']):.0f} MiB, "
              f"peak {mib(mem['peak_kb']):.0f} MiB, 2 s after the load {mib(mem['after_load_kb']):.0f} MiB.")


if __name__ == "__main__":
    main()
