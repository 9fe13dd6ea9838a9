// The browser engines the page's tests run in, each on its own runtime:
// Debian's chromium and firefox-esr through puppeteer-core (DevTools and
// WebDriver BiDi), WebKitGTK's MiniBrowser through WebKitWebDriver with
// selenium-webdriver under xvfb-run. Each is started headless on a page
// and handed back as one shape, a page with the part of puppeteer's Page
// the tests use, and what the engine's driver can do besides.
//
// BROWSER=chromium (the default), firefox or webkit picks the engine.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";

export const ENGINES = ["chromium", "firefox", "webkit"];

export function engineName() {
  const name = process.env.BROWSER || "chromium";
  if (!ENGINES.includes(name)) throw new Error(`BROWSER=${name}: the engines are ${ENGINES.join(", ")}`);
  return name;
}

// What each engine's driver can do that a test needs, and why not where
// it cannot: a skip says its reason.
export const CANNOT = {
  chromium: {
    folderAsFiles: "Chromium picks a folder, and DevTools hands a folder input no plain files: the case cannot arise",
  },
  firefox: {
    downloads: "WebDriver BiDi has no download folder here: each copy is taken from the page through its blob: URL",
    directoryHandles: "Firefox has no directory picker and no directory handles",
    dropFromDisk: "WebDriver BiDi dispatches no drag of files from the disk",
    folderUpload: "WebDriver BiDi's input.setFiles refuses a folder",
    colourScheme: "WebDriver BiDi cannot emulate prefers-color-scheme",
  },
  webkit: {
    downloads: "WebKitWebDriver has no download folder: each copy is taken from the page through its blob: URL",
    directoryHandles: "WebKit has no directory picker, and WebDriver cannot drop a folder",
    dropFromDisk: "WebDriver dispatches no drag of files from the disk",
    folderUpload: "WebKitGTK's folder input opens a file chooser, and WebDriver hands a folder over as one 0-byte file",
    colourScheme: "WebDriver cannot emulate prefers-color-scheme",
    requestLog: "WebKitWebDriver keeps no log of the page's requests",
  },
};

function found(command) {
  return spawnSync("sh", ["-c", `command -v ${command}`], { encoding: "utf8" }).stdout.trim();
}

// The engine's browser, or null with what to install.
export function browserOf(engine) {
  if (engine === "chromium") {
    if (process.env.CHROMIUM) return { path: process.env.CHROMIUM };
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) if (found(name)) return { path: found(name) };
    return { missing: "apt-get install -y chromium, or set CHROMIUM" };
  }
  if (engine === "firefox") {
    const firefox = process.env.FIREFOX || found("firefox-esr") || found("firefox");
    return firefox ? { path: firefox } : { missing: "apt-get install -y firefox-esr, or set FIREFOX" };
  }
  const driver = found("WebKitWebDriver");
  const miniBrowser = ["webkit2gtk-4.1", "webkit2gtk-4.0", "webkitgtk-6.0"]
    .map((folder) => `/usr/lib/${process.arch === "arm64" ? "aarch64" : "x86_64"}-linux-gnu/${folder}/MiniBrowser`)
    .find((file) => fs.existsSync(file));
  if (!driver || !miniBrowser) return { missing: "apt-get install -y webkit2gtk-driver xvfb xauth" };
  if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) return { missing: "run it under xvfb-run -a" };
  return { path: miniBrowser, driver };
}

// Chromium runs without its sandbox as root, which it refuses otherwise,
// and where a plain user has no sandbox to give it; users are not root.
let saidNoSandbox = false;
const CHROMIUM_ARGS = [
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Starts `engine` on `url` in a profile under `profiles`: { browser
// (close()), page, session (Chromium's DevTools session, else null) }.
// Chromium's `args` are added to its own, and its profile starts with
// `preferences` (its Default/Preferences), where given.
export async function launch(engine, url, viewport, profiles, { args = [], preferences = null } = {}) {
  const browser = browserOf(engine);
  if (engine === "webkit") return launchWebKit(browser, url, viewport);
  const { default: puppeteer } = await import("puppeteer-core");
  const profile = fs.mkdtempSync(path.join(profiles, "profile-"));
  if (preferences !== null) {
    fs.mkdirSync(path.join(profile, "Default"));
    fs.writeFileSync(path.join(profile, "Default", "Preferences"), JSON.stringify(preferences));
  }
  const chromium = (sandboxed) =>
    puppeteer.launch({
      executablePath: browser.path,
      headless: true,
      userDataDir: profile,
      args: [...CHROMIUM_ARGS, ...(sandboxed ? [] : ["--no-sandbox"]), ...args],
    });
  const launched =
    engine === "chromium"
      ? await chromium(process.getuid?.() !== 0).catch((error) => {
          // A plain user's Chromium needs user namespaces or the setuid helper
          // (Debian's chromium-sandbox) for its sandbox; in a container or a
          // chroot there may be neither, and it runs without, as for root.
          if (!/No usable sandbox/i.test(String(error?.message))) throw error;
          if (!saidNoSandbox)
            console.log(
              "Chromium has no usable sandbox here (no user namespaces, no chromium-sandbox): run without it",
            );
          saidNoSandbox = true;
          return chromium(false);
        })
      : await puppeteer.launch({ browser: "firefox", executablePath: browser.path, headless: true });
  const page = await launched.newPage();
  // Puppeteer sets a viewport over WebDriver BiDi with a screen orientation
  // beside it, a command Firefox ESR knows from 141 on, while Debian 12's
  // point release has 140: the viewport is set all the same.
  const setViewport = page.setViewport.bind(page);
  page.setViewport = async (size) => {
    await setViewport(size).catch((error) => {
      if (!/unknown command emulation\.setScreenOrientationOverride/.test(String(error?.message))) throw error;
    });
  };
  await page.setViewport(viewport);
  const session = engine === "chromium" ? await page.createCDPSession() : null;
  return { browser: launched, page, session, goto: () => page.goto(url) };
}

const freePort = () =>
  new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

async function launchWebKit({ path: miniBrowser, driver }, url, viewport) {
  const { Builder, By, Key, until } = await import("selenium-webdriver");
  const port = await freePort();
  const server = spawn(driver, [`--port=${port}`], { stdio: "ignore" });
  let web = null;
  for (let tries = 0; web === null; tries++) {
    try {
      web = await new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities({
          browserName: "MiniBrowser",
          "webkitgtk:browserOptions": { binary: miniBrowser, args: ["--automation"] },
        })
        .build();
    } catch (error) {
      if (tries > 50) {
        server.kill();
        throw error;
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  const page = webDriverPage(web, { By, Key, until });
  await page.setViewport(viewport);
  return {
    // The driver's process, whose children are MiniBrowser's.
    browser: {
      close: async () => {
        await web.quit().catch(() => {});
        server.kill();
      },
      process: () => server,
    },
    page,
    session: null,
    goto: () => web.get(url),
  };
}

// A script WebDriver runs in the page: `fn` called on the arguments, its
// promise awaited, its value or its error handed back. The function's own
// text is sent, so that the page's policy, which allows no eval, holds.
const asyncScript = (fn, head = "") => `
  const done = arguments[arguments.length - 1];
  const given = Array.prototype.slice.call(arguments, 0, -1);
  Promise.resolve().then(() => (${fn})(${head}...given))
    .then((value) => done({ value: value === undefined ? null : value }), (error) => done({ error: String(error) }));`;

// The part of puppeteer's Page the tests use, over WebDriver.
function webDriverPage(web, { By, Key, until }) {
  const run = async (script, args) => {
    const answer = await web.executeAsyncScript(script, ...args);
    if (answer.error !== undefined) throw new Error(`in the page: ${answer.error}`);
    return answer.value;
  };
  const page = {
    evaluate: (fn, ...args) => (typeof fn === "string" ? web.executeScript(fn) : run(asyncScript(fn), args)),
    $eval: (selector, fn, ...args) =>
      run(asyncScript(fn, `document.querySelector(${JSON.stringify(selector)}), `), args),
    $$eval: (selector, fn, ...args) =>
      run(asyncScript(fn, `[...document.querySelectorAll(${JSON.stringify(selector)})], `), args),
    async $(selector) {
      const element = await web.findElement(By.css(selector));
      return { uploadFile: (...files) => element.sendKeys(files.join("\n")) };
    },
    async waitForSelector(selector, { timeout = 30000 } = {}) {
      await web.wait(until.elementLocated(By.css(selector)), timeout);
    },
    async waitForFunction(fn, { timeout = 30000 } = {}) {
      const until = Date.now() + timeout;
      while (!(await page.evaluate(fn))) {
        if (Date.now() > until) throw new Error(`waited ${timeout} ms for ${fn}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    // The window's size: the page's own, less the window's frame, which
    // MiniBrowser's headless window has none of.
    setViewport: ({ width, height }) => web.manage().window().setRect({ width, height }),
    reload: () => web.navigate().refresh(),
    keyboard: { press: (key) => web.actions().sendKeys(Key[key.toUpperCase()]).perform() },
    async screenshot({ path: file }) {
      fs.writeFileSync(file, Buffer.from(await web.takeScreenshot(), "base64"));
    },
    on() {},
  };
  return page;
}
