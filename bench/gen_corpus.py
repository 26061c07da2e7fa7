#!/usr/bin/env python3
"""Writes a published corpus for benchmarks straight into a data directory.

The result is laid out byte for byte as the store leaves it after publishing each paper in
turn: published files in crv/ (papers and PNG attachments, named by date, daily sequence,
position and hash), one receipt per publication in receipts/, the daily counters in
.server/sequences.json, and for every publication with attachments its committed session in
.server/sessions/<id>/ (session.json and the staged copies). Papers are template v3, about
50 KB each; every third one carries PNG figures (one of them exactly 100 KiB); papers cite
earlier ones, and the first paper is cited by many, so that backlinks have work to do.

The output is deterministic for a given --papers and --seed. Afterwards it prints one JSON
line naming the routes' targets (the 100 KiB attachment, the most cited paper, a paper with
figures and citations, a search word) and writes the same to <out>.targets.json, beside the
data directory, for bench/run.py.

    bench/gen_corpus.py --papers 1000 --out /tmp/corpus-1000
"""

import argparse
import datetime
import hashlib
import json
import os
import random
import struct
import sys
import zlib

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
PAPER_BYTES = 50 * 1024
RAW_TARGET_BYTES = 100 * 1024
PER_DAY = 10
FIRST_DAY = datetime.date(2024, 3, 1)

SUBJECTS = ["数学", "计算机科学", "物理学", "化学", "生物学", "经济学"]
ZH = ("格点 误差 估计 收敛 算法 复杂度 证明 引理 定理 推论 观察 数据 样本 模型 参数 "
      "分布 方差 期望 矩阵 特征值 图 顶点 边 路径 网络 缓存 延迟 吞吐 并发 锁 "
      "能量 动量 场 粒子 晶格 相变 温度 反应 催化 溶液 细胞 基因 蛋白 市场 价格 均衡").split()
EN = ("lattice bound estimate convergence algorithm complexity proof lemma theorem "
      "corollary observation dataset sample model parameter distribution variance "
      "expectation matrix eigenvalue graph vertex edge path network cache latency "
      "throughput concurrency lock energy momentum field particle crystal phase "
      "temperature reaction catalyst solution cell gene protein market price equilibrium "
      "spectral stochastic asymptotic numerical discrete").split()
# A word in about one paper in seven: what the search benchmark looks for.
SEARCH_WORD = "heliotrope"
AUTHORS = ["林知远", "周晓岚", "陈默", "Ann Lee", "Bo Chen", "Carla Diaz", "王一鸣", "赵青"]
STRENGTHS = ["strong", "medium", "weak"]


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def png(rng, width, height, pad_to=0):
    """A valid RGB PNG of noise (incompressible), padded with a tEXt chunk to `pad_to`."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + rng.randbytes(width * 3) for _ in range(height))
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    body = chunk(b"IDAT", zlib.compress(rows, 1))
    tail = chunk(b"IEND", b"")
    size = len(head) + len(body) + len(tail)
    if pad_to:
        room = pad_to - size - 12 - len(b"Comment\x00")
        if room < 0:
            raise ValueError("image too large for its padding target")
        body += chunk(b"tEXt", b"Comment\x00" + b"x" * room)
    out = head + body + tail
    assert not pad_to or len(out) == pad_to
    return out


class Text:
    """Sentences and paragraphs from a fixed pool, so generation stays fast."""

    def __init__(self, rng):
        self.rng = rng
        self.sentences = []
        for _ in range(4000):
            zh = "".join(rng.choice(ZH) for _ in range(rng.randint(6, 14)))
            en = " ".join(rng.choice(EN) for _ in range(rng.randint(3, 7)))
            self.sentences.append(f"{zh}（{en}）的 <i>{rng.choice(EN)}</i> 为 "
                                  f"<code>{rng.randint(1, 99999)}</code>。")

    def paragraph(self, n=None):
        n = n or self.rng.randint(4, 9)
        return "".join(self.rng.choice(self.sentences) for _ in range(n))


def paper_html(rng, text, index, subject, kind, figures, citations, searched):
    """One template v3 paper of about PAPER_BYTES bytes."""
    title = f"基准论文 {index:05d}：{rng.choice(ZH)}{rng.choice(ZH)}与{rng.choice(EN)}"
    authors = "".join(f"<li>{a}</li>" for a in rng.sample(AUTHORS, rng.randint(1, 3)))
    keywords = "".join(f"<li>{w}</li>" for w in rng.sample(ZH, 3) + rng.sample(EN, 2))
    abstract = text.paragraph(6)
    if searched:
        abstract += f"本文的 {SEARCH_WORD} 方法。"
    cite_html = "".join(
        f'<p>参见<a href="{name}#sec-{frag}" data-cite="{strength}" data-sha256="{digest}">'
        f"第 {frag} 节</a>的讨论。{text.paragraph(2)}</p>\n"
        for name, digest, strength, frag in citations)
    fig_html = "".join(
        f'<figure>\n<img src="{name}" alt="图 {i + 1}" width="320" height="240" '
        f'data-sha256="{digest}">\n<figcaption>图 {i + 1}：{text.paragraph(1)}</figcaption>\n</figure>\n'
        for i, (name, digest) in enumerate(figures))

    head = ("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta name=\"crv-format\" content=\"3\">\n<meta name=\"crv-template\" content=\"3.0\">\n"
            f"<meta name=\"crv-type\" content=\"{kind}\">\n"
            f"<meta name=\"crv-subject\" content=\"{subject}\">\n<title>{title}</title>\n</head>\n")
    front = ("<body>\n<article>\n"
             f"<section data-section=\"title\" id=\"title\">\n<h1>{title}</h1>\n"
             f"<ul data-field=\"authors\">{authors}</ul>\n</section>\n"
             f"<section data-section=\"keywords\" id=\"keywords\">\n<h2>关键词</h2>\n<ul>{keywords}</ul>\n</section>\n"
             f"<section data-section=\"abstract\" id=\"abstract\">\n<h2>摘要</h2>\n<p>{abstract}</p>\n</section>\n"
             f"<section data-section=\"conclusion\" id=\"conclusion\">\n<h2>结论</h2>\n<p>{text.paragraph()}</p>\n</section>\n"
             "<section data-section=\"argument\" id=\"argument\">\n<h2>论证</h2>\n")
    back = ("</section>\n<section data-section=\"audit\" id=\"audit\">\n<h2>审核</h2>\n"
            f"<p>{text.paragraph(2)}</p>\n"
            "<figure><dl data-field=\"review\"><dt>审核人</dt><dd data-field=\"reviewer\">陈默</dd>"
            "<dt>结论</dt><dd data-field=\"result\">passed</dd><dt>说明</dt>"
            "<dd data-field=\"note\">复核无误。</dd></dl></figure>\n</section>\n</article>\n</body>\n</html>\n")

    parts = [cite_html, fig_html]
    size = len((head + front + back + cite_html + fig_html).encode())
    section = 0
    while size < PAPER_BYTES:
        section += 1
        block = f"<h3 id=\"sec-{section}\">第 {section} 节</h3>\n"
        for _ in range(3):
            block += f"<p>{text.paragraph()}</p>\n"
        if section % 3 == 0:
            block += f"<pre><code>for (int k = 0; k &lt; {section}; ++k) sum += f(k);</code></pre>\n"
        if section % 4 == 0:
            rows = "".join(f"<tr><td>{k}</td><td>{rng.randint(0, 10**6)}</td></tr>" for k in range(5))
            block += (f"<table>\n<caption>表 {section}</caption>\n<thead><tr><th scope=\"col\">k</th>"
                      f"<th scope=\"col\">值</th></tr></thead>\n<tbody>\n{rows}\n</tbody>\n</table>\n")
        parts.append(block)
        size += len(block.encode())
    return (head + front + "".join(parts) + back).encode(), section


def rfc3339(t, nanos=0):
    """Beijing time as the store formats it: fraction digits only when there are any."""
    s = t.strftime("%Y-%m-%dT%H:%M:%S")
    if nanos:
        s += "." + f"{nanos:09d}".rstrip("0")
    return s + "+08:00"


def dumps(value):
    # The store writes JSON indented by two spaces, without a final newline.
    return json.dumps(value, indent=2, ensure_ascii=False).encode()


def write(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def generate(out, count, seed):
    rng = random.Random(seed)
    text = Text(rng)
    for sub in ["", "crv", "receipts", ".server", ".server/sessions"]:
        os.makedirs(os.path.join(out, sub), mode=0o700, exist_ok=False if sub == "" else True)
    crv = os.path.join(out, "crv")

    published = []  # (name, sha256, sections) of each paper so far
    counters = {}
    raw_target = None
    figure_paper = None
    total_files = total_bytes = 0
    for i in range(count):
        day = FIRST_DAY + datetime.timedelta(days=i // PER_DAY)
        seq = i % PER_DAY + 1
        prefix = f"{day:%y%m%d}-{seq:03d}"
        at = datetime.datetime(day.year, day.month, day.day, 9, 0, tzinfo=BEIJING) + datetime.timedelta(
            minutes=37 * seq, seconds=rng.randint(0, 59))
        nanos = rng.randint(1, 999_999_999)
        counters[f"{day:%y%m%d}"] = seq

        figures = []  # (published name, sha256, bytes)
        if i % 3 == 1:
            for pos in range(1, rng.randint(1, 4) + 1):
                if raw_target is None:
                    data = png(rng, 100, 100, pad_to=RAW_TARGET_BYTES)
                else:
                    side = rng.randint(80, 240)
                    data = png(rng, side, side)
                digest = sha256(data)
                figures.append((f"{prefix}-{pos:02d}-{digest[:6]}.png", digest, data))
                if raw_target is None:
                    raw_target = figures[-1][0]

        citations = []
        if published:
            picks = {0} if i % 5 == 0 else set()
            for _ in range(rng.randint(0, 3)):
                # Mostly recent papers, as a knowledge base grows.
                picks.add(max(0, len(published) - 1 - int(rng.expovariate(1 / 30))))
            for k in sorted(picks):
                name, digest, sections = published[k]
                citations.append((name, digest, rng.choice(STRENGTHS), rng.randint(1, sections)))

        kind = "textbook" if i % 11 == 10 else "paper"
        html, sections = paper_html(rng, text, i, SUBJECTS[i % len(SUBJECTS)], kind,
                                    [(n, d) for n, d, _ in figures], citations, i % 7 == 3)
        digest = sha256(html)
        name = f"{prefix}-{digest[:6]}.html"
        if figures and citations and figure_paper is None:
            figure_paper = name

        write(os.path.join(crv, name), html)
        for fname, _, data in figures:
            write(os.path.join(crv, fname), data)
        total_files += 1 + len(figures)
        total_bytes += len(html) + sum(len(d) for _, _, d in figures)

        files = {name: digest}
        files.update({n: d for n, d, _ in figures})
        receipt = {"version": 3, "paper": name, "published_at": rfc3339(at, nanos),
                   "files": dict(sorted(files.items()))}
        if figures:
            session_id = "%032x" % rng.getrandbits(128)
            receipt["session_id"] = session_id
            sdir = os.path.join(out, ".server", "sessions", session_id)
            os.mkdir(sdir, 0o700)
            for fname, _, data in figures:
                write(os.path.join(sdir, fname), data)
            expires = datetime.datetime(day.year, day.month, day.day, tzinfo=BEIJING) + datetime.timedelta(days=1)
            attachments = [{"file": "/crv/" + n, "sha256": d, "upload_name": d + ".png"}
                           for n, d, _ in figures]
            session = {"id": session_id, "prefix": prefix, "expires_at": rfc3339(expires),
                       "state": "committed", "attachments": attachments,
                       "result": {"entry": "/crv/" + name, "sha256": digest,
                                  "published_at": receipt["published_at"],
                                  "publication_committed": True, "index_status": "ready",
                                  "attachments": [a["file"] for a in attachments],
                                  "created": ["/crv/" + n for n in sorted(files)]}}
            write(os.path.join(sdir, "session.json"), dumps(session))
        write(os.path.join(out, "receipts", prefix + ".json"), dumps(receipt))
        published.append((name, digest, sections))

    write(os.path.join(out, ".server", "sequences.json"), dumps(counters))
    return {
        "papers": count,
        "files": total_files,
        "bytes": total_bytes,
        "raw": raw_target,
        "cited": published[0][0],
        "reading": figure_paper or published[-1][0],
        "search": SEARCH_WORD,
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--papers", type=int, required=True)
    ap.add_argument("--out", required=True, help="data directory to create (must not exist)")
    ap.add_argument("--seed", type=int, default=17)
    args = ap.parse_args()
    if args.papers < 2:
        sys.exit("--papers must be at least 2")
    if os.path.lexists(args.out):
        sys.exit(f"{args.out} already exists")
    info = generate(args.out, args.papers, args.seed)
    with open(args.out.rstrip("/") + ".targets.json", "w") as f:
        json.dump(info, f)
    print(json.dumps(info))


if __name__ == "__main__":
    main()
