#!/usr/bin/env python3
"""Publishes the example corpus into a fresh server with the command-line client and reads
it back over HTTP: every paper listed with its type and subject, citations of every
strength found as backlinks, every linked file served with the digest the paper states,
the author's files left unchanged, and a second run publishing nothing new.

usage: publish_examples_test.py CRV_SERVER CRV
"""
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Api:
    def __init__(self, base, token):
        self.base, self.token = base, token

    def get(self, path):
        req = urllib.request.Request(self.base + path, headers={"Authorization": "Bearer " + self.token})
        with urllib.request.urlopen(req, timeout=30) as answer:
            return answer.read()

    def json(self, path):
        return json.loads(self.get(path))


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def check(cond, message):
    if not cond:
        fail(message)


def main():
    server_bin, crv = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="crv-examples-")
    server = None
    try:
        port = free_port()
        inst = os.path.join(tmp, "instance")
        subprocess.run([server_bin, "--init", inst, "--origin", f"http://127.0.0.1:{port}"], check=True)
        config_path = os.path.join(inst, "server.json")
        config = json.load(open(config_path))
        config["listen"] = f"127.0.0.1:{port}"
        with open(config_path, "w") as f:
            json.dump(config, f)
        server = subprocess.Popen([server_bin, "--config", config_path])
        api = Api(f"http://127.0.0.1:{port}", json.load(open(os.path.join(inst, "client.json")))["token"])
        deadline = time.time() + 30
        while True:
            try:
                urllib.request.urlopen(api.base + "/login", timeout=5).read()
                break
            except OSError:
                if time.time() > deadline or server.poll() is not None:
                    fail("server did not start")
                time.sleep(0.1)

        publish = [os.path.join(ROOT, "scripts", "publish-examples.sh"), crv,
                   os.path.join(inst, "client.json"), os.path.join(inst, "examples")]
        first = subprocess.run(publish, capture_output=True, text=True)
        print(first.stdout, first.stderr)
        check(first.returncode == 0, "publishing the examples failed")

        papers = {p["title"]: p for p in api.json("/api/papers")["papers"]}
        want = {
            "圆内格点计数的误差项：数值观察": ("paper", "数学"),
            "格点误差项数值观察的补充：更大的半径": ("paper", "数学"),
            "初等数论讲义 第三章：格点与圆": ("textbook", "数学"),
            "二分查找的边界条件与循环不变式": ("paper", "计算机科学"),
            "缓存失效策略笔记": ("paper", "计算机科学"),
            "知识库周报 2026 年第 50 周": ("newsletter", "计算机科学"),
        }
        check({t: (p["type"], p["subject"]) for t, p in papers.items()} == want, f"papers: {list(papers)}")
        check(papers["缓存失效策略笔记"]["format_version"] == 2, "the legacy paper keeps format 2")
        check(papers["知识库周报 2026 年第 50 周"]["period"]["cadence"] == "weekly", "weekly period")
        subjects = {s["subject"]: s["count"] for s in api.json("/api/subjects")["subjects"]}
        check(subjects == {"数学": 3, "计算机科学": 3}, f"subjects {subjects}")

        def name(title):
            return papers[title]["file"][len("/crv/"):]

        def backlinks(title):
            got = api.json(f"/api/papers/{name(title)}/backlinks")["citations"]
            by_file = {p["file"]: t for t, p in papers.items()}
            return sorted((by_file[c["source"]], c["strength"], c["fragment"]) for c in got)

        check(backlinks("圆内格点计数的误差项：数值观察") == sorted([
            ("格点误差项数值观察的补充：更大的半径", "strong", "results"),
            ("初等数论讲义 第三章：格点与圆", "medium", ""),
        ]), "backlinks of the lattice paper")
        check(backlinks("二分查找的边界条件与循环不变式") == sorted([
            ("知识库周报 2026 年第 50 周", "medium", "invariant"),
            ("缓存失效策略笔记", "weak", ""),
        ]), "backlinks of the binary search paper")
        check(("知识库周报 2026 年第 50 周", "weak", "squares") in backlinks("初等数论讲义 第三章：格点与圆"),
              "weak citation with a fragment")

        # Every file the published papers link to is served with the digest written beside it.
        linked = 0
        for p in papers.values():
            raw = api.get("/raw/" + p["file"][len("/crv/"):]).decode()
            check(hashlib.sha256(raw.encode()).hexdigest() == p["sha256"], "raw bytes match the listed digest")
            for target, digest in re.findall(r'(?:href|src)="([0-9]{6}-[0-9]{3,}-[^"#]+)(?:#[^"]*)?" data-sha256="([0-9a-f]{64})"', raw):
                check(hashlib.sha256(api.get("/raw/" + target)).hexdigest() == digest, f"{target} digest")
                linked += 1
        check(linked >= 9, f"only {linked} links with digests found")
        lattice = api.get("/raw/" + name("圆内格点计数的误差项：数值观察")).decode()
        for ext in (".svg", ".css", ".csv"):
            check(re.search(r'="[0-9]{6}-[0-9]{3,}-[0-9]{2,}-[0-9a-f]{6}' + re.escape(ext) + '"', lattice),
                  f"no published {ext} attachment in the lattice paper")

        # The author's files are never changed by publishing.
        for entry in os.listdir(os.path.join(ROOT, "examples")):
            source = os.path.join(ROOT, "examples", entry)
            if entry.endswith(".html"):
                check(open(source, "rb").read() == open(os.path.join(inst, "examples", entry), "rb").read(),
                      f"{entry} was changed")

        second = subprocess.run(publish, capture_output=True, text=True)
        print(second.stdout, second.stderr)
        check(second.returncode == 0, "a second run failed")
        check(len(api.json("/api/papers")["papers"]) == 6, "a second run published again")
        print("ok")
    finally:
        if server is not None:
            server.terminate()
            server.wait(timeout=30)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
