// Refreshes the page from /api/status each second; draws each device's resistances over
// the last minutes. Reads only. A token given as the page's fragment (#token=...) is sent
// as a bearer token; the fragment never leaves the browser.
"use strict";

const COLOURS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b"];
const NAMES = ["A1", "A2", "B1", "B2", "B3", "B4"];
const SVG = "http://www.w3.org/2000/svg";

function token() {
  const match = /(?:^#|&)token=([^&]*)/.exec(window.location.hash);
  return match ? decodeURIComponent(match[1]) : "";
}

function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = String(text);
  if (className) node.className = className;
  return node;
}

function table(headings, rows) {
  const out = element("table");
  const head = element("tr");
  for (const h of headings) head.appendChild(element("th", h));
  out.appendChild(head);
  for (const row of rows) {
    const tr = element("tr");
    for (const cell of row) {
      const numeric = typeof cell === "number";
      tr.appendChild(element("td", cell, numeric ? "num" : ""));
    }
    out.appendChild(tr);
  }
  return out;
}

function age(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  if (s < 120) return s + " s";
  if (s < 7200) return Math.round(s / 60) + " min";
  return Math.round(s / 3600) + " h";
}

function time(ms) {
  return new Date(ms).toLocaleTimeString();
}

function label(svg, x, y, text, anchor) {
  const node = document.createElementNS(SVG, "text");
  node.setAttribute("x", x);
  node.setAttribute("y", y);
  node.setAttribute("font-size", "11");
  node.setAttribute("fill", "#555");
  if (anchor) node.setAttribute("text-anchor", anchor);
  node.textContent = text;
  svg.appendChild(node);
}

function ohms(value) {
  if (value >= 1e6) return (value / 1e6).toPrecision(3) + " M\u03A9";
  if (value >= 1e3) return (value / 1e3).toPrecision(3) + " k\u03A9";
  return value.toPrecision(3) + " \u03A9";
}

// Resistances span decades: the scale is logarithmic; time runs to now on the right, over
// the readings' age (at least 30 s, at most the 5 minutes kept).
function plot(device, now) {
  const width = 640, height = 180, left = 60, bottom = 16;
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "plot");
  svg.setAttribute("width", width);
  svg.setAttribute("height", height);
  svg.setAttribute("viewBox", "0 0 " + width + " " + height);
  svg.dataset.points = String(device.readings.length);
  const readings = device.readings;
  if (readings.length === 0) {
    const note = document.createElementNS(SVG, "text");
    note.setAttribute("x", 10);
    note.setAttribute("y", height / 2);
    note.textContent = "no resistance readings yet (they come from the clients' gres)";
    svg.appendChild(note);
    return svg;
  }
  let low = Infinity, high = -Infinity;
  for (const r of readings) for (const v of r.resistances) { low = Math.min(low, v); high = Math.max(high, v); }
  low = Math.log10(Math.max(low, 1)) - 0.1;
  high = Math.log10(Math.max(high, 1)) + 0.1;
  const span = Math.min(5 * 60 * 1000, Math.max(30 * 1000, now - readings[0].at_ms));
  const x = (at) => left + (1 - (now - at) / span) * (width - left - 4);
  const y = (v) => 6 + (high - Math.log10(Math.max(v, 1))) / (high - low) * (height - bottom - 12);
  label(svg, left - 4, 14, ohms(Math.pow(10, high)), "end");
  label(svg, left - 4, height - bottom, ohms(Math.pow(10, low)), "end");
  label(svg, left, height - 3, "-" + Math.round(span / 1000) + " s");
  label(svg, width - 4, height - 3, "now", "end");
  for (let i = 0; i < NAMES.length; ++i) {
    const line = document.createElementNS(SVG, "polyline");
    line.setAttribute("stroke", COLOURS[i]);
    line.setAttribute("points", readings.map((r) => x(r.at_ms).toFixed(1) + "," + y(r.resistances[i]).toFixed(1)).join(" "));
    svg.appendChild(line);
  }
  return svg;
}

function legend() {
  const div = element("div", undefined, "legend");
  NAMES.forEach((name, i) => {
    const span = element("span", "\u25A0 " + name);
    span.style.color = COLOURS[i];
    div.appendChild(span);
  });
  return div;
}

function render(status) {
  const now = status.now_ms;
  document.getElementById("summary").textContent =
    status.devices.length + " devices, " + status.links.length + " links, " +
    status.users.length + " users; versions " + status.versions.join(",") +
    "; up " + age(now - status.started_ms) + "; links accepted " + status.admission.accepted;
  const devices = document.getElementById("devices");
  devices.replaceChildren();
  for (const d of status.devices) {
    const last = d.readings.length ? d.readings[d.readings.length - 1] : null;
    const s = d.status;
    devices.appendChild(table(
      ["identity", "device", "state", "last exchange", "result", "status", "resistances"],
      [[d.id, d.label, d.state,
        d.last_exchange_ms ? d.last_code + " at " + time(d.last_exchange_ms) : "none",
        d.last_exchange_ms ? d.last_result : "",
        s ? "mode " + s.mode + ", errors " + s.error_flags + ", ref " + s.reference + ", sync " + s.sync : "none",
        last ? last.resistances.join(" ") : "none"]]));
    devices.lastChild.rows[1].cells[2].className = "state-" + d.state.replace(" ", "-");
    devices.appendChild(plot(d, now));
    devices.appendChild(legend());
  }
  const links = document.getElementById("links");
  links.replaceChildren(status.links.length === 0 ? element("p", "no links") : table(
    ["link", "user", "address", "version", "age", "requests"],
    status.links.map((l) => [l.id, l.user, l.address, l.version || "", age(now - l.since_ms), l.requests])));
  const users = document.getElementById("users");
  users.replaceChildren(status.users.length === 0 ? element("p", "no users") : table(
    ["name", "role", "key fingerprint"],
    status.users.map((u) => [u.name, u.role, u.fingerprint])));
  document.getElementById("updated").textContent = "updated " + time(now);
  document.body.dataset.updated = String(now);
}

async function refresh() {
  const headers = {};
  const t = token();
  if (t) headers.Authorization = "Bearer " + t;
  try {
    const response = await fetch("api/status", { headers: headers, cache: "no-store" });
    if (!response.ok) throw new Error("HTTP " + response.status);
    render(await response.json());
    document.getElementById("error").textContent = "";
  } catch (e) {
    document.getElementById("error").textContent = "cannot read the status: " + e.message;
  }
}

refresh();
setInterval(refresh, 1000);
