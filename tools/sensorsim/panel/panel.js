// The control panel's behaviour: it builds the tabs and controls from GET /api/style and talks to the camera
// only through the JSON API under /api.
"use strict";

const panel = { module: null, scheme: null, dayNight: 0, logNext: 0, busy: false };

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (failure) {
    return { ok: false, status: 0, data: { error: "the camera does not answer (" + failure.message + ")" } };
  }
  let data;
  try {
    data = await response.json();
  } catch (failure) {
    data = { error: "the answer was no JSON (HTTP " + response.status + ")" };
  }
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

function showResult(element, ok, text) {
  element.textContent = text;
  element.className = "result " + (ok ? "ok" : "refused");
}

function choiceName(control, value) {
  const choice = (control.choices || []).find((c) => c.value === value);
  return choice ? choice.name : "";
}

function describeDefault(control) {
  const name = choiceName(control, control.default);
  return "default " + control.default + (name ? " (" + name + ")" : "");
}

// Puts a value into a control's widget and marks the row when it differs from the default.
function showValue(row, value) {
  const control = row.control;
  row.value = value;
  const input = row.input;
  if (control.type === "switch") {
    input.checked = control.choices ? value === control.choices[control.choices.length - 1].value : value !== 0;
    row.current.textContent = choiceName(control, value) || String(value);
  } else if (value !== null) {
    input.value = String(value);
    if (row.current) row.current.textContent = String(value);
  }
  row.dataset.value = value === null ? "" : String(value);
  row.classList.toggle("differs", value !== null && value !== control.default);
  markChangedTabs();
}

function markChangedTabs() {
  for (const button of document.querySelectorAll("#tabs button")) {
    const tabPanel = document.querySelector('[data-tab-panel="' + CSS.escape(button.dataset.tab) + '"]');
    button.classList.toggle("has-changes", !!tabPanel && !!tabPanel.querySelector(".control.differs"));
  }
}

async function setValue(row, value) {
  const control = row.control;
  const answer = await api("POST", "/api/values", { values: { [control.id]: value } });
  if (!answer.ok) {
    showResult(row.result, false, "refused: " + answer.data.error);
    showValue(row, row.value);  // the widget goes back to what the camera holds
    return;
  }
  const taken = answer.data.results.find((r) => r.id === control.id);
  showValue(row, taken.value);
  showResult(row.result, true,
    taken.corrected ? "the ISP took " + taken.value + " (asked " + taken.requested + ")" : "the ISP took " + taken.value);
}

function widgetFor(control, row) {
  const widget = make("div", { class: "widget" });
  if (control.type === "slider") {
    row.input = make("input", { type: "range", min: control.min, max: control.max, step: 1, "aria-label": control.name });
    row.current = make("span", { class: "current" });
    widget.append(make("span", { class: "bound min", text: String(control.min) }), row.input,
      make("span", { class: "bound max", text: String(control.max) }), row.current);
    row.input.addEventListener("input", () => { row.current.textContent = row.input.value; });
    row.input.addEventListener("change", () => setValue(row, Number(row.input.value)));
  } else if (control.type === "switch") {
    row.input = make("input", { type: "checkbox", class: "switch", role: "switch", "aria-label": control.name });
    row.current = make("span", { class: "current" });
    widget.append(row.input, row.current);
    const choices = control.choices || [{ value: 0 }, { value: 1 }];
    row.input.addEventListener("change", () =>
      setValue(row, row.input.checked ? choices[choices.length - 1].value : choices[0].value));
  } else if (control.choices) {
    row.input = make("select", { "aria-label": control.name });
    for (const choice of control.choices) {
      const mark = choice.value === control.default ? " (default)" : "";
      row.input.append(make("option", { value: choice.value, text: choice.value + " " + choice.name + mark }));
    }
    widget.append(row.input);
    row.input.addEventListener("change", () => setValue(row, Number(row.input.value)));
  } else {
    // A number: typed, so a value outside the range can be tried and its refusal seen.
    row.input = make("input", { type: "number", step: 1, min: control.min, max: control.max, "aria-label": control.name });
    const range = control.min !== undefined ? control.min + ".." + control.max : "";
    widget.append(row.input, make("span", { class: "bound", text: range }));
    row.input.addEventListener("change", () => {
      const value = Number(row.input.value);
      if (row.input.value.trim() === "" || !Number.isInteger(value)) {
        showResult(row.result, false, "not a whole number");
        showValue(row, row.value);
        return;
      }
      setValue(row, value);
    });
  }
  return widget;
}

function buildControl(control) {
  if (control.note) return make("p", { class: "note", "data-id": control.id, text: control.name });
  const row = make("div", { class: "control", "data-id": control.id, "data-type": control.type });
  row.control = control;
  row.append(make("div", { class: "name" }, control.name, make("small", { text: (control.key || "key") + " \u00b7 " + control.id })));
  row.append(widgetFor(control, row));
  row.append(make("div", { class: "default", text: describeDefault(control) }));
  row.result = make("div", { class: "result", "aria-live": "polite" });
  row.append(row.result);
  showValue(row, control.value);
  return row;
}

function selectTab(key) {
  for (const button of document.querySelectorAll("#tabs button"))
    button.setAttribute("aria-selected", button.dataset.tab === key ? "true" : "false");
  for (const tabPanel of document.querySelectorAll(".tab-panel")) tabPanel.hidden = tabPanel.dataset.tabPanel !== key;
  panel.tab = key;
}

function buildStyle(style) {
  const tabs = document.getElementById("tabs");
  const panels = document.getElementById("tab-panels");
  tabs.replaceChildren();
  panels.replaceChildren();
  for (const tab of style.tabs) {
    const key = tab.key || tab.name;
    const button = make("button", { type: "button", role: "tab", "data-tab": key, text: tab.name });
    button.addEventListener("click", () => selectTab(key));
    tabs.append(button);
    const tabPanel = make("div", { class: "tab-panel", role: "tabpanel", "data-tab-panel": key });
    for (const control of tab.controls) tabPanel.append(buildControl(control));
    panels.append(tabPanel);
  }
  const keys = style.tabs.map((t) => t.key || t.name);
  selectTab(keys.includes(panel.tab) ? panel.tab : keys[0]);
  markChangedTabs();
  document.getElementById("status-isp").textContent = style.ispVersion;
  document.body.dataset.module = String(style.module);
}

async function loadStyle() {
  const answer = await api("GET", "/api/style");
  if (!answer.ok) {
    showResult(document.getElementById("status-result"), false, answer.data.error);
    return;
  }
  buildStyle(answer.data);
  panel.module = answer.data.module;
  panel.scheme = answer.data.scheme;
}

async function refreshValues() {
  const answer = await api("GET", "/api/values");
  if (!answer.ok) return;
  for (const row of document.querySelectorAll(".control")) {
    const value = answer.data.values[row.control.id];
    if (value !== undefined) showValue(row, value);
  }
  document.body.dataset.valuesScheme = String(answer.data.scheme);
}

function fillSelect(select, items, current) {
  const wanted = items.map((i) => i.value + "\u0000" + i.text).join("\u0001");
  if (select.dataset.items !== wanted) {
    select.replaceChildren(...items.map((i) => make("option", { value: i.value, text: i.text })));
    select.dataset.items = wanted;
  }
  if (document.activeElement !== select) select.value = String(current);
}

function showStatus(status) {
  const factory = status.factoryScheme;
  document.getElementById("status-module").textContent =
    status.module.id + " " + status.module.detail + " on " + (status.device.name || status.device.hardwareCode);
  document.getElementById("status-scheme").textContent =
    status.scheme === factory ? status.scheme + " (factory)" : String(status.scheme);
  document.getElementById("status").dataset.scheme = String(status.scheme);
  const schemes = [];
  for (let s = 0; s < status.userSchemes; ++s) schemes.push({ value: s, text: "scheme " + s });
  schemes.push({ value: factory, text: "factory " + factory });
  fillSelect(document.getElementById("scheme-select"), schemes, status.scheme);
  const mode = document.getElementById("mode-select");
  if (document.activeElement !== mode) mode.value = status.mode;
  const windows = document.getElementById("status-windows");
  windows.replaceChildren(...status.windows.map((w) => make("li", {
    class: (w.enabled ? "" : "off") + (w.scheme === status.scheme ? " current" : ""),
    text: w.scheme + "  " + w.start + "\u2013" + w.end + (w.enabled ? "" : "  (off)"),
  })));
  document.getElementById("status-clock").textContent = status.clock.time;
  document.getElementById("status-clock-state").textContent = status.clock.pinned ? "(pinned)" : "(running)";
  panel.dayNight = status.daynight.state;
  document.getElementById("status-daynight").textContent = status.daynight.name;
  fillSelect(document.getElementById("device-select"),
    status.machines.map((m) => ({ value: m, text: m })), status.device.name);
  fillSelect(document.getElementById("module-select"),
    status.modules.map((m) => ({ value: m, text: String(m) })), status.module.id);
}

async function pollStatus() {
  const answer = await api("GET", "/api/status");
  if (answer.ok) {
    const status = answer.data;
    if (status.module.id !== panel.module) await loadStyle();
    else if (status.scheme !== panel.scheme) {
      panel.scheme = status.scheme;
      await refreshValues();
    }
    showStatus(status);
  }
}

function logRow(entry) {
  const shown = entry.direction === "set" || entry.direction === "correct";
  const words = shown ? (entry.words.length > 1 ? "(" + entry.words.join(",") + ")" : entry.words.join(",")) : "";
  return make("tr", { class: entry.direction + (entry.result === 0 ? "" : " failed"), "data-number": entry.number },
    make("td", { text: String(entry.number) }), make("td", { text: entry.direction }),
    make("td", { text: entry.name || "-" }), make("td", { text: String(entry.command) }),
    make("td", { text: words }), make("td", { text: entry.result === 0 ? "ok" : "failed (" + entry.result + ")" }));
}

async function pollLog() {
  const answer = await api("GET", "/api/isp-log?since=" + panel.logNext);
  if (!answer.ok) return;
  const body = document.querySelector("#isp-log tbody");
  const scroll = document.getElementById("log-scroll");
  const atEnd = scroll.scrollTop + scroll.clientHeight >= scroll.scrollHeight - 4;
  for (const entry of answer.data.entries) body.append(logRow(entry));
  while (body.rows.length > 500) body.deleteRow(0);
  panel.logNext = answer.data.next;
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

async function action(path, body, resultId, after) {
  const answer = await api("POST", path, body);
  const text = answer.ok ? answer.data.message : "refused: " + answer.data.error;
  showResult(document.getElementById(resultId), answer.ok, text);
  if (after) await after();
  await pollStatus();
}

function wire() {
  document.getElementById("save").addEventListener("click", () => action("/api/flush", {}, "action-result"));
  document.getElementById("discard").addEventListener("click",
    () => action("/api/discard", {}, "action-result", refreshValues));
  document.getElementById("factory-reset").addEventListener("click", () => {
    if (window.confirm("Factory settings for every scheme? The stored schemes are made afresh."))
      action("/api/reset", {}, "action-result", refreshValues);
  });
  document.getElementById("scheme-select").addEventListener("change", (event) =>
    action("/api/scheme", { scheme: Number(event.target.value) }, "status-result", refreshValues));
  document.getElementById("mode-select").addEventListener("change", (event) =>
    action("/api/mode", { mode: event.target.value }, "status-result"));
  document.getElementById("clock-form").addEventListener("submit", (event) => {
    event.preventDefault();
    action("/api/clock", { clock: document.getElementById("clock-input").value }, "status-result");
  });
  document.getElementById("clock-free").addEventListener("click",
    () => action("/api/clock", { clock: "free" }, "status-result"));
  document.getElementById("daynight-flip").addEventListener("click",
    () => action("/api/daynight", { state: panel.dayNight === 0 ? 1 : 0 }, "status-result"));
  document.getElementById("device-select").addEventListener("change", () => {
    document.getElementById("module-select").disabled = true;  // the other machine's modules come after the restart
  });
  document.getElementById("device-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    const device = document.getElementById("device-select").value;
    const moduleSelect = document.getElementById("module-select");
    const module = moduleSelect.disabled ? null : Number(moduleSelect.value);
    const result = document.getElementById("device-result");
    showResult(result, true, "restarting\u2026");
    const answer = await api("POST", "/api/device", { device, module });
    moduleSelect.disabled = false;
    showResult(result, answer.ok, answer.ok ? answer.data.message : "refused: " + answer.data.error);
    await loadStyle();
    await pollStatus();
  });
  document.getElementById("log-clear").addEventListener("click",
    () => document.querySelector("#isp-log tbody").replaceChildren());
}

// The preview: /api/preview.jpg?after=V answers with the next frame once the picture differs from version V
// (a second at most), so each frame is asked for as soon as the last one is shown. data-shown on the image is
// the version it shows.
async function followPicture() {
  const image = document.getElementById("preview");
  let version = "";
  for (;;) {
    let response = null;
    try {
      response = await fetch("/api/preview.jpg" + (version ? "?after=" + version : ""));
    } catch (failure) {
      response = null;
    }
    if (!response || !response.ok) {
      await new Promise((resolve) => setTimeout(resolve, 1000));
      continue;
    }
    const shown = response.headers.get("X-Picture-Version") || "";
    const url = URL.createObjectURL(await response.blob());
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
  await loadStyle();
  await pollStatus();
  document.body.dataset.ready = "1";
  every(1000, pollStatus);
  every(700, pollLog);
  followPicture();
}

start();
