// Corvanth browser script, optional part (served after the base script in the same file when
// the server is configured with "reader_extras"). On every page but the login page it adds a
// log-out button to the header bar; on the home page it adds the paper count of each subject
// and the most recent papers, on a subject page each paper's date, type and first sentence and
// a search box; in the reading view it adds the paper's date and published name under its
// title and, once the base script has loaded the backlinks, how often the paper is cited, and
// it folds the table of contents away on narrow screens. It works on the page as the base
// script left it and never changes what that script does. Everything it adds comes from the
// JSON API of its own origin; when a request fails, the page is left as it was.
(function () {
  "use strict";

  var header = document.getElementById("crv-ui-header");
  // Once per page, only where the base script ran (it marks the header bar ready).
  if (!header || !header.hasAttribute("data-ready") || header.hasAttribute("data-extras-ready")) {
    return;
  }
  header.setAttribute("data-extras-ready", "true");

  var PAPER_NAME = /^[0-9]{6}-[0-9]{3,}-[a-f0-9]{6}\.html$/;
  var REQUEST_TIMEOUT_MS = 15000;
  var TYPE_NAMES = { paper: "论文", textbook: "教材", newsletter: "简报" };
  var RECENT_COUNT = 10; // papers listed on the home page

  function element(tag, text) {
    var node = document.createElement(tag);
    if (text !== undefined) {
      node.textContent = text;
    }
    return node;
  }

  // The reading-view address of a paper (name with or without "/crv/"), or "" when the name is
  // not a published paper, so that attachments and other files never become paper links (the
  // base script's rule, repeated so that this part stands alone).
  function paperLink(name, fragment) {
    if (name.indexOf("/crv/") === 0) {
      name = name.slice(5);
    }
    if (!PAPER_NAME.test(name)) {
      return "";
    }
    return "/" + name + (fragment ? "#" + encodeURIComponent(fragment) : "");
  }

  // A GET of the JSON API with the page's own credentials, never following a redirect (the
  // login redirect is a failure here, not a page to parse). Resolves to the list member named
  // by `member` of a valid list envelope; rejects with `status` set for an HTTP failure, and
  // plainly for a network error, the time-out, a body that is not JSON or a bad envelope.
  function requestList(url, member, signal) {
    var controller = new AbortController();
    var timer = window.setTimeout(function () {
      controller.abort();
    }, REQUEST_TIMEOUT_MS);
    if (signal) {
      signal.addEventListener("abort", function () {
        controller.abort();
      });
    }
    return window
      .fetch(url, {
        method: "GET",
        credentials: "same-origin",
        redirect: "manual",
        headers: { Accept: "application/json" },
        signal: controller.signal,
      })
      .then(function (response) {
        if (response.type === "opaqueredirect" || response.status < 200 || response.status > 299) {
          var error = new Error("request failed");
          error.status = response.status;
          throw error;
        }
        return response.json();
      })
      .then(function (answer) {
        if (answer === null || typeof answer !== "object" || answer.valid !== true || !Array.isArray(answer[member])) {
          throw new Error("invalid answer");
        }
        return answer[member];
      })
      .finally(function () {
        window.clearTimeout(timer);
      });
  }

  // The date in Beijing time (UTC+8) of an RFC 3339 instant, as YYYY-MM-DD; "" when unreadable.
  function beijingDate(text) {
    var ms = typeof text === "string" ? Date.parse(text) : NaN;
    if (isNaN(ms)) {
      return "";
    }
    return new Date(ms + 8 * 3600 * 1000).toISOString().slice(0, 10);
  }

  // A paper entry of the API reduced to what the pages show, or null when it names no paper.
  function readEntry(value) {
    if (value === null || typeof value !== "object" || typeof value.file !== "string") {
      return null;
    }
    var link = paperLink(value.file, "");
    if (!link) {
      return null;
    }
    var type = typeof value.type === "string" ? value.type : "";
    return {
      link: link,
      name: link.slice(1),
      title: typeof value.title === "string" && value.title.trim() !== "" ? value.title : link.slice(1),
      date: beijingDate(value.published_at),
      type: Object.prototype.hasOwnProperty.call(TYPE_NAMES, type) ? TYPE_NAMES[type] : type,
      subject: typeof value.subject === "string" ? value.subject : "",
      abstract: abstractOf(value),
      sha256: typeof value.sha256 === "string" && /^[0-9a-f]{64}$/.test(value.sha256) ? value.sha256 : "",
    };
  }

  // The abstract's plain text as the API gives it, without the section's heading where the
  // paper format puts one first (format 3 opens every section with an h2, whose text the
  // plain text starts with). Headings other than the usual words are left in.
  var ABSTRACT_HEADING = /^(摘\s?要|内容摘要|内容提要|提要|概要|abstract|summary)(\s*[:：]\s*|\s+|(?=[^\sA-Za-z]))/i;
  function abstractOf(value) {
    if (typeof value.abstract !== "string") {
      return "";
    }
    var text = value.abstract.replace(/\s+/g, " ").trim();
    if (value.format_version === 3) {
      text = text.replace(ABSTRACT_HEADING, "");
    }
    return text;
  }

  function readEntries(values) {
    return values.map(readEntry).filter(function (entry) {
      return entry !== null;
    });
  }

  var SNIPPET_LENGTH = 90;

  // The first sentence of a text, cut short with an ellipsis when it runs long.
  function firstSentence(text) {
    var end = text.search(/[。！？!?]|\.(\s|$)/);
    var sentence = end < 0 ? text : text.slice(0, end + 1);
    if (sentence.length > SNIPPET_LENGTH) {
      return sentence.slice(0, SNIPPET_LENGTH) + "…";
    }
    return sentence;
  }

  // A pattern that finds a search term in any letter case (the server compares lower-cased text).
  function termPattern(term) {
    return new RegExp(term.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "giu");
  }

  // The part of an abstract to show for a search: the first sentence, or a window around the
  // first match when the match lies beyond it.
  function snippetFor(text, pattern) {
    var sentence = firstSentence(text);
    if (pattern === null) {
      return sentence;
    }
    pattern.lastIndex = 0;
    var match = pattern.exec(text);
    if (match === null || match.index + match[0].length <= sentence.length - (sentence.slice(-1) === "…" ? 1 : 0)) {
      return sentence;
    }
    var start = Math.max(0, match.index - 30);
    var end = Math.min(text.length, match.index + match[0].length + 60);
    return (start > 0 ? "…" : "") + text.slice(start, end) + (end < text.length ? "…" : "");
  }

  // Appends text to parent with every match of pattern wrapped in a mark element.
  function appendMarked(parent, text, pattern) {
    var at = 0;
    if (pattern !== null) {
      pattern.lastIndex = 0;
      var match;
      while ((match = pattern.exec(text)) !== null) {
        if (match[0] === "") {
          break;
        }
        if (match.index > at) {
          parent.appendChild(document.createTextNode(text.slice(at, match.index)));
        }
        parent.appendChild(element("mark", match[0]));
        at = match.index + match[0].length;
      }
    }
    if (at < text.length) {
      parent.appendChild(document.createTextNode(text.slice(at)));
    }
  }

  // Adds the date, type (and subject, when asked) and the abstract's opening under an entry.
  function describeEntry(item, entry, withSubject, pattern) {
    var facts = [entry.date, entry.type];
    if (withSubject) {
      facts.push(entry.subject);
    }
    facts = facts.filter(function (fact) {
      return fact !== "";
    });
    if (facts.length > 0) {
      var meta = element("span", facts.join(" · "));
      meta.className = "crv-entry-meta";
      item.appendChild(meta);
    }
    if (entry.abstract !== "") {
      var abstract = element("p");
      abstract.className = "crv-entry-abstract";
      appendMarked(abstract, snippetFor(entry.abstract, pattern), pattern);
      item.appendChild(abstract);
    }
    item.classList.add("crv-entry");
  }

  function entryItem(entry, withSubject, pattern) {
    var item = element("li");
    var link = element("a");
    link.href = entry.link;
    appendMarked(link, entry.title, pattern);
    item.appendChild(link);
    describeEntry(item, entry, withSubject, pattern);
    return item;
  }

  // Log out: a POST of /logout from this origin with the session cookie, which the server
  // answers with a redirect to the login page. A session that has already ended (401) lands
  // there too; any other answer leaves the page as it is and says so on the button.
  var controls = header.querySelector(".crv-nav-controls");
  if (controls !== null && window.location.pathname !== "/login") {
    var logoutButton = element("button", "退出登录");
    logoutButton.id = "crv-ui-logout";
    logoutButton.type = "button";
    controls.appendChild(logoutButton);
    logoutButton.addEventListener("click", function () {
      logoutButton.disabled = true;
      window
        .fetch("/logout", { method: "POST", credentials: "same-origin", redirect: "manual" })
        .then(function (response) {
          if (response.type !== "opaqueredirect" && response.status !== 401) {
            throw new Error("logout refused");
          }
          window.location.assign("/login");
        })
        .catch(function () {
          logoutButton.disabled = false;
          logoutButton.textContent = "退出失败，请重试";
        });
    });
  }

  var paper = header.getAttribute("data-paper") || "";
  if (!PAPER_NAME.test(paper)) {
    enhanceSitePage();
    return;
  }

  // The reading view, as the base script built it: the same content element, the table of
  // contents and the backlinks section of the references panel.
  var content =
    document.querySelector("article") || document.querySelector("main") || document.body;

  function insideUI(node) {
    return node.parentElement !== null && node.parentElement.closest("[data-crv-ui]") !== null;
  }

  var toc = document.getElementById("crv-ui-toc");
  var tocHeading = toc === null ? null : toc.querySelector(":scope > h2");
  var tocList = toc === null ? null : toc.querySelector(":scope > ol");
  if (tocHeading !== null && tocList !== null) {
    tocList.id = "crv-ui-toc-list";
    foldOnNarrowScreens(toc, tocHeading, tocList);
  }

  var titleFacts = describeTitle();
  followBacklinks(titleFacts.showCitations);

  // Calls `show` with the number of later papers citing this one once the base script has
  // rendered a successful backlinks answer: its status paragraph then holds one of the two
  // texts of success, and every citation is one item of a reference group. A failure (the
  // status marked crv-error) calls nothing.
  function followBacklinks(show) {
    var section = document.getElementById("crv-ui-backlinks");
    var status = section === null ? null : section.querySelector(":scope > p.crv-status");
    if (status === null) {
      return;
    }
    var SUCCESS = ["强引用可能包含修订或反驳，请结合证据阅读。", "当前没有后续引用。"];
    var observer = null;
    function check() {
      if (status.classList.contains("crv-error")) {
        if (observer !== null) {
          observer.disconnect();
        }
        return true;
      }
      if (SUCCESS.indexOf(status.textContent) < 0) {
        return false;
      }
      if (observer !== null) {
        observer.disconnect();
      }
      show(section.querySelectorAll(":scope > .crv-reference-group li").length);
      return true;
    }
    if (!check()) {
      observer = new MutationObserver(check);
      observer.observe(section, { childList: true, subtree: true, characterData: true, attributes: true });
    }
  }

  // On narrow screens the table folds into a disclosure above the paper, so that the paper's
  // title comes into view first; following an entry folds it again. Wider windows show it open,
  // with a plain heading.
  function foldOnNarrowScreens(toc, tocHeading, tocList) {
    var narrow = window.matchMedia("(max-width: 600px)");
    var toggle = element("button", "目录");
    toggle.type = "button";
    toggle.setAttribute("aria-controls", tocList.id);
    var open = false;
    function layout() {
      var folded = narrow.matches && !open;
      tocList.hidden = folded;
      toc.classList.toggle("crv-toc-foldable", narrow.matches);
      if (narrow.matches) {
        toggle.setAttribute("aria-expanded", folded ? "false" : "true");
        if (toggle.parentNode !== tocHeading) {
          tocHeading.replaceChildren(toggle);
        }
      } else if (toggle.parentNode === tocHeading) {
        tocHeading.replaceChildren("目录");
      }
    }
    toggle.addEventListener("click", function () {
      open = !open;
      layout();
    });
    tocList.addEventListener("click", function (event) {
      if (narrow.matches && event.target instanceof Element && event.target.closest("a") !== null) {
        open = false;
        layout();
      }
    });
    narrow.addEventListener("change", layout);
    layout();
  }

  // Under the paper's title: its publication date and published name (to copy, with its SHA-256
  // one click away), from the paper list; and, once the backlinks have loaded, how often it is
  // cited, linking to the panel. Each part appears only when its request succeeded.
  function describeTitle() {
    var title =
      content.querySelector('section[data-section="title"] h1') || content.querySelector("h1");
    var facts = element("div");
    facts.id = "crv-ui-paper-facts";
    facts.className = "crv-paper-facts";
    facts.setAttribute("data-crv-ui", "");
    var line = element("p");
    var published = element("span");
    published.hidden = true;
    var cited = element("a");
    cited.href = "#crv-ui-backlinks";
    cited.hidden = true;
    line.appendChild(published);
    line.appendChild(cited);
    facts.appendChild(line);
    var placed = false;
    function place() {
      if (!placed && title !== null && !insideUI(title)) {
        placed = true;
        title.after(facts);
      }
    }

    function copyButton(text, source) {
      var button = element("button", "复制");
      button.type = "button";
      button.className = "crv-copy";
      var timer = 0;
      function say(words) {
        button.textContent = words;
        window.clearTimeout(timer);
        timer = window.setTimeout(function () {
          button.textContent = "复制";
        }, 2000);
      }
      // Where the clipboard cannot be written (an address that is not a secure context), the
      // text is selected for the reader to copy.
      function select() {
        var selection = window.getSelection();
        if (selection !== null) {
          selection.selectAllChildren(source);
        }
        say("已选中，请按 Ctrl+C");
      }
      button.addEventListener("click", function () {
        if (!navigator.clipboard || !window.isSecureContext) {
          select();
          return;
        }
        navigator.clipboard.writeText(text).then(function () {
          say("已复制");
        }, select);
      });
      return button;
    }

    requestList("/api/papers", "papers").then(
      function (papers) {
        var entry = readEntries(papers).filter(function (candidate) {
          return candidate.name === paper;
        })[0];
        if (entry === undefined) {
          return;
        }
        if (entry.date !== "") {
          published.appendChild(document.createTextNode("发表于 " + entry.date + " · "));
        }
        var name = element("code", paper);
        name.className = "crv-published-name";
        published.appendChild(name);
        published.appendChild(copyButton(paper, name));
        if (entry.sha256 !== "") {
          var reveal = element("button", "SHA-256");
          reveal.type = "button";
          reveal.className = "crv-copy";
          reveal.setAttribute("aria-expanded", "false");
          reveal.setAttribute("aria-controls", "crv-ui-paper-sha256");
          published.appendChild(reveal);
          var digest = element("p");
          digest.id = "crv-ui-paper-sha256";
          digest.hidden = true;
          var hash = element("code", entry.sha256);
          digest.appendChild(hash);
          digest.appendChild(copyButton(entry.sha256, hash));
          facts.appendChild(digest);
          reveal.addEventListener("click", function () {
            digest.hidden = !digest.hidden;
            reveal.setAttribute("aria-expanded", digest.hidden ? "false" : "true");
          });
        }
        published.hidden = false;
        place();
      },
      function () {
        // Without the paper list the date and name are left out.
      }
    );

    return {
      showCitations: function (count) {
        cited.textContent = "被引用 " + count + " 次";
        cited.hidden = false;
        place();
      },
    };
  }

  // The site's own pages: the home page and the subject pages.
  function enhanceSitePage() {
    var main = document.querySelector("main.crv-site-main");
    if (main === null) {
      return;
    }
    if (window.location.pathname === "/") {
      enhanceHome(main);
      return;
    }
    var list = main.querySelector(":scope > ul.crv-title-list");
    var heading = main.querySelector(":scope > h1");
    if (list !== null && heading !== null && window.location.pathname.indexOf("/subjects/") === 0) {
      enhanceSubject(main, heading.textContent, list);
    }
  }

  // Home page: each subject's paper count beside its link, and the newest papers below.
  function enhanceHome(main) {
    requestList("/api/subjects", "subjects").then(
      function (subjects) {
        var counts = {};
        subjects.forEach(function (entry) {
          if (entry !== null && typeof entry === "object" && typeof entry.subject === "string" &&
              typeof entry.count === "number") {
            counts["=" + entry.subject] = entry.count;
          }
        });
        Array.prototype.forEach.call(main.querySelectorAll('li > a[href^="/subjects/"]'), function (link) {
          var subject;
          try {
            subject = decodeURIComponent(link.getAttribute("href").slice("/subjects/".length));
          } catch (e) {
            return;
          }
          var count = counts["=" + subject];
          if (count !== undefined) {
            var badge = element("span", count + " 篇");
            badge.className = "crv-count";
            link.after(badge);
          }
        });
      },
      function () {
        // Without counts the list of subjects stays as it is.
      }
    );

    requestList("/api/papers", "papers").then(
      function (papers) {
        var entries = readEntries(papers).slice(0, RECENT_COUNT);
        if (entries.length === 0) {
          return;
        }
        var section = element("section");
        section.id = "crv-ui-recent";
        section.setAttribute("aria-labelledby", "crv-ui-recent-title");
        var title = element("h2", "最近发表");
        title.id = "crv-ui-recent-title";
        section.appendChild(title);
        var list = element("ol");
        list.className = "crv-title-list crv-entry-list";
        entries.forEach(function (entry) {
          list.appendChild(entryItem(entry, true, null));
        });
        section.appendChild(list);
        main.appendChild(section);
      },
      function () {
        // Without the list the home page stays as it is.
      }
    );
  }

  // Subject page: date, type and abstract opening under each listed paper, and a search box in
  // place of the "not supported" note. The query lives in the address's fragment (#q=...), so a
  // search can be bookmarked and the back button leaves it.
  function enhanceSubject(main, subject, list) {
    requestList("/api/papers?" + new URLSearchParams({ subject: subject }).toString(), "papers").then(
      function (papers) {
        var byName = {};
        readEntries(papers).forEach(function (entry) {
          byName["=" + entry.name] = entry;
        });
        Array.prototype.forEach.call(list.querySelectorAll(":scope > li"), function (item) {
          var link = item.querySelector("a");
          var href = link === null ? "" : link.getAttribute("href") || "";
          var entry;
          try {
            entry = byName["=" + decodeURIComponent(href.slice(1))];
          } catch (e) {
            return;
          }
          if (entry !== undefined && href.charAt(0) === "/") {
            describeEntry(item, entry, false, null);
          }
        });
      },
      function () {
        // Without the entries the titles stay as they are.
      }
    );

    var note = main.querySelector(':scope > nav > span[aria-disabled="true"]');
    if (note === null) {
      return;
    }
    var form = element("form");
    form.className = "crv-search";
    form.setAttribute("role", "search");
    form.setAttribute("data-crv-ui", "");
    var input = element("input");
    input.type = "search";
    input.id = "crv-ui-search";
    input.name = "q";
    input.autocomplete = "off";
    input.spellcheck = false;
    input.setAttribute("enterkeyhint", "search");
    input.placeholder = "在本分类中搜索（按 / 键）";
    input.setAttribute("aria-label", "在“" + subject + "”中搜索");
    form.appendChild(input);
    note.replaceWith(form);

    var status = element("p");
    status.className = "crv-status";
    status.id = "crv-ui-search-status";
    status.setAttribute("role", "status");
    status.setAttribute("data-crv-ui", "");
    status.hidden = true;
    list.before(status);
    var results = element("ul");
    results.className = "crv-title-list crv-entry-list";
    results.id = "crv-ui-search-results";
    results.hidden = true;
    list.after(results);

    var shown = "";
    var running = null;
    var pushed = false; // Whether the current history entry is a search this page added.

    function queryInAddress() {
      var match = /^#q=(.*)$/.exec(window.location.hash);
      if (match === null) {
        return "";
      }
      try {
        return decodeURIComponent(match[1]).trim();
      } catch (e) {
        return "";
      }
    }

    function show(query) {
      if (query === shown) {
        return;
      }
      shown = query;
      if (running !== null) {
        running.abort();
        running = null;
      }
      if (query === "") {
        status.hidden = true;
        results.hidden = true;
        results.replaceChildren();
        list.hidden = false;
        return;
      }
      status.hidden = false;
      status.classList.remove("crv-error");
      status.textContent = "正在搜索……";
      var controller = new AbortController();
      running = controller;
      var url = "/api/search?" + new URLSearchParams({ q: query, subject: subject }).toString();
      requestList(url, "matches", controller.signal).then(
        function (matches) {
          if (running !== controller) {
            return;
          }
          running = null;
          var pattern = termPattern(query);
          var entries = readEntries(matches);
          results.replaceChildren.apply(
            results,
            entries.map(function (entry) {
              return entryItem(entry, false, pattern);
            })
          );
          status.textContent =
            entries.length > 0
              ? "找到 " + entries.length + " 篇包含“" + query + "”的论文。"
              : "本分类中没有包含“" + query + "”的论文。";
          list.hidden = true;
          results.hidden = false;
        },
        function (error) {
          if (running !== controller) {
            return;
          }
          running = null;
          status.classList.add("crv-error");
          status.textContent =
            error && error.status === 401 ? "登录已失效，无法搜索。请返回首页重新登录。" : "搜索失败，请稍后重试。";
          results.hidden = true;
          results.replaceChildren();
          list.hidden = false;
        }
      );
    }

    // Puts the query into the address: a new search adds a history entry, refining it replaces
    // that entry, and clearing it returns to the entry before.
    function search(query) {
      var base = window.location.pathname + window.location.search;
      if (query === "") {
        if (pushed) {
          pushed = false;
          window.history.back();
        } else if (window.location.hash !== "") {
          window.history.replaceState(null, "", base);
        }
      } else {
        var address = base + "#q=" + encodeURIComponent(query);
        if (queryInAddress() === "") {
          window.history.pushState(null, "", address);
          pushed = true;
        } else {
          window.history.replaceState(null, "", address);
        }
      }
      show(query);
    }

    var typing = 0;
    input.addEventListener("input", function () {
      window.clearTimeout(typing);
      typing = window.setTimeout(function () {
        search(input.value.trim());
      }, 250);
    });
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      window.clearTimeout(typing);
      search(input.value.trim());
    });
    input.addEventListener("keydown", function (event) {
      if (event.key !== "Escape") {
        return;
      }
      event.preventDefault();
      window.clearTimeout(typing);
      if (input.value === "" && shown === "") {
        input.blur();
        return;
      }
      input.value = "";
      search("");
    });
    document.addEventListener("keydown", function (event) {
      if (event.key !== "/" || event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) {
        return;
      }
      var target = event.target;
      if (target instanceof Element && target.closest("input, textarea, select, [contenteditable]") !== null) {
        return;
      }
      event.preventDefault();
      input.focus();
      input.select();
    });
    function follow() {
      pushed = false;
      var query = queryInAddress();
      if (input.value.trim() !== query) {
        input.value = query;
      }
      show(query);
    }
    window.addEventListener("popstate", follow);
    window.addEventListener("hashchange", follow);
    follow();
  }
})();
