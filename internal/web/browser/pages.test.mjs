// Browser tests of what the optional part of the script (reader_extras.js, served after
// reader.js when server.json sets "reader_extras", as it does for this file's server) adds to
// the site's pages from the JSON API: subject counts and the most recent papers on the home
// page, entry details and the search box on a subject page, the facts under a paper's title,
// the log-out button and the folding table of contents on narrow screens; and that the pages
// stay as served without the script or when the API fails.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fillCorpus } from "./fixture.mjs";
import { launchBrowser, loggedInContext, startServer } from "./harness.mjs";

let server;
let browser;

before(async () => {
  server = await startServer(fillCorpus, { reader_extras: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const MATH = `/subjects/${encodeURIComponent("数学")}`;
const TYPES = { paper: "论文", textbook: "教材", newsletter: "简报" };

async function withPage(options, fn) {
  const context = await loggedInContext(browser, server, options);
  try {
    const page = await context.newPage();
    await fn(page, context);
  } finally {
    await context.close();
  }
}

// Polls fn(arg) in the page until it is truthy (the pages' script policy refuses the eval that
// waitForFunction would need).
async function until(page, fn, arg, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${fn}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

async function ready(page) {
  await page.waitForSelector("#crv-ui-header[data-ready]", { state: "attached" });
}

// Resolves once every request to the API that the page has started has been answered, so a
// test can tell "nothing was added" from "not added yet".
function apiSettled(page) {
  const open = new Set();
  let waiting = [];
  const check = () => {
    if (open.size === 0) {
      waiting.forEach((resolve) => resolve());
      waiting = [];
    }
  };
  page.on("request", (request) => {
    if (new URL(request.url()).pathname.startsWith("/api/")) open.add(request);
  });
  for (const event of ["requestfinished", "requestfailed"]) {
    page.on(event, (request) => {
      open.delete(request);
      check();
    });
  }
  return async () => {
    await new Promise((resolve) => setTimeout(resolve, 100));
    await new Promise((resolve) => {
      waiting.push(resolve);
      check();
    });
    // Lets the page's promise handlers run after the last answer.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
  };
}

async function apiPapers(context, query = "") {
  const response = await context.request.get(`${server.origin}/api/papers${query}`);
  assert.equal(response.status(), 200);
  return (await response.json()).papers;
}

const name = (entry) => entry.file.slice("/crv/".length);
// The published_at of the store is written in Beijing time, so its first ten characters are the
// Beijing date; the script computes that date from the instant.
const dateOf = (entry) => entry.published_at.slice(0, 10);

// Entries of a list as the reader sees them: link text and target, meta line, abstract, and the
// texts of the marks in the link and in the abstract.
function entriesOf(page, selector) {
  return page.$$eval(`${selector} > li`, (items) =>
    items.map((li) => ({
      title: li.querySelector("a").textContent,
      href: li.querySelector("a").getAttribute("href"),
      meta: li.querySelector(".crv-entry-meta")?.textContent ?? null,
      abstract: li.querySelector(".crv-entry-abstract")?.textContent ?? null,
      marks: [...li.querySelectorAll("mark")].map((m) => m.textContent),
    }))
  );
}

describe("home page", () => {
  test("subjects show their paper counts and the ten newest papers follow with date, type and subject", () =>
    withPage({}, async (page, context) => {
      const settled = apiSettled(page);
      await page.goto(`${server.origin}/`);
      await ready(page);
      await settled();
      const subjects = (await (await context.request.get(`${server.origin}/api/subjects`)).json()).subjects;
      const shown = await page.$$eval("main > ul > li", (items) =>
        items.map((li) => [li.querySelector("a").textContent, li.querySelector(".crv-count")?.textContent])
      );
      assert.deepEqual(shown, subjects.map((s) => [s.subject, `${s.count} 篇`]));
      assert.deepEqual(shown, [["几何", "7 篇"], ["数学", "5 篇"], ["物理", "1 篇"]]);

      const papers = await apiPapers(context);
      assert.equal(papers.length, 13);
      const recent = await entriesOf(page, "#crv-ui-recent ol");
      assert.deepEqual(
        recent.map(({ title, href, meta }) => ({ title, href, meta })),
        papers.slice(0, 10).map((p) => ({
          title: p.title,
          href: `/${name(p)}`,
          meta: `${dateOf(p)} · ${TYPES[p.type]} · ${p.subject}`,
        }))
      );
      assert.equal(await page.textContent("#crv-ui-recent h2"), "最近发表");
      // Published at 17:30 UTC on 15 March: the 16th in Beijing.
      const namesake = recent.find((e) => e.href === `/${server.corpus.namesake.name}`);
      assert.equal(namesake.meta, "2026-03-16 · 教材 · 数学");
      // The links open the reading view.
      await page.click(`#crv-ui-recent a[href="/${server.corpus.long.name}"]`);
      await page.waitForSelector("#crv-ui-toc", { state: "attached" });
      assert.equal(new URL(page.url()).pathname, `/${server.corpus.long.name}`);
    }));
});

describe("subject page", () => {
  test("each entry gains its date, type and the first sentence of its abstract", () =>
    withPage({}, async (page, context) => {
      const settled = apiSettled(page);
      await page.goto(`${server.origin}${MATH}`);
      await ready(page);
      await settled();
      const papers = await apiPapers(context, `?subject=${encodeURIComponent("数学")}`);
      const entries = await entriesOf(page, "main > ul.crv-title-list");
      assert.deepEqual(
        entries.map(({ href, meta }) => ({ href, meta })),
        papers.map((p) => ({ href: `/${name(p)}`, meta: `${dateOf(p)} · ${TYPES[p.type]}` }))
      );
      const { cited, namesake, long } = server.corpus;
      const byHref = Object.fromEntries(entries.map((e) => [e.href, e]));
      // Two papers of the same title are told apart by date, type and abstract.
      assert.deepEqual(byHref[`/${cited.name}`], {
        title: "格点计数的新界",
        href: `/${cited.name}`,
        meta: "2026-03-14 · 论文",
        abstract: "我们给出格点计数误差项的新上界，并说明它在 n > 3 时的意义。",
        marks: [],
      });
      assert.deepEqual(byHref[`/${namesake.name}`], {
        title: "格点计数的新界",
        href: `/${namesake.name}`,
        meta: "2026-03-16 · 教材",
        abstract: "本书第二版重写了格点计数一章。",
        marks: [],
      });
      assert.equal(byHref[`/${long.name}`].abstract, "这篇摘要的第一句话先交代背景。");
    }));

  const search = async (page, text) => {
    await page.fill("#crv-ui-search", text);
    await page.press("#crv-ui-search", "Enter");
  };
  const settledSearch = (page) =>
    until(page, () => {
      const status = document.getElementById("crv-ui-search-status");
      return !status.hidden && status.textContent !== "正在搜索……";
    });
  const view = (page) =>
    page.evaluate(() => ({
      hash: location.hash,
      value: document.getElementById("crv-ui-search").value,
      list: !document.querySelector("main > ul.crv-title-list:not(#crv-ui-search-results)").hidden,
      results: !document.getElementById("crv-ui-search-results").hidden,
      status: document.getElementById("crv-ui-search-status").hidden
        ? null
        : document.getElementById("crv-ui-search-status").textContent,
    }));

  test("the search box finds papers of the subject with the term marked in title and abstract", () =>
    withPage({}, async (page) => {
      await page.goto(`${server.origin}${MATH}`);
      await ready(page);
      assert.equal(await page.locator("main > nav span[aria-disabled]").count(), 0);
      assert.equal(await page.getAttribute("#crv-ui-search", "type"), "search");
      await search(page, "lattice");
      await settledSearch(page);
      assert.deepEqual(await view(page), {
        hash: "#q=lattice",
        value: "lattice",
        list: false,
        results: true,
        status: "找到 1 篇包含“lattice”的论文。",
      });
      // Only the subject's paper: the seven notes of 几何 have the word in their titles.
      const { long, cited, strong, namesake } = server.corpus;
      assert.deepEqual(await entriesOf(page, "#crv-ui-search-results"), [
        {
          title: "误差项的长摘要",
          href: `/${long.name}`,
          meta: "2026-03-14 · 论文",
          abstract: "…包括它的历史、已有的界以及为什么这些界还不够好，最后才提到 LATTICE 方法的改进。",
          marks: ["LATTICE"],
        },
      ]);

      // A term in titles: every match is marked, in the letter case of the text.
      await search(page, "新界");
      await settledSearch(page);
      const found = await entriesOf(page, "#crv-ui-search-results");
      assert.deepEqual(
        found.map((e) => [e.href, e.marks]).sort(),
        [
          [`/${cited.name}`, ["新界"]],
          [`/${strong.name}`, ["新界"]],
          [`/${namesake.name}`, ["新界"]],
        ].sort()
      );
      // Searching a term with characters that mean something in patterns and markup.
      await search(page, "N > 3");
      await settledSearch(page);
      assert.deepEqual(
        (await entriesOf(page, "#crv-ui-search-results")).map((e) => e.marks),
        [["n > 3"]]
      );
      await search(page, "没有这个词");
      await settledSearch(page);
      assert.deepEqual(await view(page), {
        hash: `#q=${encodeURIComponent("没有这个词")}`,
        value: "没有这个词",
        list: false,
        results: true,
        status: "本分类中没有包含“没有这个词”的论文。",
      });
      assert.equal(await page.locator("#crv-ui-search-results > li").count(), 0);
    }));

  test("the query lives in the fragment: a bookmark opens the search, back and forward move through it", () =>
    withPage({}, async (page) => {
      await page.goto(`${server.origin}${MATH}#q=${encodeURIComponent("新界")}`);
      await ready(page);
      await settledSearch(page);
      assert.deepEqual(await view(page), {
        hash: `#q=${encodeURIComponent("新界")}`,
        value: "新界",
        list: false,
        results: true,
        status: "找到 3 篇包含“新界”的论文。",
      });

      // From the plain list: typing searches after a pause, one history entry for the search.
      await page.goto(`${server.origin}${MATH}`);
      await ready(page);
      const length = await page.evaluate(() => history.length);
      await page.click("#crv-ui-search");
      await page.keyboard.type("误差");
      await settledSearch(page);
      await page.keyboard.type("项");
      await until(page, () => location.hash === "#q=" + encodeURIComponent("误差项"));
      await settledSearch(page);
      assert.equal(await page.evaluate(() => history.length), length + 1);
      assert.equal((await view(page)).status, "找到 2 篇包含“误差项”的论文。");

      await page.goBack();
      await until(page, () => location.hash === "");
      assert.deepEqual(await view(page), { hash: "", value: "", list: true, results: false, status: null });
      await page.goForward();
      await settledSearch(page);
      assert.deepEqual(await view(page), {
        hash: `#q=${encodeURIComponent("误差项")}`,
        value: "误差项",
        list: false,
        results: true,
        status: "找到 2 篇包含“误差项”的论文。",
      });
    }));

  test("slash focuses the search box, Escape clears it and returns to the list", () =>
    withPage({}, async (page) => {
      await page.goto(`${server.origin}${MATH}`);
      await ready(page);
      await page.keyboard.press("/");
      assert.equal(await page.evaluate(() => document.activeElement.id), "crv-ui-search");
      // Inside the box the key is just a character.
      await page.keyboard.type("a/b");
      assert.equal(await page.inputValue("#crv-ui-search"), "a/b");
      await page.keyboard.press("Enter");
      await settledSearch(page);
      await page.keyboard.press("Escape");
      await until(page, () => location.hash === "");
      assert.deepEqual(await view(page), { hash: "", value: "", list: true, results: false, status: null });
      // A second Escape on the empty box leaves it.
      await page.keyboard.press("Escape");
      assert.notEqual(await page.evaluate(() => document.activeElement.id), "crv-ui-search");
      // Emptying the box by hand also returns to the list.
      await search(page, "新界");
      await settledSearch(page);
      await page.fill("#crv-ui-search", "");
      await until(page, () => location.hash === "");
      assert.deepEqual(await view(page), { hash: "", value: "", list: true, results: false, status: null });
    }));

  test("server text in search answers stays text; a failed search keeps the list", () =>
    withPage({}, async (page) => {
      const entry = {
        file: `/crv/${server.corpus.cited.name}`,
        title: '<img src="/x" id="injected"> Lattice',
        abstract: "<b>粗体</b> lattice 与 LATTICE。",
        published_at: "2026-03-14T23:59:59Z",
        type: "newsletter",
        subject: "数学",
        sha256: "0".repeat(64),
      };
      let answer = { status: 200, contentType: "application/json", body: JSON.stringify({ errors: [], matches: [entry, { file: "/crv/x.pdf" }, null], valid: true }) };
      let query = null;
      await page.route(`${server.origin}/api/search?**`, (route) => {
        query = Object.fromEntries(new URL(route.request().url()).searchParams);
        return answer === "abort" ? route.abort() : route.fulfill(answer);
      });
      const settled = apiSettled(page);
      await page.goto(`${server.origin}${MATH}`);
      await ready(page);
      await settled();
      const listBefore = await page.$eval("main > ul.crv-title-list", (ul) => ul.outerHTML);
      await search(page, "lattice");
      await settledSearch(page);
      assert.deepEqual(query, { q: "lattice", subject: "数学" });
      assert.equal(await page.locator("#injected, main b").count(), 0);
      assert.deepEqual(await entriesOf(page, "#crv-ui-search-results"), [
        {
          title: '<img src="/x" id="injected"> Lattice',
          href: `/${server.corpus.cited.name}`,
          meta: "2026-03-15 · 简报",
          abstract: "<b>粗体</b> lattice 与 LATTICE。",
          marks: ["Lattice", "lattice", "LATTICE"],
        },
      ]);

      let attempt = 0;
      for (const [failure, text] of [
        [{ status: 500, contentType: "application/json", body: '{"error":"x"}' }, "搜索失败，请稍后重试。"],
        ["abort", "搜索失败，请稍后重试。"],
        [{ status: 200, body: "<html>" }, "搜索失败，请稍后重试。"],
        [{ status: 200, contentType: "application/json", body: '{"valid":true}' }, "搜索失败，请稍后重试。"],
        [{ status: 401, contentType: "application/json", body: '{"error":"Authentication required"}' }, "登录已失效，无法搜索。请返回首页重新登录。"],
      ]) {
        answer = failure;
        attempt += 1;
        await search(page, `失败 ${attempt}`);
        await settledSearch(page);
        const state = await page.evaluate(() => ({
          error: document.getElementById("crv-ui-search-status").classList.contains("crv-error"),
          text: document.getElementById("crv-ui-search-status").textContent,
          list: document.querySelector("main > ul.crv-title-list").outerHTML,
          listShown: !document.querySelector("main > ul.crv-title-list").hidden,
          results: document.getElementById("crv-ui-search-results").hidden,
        }));
        assert.deepEqual(state, { error: true, text, list: listBefore, listShown: true, results: true });
      }
    }));
});

describe("reading view", () => {
  test("under the title: date, published name to copy, SHA-256 on a click, and the citation count", () =>
    withPage({ permissions: ["clipboard-read", "clipboard-write"] }, async (page) => {
      const { cited } = server.corpus;
      const response = await page.goto(`${server.origin}/${cited.name}`);
      await ready(page);
      await until(page, () => !document.querySelector("#crv-ui-paper-facts a").hidden);
      await until(page, () => !!document.querySelector("#crv-ui-paper-facts code"));
      const facts = () =>
        page.evaluate(() => {
          const box = document.getElementById("crv-ui-paper-facts");
          return {
            after: box.previousElementSibling.tagName + "#" + box.parentElement.id,
            line: [...box.querySelector("p").children].map((e) => e.textContent),
            cited: box.querySelector("a").getAttribute("href"),
            digestShown: !document.getElementById("crv-ui-paper-sha256").hidden,
            expanded: box.querySelector("[aria-controls]").getAttribute("aria-expanded"),
          };
        });
      assert.deepEqual(await facts(), {
        after: "H1#title",
        line: [`发表于 2026-03-14 · ${cited.name}复制SHA-256`, "被引用 2 次"],
        cited: "#crv-ui-backlinks",
        digestShown: false,
        expanded: "false",
      });
      await page.click("#crv-ui-paper-facts button[aria-controls]");
      assert.equal((await facts()).digestShown, true);
      assert.equal((await facts()).expanded, "true");
      const digest = await page.textContent("#crv-ui-paper-sha256 code");
      assert.equal(digest, cited.hash);
      assert.equal(digest, response.headers()["x-corvanth-raw-sha256"]);

      for (const [button, text] of [
        ["#crv-ui-paper-facts p .crv-copy", cited.name],
        ["#crv-ui-paper-sha256 .crv-copy", cited.hash],
      ]) {
        await page.click(button);
        await until(page, (b) => document.querySelector(b).textContent === "已复制", button);
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), text);
      }

      // The count leads to the panel of later citations.
      await page.click("#crv-ui-paper-facts a");
      assert.equal(await page.evaluate(() => location.hash), "#crv-ui-backlinks");
      const top = await page.$eval("#crv-ui-backlinks", (s) => s.getBoundingClientRect().top);
      assert.ok(top >= 0 && top < 800, `the panel is at ${top}px`);
      // The facts are no part of the paper's headings, references or print.
      assert.equal(await page.locator("#crv-ui-toc li").count(), 10);
      await page.emulateMedia({ media: "print" });
      assert.equal(await page.$eval("#crv-ui-paper-facts", (e) => getComputedStyle(e).display), "none");
    }));

  test("a paper nobody cites says 被引用 0 次", () =>
    withPage({}, async (page) => {
      await page.goto(`${server.origin}/${server.corpus.long.name}`);
      await ready(page);
      await until(page, () => !document.querySelector("#crv-ui-paper-facts a")?.hidden);
      assert.equal(await page.textContent("#crv-ui-paper-facts a"), "被引用 0 次");
    }));
});

describe("log out", () => {
  test("the header button posts to /logout from this origin and lands on the login page", () =>
    withPage({}, async (page, context) => {
      await page.goto(`${server.origin}/`);
      await ready(page);
      const posted = page.waitForRequest((r) => new URL(r.url()).pathname === "/logout");
      await page.click("#crv-ui-logout");
      const request = await posted;
      const headers = await request.allHeaders();
      assert.equal(request.method(), "POST");
      assert.equal(headers.origin, server.origin);
      const answer = await request.response();
      assert.equal(answer.status(), 303);
      await page.waitForURL(`${server.origin}/login`);
      await page.waitForSelector(".crv-login");
      assert.deepEqual(await context.cookies(), []);
      // Logged out: the home page sends the browser back to the login page, which has no button.
      await page.goto(`${server.origin}/`);
      assert.equal(new URL(page.url()).pathname, "/login");
      await ready(page);
      assert.equal(await page.locator("#crv-ui-logout").count(), 0);
    }));

  test("a session that already ended still lands on the login page; a refusal stays", () =>
    withPage({}, async (page, context) => {
      await page.goto(`${server.origin}/${server.corpus.cited.name}`);
      await ready(page);
      await page.route(`${server.origin}/logout`, (route) =>
        route.fulfill({ status: 403, contentType: "application/json", body: '{"error":"The configured Origin is required"}' })
      );
      await page.click("#crv-ui-logout");
      await until(page, () => document.getElementById("crv-ui-logout").textContent === "退出失败，请重试");
      assert.equal(new URL(page.url()).pathname, `/${server.corpus.cited.name}`);
      assert.equal(await page.isEnabled("#crv-ui-logout"), true);
      await page.unroute(`${server.origin}/logout`);
      await context.clearCookies();
      await page.click("#crv-ui-logout");
      await page.waitForURL(`${server.origin}/login`);
    }));
});

describe("narrow screens", () => {
  test("at 390 px the table folds above the paper and the title is on the first screen", () =>
    withPage({ viewport: { width: 390, height: 844 } }, async (page) => {
      const { cited } = server.corpus;
      await page.goto(`${server.origin}/${cited.name}`);
      await page.waitForSelector("#crv-ui-toc", { state: "attached" });
      const state = () =>
        page.evaluate(() => ({
          listShown: !document.getElementById("crv-ui-toc-list").hidden,
          expanded: document.querySelector("#crv-ui-toc h2 button")?.getAttribute("aria-expanded") ?? null,
          heading: document.querySelector("#crv-ui-toc h2").textContent,
        }));
      assert.deepEqual(await state(), { listShown: false, expanded: "false", heading: "目录" });
      const title = await page.$eval("article h1", (h) => h.getBoundingClientRect().toJSON());
      assert.ok(title.bottom <= 844 / 2, `the title ends at ${title.bottom}px`);
      const tocHeight = await page.$eval("#crv-ui-toc", (n) => n.getBoundingClientRect().height);
      assert.ok(tocHeight < 60, `the folded table is ${tocHeight}px high`);

      await page.click("#crv-ui-toc h2 button");
      assert.deepEqual(await state(), { listShown: true, expanded: "true", heading: "目录" });
      // Following an entry folds the table again and goes to the section.
      await page.click('#crv-ui-toc a[href="#conclusion"]');
      assert.deepEqual(await state(), { listShown: false, expanded: "false", heading: "目录" });
      assert.equal(await page.evaluate(() => location.hash), "#conclusion");
      const top = await page.$eval("#conclusion", (s) => s.getBoundingClientRect().top);
      assert.ok(top >= 0 && top < 200, `the section is at ${top}px`);

      // Wide again: the table is open with a plain heading, and folds once more when narrow.
      await page.setViewportSize({ width: 1280, height: 800 });
      assert.deepEqual(await state(), { listShown: true, expanded: null, heading: "目录" });
      await page.setViewportSize({ width: 390, height: 844 });
      assert.deepEqual(await state(), { listShown: false, expanded: "false", heading: "目录" });
    }));

  test("nothing sticks out sideways at 390 px, and the header keeps its controls", () =>
    withPage({ viewport: { width: 390, height: 844 } }, async (page) => {
      for (const url of ["/", `${MATH}#q=lattice`, `/${server.corpus.cited.name}`]) {
        const settled = apiSettled(page);
        await page.goto(`${server.origin}${url}`);
        await ready(page);
        await settled();
        const layout = await page.evaluate(() => {
          const header = document.getElementById("crv-ui-header").getBoundingClientRect();
          return {
            overflow: document.documentElement.scrollWidth - window.innerWidth,
            controls: ["crv-ui-theme", "crv-ui-logout"].map((id) => {
              const r = document.getElementById(id).getBoundingClientRect();
              return r.top >= header.top && r.bottom <= header.bottom && r.right <= window.innerWidth;
            }),
          };
        });
        assert.deepEqual(layout, { overflow: 0, controls: [true, true] }, url);
      }
    }));
});

describe("without the script or the API", () => {
  // Each page with the part of it that the script leaves alone when the API fails.
  const pages = [
    ["home", "/", "main"],
    ["subject", MATH, "main"],
    ["reading", null, 'section[data-section="title"]'],
  ];
  const ADDED = ".crv-count, #crv-ui-recent, .crv-entry-meta, .crv-entry-abstract, #crv-ui-search, #crv-ui-logout, #crv-ui-paper-facts";

  // The main content of each page as the server sent it, read with the script off.
  async function servedMains() {
    const mains = {};
    await withPage({ javaScriptEnabled: false }, async (page) => {
      for (const [label, url, part] of pages) {
        await page.goto(`${server.origin}${url ?? `/${server.corpus.cited.name}`}`);
        mains[label] = await page.$eval(part, (m) => m.outerHTML);
        assert.equal(await page.locator(ADDED).count(), 0, label);
        assert.equal(await page.isVisible("#crv-ui-theme"), false, label);
      }
      await page.goto(`${server.origin}${MATH}`);
      assert.equal(await page.textContent('main > nav span[aria-disabled="true"]'), "search（暂不支持）");
    });
    return mains;
  }

  test("with the script off the pages are as served", async () => {
    const mains = await servedMains();
    assert.match(mains.home, /^<main class="crv-site-main"><h1>Corvanth<\/h1><h2>分类<\/h2><ul>/);
    assert.match(mains.reading, /^<section data-section="title" id="title">\n<h1>格点计数的新界<\/h1>\n<ul/);
  });

  for (const failure of ["500", "abort"]) {
    test(`when every API call ${failure === "abort" ? "is aborted" : "answers 500"}, nothing is added and no error replaces content`, async () => {
      const served = await servedMains();
      await withPage({}, async (page) => {
        await page.route(`${server.origin}/api/**`, (route) =>
          failure === "abort"
            ? route.abort()
            : route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"Storage unavailable"}' })
        );
        for (const [label, url, part] of pages) {
          const settled = apiSettled(page);
          await page.goto(`${server.origin}${url ?? `/${server.corpus.cited.name}`}`);
          await ready(page);
          await settled();
          assert.equal(await page.locator(".crv-count, #crv-ui-recent, .crv-entry-meta, .crv-entry-abstract, #crv-ui-paper-facts").count(), 0, label);
          const main = await page.$eval(part, (m) => {
            // Put back what the script adds whatever the API says: the search box in place of
            // the note, with its hidden status and results.
            const copy = m.cloneNode(true);
            const note = document.createElement("span");
            note.setAttribute("aria-disabled", "true");
            note.textContent = "search（暂不支持）";
            copy.querySelector(".crv-search")?.replaceWith(note);
            copy.querySelectorAll("#crv-ui-search-status, #crv-ui-search-results").forEach((e) => e.remove());
            return copy.outerHTML;
          });
          assert.equal(main, served[label], label);
        }
        // The reading view's own panel says what failed, as it always has.
        assert.equal(await page.textContent("#crv-ui-backlinks .crv-status"), "后续引用加载失败，尚未完成检查。");
      });
    });
  }
});

describe("themes and print", () => {
  test("the added parts follow the light and dark themes; print shows none of the controls", () =>
    withPage({}, async (page) => {
      await page.goto(`${server.origin}${MATH}#q=lattice`);
      await ready(page);
      await until(page, () => !!document.querySelector("#crv-ui-search-results mark"));
      const colours = () =>
        page.evaluate(() => ({
          mark: getComputedStyle(document.querySelector("mark")).backgroundColor,
          meta: getComputedStyle(document.querySelector(".crv-entry-meta")).color,
          input: getComputedStyle(document.getElementById("crv-ui-search")).backgroundColor,
        }));
      for (const [scheme, want] of [
        ["light", { mark: "rgb(246, 227, 161)", meta: "rgb(101, 102, 95)", input: "rgb(255, 255, 255)" }],
        ["dark", { mark: "rgb(94, 79, 28)", meta: "rgb(177, 183, 172)", input: "rgb(32, 35, 32)" }],
      ]) {
        await page.emulateMedia({ colorScheme: scheme });
        assert.deepEqual(await colours(), want, scheme);
      }
      await page.emulateMedia({ media: "print", colorScheme: "dark" });
      const shown = await page.evaluate(() =>
        ["crv-ui-search", "crv-ui-search-status", "crv-ui-logout", "crv-ui-theme"].map(
          (id) => document.getElementById(id).checkVisibility()
        )
      );
      assert.deepEqual(shown, [false, false, false, false]);
      // The results themselves print.
      assert.equal(await page.isVisible("#crv-ui-search-results"), true);
    }));
});

// The pages with what the optional part adds, for a person to look at beside the base pages'
// screenshots of reader.test.mjs (named with the prefix "extras-").
describe("screenshots", () => {
  const dir = process.env.CRV_SCREENSHOT_DIR;
  test("pages in both themes, two widths and print", { skip: !dir && "CRV_SCREENSHOT_DIR not set" }, async () => {
    fs.mkdirSync(dir, { recursive: true });
    const { cited } = server.corpus;
    // Each page with the element whose arrival shows the script has filled it in.
    const pages = [
      ["home", "/", "#crv-ui-recent"],
      ["subject", MATH, ".crv-entry-meta"],
      ["subject-search", `${MATH}#q=${encodeURIComponent("格点")}`, "#crv-ui-search-results:not([hidden])"],
      ["reading", `/${cited.name}`, '#crv-ui-paper-facts a[href="#crv-ui-backlinks"]:not([hidden])'],
    ];
    for (const [width, height] of [[1280, 900], [390, 844]]) {
      for (const scheme of ["light", "dark"]) {
        await withPage({ viewport: { width, height }, colorScheme: scheme }, async (page) => {
          for (const [label, url, filled] of pages) {
            await page.goto(`${server.origin}${url}`);
            await ready(page);
            await page.waitForSelector(filled);
            await page.screenshot({
              path: path.join(dir, `extras-${label}-${width}-${scheme}.png`),
              fullPage: label !== "reading",
            });
          }
        });
      }
    }
  });
});
