// Views, Advanced tabs and navigation. Any element with data-go="<view>" (and optionally
// data-go-tab="<tab>") navigates on click; any element with data-url opens that address
// through the back end.

export const VIEWS = Object.freeze(["home", "graphics", "performance", "game", "controls", "advanced"]);
export const TABS = Object.freeze(["install", "updates", "log", "diagnostics", "env"]);
export const FIRST_TAB = "install";

export function createNav({ root, scroller, openUrl }) {
  const shown = new Map();
  const left = new Map();
  const tabShown = new Map();
  let current = null;
  let lastTab = FIRST_TAB;

  const addHook = (map, name, fn) => {
    if (!map.has(name)) map.set(name, []);
    map.get(name).push(fn);
  };
  const runHooks = (map, name) => {
    for (const fn of map.get(name) || []) fn(name);
  };

  function showTab(tab) {
    if (!TABS.includes(tab)) return;
    lastTab = tab;
    for (const panel of root.querySelectorAll("[data-tab-panel]")) {
      panel.hidden = panel.getAttribute("data-tab-panel") !== tab;
    }
    for (const button of root.querySelectorAll("[data-go='advanced'][data-go-tab]")) {
      const active = button.getAttribute("data-go-tab") === tab;
      button.classList.toggle("active", active);
      if (button.getAttribute("role") === "tab") button.setAttribute("aria-selected", String(active));
    }
    runHooks(tabShown, tab);
  }

  /** Shows a view; with { refresh: false } its refresh hooks do not run. */
  function showView(view, tab, { refresh = true } = {}) {
    if (!VIEWS.includes(view)) return;
    if (current && current !== view) runHooks(left, current);
    current = view;
    for (const section of root.querySelectorAll("[data-view]")) {
      const active = section.getAttribute("data-view") === view;
      section.hidden = !active;
      section.classList.toggle("active", active);
    }
    for (const button of root.querySelectorAll(".nav [data-go]")) {
      const active = button.getAttribute("data-go") === view;
      button.classList.toggle("active", active);
      if (active) button.setAttribute("aria-current", "page");
      else button.removeAttribute("aria-current");
    }
    if (scroller) scroller.scrollTop = 0;
    if (refresh) runHooks(shown, view);
    if (view === "advanced") showTab(TABS.includes(tab) ? tab : lastTab);
  }

  root.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const go = target.closest("[data-go]");
    if (go) {
      event.preventDefault();
      showView(go.getAttribute("data-go"), go.getAttribute("data-go-tab") || undefined);
      return;
    }
    const link = target.closest("[data-url]");
    if (link) {
      event.preventDefault();
      openUrl(link.getAttribute("data-url"));
    }
  });

  return {
    showView,
    showTab,
    get current() {
      return current;
    },
    get lastTab() {
      return lastTab;
    },
    /** fn(view) runs every time the view is shown. */
    onShow: (view, fn) => addHook(shown, view, fn),
    /** fn(view) runs when another view replaces this one. */
    onLeave: (view, fn) => addHook(left, view, fn),
    /** fn(tab) runs every time the Advanced tab is shown. */
    onTab: (tab, fn) => addHook(tabShown, tab, fn),
  };
}
