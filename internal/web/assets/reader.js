// Corvanth browser script. On every page it drives the header bar's theme and back-to-top
// buttons; in the reading view of a published paper it also opens every details element, adds
// the references panel (the paper's typed citations and the later papers citing it) and a table
// of contents that marks the current position. It only adds navigation around the paper and
// talks to no origin but its own.
(function () {
  "use strict";

  var header = document.getElementById("crv-ui-header");
  // Once per page, and only on pages that carry the header bar.
  if (!header || header.hasAttribute("data-ready")) {
    return;
  }
  header.setAttribute("data-ready", "true");

  var THEME_KEY = "crv-theme";
  var THEMES = ["system", "light", "dark"];
  var THEME_NAMES = { system: "自动", light: "浅色", dark: "深色" };

  function storedTheme() {
    try {
      var value = window.localStorage.getItem(THEME_KEY);
      return THEMES.indexOf(value) >= 0 ? value : "system";
    } catch (e) {
      return "system";
    }
  }

  function applyTheme(theme, button) {
    if (theme === "system") {
      document.documentElement.removeAttribute("data-crv-theme");
    } else {
      document.documentElement.setAttribute("data-crv-theme", theme);
    }
    if (button) {
      button.textContent = "主题：" + THEME_NAMES[theme];
    }
  }

  var theme = storedTheme();
  var themeButton = document.getElementById("crv-ui-theme");
  applyTheme(theme, themeButton);
  if (themeButton) {
    themeButton.hidden = false;
    themeButton.addEventListener("click", function () {
      theme = THEMES[(THEMES.indexOf(theme) + 1) % THEMES.length];
      applyTheme(theme, themeButton);
      try {
        window.localStorage.setItem(THEME_KEY, theme);
      } catch (e) {
        // Storage that cannot be written leaves the theme unsaved.
      }
    });
  }

  var topButton = document.getElementById("crv-ui-top");
  if (topButton) {
    topButton.hidden = false;
    topButton.addEventListener("click", function () {
      window.scrollTo({ top: 0, left: 0, behavior: "instant" });
    });
  }

  var PAPER_NAME = /^[0-9]{6}-[0-9]{3,}-[a-f0-9]{6}\.html$/;
  var paper = header.getAttribute("data-paper") || "";
  if (!PAPER_NAME.test(paper)) {
    return; // Not a reading view: the two buttons are all there is.
  }

  var STRENGTHS = ["strong", "medium", "weak"];
  var GROUP_TITLES = { strong: "强引用", medium: "中引用", weak: "弱引用" };
  var INVALID_ANSWER = "后续引用响应无效，尚未完成检查。";
  var LOAD_FAILED = "后续引用加载失败，尚未完成检查。";
  var LOGIN_EXPIRED = "登录已失效，后续引用未检查。请返回首页重新登录。";
  var BACKLINKS_TIMEOUT_MS = 15000;

  function element(tag, text) {
    var node = document.createElement(tag);
    if (text !== undefined) {
      node.textContent = text;
    }
    return node;
  }

  function insideUI(node) {
    return node.parentElement !== null && node.parentElement.closest("[data-crv-ui]") !== null;
  }

  // The reading-view address of a paper (name with or without "/crv/"), or "" when the name is
  // not a published paper, so that attachments and other files never become paper links.
  function paperLink(name, fragment) {
    if (name.indexOf("/crv/") === 0) {
      name = name.slice(5);
    }
    if (!PAPER_NAME.test(name)) {
      return "";
    }
    return "/" + name + (fragment ? "#" + encodeURIComponent(fragment) : "");
  }

  function renderGroups(section, items) {
    STRENGTHS.forEach(function (strength) {
      var members = items.filter(function (item) {
        return item.strength === strength;
      });
      if (members.length === 0) {
        return;
      }
      var group = element("div");
      group.className = "crv-reference-group";
      group.appendChild(element("h3", GROUP_TITLES[strength]));
      var list = element("ul");
      members.forEach(function (item) {
        var link = element("a", item.label);
        link.href = item.link;
        var entry = element("li");
        entry.appendChild(link);
        list.appendChild(entry);
      });
      group.appendChild(list);
      section.appendChild(group);
    });
  }

  function statusParagraph(text) {
    var status = element("p", text);
    status.className = "crv-status";
    return status;
  }

  // Content element and the root around it.
  var content =
    document.querySelector("article") || document.querySelector("main") || document.body;
  var contentRoot = null;
  if (content !== document.body) {
    contentRoot = content.closest("main") || content;
  }

  Array.prototype.forEach.call(content.querySelectorAll("details"), function (details) {
    details.open = true;
  });

  // References panel.
  var panel = element("aside");
  panel.id = "crv-ui-references";
  panel.setAttribute("data-crv-ui", "");
  var forward = element("section");
  forward.id = "crv-ui-forward";
  forward.appendChild(element("h2", "参考文献"));
  var backlinks = element("section");
  backlinks.id = "crv-ui-backlinks";
  backlinks.appendChild(element("h2", "后续引用与修订"));
  panel.appendChild(forward);
  panel.appendChild(backlinks);
  if (contentRoot === null) {
    document.body.appendChild(panel);
  } else {
    contentRoot.after(panel);
  }

  var cited = [];
  Array.prototype.forEach.call(content.querySelectorAll("a[data-cite]"), function (anchor) {
    if (insideUI(anchor)) {
      return;
    }
    var strength = anchor.getAttribute("data-cite");
    if (STRENGTHS.indexOf(strength) < 0) {
      return;
    }
    var href = anchor.getAttribute("href") || "";
    var hash = href.indexOf("#");
    var name = hash < 0 ? href : href.slice(0, hash);
    var fragment = "";
    if (hash >= 0) {
      try {
        fragment = decodeURIComponent(href.slice(hash + 1));
      } catch (e) {
        return;
      }
    }
    var link = paperLink(name, fragment);
    if (!link) {
      return;
    }
    cited.push({ strength: strength, link: link, label: anchor.textContent.trim() || name });
  });
  if (cited.length > 0) {
    renderGroups(forward, cited);
  } else {
    forward.appendChild(statusParagraph("本文没有类型化论文引用。"));
  }

  var backlinkStatus = statusParagraph("正在查询后续引用……");
  backlinkStatus.setAttribute("role", "status");
  backlinks.appendChild(backlinkStatus);

  // Table of contents.
  var headings = Array.prototype.filter.call(
    content.querySelectorAll("h1, h2, h3, h4, h5, h6"),
    function (heading) {
      return !insideUI(heading);
    }
  );
  headings.push(forward.querySelector("h2"), backlinks.querySelector("h2"));
  var headingCounter = 0;
  var tocEntries = [];
  var tocList = element("ol");
  headings.forEach(function (heading) {
    var label = heading.textContent.trim();
    if (!label) {
      return;
    }
    var target = heading;
    var parent = heading.parentElement;
    if (
      !heading.id &&
      parent !== null &&
      parent.tagName === "SECTION" &&
      parent.id &&
      parent.querySelector("h1, h2, h3, h4, h5, h6") === heading
    ) {
      target = parent;
    }
    if (!target.id) {
      var id;
      do {
        headingCounter += 1;
        id = "crv-ui-heading-" + headingCounter;
      } while (document.getElementById(id) !== null);
      target.id = id;
    }
    var item = element("li");
    item.className = "crv-toc-depth-" + heading.tagName.charAt(1);
    var link = element("a", label);
    link.href = "#" + encodeURIComponent(target.id);
    item.appendChild(link);
    tocList.appendChild(item);
    tocEntries.push({ target: target, link: link });
  });

  if (tocEntries.length > 0) {
    var toc = element("nav");
    toc.id = "crv-ui-toc";
    toc.setAttribute("data-crv-ui", "");
    toc.setAttribute("aria-label", "论文目录");
    toc.appendChild(element("h2", "目录"));
    toc.appendChild(tocList);
    if (contentRoot === null) {
      header.after(toc);
    } else {
      contentRoot.before(toc);
    }
    document.body.classList.add("crv-has-toc");

    var markPending = false;
    var markCurrent = function () {
      markPending = false;
      var line = header.getBoundingClientRect().bottom + 28;
      var current = tocEntries[0];
      tocEntries.forEach(function (entry) {
        if (entry.target.getBoundingClientRect().top <= line) {
          current = entry;
        }
      });
      tocEntries.forEach(function (entry) {
        if (entry === current) {
          entry.link.setAttribute("aria-current", "location");
        } else {
          entry.link.removeAttribute("aria-current");
        }
      });
    };
    // At most one computation per animation frame, however many events arrive.
    var scheduleMark = function () {
      if (!markPending) {
        markPending = true;
        window.requestAnimationFrame(markCurrent);
      }
    };
    window.addEventListener("scroll", scheduleMark, { passive: true });
    window.addEventListener("resize", scheduleMark);
    window.addEventListener("hashchange", scheduleMark);
    scheduleMark();
  }

  // Later papers citing this one.
  function fail(text) {
    var error = new Error(text);
    error.crvText = true;
    return error;
  }

  function readCitations(answer) {
    if (
      answer === null ||
      typeof answer !== "object" ||
      answer.valid !== true ||
      !Array.isArray(answer.citations)
    ) {
      throw fail(INVALID_ANSWER);
    }
    var expectedTarget = "/crv/" + paper;
    return answer.citations.map(function (citation) {
      if (
        citation === null ||
        typeof citation !== "object" ||
        STRENGTHS.indexOf(citation.strength) < 0 ||
        citation.target !== expectedTarget ||
        typeof citation.source !== "string"
      ) {
        throw fail(INVALID_ANSWER);
      }
      var section = "";
      if (citation.section !== undefined && citation.section !== null) {
        if (typeof citation.section !== "string") {
          throw fail(INVALID_ANSWER);
        }
        section = citation.section;
      }
      var link = paperLink(citation.source, section);
      if (!link) {
        throw fail(INVALID_ANSWER);
      }
      var label =
        typeof citation.source_title === "string" && citation.source_title !== ""
          ? citation.source_title
          : citation.source;
      return { strength: citation.strength, link: link, label: label };
    });
  }

  var controller = new AbortController();
  var timer = window.setTimeout(function () {
    controller.abort();
  }, BACKLINKS_TIMEOUT_MS);
  window
    .fetch("/api/papers/" + encodeURIComponent(paper) + "/backlinks", {
      method: "GET",
      credentials: "same-origin",
      redirect: "manual",
      headers: { Accept: "application/json" },
      signal: controller.signal,
    })
    .then(function (response) {
      if (response.status === 401) {
        throw fail(LOGIN_EXPIRED);
      }
      // A redirect answered with "manual" arrives as an opaque response of status 0.
      if (response.type === "opaqueredirect" || response.status < 200 || response.status > 299) {
        throw fail(LOAD_FAILED);
      }
      return response.json();
    })
    .then(function (answer) {
      var citations = readCitations(answer);
      backlinkStatus.textContent =
        citations.length > 0 ? "强引用可能包含修订或反驳，请结合证据阅读。" : "当前没有后续引用。";
      renderGroups(backlinks, citations);
    })
    .catch(function (error) {
      var text = error && error.crvText ? error.message : "";
      if (text.indexOf("后续引用") !== 0 && text.indexOf("登录已失效") !== 0) {
        text = LOAD_FAILED;
      }
      backlinkStatus.classList.add("crv-error");
      backlinkStatus.textContent = text;
    })
    .finally(function () {
      window.clearTimeout(timer);
    });
})();
