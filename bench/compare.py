#!/usr/bin/env python3
"""Puts reports of bench/run.py --json side by side, one column per report.

    bench/compare.py before-1000.json after-1000.json

Every latency is shown as its ratio to the floor of its own run (the median over runs),
load as requests/s, memory in MiB; the heading row carries each report's label.
"""

import json
import statistics
import sys

ROUTES = [("startup", "start-up"), ("papers", "GET /api/papers"), ("search", "GET /api/search"),
          ("search-new", "GET /api/search, a new query each"), ("backlinks", "GET backlinks"), ("home", "GET / (home page)"),
          ("reading", "GET reading view"), ("raw", "GET /raw/ 100 KiB")]


def ratios(report, key):
    runs = report["runs"]
    if key == "startup":
        return statistics.median(r["startup"] / r["floor"] for r in runs)
    return statistics.median(r["routes"][key] / r["floor"] for r in runs)


def millis(report, key):
    runs = report["runs"]
    values = [r["startup"] if key == "startup" else r["routes"][key] for r in runs]
    return statistics.median(values) * 1e3


def main():
    reports = [json.load(open(path)) for path in sys.argv[1:]]
    if not reports:
        sys.exit(__doc__)
    names = [r["label"] or f"report {i + 1}" for i, r in enumerate(reports)]
    print("| figure | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(reports))
    print("| papers (files, MB) | " + " | ".join(
        f"{r['corpus']['papers']} ({r['runs'][0]['files']}, {r['runs'][0]['bytes'] / 1e6:.1f})"
        for r in reports) + " |")
    print("| floor, 2 threads | " + " | ".join(
        f"{statistics.median(x['floor'] for x in r['runs']) * 1e3:.1f} ms" for r in reports) + " |")
    for key, label in ROUTES:
        # Reports made before a route was measured leave its cell empty.
        print(f"| {label} | " + " | ".join(
            f"{ratios(r, key):.2f}x ({millis(r, key):.1f} ms)"
            if key == "startup" or key in r["runs"][0]["routes"] else "" for r in reports) + " |")
    loads = sorted({k for r in reports for k in r.get("load", {}) if k != "nginx"})
    for key in loads:
        cells = []
        for r in reports:
            l = r.get("load", {}).get(key)
            if not l:
                cells.append("")
                continue
            one, many = l["one"]["rps"], l["c32"]["rps"]
            cells.append(f"{one:.1f} / {many:.1f} /s ({many / one:.1f}x)" if one else f"{one:.1f} / {many:.1f} /s")
        print(f"| {key}: 1 vs 32 connections | " + " | ".join(cells) + " |")
    cells = []
    for r in reports:
        ng = r.get("load", {}).get("nginx", {}).get("c32", {}).get("rps")
        raw = r.get("load", {}).get("raw", {}).get("c32", {}).get("rps")
        if ng and raw:
            cells.append(f"{ng:.0f} /s ({ng / raw:.1f}x crv-server /raw/)")
        else:
            cells.append(f"{ng:.0f} /s" if ng else "")
    print("| nginx, same file, 32 connections | " + " | ".join(cells) + " |")
    for key, label in (("after_startup_kb", "RSS after start-up"), ("peak_kb", "RSS peak"),
                       ("after_load_kb", "RSS after load")):
        print(f"| {label} | " + " | ".join(
            f"{r['memory'][key] / 1024:.0f} MiB" if "memory" in r else "" for r in reports) + " |")


if __name__ == "__main__":
    main()
