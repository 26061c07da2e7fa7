// Browser tests of reader.js and site.css against the real server, in headless Chromium.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fillCorpus } from "./fixture.mjs";
import { launchBrowser, loggedInContext, startServer } from "./harness.mjs";

const NONE = "本文没有类型化论文引用。";
const LOAD_FAILED = "后续引用加载失败，尚未完成检查。";
const INVALID = "后续引用响应无效，尚未完成检查。";
const EXPIRED = "登录已失效，后续引用未检查。请返回首页重新登录。";
const HAS_BACKLINKS = "强引用可能包含修订或反驳，请结合证据阅读。";
const NO_BACKLINKS = "当前没有后续引用。";

const READ_PAPER = "260401-007-abcdef.html";
const OTHER = "260402-001-123456.html";

let server;
let browser;

before(async () => {
  server = await startServer(fillCorpus);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// A reading-view document made up for one case, answered in place of a page of the server;
// the stylesheet and the script still come from the server.
function craftedPage(body, paperName = READ_PAPER) {
  return (
    '<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>t</title>' +
    '<link rel="stylesheet" href="/_assets/site.css"><script defer src="/_assets/reader.js"></script>' +
    `</head><body><header id="crv-ui-header" data-crv-ui data-paper="${paperName}"><nav>` +
    '<span class="crv-nav-controls"><button id="crv-ui-theme" type="button" hidden>主题：自动</button>' +
    '<button id="crv-ui-top" type="button" hidden>回到顶部</button></span></nav></header>' +
    body +
    "</body></html>"
  );
}

async function openCrafted(page, body, { backlinks, paperName } = {}) {
  await page.route(`${server.origin}/crafted`, (route) =>
    route.fulfill({ contentType: "text/html; charset=utf-8", body: craftedPage(body, paperName) })
  );
  await page.route(`${server.origin}/api/papers/*/backlinks`, (route) =>
    route.fulfill({ contentType: "application/json", body: JSON.stringify(backlinks ?? { valid: true, citations: [] }) })
  );
  await page.goto(`${server.origin}/crafted`);
  await page.waitForSelector("#crv-ui-header[data-ready]", { state: "attached" });
}

// The text of the backlinks status once the request has settled.
async function settledStatus(page) {
  const status = page.locator("#crv-ui-backlinks .crv-status");
  await until(
    page,
    () => document.querySelector("#crv-ui-backlinks .crv-status")?.textContent !== "正在查询后续引用……"
  );
  return { text: await status.textContent(), error: await status.evaluate((p) => p.classList.contains("crv-error")) };
}

// Waits until fn(arg), evaluated in the page, is truthy. Playwright's waitForFunction re-runs its
// predicate through eval, which the pages' Content-Security-Policy refuses; page.evaluate is
// not subject to it, so poll with that instead.
async function until(page, fn, arg, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${fn}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

function groupsOf(page, section) {
  return page.$$eval(`${section} .crv-reference-group`, (groups) =>
    groups.map((g) => ({
      title: g.querySelector("h3").textContent,
      items: [...g.querySelectorAll("li > a")].map((a) => [a.textContent, a.getAttribute("href")]),
    }))
  );
}

async function withPage(options, fn) {
  const context = await loggedInContext(browser, server, options);
  try {
    const page = await context.newPage();
    await fn(page, context);
  } finally {
    await context.close();
  }
}

describe("site pages", () => {
  test("only the theme and back-to-top buttons act on a site page", () =>
    withPage({}, async (page) => {
      const requests = [];
      page.on("request", (request) => requests.push(new URL(request.url()).pathname));
      await page.goto(`${server.origin}/`);
      await page.waitForSelector("#crv-ui-header[data-ready]", { state: "attached" });
      assert.equal(await page.isVisible("#crv-ui-theme"), true);
      assert.equal(await page.isVisible("#crv-ui-top"), true);
      assert.equal(await page.locator("#crv-ui-toc, #crv-ui-references").count(), 0);
      assert.equal(await page.evaluate(() => document.body.classList.contains("crv-has-toc")), false);
      assert.deepEqual(requests.filter((p) => p.startsWith("/api/")), []);
    }));

  test("the login page is served and styled without a session", async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(`${server.origin}/login`);
      await page.waitForSelector("#crv-ui-header[data-ready]", { state: "attached" });
      const width = await page.$eval(".crv-login", (s) => s.getBoundingClientRect().width);
      assert.ok(width <= 28 * 16 + 0.5, `login column is ${width}px wide`);
    } finally {
      await context.close();
    }
  });

  test("the theme cycles system, light, dark, system and survives a reload", () =>
    withPage({}, async (page) => {
      await page.goto(`${server.origin}/`);
      await page.waitForSelector("#crv-ui-theme:not([hidden])");
      const state = () =>
        page.evaluate(() => [
          document.documentElement.getAttribute("data-crv-theme"),
          document.getElementById("crv-ui-theme").textContent,
          localStorage.getItem("crv-theme"),
        ]);
      assert.deepEqual(await state(), [null, "主题：自动", null]);
      for (const expected of [
        ["light", "主题：浅色", "light"],
        ["dark", "主题：深色", "dark"],
        [null, "主题：自动", "system"],
        ["light", "主题：浅色", "light"],
        ["dark", "主题：深色", "dark"],
      ]) {
        await page.click("#crv-ui-theme");
        assert.deepEqual(await state(), expected);
      }
      await page.reload();
      await page.waitForSelector("#crv-ui-header[data-ready]", { state: "attached" });
      assert.deepEqual(await state(), ["dark", "主题：深色", "dark"]);
      // The dark values reach the page.
      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(background, "rgb(23, 25, 23)");
    }));

  test("a stored value that is not a theme and unusable storage both mean the system theme", () =>
    withPage({}, async (page, context) => {
      await page.goto(`${server.origin}/`);
      await page.evaluate(() => localStorage.setItem("crv-theme", "sepia"));
      await page.reload();
      await page.waitForSelector("#crv-ui-header[data-ready]", { state: "attached" });
      assert.equal(await page.textContent("#crv-ui-theme"), "主题：自动");

      await context.addInitScript(() => {
        Storage.prototype.getItem = () => {
          throw new Error("denied");
        };
        Storage.prototype.setItem = () => {
          throw new Error("denied");
        };
      });
      await page.reload();
      await page.waitForSelector("#crv-ui-header[data-ready]", { state: "attached" });
      assert.equal(await page.textContent("#crv-ui-theme"), "主题：自动");
      await page.click("#crv-ui-theme");
      assert.equal(await page.getAttribute("html", "data-crv-theme"), "light");
    }));
});

describe("reading view", () => {
  const open = async (page, name) => {
    await page.goto(`${server.origin}/${name}`);
    await page.waitForSelector("#crv-ui-toc", { state: "attached" });
  };

  test("the table of contents links the sections by their ids and numbers the other headings", () =>
    withPage({}, async (page) => {
      const { cited } = server.corpus;
      await open(page, cited.name);
      const items = await page.$$eval("#crv-ui-toc li", (lis) =>
        lis.map((li) => [li.className, li.querySelector("a").getAttribute("href"), li.textContent])
      );
      assert.deepEqual(items, [
        ["crv-toc-depth-1", "#title", "格点计数的新界"],
        ["crv-toc-depth-2", "#keywords", "关键词"],
        ["crv-toc-depth-2", "#abstract", "摘要"],
        ["crv-toc-depth-2", "#conclusion", "结论"],
        ["crv-toc-depth-2", "#argument", "论证"],
        ["crv-toc-depth-3", "#crv-ui-heading-1", "方法"],
        ["crv-toc-depth-3", "#crv-ui-heading-2", "结果"],
        ["crv-toc-depth-2", "#audit", "审核"],
        ["crv-toc-depth-2", "#crv-ui-forward", "参考文献"],
        ["crv-toc-depth-2", "#crv-ui-backlinks", "后续引用与修订"],
      ]);
      const layout = await page.evaluate(() => ({
        tocBeforeArticle: document.querySelector("article").previousElementSibling?.id,
        panelAfterArticle: document.querySelector("article").nextElementSibling?.id,
        hasToc: document.body.classList.contains("crv-has-toc"),
        // From 1200 px the table sits at the left, clear of the article.
        tocRight: document.getElementById("crv-ui-toc").getBoundingClientRect().right,
        articleLeft: document.querySelector("article").getBoundingClientRect().left,
        tocPosition: getComputedStyle(document.getElementById("crv-ui-toc")).position,
      }));
      assert.equal(layout.tocBeforeArticle, "crv-ui-toc");
      assert.equal(layout.panelAfterArticle, "crv-ui-references");
      assert.equal(layout.hasToc, true);
      assert.equal(layout.tocPosition, "fixed");
      assert.ok(layout.tocRight <= layout.articleLeft, `table ends at ${layout.tocRight}, article starts at ${layout.articleLeft}`);
    }));

  test("the folded details of a legacy paper are opened and its main is measured like an article", () =>
    withPage({}, async (page) => {
      await open(page, server.corpus.legacy.name);
      assert.equal(await page.$eval("details", (d) => d.open), true);
      assert.equal(await page.isVisible("#hidden-part"), true);
      // Its sections sit in main, which gets the same measure as a template article.
      const width = await page.$eval("main", (m) => m.getBoundingClientRect().width);
      assert.ok(width <= 52 * 16 + 0.5, `legacy main is ${width}px wide`);
    }));

  test("narrow windows drop back to top at 600 px and the brand at 400 px; hidden always hides", () =>
    withPage({ viewport: { width: 1280, height: 800 } }, async (page) => {
      await open(page, server.corpus.cited.name);
      const shown = () =>
        page.evaluate(() => ({
          top: getComputedStyle(document.getElementById("crv-ui-top")).display !== "none",
          brand: getComputedStyle(document.querySelector("#crv-ui-header .crv-brand")).display !== "none",
          tocFixed: getComputedStyle(document.getElementById("crv-ui-toc")).position === "fixed",
        }));
      const cases = [
        [1280, { top: true, brand: true, tocFixed: true }],
        [1199, { top: true, brand: true, tocFixed: false }],
        [601, { top: true, brand: true, tocFixed: false }],
        [600, { top: false, brand: true, tocFixed: false }],
        [401, { top: false, brand: true, tocFixed: false }],
        [400, { top: false, brand: false, tocFixed: false }],
      ];
      for (const [width, want] of cases) {
        await page.setViewportSize({ width, height: 800 });
        assert.deepEqual(await shown(), want, `at ${width} px`);
        // Nothing sticks out sideways, whatever the width.
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `at ${width} px the page is ${overflow} px too wide`);
      }
      // The hidden attribute wins over every display rule of the stylesheet.
      await page.setViewportSize({ width: 1280, height: 800 });
      const displays = await page.evaluate(() =>
        ["crv-ui-header", "crv-ui-toc", "crv-ui-references", "crv-ui-theme", "crv-ui-top"].map((id) => {
          const el = document.getElementById(id);
          el.hidden = true;
          return getComputedStyle(el).display;
        })
      );
      assert.deepEqual(displays, ["none", "none", "none", "none", "none"]);
    }));

  test("the current table item follows scrolling", () =>
    withPage({}, async (page) => {
      await open(page, server.corpus.cited.name);
      const current = () => page.$$eval('#crv-ui-toc a[aria-current="location"]', (as) => as.map((a) => a.getAttribute("href")));
      await until(page, () => !!document.querySelector('#crv-ui-toc a[aria-current="location"]'));
      assert.deepEqual(await current(), ["#title"]);
      // Scrolled by the window, or by following a table link (a change of the fragment).
      for (const [how, id] of [["scroll", "crv-ui-heading-2"], ["scroll", "abstract"], ["link", "conclusion"], ["scroll", "crv-ui-heading-1"]]) {
        if (how === "link") {
          await page.click(`#crv-ui-toc a[href="#${id}"]`);
        } else {
          await page.evaluate((target) => {
            const top = document.getElementById(target).getBoundingClientRect().top + window.scrollY;
            const header = document.getElementById("crv-ui-header").getBoundingClientRect().bottom;
            window.scrollTo(0, top - header - 10);
          }, id);
        }
        await until(
    page,
          (href) => document.querySelector('#crv-ui-toc a[aria-current="location"]')?.getAttribute("href") === href,
          `#${id}`
        );
        assert.deepEqual(await current(), [`#${id}`]);
      }
      await page.click("#crv-ui-top");
      assert.equal(await page.evaluate(() => window.scrollY), 0);
      await until(
    page,
        () => document.querySelector('#crv-ui-toc a[aria-current="location"]')?.getAttribute("href") === "#title"
      );
    }));

  test("backlinks from the server are grouped by strength and link to the citing section", () =>
    withPage({}, async (page) => {
      const { cited, strong, medium } = server.corpus;
      let accept = null;
      page.on("request", (request) => {
        if (request.url().endsWith("/backlinks")) accept = request.headers()["accept"];
      });
      await open(page, cited.name);
      assert.deepEqual(await settledStatus(page), { text: HAS_BACKLINKS, error: false });
      assert.equal(accept, "application/json");
      assert.deepEqual(await groupsOf(page, "#crv-ui-backlinks"), [
        { title: "强引用", items: [["对新界的修订", `/${strong.name}#argument`]] },
        { title: "中引用", items: [["误差项综述", `/${medium.name}#argument`]] },
      ]);
    }));

  test("forward references of a paper from the server", () =>
    withPage({}, async (page) => {
      const { cited, strong } = server.corpus;
      await open(page, strong.name);
      assert.deepEqual(await groupsOf(page, "#crv-ui-forward"), [
        { title: "强引用", items: [["新界", `/${cited.name}#argument`]] },
      ]);
      assert.deepEqual(await settledStatus(page), { text: NO_BACKLINKS, error: false });
    }));

  test("print leaves out the header bar, the table of contents and the references panel", () =>
    withPage({}, async (page) => {
      await open(page, server.corpus.cited.name);
      await page.emulateMedia({ media: "print", colorScheme: "dark" });
      const shown = await page.$$eval("[data-crv-ui]", (els) =>
        els.filter((e) => getComputedStyle(e).display !== "none").map((e) => e.id)
      );
      assert.deepEqual(shown, []);
      assert.ok((await page.locator("[data-crv-ui]").count()) >= 3);
      const colours = await page.evaluate(() => [
        getComputedStyle(document.body).color,
        getComputedStyle(document.body).backgroundColor,
      ]);
      assert.deepEqual(colours, ["rgb(0, 0, 0)", "rgb(255, 255, 255)"]);
    }));
});

describe("forward references", () => {
  test("are grouped by strength; attachments, bad strengths and undecodable fragments are skipped", () =>
    withPage({}, async (page) => {
      const body =
        "<main><article><h1>T</h1><p>" +
        `<a data-cite="weak" href="${OTHER}">弱一</a>` +
        `<a data-cite="strong" href="/crv/${OTHER}#a%20b">  强一  </a>` +
        `<a data-cite="medium" href="${OTHER}#sec"></a>` +
        `<a data-cite="strong" href="260402-001-01-abcdef.pdf">附件</a>` +
        `<a data-cite="STRONG" href="${OTHER}">大写</a>` +
        `<a data-cite="" href="${OTHER}">空</a>` +
        `<a data-cite="strong" href="${OTHER}#%E0%A4%A">坏片段</a>` +
        `<a data-cite="strong" href="https://example.org/${OTHER}">外链</a>` +
        `<a data-cite="strong">无链接</a>` +
        `<a data-cite="weak" href="${OTHER}#x">弱二</a>` +
        `<span data-crv-ui><a data-cite="strong" href="${OTHER}">界面</a></span>` +
        "</p></article></main>";
      await openCrafted(page, body);
      assert.deepEqual(await groupsOf(page, "#crv-ui-forward"), [
        { title: "强引用", items: [["强一", `/${OTHER}#a%20b`]] },
        { title: "中引用", items: [[OTHER, `/${OTHER}#sec`]] },
        { title: "弱引用", items: [["弱一", `/${OTHER}`], ["弱二", `/${OTHER}#x`]] },
      ]);
      // The panel follows the main element that holds the article; the table precedes it.
      assert.deepEqual(
        await page.evaluate(() => [
          document.querySelector("main").nextElementSibling.id,
          document.querySelector("main").previousElementSibling.id,
        ]),
        ["crv-ui-references", "crv-ui-toc"]
      );
    }));

  test("a page without typed paper citations says so; details open; a body-only page gets the panel at its end", () =>
    withPage({}, async (page) => {
      await openCrafted(
        page,
        '<p><a href="260402-001-01-abcdef.pdf" data-cite="strong">附件</a></p><details><summary>S</summary><p>隐藏</p></details><h2>节</h2>'
      );
      assert.equal(await page.textContent("#crv-ui-forward .crv-status"), NONE);
      assert.equal(await page.$eval("details", (d) => d.open), true);
      assert.deepEqual(
        await page.evaluate(() => [
          document.body.lastElementChild.id,
          document.getElementById("crv-ui-header").nextElementSibling.id,
        ]),
        ["crv-ui-references", "crv-ui-toc"]
      );
    }));

  test("generated heading ids skip ids the page already has", () =>
    withPage({}, async (page) => {
      await openCrafted(
        page,
        '<article><p id="crv-ui-heading-2">占用</p><h2>一</h2><h2 id="own">二</h2><h3>三</h3><h4>   </h4>' +
          '<section id="s"><p>x</p><h2>四</h2></section><section id="t"><h5>五</h5><h6>六</h6></section></article>'
      );
      const items = await page.$$eval("#crv-ui-toc li", (lis) =>
        lis.map((li) => [li.className, li.querySelector("a").getAttribute("href")])
      );
      assert.deepEqual(items, [
        ["crv-toc-depth-2", "#crv-ui-heading-1"],
        ["crv-toc-depth-2", "#own"],
        ["crv-toc-depth-3", "#crv-ui-heading-3"],
        ["crv-toc-depth-2", "#s"],
        ["crv-toc-depth-5", "#t"],
        ["crv-toc-depth-6", "#crv-ui-heading-4"],
        ["crv-toc-depth-2", "#crv-ui-forward"],
        ["crv-toc-depth-2", "#crv-ui-backlinks"],
      ]);
    }));

  test("the script acts once per page", () =>
    withPage({}, async (page) => {
      await openCrafted(page, "<article><h2>一</h2></article>");
      await page.addScriptTag({ url: "/_assets/reader.js" });
      assert.equal(await page.locator("#crv-ui-toc").count(), 1);
      assert.equal(await page.locator("#crv-ui-references").count(), 1);
    }));
});

describe("backlinks answers", () => {
  const citation = (over = {}) => ({
    source: `/crv/${OTHER}`,
    source_title: "来源",
    target: `/crv/${READ_PAPER}`,
    strength: "strong",
    section: "argument",
    ...over,
  });
  const json = (value) => ({ status: 200, contentType: "application/json", body: JSON.stringify(value) });

  const cases = [
    {
      name: "ordered by group, then by answer order",
      answer: json({
        valid: true,
        citations: [
          citation({ strength: "weak", source_title: "" }),
          citation({ strength: "strong", source_title: "乙", section: "" }),
          citation({ strength: "strong", source_title: "甲", section: "a b" }),
          citation({ strength: "medium", source_title: 7, section: null }),
        ],
      }),
      status: { text: HAS_BACKLINKS, error: false },
      groups: [
        { title: "强引用", items: [["乙", `/${OTHER}`], ["甲", `/${OTHER}#a%20b`]] },
        { title: "中引用", items: [[`/crv/${OTHER}`, `/${OTHER}`]] },
        { title: "弱引用", items: [[`/crv/${OTHER}`, `/${OTHER}#argument`]] },
      ],
    },
    { name: "none", answer: json({ valid: true, citations: [] }), status: { text: NO_BACKLINKS, error: false } },
    { name: "401", answer: { status: 401, contentType: "application/json", body: '{"error":"Unauthorized"}' }, status: { text: EXPIRED, error: true } },
    { name: "500", answer: { status: 503, body: "{}" }, status: { text: LOAD_FAILED, error: true } },
    { name: "redirect", answer: { status: 302, headers: { location: "/login" } }, status: { text: LOAD_FAILED, error: true } },
    { name: "not JSON", answer: { status: 200, body: "<html>" }, status: { text: LOAD_FAILED, error: true } },
    ...[
      ["valid not true", { valid: "true", citations: [] }],
      ["citations not a list", { valid: true, citations: {} }],
      ["a null citation", { valid: true, citations: [citation(), null] }],
      ["a target naming another paper", { valid: true, citations: [citation(), citation({ target: `/crv/${OTHER}` })] }],
      ["a target without /crv/", { valid: true, citations: [citation({ target: READ_PAPER })] }],
      ["an unknown strength", { valid: true, citations: [citation({ strength: "Strong" })] }],
      ["a source that is no paper", { valid: true, citations: [citation({ source: "/crv/260402-001-01-abcdef.pdf" })] }],
    ].map(([name, value]) => ({ name: `invalid: ${name}`, answer: json(value), status: { text: INVALID, error: true } })),
  ];

  let context;
  before(async () => {
    context = await loggedInContext(browser, server);
  });
  after(async () => {
    await context?.close();
  });

  for (const c of cases) {
    test(c.name, async () => {
      const page = await context.newPage();
      try {
        let followed = false;
        await page.route(`${server.origin}/login`, (route) => {
          followed = true;
          return route.fulfill({ status: 200, body: "{}" });
        });
        await page.route(`${server.origin}/crafted`, (route) =>
          route.fulfill({ contentType: "text/html; charset=utf-8", body: craftedPage("<article><h2>一</h2></article>") })
        );
        await page.route(`${server.origin}/api/papers/${READ_PAPER}/backlinks`, (route) => route.fulfill(c.answer));
        await page.goto(`${server.origin}/crafted`);
        assert.deepEqual(await settledStatus(page), c.status);
        assert.deepEqual(await groupsOf(page, "#crv-ui-backlinks"), c.groups ?? []);
        assert.equal(followed, false);
      } finally {
        await page.close();
      }
    });
  }

  test("a request that does not settle is aborted after 15 seconds", () =>
    withPage({}, async (page) => {
      // The page's clock stands still, so only runFor moves the time-out along.
      await page.clock.install({ time: new Date("2026-03-14T00:00:00Z") });
      await page.clock.pauseAt(new Date("2026-03-14T00:00:01Z"));
      await page.route(`${server.origin}/crafted`, (route) =>
        route.fulfill({ contentType: "text/html; charset=utf-8", body: craftedPage("<article><h2>一</h2></article>") })
      );
      let requested;
      const seen = new Promise((resolve) => (requested = resolve));
      await page.route(`${server.origin}/api/papers/*/backlinks`, () => requested());
      await page.goto(`${server.origin}/crafted`);
      await seen;
      await page.clock.runFor(14000);
      assert.equal(await page.textContent("#crv-ui-backlinks .crv-status"), "正在查询后续引用……");
      await page.clock.runFor(1000);
      assert.deepEqual(await settledStatus(page), { text: LOAD_FAILED, error: true });
    }));
});

describe("screenshots", () => {
  const dir = process.env.CRV_SCREENSHOT_DIR;
  test("pages in both themes, two widths and print", { skip: !dir && "CRV_SCREENSHOT_DIR not set" }, async () => {
    fs.mkdirSync(dir, { recursive: true });
    const { cited } = server.corpus;
    const pages = [
      ["home", "/"],
      ["subject", `/subjects/${encodeURIComponent("数学")}`],
      ["login", "/login"],
      ["reading", `/${cited.name}`],
    ];
    for (const [width, height] of [[1280, 900], [390, 844]]) {
      for (const scheme of ["light", "dark"]) {
        await withPage({ viewport: { width, height }, colorScheme: scheme }, async (page) => {
          for (const [label, url] of pages) {
            await page.goto(`${server.origin}${url}`);
            await page.waitForSelector("#crv-ui-header[data-ready]", { state: "attached" });
            if (label === "reading") await settledStatus(page);
            await page.screenshot({ path: path.join(dir, `${label}-${width}-${scheme}.png`), fullPage: label !== "reading" });
          }
        });
      }
    }
    await withPage({ viewport: { width: 800, height: 1100 } }, async (page) => {
      await page.goto(`${server.origin}/${cited.name}`);
      await page.waitForSelector("#crv-ui-toc", { state: "attached" });
      await page.emulateMedia({ media: "print" });
      await page.screenshot({ path: path.join(dir, "reading-print.png"), fullPage: true });
    });
  });
});
