// The administrators' dashboard: reads the control plane's admin API with the admin token and
// redraws every few seconds. Every value from the API reaches the page as text (textContent,
// SVG attributes), never as markup.
"use strict";

const kTokenKey = "marrowlinden.adminToken";
const kTokenFragment = "#token=";
const kRefreshMilliseconds = 5000;
const kActions = ["allow", "mask", "block"];
const kSvgNamespace = "http://www.w3.org/2000/svg";
const kPeriods = {
  hour: { seconds: 3600, bucketSeconds: 60 },
  day: { seconds: 24 * 3600, bucketSeconds: 3600 },
  week: { seconds: 7 * 24 * 3600, bucketSeconds: 6 * 3600 },
};

const page = {
  body: document.body,
  login: document.getElementById("login"),
  token: document.getElementById("token"),
  error: document.getElementById("error"),
  panels: document.getElementById("panels"),
  period: document.getElementById("period"),
  updated: document.getElementById("updated"),
  forget: document.getElementById("forget"),
};

let refreshTimer = 0;
let latestLoad = 0;  // a load that a newer one overtook (a change of period) is dropped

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

async function getDocument(path, token) {
  let response;
  try {
    response = await fetch(path, {
      headers: { Authorization: "Bearer " + token },
      cache: "no-store",
      credentials: "omit",
      referrerPolicy: "no-referrer",
    });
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
  };
  const [groups, inspections, kinds, fleet] = await Promise.all(
    Object.values(paths).map((path) => getDocument(path, token)));
  return {
    since,
    groups: listOf(groups, "groups", paths.groups),
    buckets: listOf(inspections, "buckets", paths.inspections),
    kinds: listOf(kinds, "kinds", paths.kinds),
    fleet: { agents: listOf(fleet, "agents", paths.fleet), silentAfterHours: fleet.silentAfterHours },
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

// Stacked bars, one per bucket of the period, allow at the bottom and block on top.
function drawChart(buckets, since, period) {
  const width = 1000, height = 240, left = 44, right = 8, top = 8, bottom = 24;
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

  const chart = svg("svg", { viewBox: "0 0 " + width + " " + height, role: "img",
    "aria-label": "Inspections per interval by action" }, document.createDocumentFragment());
  const plotWidth = width - left - right, plotHeight = height - top - bottom;
  for (let i = 0; i <= 4; ++i) {
    const y = top + plotHeight - (plotHeight * i) / 4;
    svg("line", { x1: left, x2: width - right, y1: y, y2: y }, chart);
    svg("text", { x: left - 6, y: y + 4, "text-anchor": "end" }, chart).textContent =
      String(step * i);
  }
  const slotWidth = plotWidth / slots;
  const labelEvery = Math.ceil(slots / 8);
  counts.forEach((count, slot) => {
    const x = left + slot * slotWidth;
    let base = top + plotHeight;
    for (const action of kActions) {
      if (count[action] === 0) continue;
      const barHeight = (plotHeight * count[action]) / peak;
      base -= barHeight;
      const bar = svg("rect", { x: x + slotWidth * 0.1, y: base, width: slotWidth * 0.8,
        height: barHeight, class: action }, chart);
      svg("title", {}, bar).textContent = count[action] + " " + action;
    }
    if (slot % labelEvery === 0) {
      const start = new Date((first + slot * period.bucketSeconds) * 1000);
      svg("text", { x: x + slotWidth / 2, y: height - 6, "text-anchor": "middle" }, chart)
        .textContent = (period.seconds > 24 * 3600 ?
          pad(start.getMonth() + 1) + "-" + pad(start.getDate()) + " " : "") +
        localTime(start, false);
    }
  });
  document.getElementById("chart").replaceChildren(chart);

  const legend = document.getElementById("legend");
  legend.replaceChildren();
  for (const action of kActions) {
    const item = document.createElement("li");
    item.className = action;
    item.textContent = action + ": " + counts.reduce((sum, c) => sum + c[action], 0);
    legend.appendChild(item);
  }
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
  renderAlertGroups(data.groups);
  drawChart(data.buckets, data.since, period);
  fillTable("apps", byApplication(data.buckets), (row, [app, counts]) => {
    cell(row, app);
    for (const action of kActions) cell(row, counts[action], "num");
  }, "No inspections in this period.");
  fillTable("kinds", data.kinds, (row, kind) => {
    cell(row, kind.kind);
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
    cell(row, group.app);
    cell(row, group.message, "message");
    cell(row, group.count, "num");
    timeCell(row, group.first, () => "");
    stateCell(row, group);
  }, "No alerts.");
}

async function acknowledgeGroup(group, button) {
  const token = sessionStorage.getItem(kTokenKey);
  const failure = document.getElementById("acknowledge-error");
  button.disabled = true;
  let problem = "";
  try {
    const response = await fetch(kAcknowledgePath + "?group=" + encodeURIComponent(group.id) +
      "&through=" + encodeURIComponent(group.lastAlert), {
      method: "POST",
      headers: { Authorization: "Bearer " + token },
      cache: "no-store",
      credentials: "omit",
      referrerPolicy: "no-referrer",
    });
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

function show(state) {
  const hasToken = Boolean(sessionStorage.getItem(kTokenKey));
  page.body.dataset.state = state;
  page.panels.hidden = state !== "loaded";
  page.error.hidden = state !== "error";
  page.login.hidden = hasToken;
  page.forget.hidden = !hasToken;
}

async function refresh() {
  clearTimeout(refreshTimer);
  const token = sessionStorage.getItem(kTokenKey);
  if (!token) {
    show("login");
    return;
  }
  const period = kPeriods[page.period.value] || kPeriods.day;
  const load = ++latestLoad;
  try {
    const data = await loadAll(token, period);
    if (load !== latestLoad) return;
    render(data, period);
    page.error.textContent = "";
    page.updated.textContent = "Updated " + localTime(new Date(), true);
    show("loaded");
  } catch (error) {
    if (load !== latestLoad) return;
    page.error.textContent = "Could not load the dashboard data: " +
      (error instanceof LoadError ? error.message : "the answer could not be read.");
    if (error instanceof LoadError && error.tokenRefused) {
      sessionStorage.removeItem(kTokenKey);
      show("error");
      return;
    }
    show("error");
  }
  refreshTimer = setTimeout(refresh, kRefreshMilliseconds);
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
  page.error.textContent = "";
  refresh();
});
page.period.addEventListener("change", refresh);

adoptFragmentToken();
refresh();
