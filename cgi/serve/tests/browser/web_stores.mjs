// One store per settings page through the browser, and a restart that keeps
// a changed camera title (see web_test.mjs).
import fs from "node:fs";
import path from "node:path";
import { storedFields, newBrowser, newContext, watch, check, fail, out, run, shots } from "./web_test.mjs";

// Each case opens a page, fills its form as a user would and submits it;
// then the stored fields must hold `stored`, and the page opened again must
// show what `shown` reads back from it.
const CASES = [
  {
    name: "system notifications",
    url: "/cgi-bin/alarm/Alarm?page=0",
    fill: async (p) => {
      await p.check("[name=Disk_Failure_B]");
      await p.check("[name=Disk_Failure_T]");
    },
    stored: { "notification.disk_failure": "129", "notification.disk_full": "0" },
    shown: (p) => p.isChecked("[name=Disk_Failure_T]"),
  },
  {
    name: "silent alarms",
    url: "/cgi-bin/alarm/Alarm?page=1",
    fill: (p) => p.check("[name=Silent_System_Alarms]"),
    stored: { "silent.system": "1", "silent.camera": "0" },
    shown: (p) => p.isChecked("[name=Silent_System_Alarms]"),
  },
  {
    name: "alarm input of camera 1",
    url: "/cgi-bin/alarm/Alarm?page=3&CMR=1",
    fill: async (p) => {
      await p.selectOption("[name=Input_Mode]", "1");
      await p.selectOption("[name=Timeout]", "5");
      await p.check("[name=Buzzer]");
      await p.check("[name=Relay2]");
    },
    stored: { "io1.input_mode": "1", "io1.timeout": "5", "io1.action": String(0x01 | 0x08) },
    shown: async (p) => (await p.inputValue("[name=Timeout]")) === "5" && (await p.isChecked("[name=Relay2]")),
  },
  {
    name: "presets of camera 1",
    url: "/cgi-bin/alarm/Alarm?page=4&CMR=1",
    fill: async (p) => {
      await p.check("[name=PTZ_Presets_1]");
      await p.selectOption("[name=Bus1]", "2");
      await p.fill("[name=Address1]", "7");
      await p.fill("[name=Preset1]", "3");
    },
    stored: { "io1.preset1.enable": "1", "io1.preset1.bus": "2", "io1.preset1.address": "7", "io1.preset1.preset": "3" },
    shown: async (p) => (await p.inputValue("[name=Address1]")) === "7" && (await p.inputValue("[name=Bus1]")) === "2",
  },
  {
    name: "group alarms",
    url: "/cgi-bin/alarm/Alarm?page=5",
    fill: (p) => p.check("[name=GroupAlarmsEnable0]"),
    stored: { "group1.input_select": String(0x80000000) },
    shown: (p) => p.isChecked("[name=GroupAlarmsEnable0]"),
  },
  {
    name: "group alarm 1",
    url: "/cgi-bin/alarm/Alarm?page=6&Group=0",
    fill: async (p) => {
      await p.check("[name=cmr0]");
      await p.check("[name=cmr2]");
      await p.selectOption("[name=Timeout]", "9");
      await p.check("[name=Email]");
    },
    stored: { "group1.input_select": String(0x80000005), "group1.timeout": "9", "group1.action": "2" },
    shown: async (p) => (await p.isChecked("[name=cmr2]")) && (await p.inputValue("[name=Timeout]")) === "9",
  },
  {
    name: "preset of group alarm 1",
    url: "/cgi-bin/alarm/Alarm?page=7&Group=0",
    fill: async (p) => {
      await p.check("[name=PTZ_Presets_1]");
      await p.fill("[name=Address1]", "9");
    },
    stored: { "group1.preset.enable": "1", "group1.preset.address": "9" },
    shown: async (p) => (await p.inputValue("[name=Address1]")) === "9",
  },
  {
    name: "recording of camera 1",
    url: "/cgi-bin/cameras/Cameras?page=0&Camera=1",
    fill: async (p) => {
      await p.selectOption("[name=Quality]", "2");
      await p.selectOption("[name=RecordMode]", "1");
      await p.check("[name=Convert]");
    },
    stored: { "camera1.quality": "2", "camera1.record_mode": "1", "camera1.covert": "1" },
    shown: async (p) => (await p.inputValue("[name=RecordMode]")) === "1" && (await p.isChecked("[name=Convert]")),
  },
  {
    name: "record rates of camera 1",
    url: "/cgi-bin/cameras/Cameras?page=1&Camera=1",
    fill: async (p) => {
      await p.selectOption("[name=EventRate]", "12");
      await p.selectOption("[name=Post_Event_Duration]", "30");
    },
    stored: { "camera1.event_rate": "12", "camera1.post_event_duration": "30" },
    shown: async (p) => (await p.inputValue("[name=EventRate]")) === "12",
  },
  {
    name: "alarm input of camera 1 (camera page)",
    url: "/cgi-bin/cameras/Cameras?page=2&Camera=1",
    fill: (p) => p.check("[name=VideoLoss]"),
    // A two-relay model ties camera n to its own alarm input.
    stored: { "camera1.vidloss": "1", "camera1.alarm_input": "1" },
    shown: (p) => p.isChecked("[name=VideoLoss]"),
  },
  {
    name: "motion detection of camera 1",
    url: "/cgi-bin/cameras/Cameras?page=3&Camera=1",
    fill: async (p) => {
      await p.selectOption("[name=Sensitivity]", "8");
      await p.click("#grid tr:nth-child(1) td:nth-child(1)");
    },
    stored: { "camera1.sensitivity": "8", "camera1.grid0": String(0x8000) },
    shown: async (p) => (await p.inputValue("[name=Sensitivity]")) === "8",
  },
  {
    name: "title of camera 1",
    url: "/cgi-bin/cameras/Cameras?page=4&Camera=1",
    fill: (p) => p.fill("[name=CameraTitle]", "Front door"),
    stored: { "camera1.title": "Front door" },
    shown: async (p) => (await p.inputValue("[name=CameraTitle]")) === "Front door",
  },
  {
    name: "picture of camera 1",
    url: "/cgi-bin/cameras/Cameras?page=5&Camera=1",
    fill: async (p) => {
      await p.fill("[name=Brightness]", "64");
      await p.check("[name=AutoGainControl]");
    },
    stored: { "camera1.brightness": "64", "camera1.agc": "1" },
    shown: async (p) => (await p.inputValue("[name=Brightness]")) === "64",
  },
  {
    name: "copy settings from camera 1 to camera 2",
    url: "/cgi-bin/cameras/Cameras?page=6&Camera=1",
    fill: (p) => p.check("[name=InputSelect2]"),
    // The record moves, but not the title; on a two-relay model camera 2
    // takes its own alarm input.
    stored: { "camera2.record_mode": "1", "camera2.covert": "1", "camera2.alarm_input": "2", "camera2.title": "" },
    reopen: "/cgi-bin/cameras/Cameras?page=0&Camera=2",
    shown: async (p) => (await p.inputValue("[name=RecordMode]")) === "1",
  },
  {
    name: "recording of IP camera 1",
    url: "/cgi-bin/cameras/Cameras?page=0&Camera=17",
    fill: async (p) => {
      await p.fill("[name=Address]", "192.168.10.20");
      await p.selectOption("[name=RecordMode]", "2");
    },
    stored: { "ip1.address": "192.168.10.20", "ip1.record_mode": "2" },
    shown: async (p) => (await p.inputValue("[name=Address]")) === "192.168.10.20",
  },
];

async function submit(page) {
  await Promise.all([page.waitForNavigation({ waitUntil: "load", timeout: 30000 }), page.click("input[type=submit]")]);
}

export async function stores(base) {
  const browser = await newBrowser();
  const context = await newContext(browser);
  fs.mkdirSync(shots, { recursive: true });
  for (const c of CASES) {
    const page = await context.newPage();
    const problems = [];
    watch(page, problems);
    try {
      await page.goto(new URL(c.url, base).href, { waitUntil: "load" });
      await c.fill(page);
      await submit(page);
      const fields = storedFields();
      for (const [k, v] of Object.entries(c.stored))
        check(fields[k] === v, c.name + ": stored " + k + " is " + fields[k] + ", not " + v);
      await page.goto(new URL(c.reopen || c.url, base).href, { waitUntil: "load" });
      check(await c.shown(page), c.name + ": the page opened again does not show the stored value");
    } catch (e) {
      fail(c.name + ": " + e.message.split("\n")[0]);
    }
    for (const p of problems) fail(c.name + ": " + p);
    console.log("store: " + c.name);
    await page.close();
  }

  // The firmware upload: a file through the form reaches the service.
  const page = await context.newPage();
  const problems = [];
  watch(page, problems);
  try {
    const file = path.join(out, "firmware-test.bin");
    const bytes = Buffer.alloc(40000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + 3) & 255;
    fs.writeFileSync(file, bytes);
    await page.goto(new URL("/upload.html", base).href, { waitUntil: "load" });
    await page.setInputFiles("input[type=file]", file);
    await submit(page);
    const result = await page.textContent("#result");
    check(/received/.test(result || ""), "upload: the result page says \"" + result + "\"");
    const saved = path.join(run, "firmware.bin");
    for (let i = 0; i < 100 && !fs.existsSync(saved); i++) await new Promise((r) => setTimeout(r, 100));
    check(fs.existsSync(saved) && Buffer.compare(fs.readFileSync(saved), bytes) === 0,
      "upload: firmware.bin is not the uploaded file");
    await page.screenshot({ path: path.join(shots, "stored_firmware_upload.png"), fullPage: true });
  } catch (e) {
    fail("upload: " + e.message.split("\n")[0]);
  }
  for (const p of problems) fail("upload: " + p);
  console.log("store: firmware upload");
  await browser.close();
}

// Ctrl-C saves the settings; the next start (without --fresh) loads them.
export async function restart(served) {
  const browser = await newBrowser();
  let context = await newContext(browser);
  let page = await context.newPage();
  await page.goto(new URL("/cgi-bin/cameras/Cameras?page=4&Camera=3", served.url).href);
  await page.fill("[name=CameraTitle]", "Car park");
  await submit(page);
  const code = await served.stop();
  check(code === 0, "restart: serve.sh ended with " + code);
  check(/Settings saved to/.test(served.output), "restart: serve.sh did not say that it saved the settings");
  check(fs.existsSync(path.join(run, "CFG_SHM")), "restart: no CFG_SHM in the run folder");
  const base = await served.start();
  context = await newContext(browser);
  page = await context.newPage();
  await page.goto(new URL("/cgi-bin/cameras/Cameras?page=4&Camera=3", base).href);
  const title = await page.inputValue("[name=CameraTitle]");
  check(title === "Car park", "restart: camera 3's title is \"" + title + "\" after the restart");
  await page.screenshot({ path: path.join(shots, "restart_camera_title.png"), fullPage: true });
  console.log("restart: camera title " + JSON.stringify(title));
  await browser.close();
}
