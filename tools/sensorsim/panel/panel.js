// The control panel's behaviour: it builds the tabs and controls from GET /api/style and talks to the camera
// only through the JSON API under /api. What it shows is the camera's state as the server numbers it: every
// answer carries that state, /api/events pushes every change, and a state older than the one shown is
// dropped, so that answers arriving out of order cannot put an old value back.
"use strict";

const panel = {
  style: null,        // the style the tabs were built from
  state: null,        // the newest state applied
  revision: -1,       // its number
  run: null,          // the server's run it came from
  rows: new Map(),    // id -> row element
  connected: false,
  // Every request of the page goes with this signal: when the camera is lost they are all cut short, so no
  // loop of the page waits for ever on an answer that will not come (a server stopped, a network gone quiet).
  link: new AbortController(),
  heardAt: 0,         // when the event stream last brought anything, a state or the server's comment
  logNext: 0,
  logRun: null,
  retry: null,
};

// The server sends a comment every 5 s at least: a stream that stays quiet longer has lost the camera.
const quietMost = 12000;

function request(path, init) {
  return fetch(path, Object.assign({ signal: panel.link.signal }, init));
}

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const link = panel.link;
  let response, data;
  try {
    response = await request(path, init);
    data = await response.json().catch(() => ({ error: "the answer was no JSON (HTTP " + response.status + ")" }));
  } catch (failure) {
    if (!link.signal.aborted) lostConnection();
    return { ok: false, status: 0, data: { error: "the camera is not reachable" } };
  }
  if (data && data.state) applyState(data.state);
  return { ok: response.ok, status: response.status, data };
}

function make(tag, attributes, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value === false || value === null || value === undefined) continue;
    if (name === "class") element.className = value;
    else if (name === "text") element.textContent = value;
    else element.setAttribute(name, value === true ? "" : value);
  }
  for (const child of children) element.append(child);
  return element;
}

const byId = (id) => document.getElementById(id);

function showResult(element, ok, text) {
  element.textContent = text;
  element.className = element.className.replace(/\b(ok|refused)\b/g, "").trim() + " " + (ok ? "ok" : "refused");
}

function choiceName(control, value) {
  const choice = (control.choices || []).find((c) => c.value === value);
  return choice ? choice.name : "";
}

function describeValue(control, value) {
  const name = choiceName(control, value);
  return name ? value + " (" + name + ")" : String(value);
}

// A unit the style gives in a setting's name, "Switching delay (s)".
function unitOf(control) {
  const found = /\(([^()]{1,4})\)$/.exec(control.name);
  return found && ["s", "ms", "%", "dB", "fps", "lx", "m", "°"].includes(found[1]) ? found[1] : "";
}

// ---------------------------------------------------------------- the state

function isFactory(state) {
  return state.status.scheme === state.status.factoryScheme;
}

function storedValue(id) {
  const stored = panel.state && panel.state.stored;
  return stored && stored[String(id)] !== undefined ? stored[String(id)] : undefined;
}

function currentValue(id) {
  const values = panel.state ? panel.state.values : {};
  return values[String(id)] === undefined ? null : values[String(id)];
}

// Applies a state unless a newer one is shown already.
function applyState(state) {
  if (!state || state.revision === undefined) return;
  if (state.run === panel.run && state.revision <= panel.revision) return;
  const restarted = panel.run !== null && state.run !== panel.run;
  panel.run = state.run;
  panel.revision = state.revision;
  panel.state = state;
  if (!panel.style || panel.style.module !== state.module || restarted) {
    loadStyle();
    return;
  }
  render();
}

function render() {
  const state = panel.state;
  if (!state || !panel.style) return;
  for (const row of panel.rows.values()) renderRow(row);
  markTabs();
  showStatus(state.status);
  const factory = isFactory(state);
  const note = byId("factory-note");
  note.hidden = !factory;
  note.textContent = factory
    ? "Scheme " + state.status.scheme + " is the factory scheme: a change reaches the ISP only, is not recorded " +
      "and can never be stored. Choose a user scheme (0.." + (state.status.userSchemes - 1) + ") to keep settings."
    : "";
  const unsaved = [...panel.rows.values()].filter((row) => row.classList.contains("unsaved")).length;
  const elsewhere = state.status.unstored - unsaved;
  byId("unsaved-count").textContent =
    (unsaved ? unsaved + " unsaved in this scheme" : factory ? "" : "nothing unsaved in this scheme") +
    (elsewhere > 0 ? (unsaved ? ", " : "; ") + elsewhere + " in other schemes" : "");
  document.body.dataset.valuesScheme = String(state.scheme);
  document.body.dataset.revision = String(state.revision);
}

// ---------------------------------------------------------------- rows

// Whether a control takes effect now, and why not: the mode it depends on, followed up its own chain.
function notApplying(control) {
  const rule = control.appliesWhen;
  if (!rule) return "";
  const mode = panel.rows.get(rule.key);
  if (!mode) return "";
  const value = currentValue(rule.key);
  const names = rule.values.map((v) => choiceName(mode.control, v) || String(v));
  const why = "applies when " + mode.control.name + " is " + names.join(" or ");
  if (!rule.values.includes(value)) return why;
  const above = notApplying(mode.control);
  return above ? why + ", which " + above : "";
}

// The value the user is choosing: shown instead of the camera's until the camera has answered the last one.
function held(row) {
  return row.want !== undefined || row.inflight !== undefined;
}

function renderRow(row) {
  const control = row.control;
  const value = currentValue(control.id);
  if (!held(row)) showWidget(row, value);
  row.dataset.value = value === null ? "" : String(value);
  row.classList.toggle("differs", value !== null && value !== control.default);
  const stored = storedValue(control.id);
  const unsaved = stored !== undefined && value !== null && value !== stored;
  row.classList.toggle("unsaved", unsaved);
  row.unsavedMark.hidden = !unsaved;
  row.undo.hidden = !unsaved;
  if (unsaved) {
    row.unsavedMark.textContent = "unsaved: stored " + describeValue(control, stored);
    row.undo.textContent = "Back to " + stored;
    row.undo.setAttribute("aria-label", "Back to the stored " + describeValue(control, stored) + ": " + control.name);
  }
  const reason = notApplying(control);
  row.reason.textContent = reason;
  row.reason.hidden = !reason;
  for (const input of row.inputs) input.disabled = !!reason;
  row.undo.disabled = !!reason;
  row.classList.toggle("inactive", !!reason);
  // A message about a value no longer there no longer holds.
  if (row.message !== undefined && row.message !== value) {
    row.result.textContent = "";
    row.message = undefined;
  }
}

function showWidget(row, value) {
  const control = row.control;
  if (control.type === "switch") {
    row.input.checked = control.choices ? value === control.choices[control.choices.length - 1].value : value !== 0;
    row.current.textContent = choiceName(control, value) || (value === null ? "?" : String(value));
  } else if (value !== null) {
    row.input.value = String(value);
    if (row.box) row.box.value = String(value);
  }
}

// What a set did, as it is: asked, sent to the ISP, taken, recorded, stored.
function describeSet(result, state) {
  if (result.factory) {
    return result.taken
      ? "sent to the ISP, which took " + result.sent.join(",") + "; the factory scheme still records " + result.value +
        ": nothing is recorded or stored here"
      : "not sent: the factory scheme records " + result.value + " already";
  }
  if (!result.sent) return "already " + result.value + ": nothing was sent";
  if (!result.taken) return "the ISP refused " + result.sent.join(",");
  const words = result.sent.join(",");
  let text = result.corrected || String(result.sent[0]) !== String(result.requested)
    ? "the ISP took " + words + " (asked " + result.requested + ")"
    : "the ISP took " + words;
  if (result.value !== null && String(result.value) !== String(result.sent[0])) text += "; recorded " + result.value;
  return text;
}

function requestSet(row, value) {
  row.want = value;
  if (row.inflight === undefined) sendNext(row);
}

// One set in flight per control: changes made meanwhile are gathered, and only the last one goes next, so
// that the camera ends on the value chosen last.
async function sendNext(row) {
  const value = row.want;
  row.want = undefined;
  row.inflight = value;
  row.classList.add("busy");
  const answer = await api("POST", "/api/values", { values: { [row.control.id]: value } });
  row.inflight = undefined;
  if (row.want !== undefined) {
    sendNext(row);
    return;
  }
  row.classList.remove("busy");
  const result = (answer.data.results || []).find((r) => r.id === row.control.id);
  if (answer.ok && result) {
    showResult(row.result, true, describeSet(result));
    row.message = result.factory ? currentValue(row.control.id) : result.value;
  } else {
    showResult(row.result, false, "refused: " + answer.data.error);
    row.message = currentValue(row.control.id);
  }
  renderRow(row);
  markTabs();
  render();
}

function widgetFor(control, row) {
  const widget = make("div", { class: "widget" });
  const id = "control-" + control.id;
  const unit = unitOf(control);
  row.inputs = [];
  if (control.type === "slider") {
    row.input = make("input", { type: "range", id, min: control.min, max: control.max, step: 1 });
    row.box = make("input", { type: "number", class: "box", id: id + "-box", min: control.min, max: control.max,
      step: 1, "aria-label": control.name + ", as a number" + (unit ? " in " + unit : "") });
    widget.append(make("span", { class: "bound min", "aria-hidden": "true", text: String(control.min) }), row.input,
      make("span", { class: "bound max", "aria-hidden": "true", text: String(control.max) }), row.box);
    if (unit) widget.append(make("span", { class: "unit", text: unit }));
    row.inputs.push(row.input, row.box);
    row.input.addEventListener("input", () => {
      row.box.value = row.input.value;
      requestSet(row, Number(row.input.value));
    });
    row.box.addEventListener("change", () => typed(row, row.box));
  } else if (control.type === "switch") {
    row.input = make("input", { type: "checkbox", class: "switch", role: "switch", id });
    row.current = make("span", { class: "current", "aria-hidden": "true" });
    widget.append(row.input, row.current);
    row.inputs.push(row.input);
    const choices = control.choices || [{ value: 0 }, { value: 1 }];
    row.input.addEventListener("change", () =>
      requestSet(row, row.input.checked ? choices[choices.length - 1].value : choices[0].value));
  } else if (control.choices) {
    row.input = make("select", { id });
    for (const choice of control.choices) {
      const mark = choice.value === control.default ? " (default)" : "";
      row.input.append(make("option", { value: choice.value, text: choice.name + mark }));
    }
    widget.append(row.input);
    row.inputs.push(row.input);
    row.input.addEventListener("change", () => requestSet(row, Number(row.input.value)));
  } else {
    // A number: typed, so a value outside the range can be tried and its refusal seen.
    row.input = make("input", { type: "number", id, step: 1, min: control.min, max: control.max });
    widget.append(row.input);
    if (unit) widget.append(make("span", { class: "unit", text: unit }));
    if (control.min !== undefined)
      widget.append(make("span", { class: "bound", text: control.min + ".." + control.max }));
    row.inputs.push(row.input);
    row.input.addEventListener("change", () => typed(row, row.input));
  }
  return widget;
}

function typed(row, input) {
  const value = Number(input.value);
  if (input.value.trim() === "" && input.validity.valid) return;  // emptied to type anew: nothing chosen yet
  if (input.value.trim() === "" || !Number.isInteger(value)) {
    showResult(row.result, false, "not a whole number");
    row.message = currentValue(row.control.id);
    showWidget(row, currentValue(row.control.id));
    return;
  }
  requestSet(row, value);
}

function buildControl(control) {
  if (control.note) return make("p", { class: "note", "data-id": control.id, text: control.name });
  const row = make("div", { class: "control", "data-id": control.id, "data-type": control.type });
  row.control = control;
  const label = make("label", { class: "name", for: "control-" + control.id, text: control.name });
  label.append(make("small", { text: (control.key || "key") + " \u00b7 " + control.id }));
  row.append(label, widgetFor(control, row));
  row.append(make("div", { class: "default", text: "default " + describeValue(control, control.default) }));
  const marks = make("div", { class: "marks" });
  row.unsavedMark = make("span", { class: "unsaved-mark", hidden: true });
  row.undo = make("button", { type: "button", class: "undo small", hidden: true });
  row.undo.addEventListener("click", () => {
    const stored = storedValue(control.id);
    if (stored !== undefined) requestSet(row, stored);
  });
  row.reason = make("span", { class: "reason", hidden: true });
  marks.append(row.unsavedMark, row.undo, row.reason);
  row.append(marks);
  row.result = make("div", { class: "result", "aria-live": "polite" });
  row.append(row.result);
  for (const input of row.inputs) input.setAttribute("aria-describedby", "control-" + control.id + "-about");
  row.reason.id = "control-" + control.id + "-about";
  return row;
}

// ---------------------------------------------------------------- tabs

function markTabs() {
  for (const button of document.querySelectorAll("#tabs [role=tab]")) {
    const tabPanel = byId(button.getAttribute("aria-controls"));
    const unsaved = !!tabPanel && !!tabPanel.querySelector(".control.unsaved");
    button.classList.toggle("has-changes", unsaved);
    button.querySelector(".mark").textContent = unsaved ? " (unsaved)" : "";
  }
}

function selectTab(key, focus) {
  let chosen = null;
  for (const button of document.querySelectorAll("#tabs [role=tab]")) {
    const on = button.dataset.tab === key;
    button.setAttribute("aria-selected", on ? "true" : "false");
    button.tabIndex = on ? 0 : -1;
    if (on) chosen = button;
  }
  for (const tabPanel of document.querySelectorAll(".tab-panel")) tabPanel.hidden = tabPanel.dataset.tabPanel !== key;
  panel.tab = key;
  if (focus && chosen) chosen.focus();
}

// Arrow keys move between the tabs, Home and End to the first and the last.
function tabKeys(event) {
  const buttons = [...document.querySelectorAll("#tabs [role=tab]")];
  const at = buttons.indexOf(event.target);
  if (at < 0) return;
  let next = -1;
  if (event.key === "ArrowRight") next = (at + 1) % buttons.length;
  else if (event.key === "ArrowLeft") next = (at - 1 + buttons.length) % buttons.length;
  else if (event.key === "Home") next = 0;
  else if (event.key === "End") next = buttons.length - 1;
  if (next < 0) return;
  event.preventDefault();
  selectTab(buttons[next].dataset.tab, true);
}

function lensSteps() {
  const group = make("div", { class: "lens", role: "group", "aria-label": "Lens steps" });
  const result = make("span", { class: "result", id: "lens-result", "aria-live": "polite" });
  for (const [step, text] of [["zoom in", "Zoom in"], ["zoom out", "Zoom out"], ["focus near", "Focus near"],
    ["focus far", "Focus far"], ["iris up", "Open iris"], ["iris down", "Close iris"]]) {
    const button = make("button", { type: "button", "data-step": step, text });
    button.addEventListener("click", async () => {
      const answer = await api("POST", "/api/lens", { step });
      showResult(result, answer.ok, answer.ok ? answer.data.message : "refused: " + answer.data.error);
    });
    group.append(button);
  }
  group.append(result);
  return group;
}

function buildStyle(style) {
  const tabs = byId("tabs");
  const panels = byId("tab-panels");
  tabs.replaceChildren();
  panels.replaceChildren();
  panel.rows.clear();
  for (const tab of style.tabs) {
    const key = tab.key || tab.name;
    const index = tabs.children.length;
    const button = make("button", { type: "button", role: "tab", id: "tab-" + index, "data-tab": key,
      "aria-controls": "tab-panel-" + index }, tab.name, make("span", { class: "mark" }));
    button.addEventListener("click", () => selectTab(key, false));
    tabs.append(button);
    const tabPanel = make("div", { class: "tab-panel", role: "tabpanel", id: "tab-panel-" + index,
      "data-tab-panel": key, "aria-labelledby": "tab-" + index });
    if (key === "Lens") tabPanel.append(lensSteps());
    for (const control of tab.controls) {
      const row = buildControl(control);
      if (row.control) panel.rows.set(control.id, row);
      tabPanel.append(row);
    }
    panels.append(tabPanel);
  }
  const keys = style.tabs.map((t) => t.key || t.name);
  selectTab(keys.includes(panel.tab) ? panel.tab : keys[0], false);
  byId("status-isp").textContent = style.ispVersion;
  document.body.dataset.module = String(style.module);
}

let styleLoading = null;
function loadStyle() {
  if (styleLoading) return styleLoading;
  styleLoading = (async () => {
    const answer = await api("GET", "/api/style");
    if (answer.ok) {
      panel.style = answer.data;
      buildStyle(answer.data);
      render();
    } else if (answer.status) {
      showResult(byId("status-result"), false, answer.data.error);
    }
    styleLoading = null;
  })();
  return styleLoading;
}

// ---------------------------------------------------------------- the camera panel

function fillSelect(select, items, current) {
  const wanted = items.map((i) => i.value + "\u0000" + i.text).join("\u0001");
  if (select.dataset.items !== wanted) {
    select.replaceChildren(...items.map((i) => make("option", { value: i.value, text: i.text })));
    select.dataset.items = wanted;
  }
  if (document.activeElement !== select || select.dataset.shown !== String(current)) select.value = String(current);
  select.dataset.shown = String(current);
}

const schemeColours = 6;

function showSchedule(status) {
  const timeline = byId("timeline");
  const parts = [];
  const fallback = status.rules.startsWith("plate") ? "day 0, night 1" : "scheme 0";
  timeline.replaceChildren(...status.spans.map((span) => {
    const from = clock(span.start), to = clock(span.end);
    const who = span.scheme < 0 ? "no window: " + fallback : "scheme " + span.scheme;
    parts.push(from + "\u2013" + to + " " + who);
    const part = make("span", {
      class: "span " + (span.scheme < 0 ? "none" : "scheme-" + (span.scheme % schemeColours)),
      title: from + "\u2013" + to + ": " + who,
    }, make("span", { class: "label", "aria-hidden": "true", text: span.scheme < 0 ? "" : String(span.scheme) }));
    // Placed through the style object: the page's policy allows no style attributes.
    part.style.left = span.start / 14.4 + "%";
    part.style.width = (span.end - span.start) / 14.4 + "%";
    return part;
  }));
  const [hour, minute] = status.clock.time.split(":").map(Number);
  const now = make("span", { class: "now", title: "now " + status.clock.time });
  now.style.left = (hour * 60 + minute) / 14.4 + "%";
  timeline.append(now);
  timeline.setAttribute("aria-label", "The day by timed windows: " + parts.join("; ") + "; now " + status.clock.time);
  byId("schedule-rules").textContent = "rules: " + status.rules;
  const stored = new Map();
  byId("status-windows").replaceChildren(...status.windows.map((w) => make("li", {
    class: (w.enabled ? "" : "off") + (w.scheme === status.scheme ? " current" : ""),
    text: "scheme " + w.scheme + ": " + (w.enabled ? w.start + "\u2013" + w.end : "not timed") +
      (w.scheme === status.scheme ? " (current)" : ""),
  })));
  const warnings = status.warnings.map((text) => make("li", { text: "warning: " + text }));
  for (const text of status.storedWarnings)
    if (!status.warnings.includes(text)) warnings.push(make("li", { text: "warning (stored windows): " + text }));
  byId("schedule-warnings").replaceChildren(...warnings);
  return stored;
}

function clock(minutes) {
  return String(Math.floor(minutes / 60)).padStart(2, "0") + ":" + String(minutes % 60).padStart(2, "0");
}

function showStatus(status) {
  const factory = status.factoryScheme;
  byId("status-module").textContent =
    status.module.id + " " + status.module.detail + " on " + (status.device.name || status.device.hardwareCode);
  byId("status-scheme").textContent = status.scheme === factory ? "(factory)" : "";
  byId("status").dataset.scheme = String(status.scheme);
  const schemes = [];
  for (let s = 0; s < status.userSchemes; ++s) schemes.push({ value: s, text: "scheme " + s });
  schemes.push({ value: factory, text: "factory " + factory });
  const schemeSelect = byId("scheme-select");
  fillSelect(schemeSelect, schemes, status.scheme);
  // In mode auto the schedule chooses: a scheme chosen here would be replaced within a second.
  schemeSelect.disabled = status.mode === "auto";
  byId("scheme-note").textContent = status.mode === "auto" ? "the schedule chooses in mode auto: choose manual to pick one" : "";
  const mode = byId("mode-select");
  if (document.activeElement !== mode) mode.value = status.mode;
  showSchedule(status);
  byId("status-clock").textContent = status.clock.time;
  byId("status-clock-state").textContent = status.clock.pinned ? "(pinned)" : "(running)";
  byId("status-daynight").textContent = status.daynight.name;
  const device = byId("device-select");
  fillSelect(device, status.machines.map((m) => ({ value: m, text: m })), status.device.name);
  fillSelect(byId("module-select"), status.modules.map((m) => ({ value: m, text: String(m) })), status.module.id);
  deviceChosen();
}

// Another machine's modules are known after its start: until then its first module is the one it gets.
function deviceChosen() {
  const status = panel.state && panel.state.status;
  if (!status) return;
  const other = byId("device-select").value !== status.device.name;
  byId("module-select").disabled = other;
  byId("module-note").textContent = other ? "its first module" : "";
}

// ---------------------------------------------------------------- the connection

function setConnected(connected, why) {
  panel.connected = connected;
  byId("camera-controls").disabled = !connected;
  for (const id of ["device-select", "module-select", "device-restart"]) byId(id).disabled = !connected;
  if (connected) deviceChosen();
  const banner = byId("offline");
  banner.hidden = connected;
  banner.textContent = connected ? "" : why || "camera not reachable: trying again";
  document.body.dataset.connected = connected ? "1" : "0";
}

function lostConnection(why) {
  panel.link.abort();
  panel.link = new AbortController();
  setConnected(false, why);
  if (!panel.retry) panel.retry = setTimeout(reconnect, 1000);
}

async function refusal(response) {
  try {
    return (await response.json()).error;
  } catch (failure) {
    return "HTTP " + response.status;
  }
}

// Back once the camera answers: a server started again on the root keeps the secret, so the page is let in.
async function reconnect() {
  panel.retry = null;
  const link = panel.link;
  let response = null;
  try {
    // A server that is there but does not answer (stopped) is tried again too.
    response = await fetch("/api/state", { signal: AbortSignal.any([link.signal, AbortSignal.timeout(5000)]) });
  } catch (failure) {
    response = null;
  }
  if (panel.link !== link) return;
  if (!response) lostConnection();
  else if (!response.ok) lostConnection("camera not reachable: it refuses this page (" + await refusal(response) + ")");
  else follow();
}

// The camera's states as the server pushes them (server-sent events, read from the stream itself so that
// a refusal's reason and the server's comments are seen too).
async function follow() {
  const link = panel.link;
  let text = "";
  panel.heardAt = Date.now();
  try {
    const response = await request("/api/events", { cache: "no-store" });
    if (!response.ok) {
      const reason = await refusal(response);
      if (panel.link === link) lostConnection("camera not reachable: " + reason);
      return;
    }
    panel.heardAt = Date.now();
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      panel.heardAt = Date.now();
      text += value;
      for (let end; (end = text.indexOf("\n\n")) >= 0;) {
        const lines = text.slice(0, end).split("\n");
        text = text.slice(end + 2);
        const data = lines.filter((line) => line.startsWith("data: ")).map((line) => line.slice(6)).join("\n");
        if (!lines.includes("event: state") || !data) continue;
        if (!panel.connected) setConnected(true);
        applyState(JSON.parse(data));
      }
    }
  } catch (failure) { /* cut short by a lost camera, or the connection broke */ }
  if (panel.link === link) lostConnection();
}

function watchQuiet() {
  if (panel.connected && Date.now() - panel.heardAt > quietMost) lostConnection();
}

// ---------------------------------------------------------------- the ISP log

function logTime(milliseconds) {
  const time = new Date(milliseconds);
  const two = (n) => String(n).padStart(2, "0");
  return two(time.getHours()) + ":" + two(time.getMinutes()) + ":" + two(time.getSeconds()) + "." +
    String(time.getMilliseconds()).padStart(3, "0");
}

// The camera's own reads (the sensor thread's polling) are kept out unless asked for.
function background(entry) {
  return entry.origin === "" && entry.direction !== "set";
}

function logRow(entry) {
  const shown = entry.direction === "set" || entry.direction === "correct";
  const words = shown ? (entry.words.length > 1 ? "(" + entry.words.join(",") + ")" : entry.words.join(",")) : "";
  const row = make("tr", { class: entry.direction + (entry.result === 0 ? "" : " failed") +
      (background(entry) ? " background" : ""), "data-number": entry.number },
    make("td", { text: logTime(entry.time) }), make("td", { text: String(entry.number) }),
    make("td", { text: entry.origin || "camera" }), make("td", { text: entry.direction }),
    make("td", { text: entry.name || "-" }), make("td", { text: String(entry.command) }),
    make("td", { text: words }), make("td", { text: entry.result === 0 ? "ok" : "failed (" + entry.result + ")" }));
  row.dataset.search = [entry.name, entry.origin || "camera", entry.direction, String(entry.command)].join(" ").toLowerCase();
  filterRow(row);
  return row;
}

function filterRow(row) {
  const text = byId("log-filter").value.trim().toLowerCase();
  const hide = (row.classList.contains("background") && !byId("log-background").checked) ||
    (text !== "" && !row.dataset.search.includes(text));
  row.hidden = hide;
}

async function pollLog() {
  if (!panel.connected) return;
  let answer;
  try {
    const response = await request("/api/isp-log?since=" + panel.logNext);
    if (!response.ok) return;
    answer = await response.json();
  } catch (failure) {
    return;
  }
  const body = document.querySelector("#isp-log tbody");
  if (answer.run !== panel.logRun) {
    // Another run numbers from 1 again: its log starts afresh.
    if (panel.logRun !== null && panel.logNext !== 0) {
      panel.logRun = answer.run;
      panel.logNext = 0;
      body.replaceChildren();
      return pollLog();
    }
    panel.logRun = answer.run;
  }
  const scroll = byId("log-scroll");
  const atEnd = body.rows.length === 0 || scroll.scrollTop + scroll.clientHeight >= scroll.scrollHeight - 4;
  for (const entry of answer.entries) body.append(logRow(entry));
  while (body.rows.length > 1000) body.deleteRow(0);
  panel.logNext = answer.next;
  if (atEnd) scroll.scrollTop = scroll.scrollHeight;
}

// Runs one poll after another, never two at once, so a slow answer cannot pile requests up.
function every(milliseconds, work) {
  const run = async () => {
    try {
      await work();
    } finally {
      setTimeout(run, milliseconds);
    }
  };
  run();
}

// ---------------------------------------------------------------- actions

async function action(path, body, resultId) {
  const answer = await api("POST", path, body);
  const text = answer.ok ? answer.data.message : "refused: " + answer.data.error;
  showResult(byId(resultId), answer.ok, text);
  render();
  return answer;
}

function wire() {
  byId("tabs").addEventListener("keydown", tabKeys);
  byId("save").addEventListener("click", () => action("/api/flush", {}, "action-result"));
  byId("discard").addEventListener("click", () => action("/api/discard", {}, "action-result"));
  byId("factory-reset").addEventListener("click", () => {
    if (window.confirm("Factory reset: every stored scheme is replaced by the factory settings. Go on?"))
      action("/api/reset", {}, "action-result");
  });
  byId("scheme-select").addEventListener("change", (event) =>
    action("/api/scheme", { scheme: Number(event.target.value) }, "status-result"));
  byId("mode-select").addEventListener("change", (event) =>
    action("/api/mode", { mode: event.target.value }, "status-result"));
  byId("clock-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const input = byId("clock-input");
    if (!/^([01][0-9]|2[0-3]):[0-5][0-9]$/.test(input.value)) {
      showResult(byId("status-result"), false, "the clock is HH:MM, 00:00 to 23:59");
      return;
    }
    action("/api/clock", { clock: input.value }, "status-result");
  });
  byId("clock-free").addEventListener("click", () => action("/api/clock", { clock: "free" }, "status-result"));
  byId("daynight-flip").addEventListener("click", () =>
    action("/api/daynight", { state: panel.state && panel.state.status.daynight.state === 0 ? 1 : 0 }, "status-result"));
  byId("device-select").addEventListener("change", deviceChosen);
  byId("device-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    const status = panel.state.status;
    const device = byId("device-select").value;
    const moduleSelect = byId("module-select");
    const module = moduleSelect.disabled ? null : Number(moduleSelect.value);
    // Another machine or module clears the root's stored schemes: they belong to the old module's keys.
    if ((device !== status.device.name || (module !== null && module !== status.module.id)) &&
        !window.confirm("Restart on " + device + (module === null ? "" : ", module " + module) +
          "? Another device or module clears every stored scheme of this root.")) return;
    const result = byId("device-result");
    showResult(result, true, "restarting\u2026");
    const answer = await api("POST", "/api/device", { device, module });
    showResult(result, answer.ok, answer.ok ? answer.data.message : "refused: " + answer.data.error);
  });
  byId("log-clear").addEventListener("click", () => document.querySelector("#isp-log tbody").replaceChildren());
  for (const id of ["log-filter", "log-background"])
    byId(id).addEventListener("input", () => document.querySelectorAll("#isp-log tbody tr").forEach(filterRow));
  // Leaving with settings held only in memory loses them at the camera's next start.
  window.addEventListener("beforeunload", (event) => {
    if (panel.connected && panel.state && panel.state.status.unstored > 0) {
      event.preventDefault();
      event.returnValue = "";
    }
  });
}

// The preview: /api/preview.jpg?after=V answers with the next frame once the picture differs from version V
// (a second at most), so each frame is asked for as soon as the last one is shown. data-shown on the image is
// the version it shows.
async function followPicture() {
  const image = document.getElementById("preview");
  let version = "";
  for (;;) {
    let response = null, blob = null;
    try {
      response = await request("/api/preview.jpg" + (version ? "?after=" + version : ""));
      if (response.ok) blob = await response.blob();
    } catch (failure) {
      blob = null;
    }
    if (!blob) {
      await new Promise((resolve) => setTimeout(resolve, 1000));
      continue;
    }
    const shown = response.headers.get("X-Picture-Version") || "";
    const url = URL.createObjectURL(blob);
    const old = image.src;
    await new Promise((resolve) => {
      image.onload = image.onerror = resolve;
      image.src = url;
    });
    if (old.startsWith("blob:")) URL.revokeObjectURL(old);
    image.dataset.shown = version = shown;
  }
}

async function start() {
  wire();
  setConnected(false, "connecting to the camera\u2026");
  const answer = await api("GET", "/api/state");
  if (answer.ok) {
    await loadStyle();
    follow();
    setConnected(true);
  } else {
    lostConnection();
  }
  document.body.dataset.ready = "1";
  setInterval(watchQuiet, 1000);
  every(700, pollLog);
  followPicture();
}

start();
