// The status page: reads /api/status every two seconds, the last day's history every
// minute (and at once when the DC input changes) and the last events, and draws them. The
// history and the events it has are kept: each refresh asks only for what came after the
// newest it holds, and the whole range is asked again once an hour (a clock set back writes
// rows the page would not ask for). It only reads; nothing here changes the module.
"use strict";

const STATUS_EVERY_MS = 2000;
const HISTORY_EVERY_MS = 60000;
const EVENTS_EVERY_MS = 10000;
const WHOLE_AGAIN_MS = 3600 * 1000;
const DAY_MS = 24 * 3600 * 1000;
const EVENTS_SHOWN = 10;
const EVENT_DAYS = 7;

let lastDc = null;
let threshold = NaN;

// Rows of an export the page keeps, refreshed from the newest it holds on. `since` is
// inclusive: rows of the newest second come again and are told apart by their text.
class KeptRows {
  constructor(path, range, keepMs) {
    this.path = path;
    this.range = range;
    this.keepMs = keepMs;
    this.rows = [];
    this.wholeAt = -Infinity;
    this.asking = null;
  }

  // One question at a time: a second refresh while one is out shares its answer.
  refresh() {
    if (!this.asking) this.asking = this.ask().finally(() => { this.asking = null; });
    return this.asking;
  }

  async ask() {
    const whole = this.rows.length === 0 || Date.now() - this.wholeAt > WHOLE_AGAIN_MS;
    const since = whole ? this.range : encodeURIComponent(this.rows[this.rows.length - 1].time);
    const response = await fetch(`${this.path}?since=${since}&format=json`, { cache: "no-store" });
    if (!response.ok) throw Object.assign(new Error((await response.text()).trim()), { said: true });
    const fresh = await response.json();
    if (whole) {
      this.rows = fresh;
      this.wholeAt = Date.now();
    } else {
      const newest = this.rows[this.rows.length - 1].time;
      const seen = new Set(this.rows.filter((row) => row.time === newest).map((row) => JSON.stringify(row)));
      this.rows.push(...fresh.filter((row) => !seen.has(JSON.stringify(row))));
    }
    const start = Date.now() - this.keepMs;
    const first = this.rows.findIndex((row) => Date.parse(row.time) >= start);
    this.rows = first < 0 ? [] : this.rows.slice(first);
    return this.rows;
  }
}

const minutes = new KeptRows("/api/history", "24h", DAY_MS);
const events = new KeptRows("/api/events", EVENT_DAYS + "d", EVENT_DAYS * DAY_MS);

function $(selector) { return document.querySelector(selector); }

function duration(seconds) {
  const s = Number(seconds);
  if (!Number.isFinite(s)) return "–";
  const h = Math.floor(s / 3600);
  const m = Math.round((s % 3600) / 60);
  return h > 0 ? `${h} h ${m} min` : `${m} min`;
}

function shown(element, value) {
  if (value === undefined) return "–";
  if (element.dataset.format === "duration") return duration(value);
  return value + (element.dataset.unit || "");
}

function setBanner(kind, text) {
  const banner = $("#banner");
  banner.className = "banner " + kind;
  $("#banner-text").textContent = text;
}

function showStatus(status) {
  const v = status.variables;
  for (const element of document.querySelectorAll("[data-var]")) {
    element.textContent = shown(element, v[element.dataset.var]);
  }
  const low = Number(v["battery.charge.low"]);
  if (low !== threshold && !(Number.isNaN(low) && Number.isNaN(threshold))) {
    threshold = low;
    if (minutes.rows.length) drawChart(minutes.rows, threshold);
  }
  for (const pack of ["a", "b"]) {
    const card = $("#pack-" + pack);
    // While the module is silent nothing is known of its packs, their presence neither.
    const presence = status.answering ? v[`battery.pack.${pack}.present`] : undefined;
    const present = presence === "yes";
    card.classList.toggle("absent", presence === "no");
    if (presence === undefined) card.querySelector(".state").textContent = "unknown";
    else if (!present) card.querySelector(".state").textContent = "not in the module";
    // The last charge read stays drawn (faded with the values) while the module is silent.
    const charge = presence === "no" ? 0 : Number(v[`battery.pack.${pack}.charge`]) || 0;
    const fill = card.querySelector(".fill");
    fill.style.width = Math.max(0, Math.min(100, charge)) + "%";
    fill.classList.toggle("low", presence !== "no" && charge <= threshold);
  }
  const flags = (v["ups.status"] || "").split(" ");
  const onBattery = flags.includes("OB");
  $("#dc").textContent = status.answering ? (onBattery ? "off (on battery)" : "on") : "–";
  $("#module").textContent = status.answering ? "answering"
                                              : "not answering" + (status.unreachable ? ": " + status.unreachable : "");
  document.body.classList.toggle("stale", status.stale || !status.answering);

  if (status.stale) {
    setBanner("bad", status.age_seconds === null
      ? "The monitor has not polled the module yet."
      : `No news from the monitor for ${status.age_seconds} s: the values shown are old.`);
  } else if (!status.answering) {
    setBanner("bad", "The module is not answering" + (status.unreachable ? ": " + status.unreachable : "") + "."
      + (status.last_answered ? ` Last answer ${new Date(status.last_answered).toLocaleString()}.` : ""));
  } else if (flags.includes("FSD")) {
    setBanner("bad", "Powering the computer off (" + (v["korvel.poweroff.rule"] || "forced shutdown") + ").");
  } else if (flags.includes("LB")) {
    setBanner("bad", "Battery low: the computer powers off soon.");
  } else if (onBattery) {
    setBanner("warn", "On battery: the DC input is off. Run time " + duration(v["battery.runtime"]) + ".");
  } else {
    setBanner("ok", "On DC input. Charge " + (v["battery.charge"] ?? "–") + "%.");
  }
  $("#updated").textContent = "Updated " + new Date().toLocaleTimeString();
  $("#configuration").hidden = !status.configuration;
  $("#configuration").textContent = status.configuration ? "Configuration: " + status.configuration : "";

  const dc = status.answering ? !onBattery : lastDc;
  if (lastDc !== null && dc !== lastDc) {
    refreshHistory();
    refreshEvents();
  }
  lastDc = dc;
}

async function refreshStatus() {
  try {
    const response = await fetch("/api/status", { cache: "no-store" });
    if (!response.ok) throw new Error(response.status + " " + response.statusText);
    showStatus(await response.json());
  } catch (error) {
    setBanner("bad", "This page cannot reach the monitor (" + error.message + "): the values shown are old.");
    document.body.classList.add("stale");
  }
}

function svg(name, attributes, parent) {
  const element = document.createElementNS("http://www.w3.org/2000/svg", name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  parent.appendChild(element);
  return element;
}

// Capacity lines of both packs over the last day, a gap where minutes are missing, power
// cuts shaded and the power-off threshold dashed. Drawn at the width the chart has on the
// screen, so that its labels keep their size on a phone as on a desktop.
function drawChart(rows, threshold) {
  const chart = $("#chart");
  chart.replaceChildren();
  const W = Math.max(280, Math.round(chart.getBoundingClientRect().width) || 720);
  const H = 240, left = 38, right = 8, top = 8, bottom = 22;
  chart.setAttribute("viewBox", `0 0 ${W} ${H}`);
  const end = Date.now(), start = end - DAY_MS;
  const x = (t) => left + (W - left - right) * (t - start) / DAY_MS;
  const y = (c) => top + (H - top - bottom) * (1 - c / 100);

  let cutStart = null;
  const shade = (from, to) => svg("rect", { class: "cut", x: x(from), y: top, width: Math.max(1, x(to) - x(from)), height: H - top - bottom }, chart);
  for (const row of rows) {
    const t = Date.parse(row.time);
    if (row.dc_input === "off" && cutStart === null) cutStart = t;
    if (row.dc_input !== "off" && cutStart !== null) { shade(cutStart, t); cutStart = null; }
  }
  if (cutStart !== null) shade(cutStart, end);

  for (const c of [0, 25, 50, 75, 100]) {
    svg("line", { class: "grid", x1: left, x2: W - right, y1: y(c), y2: y(c) }, chart);
    svg("text", { x: left - 4, y: y(c) + 4, "text-anchor": "end" }, chart).textContent = c + "%";
  }
  const hour = 3600 * 1000;
  for (let t = Math.ceil(start / (6 * hour)) * 6 * hour; t <= end; t += 6 * hour) {
    svg("line", { class: "grid", x1: x(t), x2: x(t), y1: top, y2: H - bottom }, chart);
    const label = new Date(t).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
    svg("text", { x: x(t), y: H - 6, "text-anchor": "middle" }, chart).textContent = label;
  }
  if (Number.isFinite(threshold)) {
    svg("line", { class: "low", x1: left, x2: W - right, y1: y(threshold), y2: y(threshold) }, chart);
  }
  for (const pack of ["a", "b"]) {
    let path = "", previous = null;
    for (const row of rows) {
      const t = Date.parse(row.time);
      if (t < start || !row[pack] || !row[pack].present) { previous = null; continue; }
      const point = `${x(t).toFixed(1)},${y(row[pack].capacity).toFixed(1)}`;
      path += (previous === null || t - previous > 3 * 60 * 1000 ? "M" : "L") + point;
      previous = t;
    }
    if (path) svg("path", { class: pack, d: path, "data-pack": pack }, chart);
  }
  $("#chart-note").textContent = rows.length ? "" : "No history yet for the last 24 hours.";
}

async function refreshHistory() {
  try {
    drawChart(await minutes.refresh(), threshold);
  } catch (error) {
    $("#chart-note").textContent = error.said ? error.message : "Cannot read the history: " + error.message;
  }
}

async function refreshEvents() {
  try {
    const shown = (await events.refresh()).slice(-EVENTS_SHOWN).reverse();
    const list = $("#events");
    list.replaceChildren();
    for (const event of shown) {
      const item = document.createElement("li");
      item.className = event.level;
      const time = document.createElement("time");
      time.dateTime = event.time;
      time.textContent = new Date(event.time).toLocaleString();
      item.append(time, event.text);
      list.appendChild(item);
    }
    $("#events-note").textContent = shown.length ? "" : `No events in the last ${EVENT_DAYS} days.`;
  } catch (error) {
    $("#events-note").textContent = error.said ? error.message : "Cannot read the events: " + error.message;
  }
}

refreshStatus();
refreshHistory();
refreshEvents();
setInterval(refreshStatus, STATUS_EVERY_MS);
setInterval(refreshHistory, HISTORY_EVERY_MS);
setInterval(refreshEvents, EVENTS_EVERY_MS);
window.addEventListener("resize", () => drawChart(minutes.rows, threshold));
