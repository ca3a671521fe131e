// The administrators' dashboard: reads the control plane's admin API with the admin token and
// redraws every few seconds. Every value from the API reaches the page as text (textContent,
// SVG attributes), never as markup.
"use strict";

const kTokenKey = "marrowlinden.adminToken";
const kTokenFragment = "#token=";
const kRefreshMilliseconds = 5000;
const kActions = ["allow", "mask", "block"];
const kIncidentPageSize = 50;
const kPolicyReason = "policy";  // an incident decided by the control plane's policy
const kSvgNamespace = "http://www.w3.org/2000/svg";
// The chart's axis is marked at whole local times: every ten minutes, every three hours, or at
// every midnight.
const kPeriods = {
  hour: { seconds: 3600, bucketSeconds: 60, marks: { minutes: 10 } },
  day: { seconds: 24 * 3600, bucketSeconds: 3600, marks: { hours: 3 } },
  week: { seconds: 7 * 24 * 3600, bucketSeconds: 6 * 3600, marks: { days: 1 } },
};
const kWeekdays = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

const page = {
  body: document.body,
  login: document.getElementById("login"),
  token: document.getElementById("token"),
  error: document.getElementById("error"),
  panels: document.getElementById("panels"),
  period: document.getElementById("period"),
  timezone: document.getElementById("timezone"),
  updated: document.getElementById("updated"),
  forget: document.getElementById("forget"),
  showOverview: document.getElementById("show-overview"),
  showIncidents: document.getElementById("show-incidents"),
  incidents: document.getElementById("incidents"),
  filters: document.getElementById("incident-filters"),
  filterAgent: document.getElementById("filter-agent"),
  filterSearch: document.getElementById("filter-search"),
  filterApp: document.getElementById("filter-app"),
  filterAction: document.getElementById("filter-action"),
  filterKind: document.getElementById("filter-kind"),
  incidentSummary: document.getElementById("incident-summary"),
  exportButton: document.getElementById("export"),
  exportStatus: document.getElementById("export-status"),
  newer: document.getElementById("newer"),
  older: document.getElementById("older"),
};

let refreshTimer = 0;
let latestLoad = 0;  // a load that a newer one overtook (a change of period) is dropped
let view = "overview";
// Whether each view has shown data: a refresh that fails then leaves it, marked stale.
const shown = { overview: false, incidents: false };
let lastUpdated = null;
// The API's readable names, by type and identifier.
let names = new Map();
// The incident pages: the `before` of each page older than the first that led here, and this
// page's own; the next page's, when there is one.
const incidentPages = { previous: [], before: "", next: "" };
// The choices each filter offers now, as JSON.
const offeredChoices = new WeakMap();

class LoadError extends Error {
  constructor(message, tokenRefused) {
    super(message);
    this.tokenRefused = tokenRefused;
  }
}

// A token handed over in the fragment (never sent to the server) is kept for the tab and
// removed from the address bar and the history at once.
function adoptFragmentToken() {
  if (!location.hash.startsWith(kTokenFragment)) return;
  const encoded = location.hash.slice(kTokenFragment.length);
  let token = encoded;
  try {
    token = decodeURIComponent(encoded);
  } catch {
    // A stray "%" that starts no escape: the token is taken as it was typed.
  }
  if (token) sessionStorage.setItem(kTokenKey, token);
  history.replaceState(null, "", location.pathname + location.search);
}

// Every request to the admin API: the bearer header, nothing cached, no cookie, no referrer.
function adminFetch(path, token, method = "GET") {
  return fetch(path, {
    method,
    headers: { Authorization: "Bearer " + token },
    cache: "no-store",
    credentials: "omit",
    referrerPolicy: "no-referrer",
  });
}

async function getDocument(path, token) {
  let response;
  try {
    response = await adminFetch(path, token);
  } catch {
    throw new LoadError("the control plane cannot be reached.", false);
  }
  let body = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  if (response.status === 401) {
    throw new LoadError("the admin token was refused (HTTP 401).", true);
  }
  if (!response.ok) {
    const reason = body && typeof body.error === "string" ? ": " + body.error : "";
    throw new LoadError(path + " answered HTTP " + response.status + reason + ".", false);
  }
  if (body === null || typeof body !== "object") {
    throw new LoadError(path + " did not answer with JSON.", false);
  }
  return body;
}

function listOf(answer, name, path) {
  if (!Array.isArray(answer[name])) {
    throw new LoadError(path + " has no list \"" + name + "\".", false);
  }
  return answer[name];
}

async function loadAll(token, period) {
  const since = Math.floor(Date.now() / 1000) - period.seconds;
  const paths = {
    groups: "/admin/alert-groups?limit=100",
    inspections: "/admin/inspections?since=" + since + "&bucketSeconds=" + period.bucketSeconds,
    kinds: "/admin/kinds?since=" + since,
    fleet: "/admin/fleet",
    names: "/admin/names",
  };
  const [groups, inspections, kinds, fleet, named] = await Promise.all(
    Object.values(paths).map((path) => getDocument(path, token)));
  return {
    since,
    groups: listOf(groups, "groups", paths.groups),
    buckets: listOf(inspections, "buckets", paths.inspections),
    kinds: listOf(kinds, "kinds", paths.kinds),
    fleet: { agents: listOf(fleet, "agents", paths.fleet), silentAfterHours: fleet.silentAfterHours },
    names: listOf(named, "names", paths.names),
  };
}

function pad(number) {
  return String(number).padStart(2, "0");
}

function localTime(date, withDate) {
  const clock = pad(date.getHours()) + ":" + pad(date.getMinutes());
  if (!withDate) return clock;
  return date.getFullYear() + "-" + pad(date.getMonth() + 1) + "-" + pad(date.getDate()) + " " +
    clock + ":" + pad(date.getSeconds());
}

function ago(date) {
  const seconds = Math.max(0, Math.round((Date.now() - date.getTime()) / 1000));
  if (seconds < 60) return seconds + " s ago";
  if (seconds < 3600) return Math.floor(seconds / 60) + " min ago";
  if (seconds < 86400) return Math.floor(seconds / 3600) + " h ago";
  return Math.floor(seconds / 86400) + " days ago";
}

// The browser's time zone, in which every time on the page is shown.
function timeZoneText() {
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const offset = -new Date().getTimezoneOffset();
  if (offset === 0 && (!zone || zone === "UTC" || zone === "Etc/UTC")) return "Times in UTC";
  const sign = offset < 0 ? "-" : "+";
  const utc = "UTC" + sign + pad(Math.floor(Math.abs(offset) / 60)) + ":" +
    pad(Math.abs(offset) % 60);
  return "Times in " + (zone ? zone + " (" + utc + ")" : utc);
}

function cell(row, text, className) {
  const td = row.insertCell();
  td.textContent = String(text);
  if (className) td.className = className;
  return td;
}

function timeCell(row, rfc3339, suffix) {
  const date = new Date(rfc3339);
  const td = cell(row, Number.isNaN(date.getTime()) ? rfc3339 : localTime(date, true) + suffix(date),
    "time");
  td.title = String(rfc3339);
}

// ---- Names: applications, kinds and reasons as the API names them ---------------------------

function adoptNames(list) {
  names = new Map(list.map((entry) => [entry.type + "\u0000" + entry.id, String(entry.name)]));
}

function nameOf(type, id) {
  return names.get(type + "\u0000" + id) || "";
}

function namesOfType(type) {
  const prefix = type + "\u0000";
  return [...names.entries()].filter(([key]) => key.startsWith(prefix))
    .map(([key, name]) => ({ id: key.slice(prefix.length), name }));
}

// An application by its name, with its bundle identifier beside it. The identifier may wrap
// after its dots only, never inside a word.
function appCell(row, bundleId) {
  const td = row.insertCell();
  td.className = "app";
  const name = nameOf("app", bundleId);
  if (name) {
    const label = document.createElement("span");
    label.className = "app-name";
    label.textContent = name;
    td.append(label, " ");
  }
  const id = document.createElement("span");
  id.className = name ? "bundle" : "bundle alone";
  const parts = String(bundleId).split(".");
  parts.forEach((part, index) => {
    const last = index === parts.length - 1;
    id.append(last ? part : part + ".");
    if (!last) id.append(document.createElement("wbr"));
  });
  td.append(id);
  return td;
}

// A kind by its readable name, its identifier in the tooltip.
function kindLabel(kind) {
  const label = document.createElement("span");
  label.className = "kind";
  label.textContent = nameOf("kind", kind) || String(kind);
  label.title = String(kind);
  return label;
}

// The kinds found, by name; a send that was blocked on the Mac was not inspected at all.
function kindsCell(row, kinds, inspected) {
  const td = row.insertCell();
  const found = Array.isArray(kinds) ? kinds : [];
  found.forEach((kind, index) => {
    if (index > 0) td.append(", ");
    td.append(kindLabel(kind));
  });
  if (found.length === 0) {
    td.className = "none";
    td.textContent = inspected ? "none" : "not inspected";
  }
  return td;
}

// On a narrow screen a table's rows become blocks whose cells carry their column's name.
function labelCells(id) {
  const headers = [...document.querySelectorAll("#" + id + " thead th")].map((th) => th.textContent);
  for (const row of document.querySelectorAll("#" + id + " tbody tr")) {
    [...row.cells].forEach((td, index) => {
      if (td.colSpan === 1) td.dataset.label = headers[index] || "";
    });
  }
}

// Replaces a table's rows; an empty list says so in one row instead of leaving a bare header.
function fillTable(id, items, addRow, emptyText) {
  const body = document.querySelector("#" + id + " tbody");
  body.replaceChildren();
  for (const item of items) addRow(body.insertRow(), item);
  if (items.length === 0) {
    const td = cell(body.insertRow(), emptyText, "empty");
    td.colSpan = document.querySelectorAll("#" + id + " thead th").length;
  }
}

function svg(name, attributes, parent) {
  const element = document.createElementNS(kSvgNamespace, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  parent.appendChild(element);
  return element;
}

// The grid's step: 1, 2 or 5 times a power of ten, so that four steps reach the highest bar.
function gridStep(highest) {
  const wanted = Math.max(1, highest / 4);
  const power = Math.pow(10, Math.floor(Math.log10(wanted)));
  return [1, 2, 5, 10].map((factor) => factor * power).find((step) => step >= wanted);
}

// Each action's pattern: with the separators between stacked bars, the actions stay apart for
// an eye that cannot tell their hues.
function definePatterns(chart) {
  const defs = svg("defs", {}, chart);
  const mask = svg("pattern", { id: "pattern-mask", width: 6, height: 6,
    patternUnits: "userSpaceOnUse", patternTransform: "rotate(45)" }, defs);
  svg("rect", { width: 6, height: 6, class: "mask-ground" }, mask);
  svg("rect", { width: 2, height: 6, class: "mask-stripe" }, mask);
  const block = svg("pattern", { id: "pattern-block", width: 6, height: 6,
    patternUnits: "userSpaceOnUse" }, defs);
  svg("rect", { width: 6, height: 6, class: "block-ground" }, block);
  svg("circle", { cx: 3, cy: 3, r: 1.2, class: "block-dot" }, block);
}

// The whole local times from `first` to `end` (Unix seconds) that the period marks its axis at.
function axisMarks(first, end, marks) {
  const time = new Date(first * 1000);
  time.setSeconds(0, 0);
  if (marks.minutes) time.setMinutes(time.getMinutes() - (time.getMinutes() % marks.minutes));
  else time.setMinutes(0);
  if (marks.days) time.setHours(0);
  const found = [];
  while (time.getTime() <= end * 1000) {
    if (time.getTime() >= first * 1000 && (!marks.hours || time.getHours() % marks.hours === 0)) {
      found.push(new Date(time.getTime()));
    }
    if (marks.days) time.setDate(time.getDate() + marks.days);
    else if (marks.hours) time.setHours(time.getHours() + 1);
    else time.setMinutes(time.getMinutes() + marks.minutes);
  }
  return found;
}

// A mark at midnight names its day, so that a day's hours are not taken for another's.
function markLabel(time, marks) {
  if (marks.days || (marks.hours && time.getHours() === 0)) {
    return kWeekdays[time.getDay()] + " " + pad(time.getMonth() + 1) + "-" + pad(time.getDate());
  }
  return localTime(time, false);
}

// Stacked bars, one per bucket of the period, allow at the bottom and block on top; the axis is
// marked at whole hours or days, each label only where it fits whole.
function drawChart(buckets, since, period) {
  const width = 1000, height = 240, left = 44, right = 8, top = 8, bottom = 24;
  const labelCharWidth = 6.6;  // of the 11 px labels
  const first = Math.floor(since / period.bucketSeconds) * period.bucketSeconds;
  const slots = Math.floor((Math.floor(Date.now() / 1000) - first) / period.bucketSeconds) + 1;
  const counts = Array.from({ length: slots }, () => ({ allow: 0, mask: 0, block: 0 }));
  for (const bucket of buckets) {
    const start = Date.parse(bucket.start) / 1000;
    const slot = Math.floor((start - first) / period.bucketSeconds);
    if (slot >= 0 && slot < slots && kActions.includes(bucket.action)) {
      counts[slot][bucket.action] += Number(bucket.count) || 0;
    }
  }
  const step = gridStep(Math.max(0, ...counts.map((c) => c.allow + c.mask + c.block)));
  const peak = 4 * step;
  const totals = {};
  for (const action of kActions) totals[action] = counts.reduce((sum, c) => sum + c[action], 0);

  const chart = svg("svg", { viewBox: "0 0 " + width + " " + height, role: "img",
    "aria-label": "Inspections per interval by action: " +
      kActions.map((action) => totals[action] + " " + action).join(", ") +
      ". The numbers are in the table below the chart." }, document.createDocumentFragment());
  definePatterns(chart);
  const plotWidth = width - left - right, plotHeight = height - top - bottom;
  for (let i = 0; i <= 4; ++i) {
    const y = top + plotHeight - (plotHeight * i) / 4;
    svg("line", { x1: left, x2: width - right, y1: y, y2: y }, chart);
    svg("text", { x: left - 6, y: y + 4, "text-anchor": "end" }, chart).textContent =
      String(step * i);
  }
  const slotWidth = plotWidth / slots;
  counts.forEach((count, slot) => {
    const x = left + slot * slotWidth;
    let base = top + plotHeight;
    for (const action of kActions) {
      if (count[action] === 0) continue;
      const barHeight = (plotHeight * count[action]) / peak;
      base -= barHeight;
      const bar = svg("rect", { x: x + slotWidth * 0.1, y: base, width: slotWidth * 0.8,
        height: barHeight, class: "bar " + action }, chart);
      svg("title", {}, bar).textContent = count[action] + " " + action;
    }
  });
  let lastLabelEnd = -Infinity;
  const end = first + slots * period.bucketSeconds;
  for (const mark of axisMarks(first, end, period.marks)) {
    const x = left + ((mark.getTime() / 1000 - first) / period.bucketSeconds) * slotWidth;
    svg("line", { x1: x, x2: x, y1: top + plotHeight, y2: top + plotHeight + 4, class: "mark" },
      chart);
    const text = markLabel(mark, period.marks);
    const half = (text.length * labelCharWidth) / 2;
    if (x - half < 0 || x + half > width || x - half < lastLabelEnd + 8) continue;
    svg("text", { x, y: height - 6, "text-anchor": "middle" }, chart).textContent = text;
    lastLabelEnd = x + half;
  }
  document.getElementById("chart").replaceChildren(chart);

  const legend = document.getElementById("legend");
  legend.replaceChildren();
  for (const action of kActions) {
    const item = document.createElement("li");
    item.className = action;
    item.textContent = action + ": " + totals[action];
    legend.appendChild(item);
  }
  fillTable("chart-table", counts.map((count, slot) => ({ slot, count })), (row, { slot, count }) => {
    const start = new Date((first + slot * period.bucketSeconds) * 1000);
    const th = document.createElement("th");
    th.scope = "row";
    th.className = "time";
    th.textContent = localTime(start, true);
    row.appendChild(th);
    for (const action of kActions) cell(row, count[action], "num");
  }, "No interval.");
}

function byApplication(buckets) {
  const apps = new Map();
  for (const bucket of buckets) {
    if (!apps.has(bucket.app)) apps.set(bucket.app, { allow: 0, mask: 0, block: 0 });
    if (kActions.includes(bucket.action)) {
      apps.get(bucket.app)[bucket.action] += Number(bucket.count) || 0;
    }
  }
  return [...apps.entries()].sort((a, b) => String(a[0]).localeCompare(String(b[0])));
}

function render(data, period) {
  adoptNames(data.names);
  renderAlertGroups(data.groups);
  drawChart(data.buckets, data.since, period);
  fillTable("apps", byApplication(data.buckets), (row, [app, counts]) => {
    appCell(row, app);
    for (const action of kActions) cell(row, counts[action], "num");
  }, "No inspections in this period.");
  fillTable("kinds", data.kinds, (row, kind) => {
    row.insertCell().appendChild(kindLabel(kind.kind));
    cell(row, kind.count, "num");
  }, "No sensitive data found in this period.");
  renderFleet(data.fleet);
}

// Alert groups: identical alerts counted together, and acknowledged by an administrator. An
// acknowledgement names the newest alert the page showed, so that one arriving meanwhile keeps
// its group active.

const kAcknowledgePath = "/admin/alert-groups/acknowledge";

function acknowledgedText(group) {
  if (typeof group.acknowledgedBy !== "string") return "";
  const at = new Date(group.acknowledgedAt);
  return group.acknowledgedBy + ", " +
    (Number.isNaN(at.getTime()) ? String(group.acknowledgedAt) : localTime(at, true));
}

function stateCell(row, group) {
  const td = row.insertCell();
  td.className = "state";
  const acknowledged = acknowledgedText(group);
  if (group.state === "acknowledged") {
    td.textContent = "Acknowledged by " + acknowledged;
    return;
  }
  const label = document.createElement("span");
  label.className = "active";
  label.textContent = "Active";
  td.appendChild(label);
  if (acknowledged) {
    const earlier = document.createElement("span");
    earlier.className = "muted";
    earlier.textContent = " (last acknowledged by " + acknowledged + ")";
    td.appendChild(earlier);
  }
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = "Acknowledge";
  button.addEventListener("click", () => acknowledgeGroup(group, button));
  td.appendChild(button);
}

function renderAlertGroups(groups) {
  fillTable("alert-groups", groups, (row, group) => {
    row.className = group.state === "acknowledged" ? "acknowledged" : "active";
    timeCell(row, group.last, () => "");
    cell(row, group.agent);
    appCell(row, group.app);
    cell(row, group.message, "message");
    cell(row, group.count, "num");
    timeCell(row, group.first, () => "");
    stateCell(row, group);
  }, "No alerts.");
  labelCells("alert-groups");
}

async function acknowledgeGroup(group, button) {
  const token = sessionStorage.getItem(kTokenKey);
  const failure = document.getElementById("acknowledge-error");
  button.disabled = true;
  let problem = "";
  try {
    const response = await adminFetch(kAcknowledgePath + "?group=" +
      encodeURIComponent(group.id) + "&through=" + encodeURIComponent(group.lastAlert), token,
      "POST");
    if (!response.ok) problem = "the control plane answered HTTP " + response.status + ".";
  } catch {
    problem = "the control plane cannot be reached.";
  }
  failure.textContent = problem ? "Could not acknowledge the alerts: " + problem : "";
  failure.hidden = !problem;
  refresh();
}

// The fleet: every agent of the tokens file, those never heard from or silent first.

const kFleetStatus = {
  never: "Never heard from",
  silent: "Silent",
  reporting: "Reporting",
};

function renderFleet(fleet) {
  const hours = Number(fleet.silentAfterHours);
  document.getElementById("fleet-note").textContent = Number.isFinite(hours) ?
    "Silent: not heard from for over " + hours + " h. A Mac asleep or off, an agent unloaded or " +
    "removed, or the network can each be why." : "";
  fillTable("fleet", fleet.agents, (row, agent) => {
    row.className = String(agent.status);
    cell(row, agent.agent);
    cell(row, kFleetStatus[agent.status] || String(agent.status), "status");
    if (typeof agent.lastSeen === "string") {
      timeCell(row, agent.lastSeen, (date) => " (" + ago(date) + ")");
    } else {
      cell(row, "never", "empty");
    }
    cell(row, typeof agent.lastAction === "string" ? agent.lastAction : "none yet");
  }, "No agent is enrolled in the tokens file.");
}

// ---- Incidents: the filter, its pages and its export -----------------------------------------

// The filter as the form and the period give it; empty choices are left out.
function incidentFilter(period) {
  const parameters = new URLSearchParams();
  parameters.set("since", String(Math.floor(Date.now() / 1000) - period.seconds));
  const fields = { agent: page.filterAgent, search: page.filterSearch, app: page.filterApp,
    action: page.filterAction, kind: page.filterKind };
  for (const [name, field] of Object.entries(fields)) {
    const value = field.value.trim();
    if (value) parameters.set(name, value);
  }
  return parameters;
}

async function loadIncidents(token, period) {
  const parameters = incidentFilter(period);
  parameters.set("limit", String(kIncidentPageSize));
  if (incidentPages.before) parameters.set("before", incidentPages.before);
  const path = "/admin/incidents?" + parameters;
  const answer = await getDocument(path, token);
  return {
    total: Number(answer.total) || 0,
    next: typeof answer.next === "string" ? answer.next : "",
    incidents: listOf(answer, "incidents", path),
  };
}

// Replaces a select's choices, keeping the one made (also when it is no longer offered). Choices
// that did not change are left alone, so that a refresh never closes a list someone is reading.
function offerChoices(select, choices, anyText) {
  const chosen = select.value;
  if (chosen && !choices.some((choice) => choice.value === chosen)) {
    choices.push({ value: chosen, text: chosen });
  }
  const offered = JSON.stringify(choices);
  if (offeredChoices.get(select) === offered) return;
  offeredChoices.set(select, offered);
  const options = [new Option(anyText, "")].concat(
    choices.map((choice) => new Option(choice.text, choice.value)));
  select.replaceChildren(...options);
  select.value = chosen;
}

function offerIncidentChoices(data) {
  offerChoices(page.filterAgent,
    [...new Set(data.fleet.agents.map((agent) => String(agent.agent)))].sort()
      .map((agent) => ({ value: agent, text: agent })), "any agent");
  const apps = new Set(namesOfType("app").map((app) => app.id));
  for (const bucket of data.buckets) apps.add(String(bucket.app));
  offerChoices(page.filterApp, [...apps].sort().map((app) => ({
    value: app, text: nameOf("app", app) ? nameOf("app", app) + " (" + app + ")" : app })),
  "any application");
  offerChoices(page.filterKind, namesOfType("kind").map((kind) => ({
    value: kind.id, text: kind.name })), "any kind");
}

function riskText(level) {
  return level ? String(level) : "unknown";
}

function renderIncidents(result) {
  fillTable("incident-list", result.incidents, (row, incident) => {
    timeCell(row, incident.time, () => "");
    cell(row, incident.agent);
    appCell(row, incident.app);
    cell(row, incident.action, "action");
    kindsCell(row, incident.kinds, incident.reason === kPolicyReason);
    cell(row, riskText(incident.riskLevel));
    cell(row, nameOf("reason", incident.reason) || incident.reason);
  }, "No incident matches this filter in this period.");
  labelCells("incident-list");
  const skipped = incidentPages.previous.length * kIncidentPageSize;
  page.incidentSummary.textContent = result.incidents.length === 0 ?
    "No incidents." :
    "Incidents " + (skipped + 1) + "–" + (skipped + result.incidents.length) + " of " +
      result.total + ", newest first.";
  incidentPages.next = result.next;
  page.older.disabled = !result.next;
  page.newer.disabled = incidentPages.previous.length === 0;
}

function firstIncidentPage() {
  incidentPages.previous = [];
  incidentPages.before = "";
  incidentPages.next = "";
}

function turnIncidentPage(older) {
  if (older) {
    if (!incidentPages.next) return;
    incidentPages.previous.push(incidentPages.before);
    incidentPages.before = incidentPages.next;
  } else {
    if (incidentPages.previous.length === 0) return;
    incidentPages.before = incidentPages.previous.pop();
  }
  refresh();
}

// The file name the answer gives, from its Content-Disposition.
function attachmentName(disposition) {
  const found = /filename="([^"]+)"/.exec(disposition || "");
  return found ? found[1] : "incidents.csv";
}

// The export is read with the bearer header like every other request, so the token never
// appears in an address, and is handed to the browser as a download from a blob: address,
// which only this page can open.
async function exportIncidents() {
  const token = sessionStorage.getItem(kTokenKey);
  if (!token) return;
  const path = "/admin/incidents.csv?" + incidentFilter(currentPeriod());
  page.exportStatus.textContent = "Exporting…";
  let response;
  try {
    response = await adminFetch(path, token);
  } catch {
    page.exportStatus.textContent = "Could not export: the control plane cannot be reached.";
    return;
  }
  if (!response.ok) {
    page.exportStatus.textContent = "Could not export: the control plane answered HTTP " +
      response.status + ".";
    return;
  }
  const name = attachmentName(response.headers.get("Content-Disposition"));
  const address = URL.createObjectURL(await response.blob());
  const link = document.createElement("a");
  link.href = address;
  link.download = name;
  link.hidden = true;
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has taken the blob by the time the next refresh runs.
  setTimeout(() => URL.revokeObjectURL(address), kRefreshMilliseconds);
  page.exportStatus.textContent = "Saved " + name + "." +
    (response.headers.get("X-Incidents-Next") ?
      " It holds the newest incidents only, as many as one export takes: narrow the filter " +
      "or the period for the rest." : "");
}

// ---- Showing the page ----------------------------------------------------------------------

function currentPeriod() {
  return kPeriods[page.period.value] || kPeriods.day;
}

function show(state) {
  const hasToken = Boolean(sessionStorage.getItem(kTokenKey));
  const showing = state === "loaded" || state === "stale";
  page.body.dataset.state = state;
  page.panels.hidden = !showing || view !== "overview";
  page.incidents.hidden = !showing || view !== "incidents";
  page.error.hidden = state !== "error" && state !== "stale";
  page.login.hidden = hasToken;
  page.forget.hidden = !hasToken;
  page.showOverview.setAttribute("aria-pressed", String(view === "overview"));
  page.showIncidents.setAttribute("aria-pressed", String(view === "incidents"));
}

function failureText(error) {
  return error instanceof LoadError ? error.message : "the answer could not be read.";
}

async function refresh() {
  clearTimeout(refreshTimer);
  const token = sessionStorage.getItem(kTokenKey);
  if (!token) {
    show("login");
    return;
  }
  const period = currentPeriod();
  const load = ++latestLoad;
  const shownView = view;
  try {
    const [data, incidents] = await Promise.all([
      loadAll(token, period),
      shownView === "incidents" ? loadIncidents(token, period) : null,
    ]);
    if (load !== latestLoad) return;
    render(data, period);
    offerIncidentChoices(data);
    if (incidents) renderIncidents(incidents);
    shown.overview = true;
    shown[shownView] = true;
    lastUpdated = new Date();
    page.error.textContent = "";
    page.updated.textContent = "Updated " + localTime(lastUpdated, true);
    page.updated.classList.remove("stale");
    show("loaded");
  } catch (error) {
    if (load !== latestLoad) return;
    if (error instanceof LoadError && error.tokenRefused) {
      sessionStorage.removeItem(kTokenKey);
      shown.overview = shown.incidents = false;
      page.error.textContent = "Could not load the dashboard data: " + failureText(error);
      show("error");
      return;
    }
    if (shown[shownView]) {
      // What is shown stays, marked as what it is: data of an earlier moment.
      page.error.textContent = "Could not refresh the dashboard data: " + failureText(error) +
        " Showing the data of " + localTime(lastUpdated, true) + ".";
      page.updated.textContent = "Not current: updated " + localTime(lastUpdated, true);
      page.updated.classList.add("stale");
      show("stale");
    } else {
      page.error.textContent = "Could not load the dashboard data: " + failureText(error);
      show("error");
    }
  }
  refreshTimer = setTimeout(refresh, kRefreshMilliseconds);
}

function showView(name) {
  view = name;
  show(page.body.dataset.state);
  refresh();
}

page.login.addEventListener("submit", (event) => {
  event.preventDefault();
  sessionStorage.setItem(kTokenKey, page.token.value);
  page.token.value = "";
  page.error.textContent = "";
  refresh();
});
page.forget.addEventListener("click", () => {
  sessionStorage.removeItem(kTokenKey);
  shown.overview = shown.incidents = false;
  page.error.textContent = "";
  refresh();
});
page.period.addEventListener("change", () => {
  firstIncidentPage();
  refresh();
});
page.showOverview.addEventListener("click", () => showView("overview"));
page.showIncidents.addEventListener("click", () => showView("incidents"));
page.filters.addEventListener("submit", (event) => {
  event.preventDefault();
  firstIncidentPage();
  refresh();
});
for (const select of [page.filterAgent, page.filterApp, page.filterAction, page.filterKind]) {
  select.addEventListener("change", () => {
    firstIncidentPage();
    refresh();
  });
}
page.older.addEventListener("click", () => turnIncidentPage(true));
page.newer.addEventListener("click", () => turnIncidentPage(false));
page.exportButton.addEventListener("click", exportIncidents);

page.timezone.textContent = timeZoneText();
adoptFragmentToken();
refresh();
