// Corvanth browser script: drives the header bar's theme and back-to-top buttons.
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
      window.scrollTo(0, 0);
    });
  }
})();
