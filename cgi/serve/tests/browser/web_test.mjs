// The recorder's web interface as a user meets it, in Debian's headless
// Chromium: the main job's serving script is started on this build, the
// browser logs in with digest authentication as the demonstration
// administrator and
//   crawl    follows every link, frame and script from the start page and
//            fails on a request that answers 404 or 500 or fails, and on a
//            console error or script error; a screenshot of each page is kept;
//   stores   fills and submits one form of each settings page, checks the
//            stored bytes in the configuration segment and that the page
//            shows the stored value when it is opened again;
//   restart  stops the script with Ctrl-C and starts it again on the same
//            run folder: a changed camera title is still there.
//
//   node web_test.mjs --source DIR --build DIR --out DIR [--only crawl|stores|restart]
//
// The IPC objects of the run are this process's (the test runs it in an
// IPC namespace of its own); screenshots go to OUT/screenshots/.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const source = path.resolve(option("--source", path.resolve(here, "../../../..")));

const build = path.resolve(option("--build", path.join(source, "build/default")));
const out = path.resolve(option("--out", path.join(build, "web-test")));
const only = option("--only", "");
const run = path.join(out, "run");
const shots = path.join(out, "screenshots");
const USER = "aaa";
const PASSWORD = "8403";

let failures = 0;
function fail(what) {
  failures++;
  console.log("FAIL " + what);
}
function check(ok, what) {
  if (!ok) fail(what);
  return ok;
}

// The serving script as the main job runs it, on this build's programs.
class Served {
  async start(extra = []) {
    this.output = "";
    this.proc = spawn("bash", [path.join(source, "cgi/serve/serve.sh"), "--build", build, "--run", run, ...extra], {
      stdio: ["ignore", "pipe", "pipe"],
      env: { ...process.env, HOSTCFG_DEMO_PASSWORD: PASSWORD },
    });
    const seen = (d) => (this.output += d.toString());
    this.proc.stdout.on("data", seen);
    this.proc.stderr.on("data", seen);
    this.ended = new Promise((resolve) => this.proc.on("exit", (code) => resolve(code)));
    const deadline = Date.now() + 60000;
    while (Date.now() < deadline) {
      const m = /Recorder web interface: (http:\/\/\S+)/.exec(this.output);
      if (m) return (this.url = m[1]);
      if (this.proc.exitCode !== null) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error("serve.sh did not come up:\n" + this.output);
  }
  async stop() {
    if (!this.proc || this.proc.exitCode !== null) return this.proc ? this.proc.exitCode : 0;
    this.proc.kill("SIGINT");
    const timer = setTimeout(() => this.proc.kill("SIGKILL"), 30000);
    const code = await this.ended;
    clearTimeout(timer);
    return code;
  }
}

// The configuration the running service holds, as named fields: the
// segment's image, read by the test's field printer.
function storedFields() {
  const image = path.join(out, "segment.img");
  const save = spawnSync(path.join(build, "bin/cfg_image"), [image], { encoding: "utf8" });
  if (save.status !== 0) throw new Error("cfg_image: " + save.stderr);
  const print = spawnSync(path.join(build, "bin/web_test_fields"), [image], { encoding: "utf8" });
  if (print.status !== 0) throw new Error("web_test_fields: " + print.stderr);
  const fields = {};
  for (const line of print.stdout.split("\n")) {
    const eq = line.indexOf("=");
    if (eq > 0) fields[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return fields;
}

async function newBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
    timeout: 60000,
  });
}

async function newContext(browser) {
  return browser.newContext({
    httpCredentials: { username: USER, password: PASSWORD },
    viewport: { width: 1280, height: 900 },
  });
}

// A page that records what went wrong while it loaded.
function watch(page, problems) {
  page.on("console", (m) => {
    if (m.type() === "error") problems.push("console: " + m.text());
  });
  page.on("pageerror", (e) => problems.push("script error: " + e.message));
  page.on("crash", () => problems.push("the browser's page process crashed"));
  page.on("requestfailed", (r) => {
    // A navigation that the crawl itself cut short is no failure of the page.
    const why = r.failure() ? r.failure().errorText : "";
    if (why !== "net::ERR_ABORTED") problems.push("request failed: " + r.url() + " " + why);
  });
  page.on("response", (r) => {
    if (r.status() >= 400) problems.push("HTTP " + r.status() + ": " + r.url());
  });
}

function shotName(url) {
  const u = new URL(url);
  let name = (u.pathname + u.search).replace(/^\//, "").replace(/[^A-Za-z0-9]+/g, "_").replace(/_+$/, "");
  return (name || "start") + ".png";
}

// Pages that the interface reaches only through a control rather than a
// link: the IP camera recording page for each connection type, which its
// type list opens.
const EXTRA = [
  "/cgi-bin/cameras/Cameras?page=0&cmd=2&Camera=17&CameraType=1",
  "/cgi-bin/cameras/Cameras?page=0&cmd=2&Camera=17&CameraType=3",
  "/cgi-bin/cameras/Cameras?page=5&Camera=17",
];

// The kind of a page: its program and page number, and for the camera pages
// whether an analog or an IP camera is shown. One screenshot a kind.
function pageKind(url) {
  const u = new URL(url);
  const q = u.searchParams;
  const cam = Number(q.get("Camera") || q.get("CMR") || 0);
  return [u.pathname, q.get("page"), q.get("cmd") === "2" ? "type" + q.get("CameraType") : "", cam > 16 ? "ip" : "",
          q.get("id") ? "playback" : ""].join("|");
}

async function visit(context, url, origin, shotKinds) {
  const page = await context.newPage();
  const problems = [];
  watch(page, problems);
  let response = null;
  try {
    response = await page.goto(url, { waitUntil: "load", timeout: 30000 });
    // Pages that fetch after loading (the event log) settle first.
    await page.waitForLoadState("networkidle", { timeout: 5000 }).catch(() => {});
  } catch (e) {
    problems.push("navigation: " + e.message.split("\n")[0]);
  }
  const status = response ? response.status() : 0;
  const text = response && /text\/plain/.test(response.headers()["content-type"] || "");
  let links = [];
  try {
    const kind = pageKind(url);
    if (!text && !shotKinds.has(kind)) {
      shotKinds.add(kind);
      await page.screenshot({ path: path.join(shots, shotName(url)), fullPage: true });
    }
    if (!text)
      links = await page.evaluate(() => {
        const found = [];
        for (const a of document.querySelectorAll("a[href]")) found.push(a.href);
        for (const f of document.querySelectorAll("iframe[src], frame[src]")) found.push(f.src);
        return found;
      });
  } catch (e) {
    problems.push("the page broke: " + e.message.split("\n")[0]);
  }
  // Every page but the start page leads back to it.
  if (!text && status === 200 && new URL(url).pathname !== "/") {
    const home = links.some((l) => new URL(l).pathname === "/" || new URL(l).pathname === "/index.html");
    if (!home) problems.push("no link back to the start page");
  }
  check(status === 200, url + " answered " + status);
  for (const p of problems) fail(url + ": " + p);
  console.log((problems.length || status !== 200 ? "bad " : "ok  ") + status + " " + url);
  await page.close().catch(() => {});
  return links.map((l) => {
    const u = new URL(l);
    u.hash = "";
    return u;
  }).filter((u) => u.origin === origin).map((u) => u.href);
}

async function crawl(base) {
  const browser = await newBrowser();
  const context = await newContext(browser);
  fs.mkdirSync(shots, { recursive: true });
  const origin = new URL(base).origin;
  const queue = [new URL("/", base).href, ...EXTRA.map((e) => new URL(e, base).href)];
  const seen = new Set(queue);
  const kinds = new Set(queue.map(pageKind));
  // Links to a page already shown for another camera or group (the same
  // page program and template) are asked for without rendering them again.
  const probes = [];
  const visited = [];
  const shotKinds = new Set();
  const limit = 120;
  // A few pages at a time, as a browser with several tabs would ask.
  let busy = 0;
  await new Promise((resolve) => {
    const next = () => {
      while (busy < 3 && queue.length && visited.length < limit) {
        const url = queue.shift();
        visited.push(url);
        busy++;
        visit(context, url, origin, shotKinds).then((links) => {
          for (const l of links) {
            if (seen.has(l)) continue;
            seen.add(l);
            const kind = pageKind(l);
            if (kinds.has(kind)) probes.push(l);
            else kinds.add(kind), queue.push(l);
          }
          busy--;
          next();
        });
      }
      if (!busy) resolve();
    };
    next();
  });
  check(queue.length === 0, "the crawl stopped at " + limit + " pages with " + queue.length + " left");
  // Opened in a tab each (the browser's digest login), three at a time,
  // without waiting for the rendering.
  const probe = async () => {
    const page = await context.newPage();
    const problems = [];
    watch(page, problems);
    while (probes.length) {
      const url = probes.shift();
      const r = await page.goto(url, { waitUntil: "domcontentloaded", timeout: 30000 }).catch(() => null);
      check(r && r.status() === 200, url + " answered " + (r ? r.status() : "nothing"));
      for (const p of problems.splice(0)) fail(url + ": " + p);
      visited.push(url);
    }
    await page.close().catch(() => {});
  };
  const count = probes.length;
  await Promise.all([probe(), probe(), probe()]);
  console.log("crawl: " + kinds.size + " pages rendered, " + count + " more of the same pages asked for");
  await browser.close();
  return visited;
}

export { Served, storedFields, newBrowser, newContext, watch, check, fail, crawl, out, run, shots, build };

async function main() {
  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(out, { recursive: true });
  const served = new Served();
  const base = await served.start(["--fresh"]);
  try {
    if (!only || only === "crawl") {
      const visited = await crawl(base);
      const want = [
        "/cgi-bin/alarm/Alarm?page=0", "/cgi-bin/alarm/Alarm?page=7", "/cgi-bin/cameras/Cameras?page=6",
        "/cgi-bin/Orvbrowser", "/cgi-bin/Rollcall", "/cgi-bin/log", "/iFrame/Users/User.cgi",
      ];
      for (const w of want) check(visited.some((v) => v.includes(w)), "the crawl did not reach " + w);
      console.log("crawl: " + visited.length + " addresses");
    }
    if (!only || only === "stores" || only === "restart") {
      const { stores, restart } = await import("./web_stores.mjs");
      if (!only || only === "stores") await stores(base);
      if (!only || only === "restart") await restart(served);
    }
  } finally {
    const code = await served.stop();
    check(code === 0, "serve.sh ended with " + code + ":\n" + served.output);
  }
  console.log(failures ? failures + " failures" : "all passed");
  process.exit(failures ? 1 : 0);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.log("FAIL " + (e.stack || e));
    process.exit(1);
  });
}
