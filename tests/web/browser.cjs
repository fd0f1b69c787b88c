// The browsers the page is tested and measured in, behind one small page
// interface: Debian's Chromium and Firefox ESR, headless, driven by
// puppeteer-core from the build's npm packages (Firefox over WebDriver BiDi),
// and WebKitGTK's MiniBrowser through WebKitWebDriver, plain W3C WebDriver
// over HTTP, on a virtual display, its accessibility tree read over AT-SPI;
// and Orca, the screen reader, with Chromium or Firefox in a window on its
// own display. The site is served by python3 -m http.server on 127.0.0.1.
"use strict";

const { spawn, spawnSync, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const nodeTest = require("node:test");
const os = require("node:os");
const path = require("node:path");

const ENGINES = ["chromium", "firefox", "webkit"];
const WAIT_MS = 20000;
const ORCA_START_MS = 8000;
// Each case and hook fails after this long, far under the test driver's
// limit, so that a hang is one case's failure and the clean-up still runs.
const CASE_MS = 60000;
// How long a browser or a desktop has to end when asked, before it is killed.
const STOP_MS = 10000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// node:test's test, before and after, each with the case's time limit.
const limited = (options) => ({ timeout: CASE_MS, ...options });
const test = (name, options, work) => typeof options === "function"
  ? nodeTest.test(name, limited(), options) : nodeTest.test(name, limited(options), work);
const before = (work) => nodeTest.before(work, limited());
// A clean-up that failed or hung may have left behind what keeps this
// process alive (a browser's connection): it then ends a few seconds after
// the failure is reported, and what it started ends with it.
const after = (work) => nodeTest.after(async () => {
  try {
    await within(CASE_MS, "the clean-up", work());
  } catch (error) {
    setTimeout(() => process.exit(1), 5000).unref();
    throw error;
  }
});

// Runs every step in order, whatever an earlier one threw, and then throws
// what they threw; a step may be missing (what never started).
async function cleanUp(...steps) {
  const failures = [];
  for (const step of steps) {
    try {
      await step?.();
    } catch (error) {
      failures.push(error);
    }
  }
  if (failures.length === 1) throw failures[0];
  if (failures.length > 1) throw new AggregateError(failures, "the clean-up failed");
}

// Resolves as `work` does, or rejects when `ms` have passed first.
function within(ms, what, work) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took over ${ms} ms`)), ms);
  });
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}

// A folder's removal, retried while something still lets go of its files.
const removeFolder = (folder) => fs.rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });

// The browsers, their drivers and the desktop services keep settings,
// caches, sockets and unasked downloads in the home and XDG folders: this
// process and all it starts get a home of their own, removed at its end.
const home = fs.mkdtempSync(path.join(os.tmpdir(), "tarvomex-home-"));
process.on("exit", () => removeFolder(home));
Object.assign(process.env, { HOME: home, XDG_CONFIG_HOME: path.join(home, "config"),
  XDG_DATA_HOME: path.join(home, "data"), XDG_CACHE_HOME: path.join(home, "cache"),
  XDG_RUNTIME_DIR: path.join(home, "runtime") });
fs.mkdirSync(process.env.XDG_RUNTIME_DIR, { mode: 0o700 });

// Serves `site`; resolves to { address, stop }. Once serving, the server
// keeps this process from ending no longer, and ends with it.
function serveSite(site) {
  const server = spawn("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                   "--directory", site], { stdio: ["ignore", "pipe", "ignore"] });
  const stop = () => server.kill();
  process.on("exit", stop);
  return new Promise((resolve, reject) => {
    server.stdout.on("data", (data) => {
      const found = /port (\d+)/.exec(data.toString());
      if (!found) return;
      server.unref();
      server.stdout.unref();
      resolve({ address: `http://127.0.0.1:${found[1]}/`, stop });
    });
    server.on("exit", () => reject(new Error("the web server ended")));
  });
}

// The first of `names` on PATH, or what the variable `override` says.
function program(override, names) {
  if (process.env[override]) return process.env[override];
  for (const name of names) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {}
  }
  throw new Error(`none of ${names.join(", ")} on PATH; set ${override}`);
}

// In every page, before its own scripts: what the browser refused under
// the page's Content-Security-Policy, and errors of its scripts.
function watchProblems() {
  window.pageProblems = [];
  document.addEventListener("securitypolicyviolation", (event) =>
    window.pageProblems.push(`refused ${event.violatedDirective}: ${event.blockedURI}`));
  window.addEventListener("error", (event) => window.pageProblems.push(String(event.message)));
}

// The key names of puppeteer's keyboard, as WebDriver's key codes.
const WEBDRIVER_KEYS = {
  Enter: "\uE007", Backspace: "\uE003", Tab: "\uE004", Escape: "\uE00C", PageUp: "\uE00E",
  PageDown: "\uE00F", End: "\uE010", Home: "\uE011", ArrowLeft: "\uE012", ArrowUp: "\uE013",
  ArrowRight: "\uE014", ArrowDown: "\uE015", Insert: "\uE016", Delete: "\uE017", F2: "\uE032",
  Control: "\uE009", Shift: "\uE008",
};
const webdriverKey = (key) => WEBDRIVER_KEYS[key] ?? (/^Key[A-Z]$/.test(key) ? key.slice(3).toLowerCase() : key);

// What every engine's page offers the tests. `evaluate` and `waitUntil` run
// a function in the page, with JSON arguments and result.
class Page {
  async waitUntil(what, condition, ...args) {
    const until = Date.now() + WAIT_MS;
    for (;;) {
      if (await this.evaluate(condition, ...args)) return;
      if (Date.now() > until) throw new Error(`${what} did not happen`);
      await sleep(20);
    }
  }
  async problems() {
    return [...this.seen, ...(await this.evaluate(() => window.pageProblems ?? ["no watch"]))];
  }
  // The middle of the first element `selector` finds, brought into the
  // viewport as a player would scroll to it.
  async middleOf(selector) {
    return this.evaluate((found) => {
      const element = document.querySelector(found);
      element.scrollIntoView({ block: "nearest" });
      const box = element.getBoundingClientRect();
      return { x: Math.round(box.left + Math.min(box.width / 2, 40)), y: Math.round(box.top + box.height / 2) };
    }, selector);
  }
}

class PuppeteerPage extends Page {
  constructor(engine, page) {
    super();
    this.engine = engine;
    this.page = page;
    this.seen = [];
    page.on("pageerror", (error) => this.seen.push(String(error)));
    page.on("console", (message) => {
      if (message.type() === "error") this.seen.push(message.text());
    });
    page.on("requestfailed", (request) => this.seen.push("failed: " + request.url()));
  }
  async start(viewport) {
    await this.page.setViewport(viewport);
    await this.page.evaluateOnNewDocument(watchProblems);
  }
  goto(address) {
    this.frame = undefined;
    return this.page.goto(address, { waitUntil: "load" });
  }
  reload() {
    return this.page.reload({ waitUntil: "load" });
  }
  // Chromium saves this page's downloads in `folder`, unasked.
  async downloadTo(folder) {
    await (await this.page.createCDPSession()).send("Browser.setDownloadBehavior",
      { behavior: "allow", downloadPath: folder, browserContextId: this.page.browserContext().id });
  }
  evaluate(work, ...args) {
    return (this.frame ?? this.page).evaluate(work, ...args);
  }
  // From now on in the page's first frame, until leaveFrame.
  async enterFrame() {
    this.frame = await (await this.page.waitForSelector("iframe")).contentFrame();
  }
  leaveFrame() {
    this.frame = undefined;
  }
  type(text) {
    return this.page.keyboard.type(text);
  }
  async press(key, ...modifiers) {
    for (const modifier of modifiers) await this.page.keyboard.down(modifier);
    await this.page.keyboard.press(key);
    for (const modifier of modifiers.reverse()) await this.page.keyboard.up(modifier);
  }
  async click(selector, count = 1) {
    const { x, y } = await this.middleOf(selector);
    await this.page.mouse.click(x, y, { count });
  }
  setViewport(viewport) {
    return this.page.setViewport(viewport);
  }
  // Another tab of this page's browser context, which shares its storage.
  async openBeside(viewport) {
    const page = new PuppeteerPage(this.engine, await this.page.browserContext().newPage());
    await page.start(viewport);
    return page;
  }
  // Only this tab, as a player closes it.
  closeTab() {
    return this.page.close();
  }
  // A real paste, through the clipboard (Firefox reads nothing from a
  // synthetic paste event).
  async paste(text) {
    await this.evaluate((pasted) => navigator.clipboard.writeText(pasted), text);
    await this.press("KeyV", "Control");
  }
  close() {
    const context = this.page.browserContext();
    return context === context.browser().defaultBrowserContext() ? this.page.close() : context.close();
  }
}

// A WebDriver session's one window; each new page is a navigation in it.
// A page opened beside another has a window of its own, which each call
// makes the current one first.
class WebDriverPage extends Page {
  constructor(browser, window) {
    super();
    this.engine = "webkit";
    this.browser = browser;
    this.window = window;
    this.seen = [];
  }
  async call(method, where, body) {
    const session = `/session/${this.browser.session}`;
    if (this.window && this.browser.window !== this.window) {
      await this.browser.call("POST", `${session}/window`, { handle: this.window });
      this.browser.window = this.window;
    }
    return this.browser.call(method, session + where, body);
  }
  async openBeside(viewport) {
    this.window ??= await this.call("GET", "/window");
    this.browser.window ??= this.window;
    const { handle } = await this.call("POST", "/window/new", { type: "tab" });
    const page = new WebDriverPage(this.browser, handle);
    await page.start(viewport);
    return page;
  }
  async closeTab() {
    await this.call("DELETE", "/window");
    this.browser.window = undefined;
  }
  start(viewport) {
    return this.setViewport(viewport);
  }
  async goto(address) {
    await this.call("POST", "/url", { url: address });
    // No script runs before the page's own here: the watch starts at load.
    await this.evaluate(watchProblems);
  }
  enterFrame() {
    return this.call("POST", "/frame", { id: 0 });
  }
  // WebKitGTK 2.54's switch into a frame gives that frame the focus, as no
  // player did; leaving it gives the focus back to the top document, so
  // that the page in the frame is as a host left it.
  async leaveFrame() {
    await this.call("POST", "/frame/parent", {});
    await this.evaluate(() => window.focus());
  }
  async reload() {
    await this.call("POST", "/refresh", {});
    await this.evaluate(watchProblems);
  }
  evaluate(work, ...args) {
    return this.call("POST", "/execute/sync", { script: `return (${work}).apply(null, arguments)`, args });
  }
  keys(actions) {
    return this.call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  }
  type(text) {
    return this.keys([...text].flatMap((character) => [{ type: "keyDown", value: character },
                                                       { type: "keyUp", value: character }]));
  }
  press(key, ...modifiers) {
    const held = modifiers.map(webdriverKey);
    const pressed = webdriverKey(key);
    return this.keys([...held.map((value) => ({ type: "keyDown", value })),
                      { type: "keyDown", value: pressed }, { type: "keyUp", value: pressed },
                      ...held.reverse().map((value) => ({ type: "keyUp", value }))]);
  }
  async click(selector, count = 1) {
    const { x, y } = await this.middleOf(selector);
    const clicks = Array.from({ length: count }, () => [{ type: "pointerDown", button: 0 },
                                                        { type: "pointerUp", button: 0 }]).flat();
    await this.call("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
      actions: [{ type: "pointerMove", x, y, origin: "viewport" }, ...clicks] }] });
    await this.call("DELETE", "/actions");
  }
  // The window's size, less the browser's own bars, is the viewport.
  async setViewport({ width, height }) {
    const rect = await this.call("POST", "/window/rect", { width, height });
    const inner = await this.evaluate(() => ({ width: innerWidth, height: innerHeight }));
    await this.call("POST", "/window/rect", { width: 2 * rect.width - inner.width, height: 2 * rect.height - inner.height });
  }
  // A real paste, from the virtual display's clipboard, which xclip holds
  // until the next paste or the page's end.
  async paste(text) {
    this.browser.clipboard?.kill();
    const clip = spawn("xclip", ["-selection", "clipboard", "-quiet"],
                       { env: { ...process.env, ...this.browser.display }, stdio: ["pipe", "ignore", "ignore"] });
    this.browser.clipboard = clip;
    await new Promise((resolve) => clip.stdin.end(text, resolve));
    await sleep(100);
    await this.press("KeyV", "Control");
  }
  // The log as WebKitGTK's accessibility tree (AT-SPI) shows it to a screen
  // reader: { name, lines }.
  accessibleLog() {
    const reader = spawnSync("/usr/bin/python3", [path.join(__dirname, "atspi_log.py")],
                             { env: { ...process.env, ...this.browser.display }, encoding: "utf8", timeout: WAIT_MS });
    if (reader.status !== 0) throw new Error(`atspi_log.py: ${reader.error ?? reader.stderr}`);
    return JSON.parse(reader.stdout);
  }
  // The computed role and label of the first element each selector finds.
  async accessibility(selectors) {
    const found = [];
    for (const selector of selectors) {
      const element = Object.values(await this.call("POST", "/element", { using: "css selector", value: selector }))[0];
      found.push([await this.call("GET", `/element/${element}/computedrole`),
                  await this.call("GET", `/element/${element}/computedlabel`)]);
    }
    return found;
  }
  // The one window's storage is emptied for the next page.
  async close() {
    this.browser.page = undefined;
    await this.evaluate(() => addEventListener("pagehide", () => localStorage.clear())).catch(() => {});
    await this.call("POST", "/url", { url: "about:blank" });
    this.browser.clipboard?.kill();
  }
}

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The running (not yet ended) processes of the process group `group`.
function groupMembers(group) {
  const members = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue;  // ended meanwhile
    }
    // The fields after the command's name, which may hold spaces: state, parent, group.
    const [state, , member] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(member) === group && state !== "Z") members.push(Number(entry));
  }
  return members;
}

function signal(pid, name) {
  try {
    process.kill(pid, name);
  } catch {}  // ended already
}

// Whether the group has ended within `ms`.
async function groupEnded(group, ms) {
  const until = Date.now() + ms;
  while (groupMembers(group).length) {
    if (Date.now() > until) return false;
    await sleep(50);
  }
  return true;
}

// A virtual display and a D-Bus session of their own (so also an
// accessibility bus) for a shell command; resolves to the environment that
// reaches them, and a function that ends them all and resolves once every
// process of theirs has ended. `settings` is the command's own environment.
let endingOnSignals = false;
async function virtualDesktop(command, settings = {}) {
  const desktop = spawn("xvfb-run", ["-a", "-s", "-screen 0 1280x900x24", "dbus-run-session", "--", "sh", "-c",
    `echo "display $DISPLAY $XAUTHORITY $DBUS_SESSION_BUS_ADDRESS"; exec ${command}`],
    { stdio: ["ignore", "pipe", "pipe"], detached: true, env: { ...process.env, ...settings } });
  // The desktop services of the session talk a lot; said only if the command fails.
  let said = "";
  desktop.stderr.on("data", (data) => { said += data; });
  // Everything but xvfb-run first, which then removes its own folder and
  // ends; what is left after a while is killed.
  const endAllButXvfbRun = () => {
    for (const member of groupMembers(desktop.pid)) if (member !== desktop.pid) signal(member, "SIGTERM");
  };
  const stop = async () => {
    endAllButXvfbRun();
    if (await groupEnded(desktop.pid, STOP_MS)) return;
    signal(-desktop.pid, "SIGKILL");
    if (!(await groupEnded(desktop.pid, STOP_MS))) throw new Error(`${command} did not end`);
  };
  // The command, its display and what runs there end with this process, however it ends.
  process.on("exit", endAllButXvfbRun);
  if (!endingOnSignals) {
    endingOnSignals = true;
    for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(1));
  }
  const display = await new Promise((resolve, reject) => {
    desktop.stdout.on("data", (data) => {
      const found = /display (\S+) (\S+) (\S+)/.exec(data.toString());
      if (found) resolve({ DISPLAY: found[1], XAUTHORITY: found[2], DBUS_SESSION_BUS_ADDRESS: found[3] });
    });
    desktop.on("exit", () => reject(new Error(`${command} ended: ${said}`)));
  });
  for (const handle of [desktop, desktop.stdout, desktop.stderr]) handle.unref();
  return { display, stop, said: () => said };
}

// The mount points at or under `folder`, the deepest first.
function mountsUnder(folder) {
  // The fifth field of each line, its blanks and backslashes written as octal escapes.
  return fs.readFileSync("/proc/self/mountinfo", "utf8").split("\n")
    .map((line) => line.split(" ")[4]?.replace(/\\([0-7]{3})/g, (_, code) => String.fromCharCode(parseInt(code, 8))))
    .filter((point) => point === folder || point?.startsWith(folder + "/"))
    .sort((one, other) => other.length - one.length);
}

// The desktop's services may leave a file system mounted in their runtime
// folder (the document portal's): detached, so that the folder can go.
function unmountUnder(folder) {
  for (const point of mountsUnder(folder)) {
    const unmounted = [["fusermount", "-u", "-z", point], ["umount", "-l", point]].some(([command, ...args]) =>
      spawnSync(command, args, { stdio: "ignore", timeout: STOP_MS }).status === 0);
    if (!unmounted) throw new Error(`cannot unmount ${point}`);
  }
}

// Orca, the screen reader of Linux desktops, on a virtual desktop of its
// own, with its settings, data and runtime folders in a temporary folder.
// What it says is read from its debug log, where each utterance is a
// "SPEECH OUTPUT" entry; a browser started on `display` is what it reads.
async function startScreenReader() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "tarvomex-orca-"));
  const prefs = path.join(folder, "prefs");
  const runtime = path.join(folder, "runtime");
  fs.mkdirSync(prefs);
  fs.mkdirSync(runtime, { mode: 0o700 });
  fs.copyFileSync(path.join(__dirname, "orca_customizations.py"), path.join(prefs, "orca-customizations.py"));
  const log = path.join(folder, "orca.log");
  // Each entry's further lines are indented as far as its text starts; the
  // voice's settings follow the text, after a space from Orca 48 on.
  const spoken = () => {
    const text = fs.existsSync(log) ? fs.readFileSync(log, "utf8") : "";
    return Array.from(text.matchAll(/^\S+ - SPEECH OUTPUT: '([\s\S]*?)'(?: voice=\w+)? ?\{/gm),
                      (found) => found[1].replace(/\n {18}/g, "\n"));
  };
  // Now and then Orca hangs as it starts, before it says a word; it is
  // started again then.
  let desktop;
  for (let attempt = 1; !desktop; ++attempt) {
    fs.rmSync(log, { force: true });
    const started = await virtualDesktop(
      `${program("ORCA", ["orca"])} --debug-file "$ORCA_LOG" --user-prefs "$ORCA_PREFS"`,
      { ORCA_LOG: log, ORCA_PREFS: prefs, HOME: folder, XDG_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: path.join(folder, "config"),
        XDG_DATA_HOME: path.join(folder, "data"), XDG_CACHE_HOME: path.join(folder, "cache") });
    const until = Date.now() + ORCA_START_MS;
    const on = () => spoken().includes("Screen reader on.");
    while (!on() && Date.now() < until) await sleep(50);
    if (on()) {
      desktop = started;
    } else {
      await started.stop();
      if (attempt === 3) {
        await cleanUp(() => unmountUnder(folder), () => removeFolder(folder));
        throw new Error(`Orca did not start: ${started.said()}`);
      }
    }
  }
  return {
    display: desktop.display,
    spoken,
    // The folder goes only once nothing of the desktop runs there.
    stop: () => cleanUp(desktop.stop, () => unmountUnder(folder), () => removeFolder(folder)),
  };
}

// WebKitWebDriver on its own virtual display and D-Bus session, whose
// accessibility bus the tests read as a screen reader does; one session at a
// time.
async function launchWebKit() {
  const port = await freePort();
  const { display, stop: stopDriver, said } =
    await virtualDesktop(`${program("WEBKIT_WEBDRIVER", ["WebKitWebDriver"])} --port=${port}`);
  const browser = {
    display,
    async call(method, where, body) {
      const answer = await fetch(`http://127.0.0.1:${port}${where}`, {
        method, headers: { "Content-Type": "application/json" }, signal: AbortSignal.timeout(WAIT_MS),
        body: body === undefined ? undefined : JSON.stringify(body) });
      const { value } = await answer.json();
      if (value?.error) throw new Error(`WebDriver ${where}: ${value.error}: ${value.message}`);
      return value;
    },
  };
  const binary = process.env.WEBKIT_BROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
  const until = Date.now() + WAIT_MS;
  for (;;) {
    try {
      ({ sessionId: browser.session } = await browser.call("POST", "/session", { capabilities: { alwaysMatch: {
        "webkitgtk:browserOptions": { binary, args: ["--automation"] } } } }));
      break;
    } catch (error) {
      if (Date.now() > until) throw new Error(`${error.message}\n${said()}`);
      await sleep(100);
    }
  }
  return {
    engine: "webkit",
    // The one window serves each page in turn: a page that a failed case
    // left open is closed first, so that the game it kept reaches no other.
    async newPage(viewport) {
      await browser.page?.close();
      const page = new WebDriverPage(browser);
      browser.page = page;
      await page.start(viewport);
      return page;
    },
    close: () => cleanUp(() => browser.clipboard?.kill(),
                         () => browser.call("DELETE", `/session/${browser.session}`).catch(() => {}),
                         stopDriver),
  };
}

// A headless Chromium or Firefox with a profile of its own; for a screen
// reader, in a window on its display and D-Bus session instead, Chromium
// with its accessibility on from the start (it otherwise waits to be asked).
// Chromium refuses to start as root without its sandbox turned off, so only
// then is it turned off.
async function launchPuppeteer(engine, modules, origin, screenReader) {
  const puppeteer = require(path.join(modules, "puppeteer-core"));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `tarvomex-${engine}-`));
  const settings = { headless: !screenReader, userDataDir: profile };
  if (screenReader) settings.env = { ...process.env, ...screenReader.display };
  if (engine === "chromium") {
    settings.executablePath = program("CHROMIUM", ["chromium", "chromium-browser", "google-chrome"]);
    // Nothing but the pages: updates, sync, form and safe-browsing services,
    // metrics and pings off, and no name resolved but localhost, which keeps
    // what is left (sign-in, update checks) off the network.
    settings.args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-domain-reliability",
                     "--disable-client-side-phishing-detection", "--safebrowsing-disable-auto-update",
                     "--metrics-recording-only", "--no-pings", "--no-default-browser-check",
                     "--disable-features=AutofillServerCommunication,OptimizationHints,MediaRouter," +
                     "DialMediaRouteProvider,Translate,NetworkTimeServiceQuerying,SafeBrowsing",
                     "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1"];
    if (process.getuid?.() === 0) settings.args.push("--no-sandbox");
    if (screenReader) settings.args.push("--force-renderer-accessibility");
    // A window offers to translate the Russian page now and then in spite of
    // the feature switch, and a screen reader then reads that offer and the
    // page as it comes back: the profile turns translation off and counts
    // Russian among the reader's languages.
    fs.mkdirSync(path.join(profile, "Default"));
    fs.writeFileSync(path.join(profile, "Default", "Preferences"),
                     JSON.stringify({ translate: { enabled: false }, intl: { accept_languages: "ru,en-US,en" } }));
  } else {
    settings.browser = "firefox";
    settings.executablePath = program("FIREFOX", ["firefox-esr", "firefox"]);
    // Downloads go to the profile, unasked. The remote settings service
    // (blocklists, certificate revocations) asks a loopback port, which the
    // browser takes from its profile only with the variable set.
    settings.extraPrefsFirefox = { "browser.download.dir": profile, "browser.download.folderList": 2,
                                   "browser.download.useDownloadDir": true,
                                   "browser.download.always_ask_before_handling_new_types": false,
                                   "services.settings.server": "http://127.0.0.1:9/v1",
                                   "network.dns.disablePrefetch": true, "network.prefetch-next": false,
                                   "network.connectivity-service.enabled": false };
    settings.env = { ...(settings.env ?? process.env), MOZ_REMOTE_SETTINGS_DEVTOOLS: "1" };
  }
  const browser = await puppeteer.launch(settings).catch((error) => {
    removeFolder(profile);
    throw error;
  });
  return {
    engine,
    browser,
    profile,
    // Each page in a context of its own, whose storage starts empty.
    async newPage(viewport) {
      // (The screen reader follows the browser's first window only.)
      const context = screenReader ? browser.defaultBrowserContext() : await browser.createBrowserContext();
      const page = new PuppeteerPage(engine, await context.newPage());
      if (engine === "chromium") {
        await page.page.browserContext().overridePermissions(
          origin, ["clipboard-read", "clipboard-write", "clipboard-sanitized-write"]);
      }
      await page.start(viewport);
      return page;
    },
    // A browser that does not end when asked is killed.
    close: () => cleanUp(() => within(STOP_MS, "closing the browser", browser.close()).catch((error) => {
      browser.process()?.kill("SIGKILL");
      throw error;
    }), () => removeFolder(profile)),
  };
}

// `origin` is where Chromium lets the page use the clipboard;
// `screenReader`, from startScreenReader, what reads Chromium or Firefox.
function launch(engine, modules, origin, screenReader) {
  if (!ENGINES.includes(engine)) throw new Error(`no engine ${engine}; one of ${ENGINES.join(", ")}`);
  if (screenReader && engine === "webkit") throw new Error("the screen reader reads Chromium and Firefox only");
  return engine === "webkit" ? launchWebKit() : launchPuppeteer(engine, modules, origin, screenReader);
}

function option(name) {
  const at = process.argv.indexOf("--" + name);
  return at < 0 ? undefined : process.argv[at + 1];
}

module.exports = { ENGINES, WAIT_MS, sleep, test, before, after, cleanUp, serveSite, launch, startScreenReader,
                   option };
