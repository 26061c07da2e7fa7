// A small corpus of template v3 papers for the browser tests.
import { publish } from "./harness.mjs";

const meta = (name, content) => `<meta name="${name}" content="${content}">\n`;

function paper({ title, subject = "数学", type = "paper", abstract = "<p>摘要。</p>", argument = "<p>论证。</p>" }) {
  return (
    "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n" +
    meta("viewport", "width=device-width, initial-scale=1") +
    meta("crv-format", "3") +
    meta("crv-template", "3.0") +
    meta("crv-type", type) +
    meta("crv-subject", subject) +
    `<title>${title}</title>\n</head>\n<body>\n<article>\n` +
    `<section data-section="title" id="title">\n<h1>${title}</h1>\n` +
    "<ul data-field=\"authors\"><li>李安</li><li>王博</li></ul>\n</section>\n" +
    "<section data-section=\"keywords\" id=\"keywords\">\n<h2>关键词</h2>\n" +
    "<ul><li>格点</li><li>数论</li><li>证明</li></ul>\n</section>\n" +
    `<section data-section="abstract" id="abstract">\n<h2>摘要</h2>\n${abstract}\n</section>\n` +
    "<section data-section=\"conclusion\" id=\"conclusion\">\n<h2>结论</h2>\n<p>结论成立。</p>\n</section>\n" +
    `<section data-section="argument" id="argument">\n<h2>论证</h2>\n${argument}\n</section>\n` +
    "<section data-section=\"audit\" id=\"audit\">\n<h2>审核</h2>\n" +
    "<figure><dl data-field=\"review\"><dt>审核人</dt><dd data-field=\"reviewer\">陈卡</dd>" +
    "<dt>结果</dt><dd data-field=\"result\">passed</dd><dt>备注</dt><dd data-field=\"note\">可以。</dd></dl></figure>\n" +
    "</section>\n</article>\n</body>\n</html>\n"
  );
}

const cite = (target, strength, label, fragment = "") =>
  `<a href="${target.name}${fragment ? "#" + fragment : ""}" data-cite="${strength}" ` +
  `data-sha256="${target.hash}">${label}</a>`;

const filler = (n) =>
  Array.from({ length: n }, (_, i) => `<p>第 ${i + 1} 段：这是一段用于撑开页面的说明文字，讨论格点上的计数问题与其误差项。</p>`).join("\n");

// Publishes the corpus and returns its papers by role:
//   cited:  the paper being read, with two extra h3 headings and enough text to scroll;
//   strong, medium: later papers that cite it (strongly with a fragment, medium without);
//   legacy: a paper in the legacy format whose argument is folded into a details element;
//   namesake: a textbook titled like cited, published after midnight Beijing time but before
//     midnight UTC, so that its Beijing date differs from its UTC date;
//   long: a paper whose abstract names "LATTICE" well past its first sentence;
//   notes: seven papers of the subject 几何 with "Lattice" in their titles, so that the home
//     page has more than ten papers to choose its ten most recent from.
export function fillCorpus(dataDir) {
  const base = new Date(Date.UTC(2026, 2, 14, 4, 0, 0));
  const at = (minutes) => new Date(base.getTime() + minutes * 60000);
  const cited = publish(
    dataDir,
    "260314-001",
    paper({
      title: "格点计数的新界",
      abstract: "<p>我们给出格点计数误差项的新上界，并说明它在 <code>n &gt; 3</code> 时的意义。</p>",
      argument:
        "<h3>方法</h3>\n" + filler(12) + "\n<h3>结果</h3>\n" + filler(12) +
        "\n<pre><code>bound(n) = O(n^(1/3))</code></pre>\n",
    }),
    at(0)
  );
  const strong = publish(
    dataDir,
    "260314-002",
    paper({ title: "对新界的修订", argument: `<p>修订了 ${cite(cited, "strong", "新界", "argument")} 的常数。</p>` }),
    at(10)
  );
  const medium = publish(
    dataDir,
    "260314-003",
    paper({ title: "误差项综述", subject: "物理", argument: `<p>综述见 ${cite(cited, "medium", "新界")}。</p>` }),
    at(20)
  );
  const legacy = publish(
    dataDir,
    "260314-004",
    "<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>旧格式周报</title>\n" +
      '<script type="application/json" id="paper-metadata">{"type": "paper", "title": "旧格式周报", ' +
      '"subject": "数学", "keywords": ["旧稿"], "review": {"reviewer": "陈卡", "result": "passed", "note": "可以。"}}' +
      "</script>\n</head>\n<body>\n<main>\n" +
      '<section data-section="title"><h1>旧格式周报</h1></section>\n' +
      '<section data-section="keywords"><p>旧稿</p></section>\n' +
      '<section data-section="abstract"><p>摘要。</p></section>\n' +
      '<section data-section="conclusion"><p>结论。</p></section>\n' +
      '<section data-section="argument"><details><summary>展开论证</summary><p id="hidden-part">折叠的论证。</p></details></section>\n' +
      '<section data-section="audit"><p>审核。</p></section>\n' +
      "</main>\n</body>\n</html>\n",
    at(30)
  );
  const notes = Array.from({ length: 7 }, (_, i) =>
    publish(
      dataDir,
      `260314-${String(5 + i).padStart(3, "0")}`,
      paper({ title: `Lattice 几何笔记 ${i + 1}`, subject: "几何", abstract: `<p>第 ${i + 1} 篇几何笔记。</p>` }),
      at(40 + 10 * i)
    )
  );
  const long = publish(
    dataDir,
    "260314-012",
    paper({
      title: "误差项的长摘要",
      abstract:
        "<p>这篇摘要的第一句话先交代背景。随后用很多文字说明格点计数问题的来龙去脉，" +
        "包括它的历史、已有的界以及为什么这些界还不够好，最后才提到 LATTICE 方法的改进。</p>",
    }),
    at(110)
  );
  const namesake = publish(
    dataDir,
    "260316-001",
    paper({
      title: "格点计数的新界",
      type: "textbook",
      abstract: "<p>本书第二版重写了格点计数一章。其余章节不变。</p>",
    }),
    new Date(Date.UTC(2026, 2, 15, 17, 30, 0))
  );
  return { cited, strong, medium, legacy, notes, long, namesake };
}
