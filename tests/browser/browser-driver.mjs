// Drives Debian's Chromium with the extension loaded, for the browser tests:
//   node browser-driver.mjs PLAYWRIGHT_CORE_DIR
// One JSON command per line on standard input, {"id", "op", ...}; one JSON answer per line on
// standard output, {"id", "ok": true, "value"} or {"id", "ok": false, "error"}. The end of
// standard input closes the browser and ends the driver.
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { chromium } = require(process.argv[2]);

const HOST_NAME = 'dev.kestro.bridge';
const WAIT_MS = 60000;

let context = null;
let worker = null;
let extensionId = '';

// What the user answers once, with "always allow", when the extension first opens a kestro:
// address: without it a headless browser would wait on the question forever.
function allowApplicationLinks(profile, id) {
  const folder = path.join(profile, 'Default');
  fs.mkdirSync(folder, { recursive: true });
  const preferences = {
    protocol_handler: { allowed_origin_protocol_pairs: { [`chrome-extension://${id}`]: { kestro: true } } },
  };
  fs.writeFileSync(path.join(folder, 'Preferences'), JSON.stringify(preferences));
}

async function tabIdOf(url) {
  return worker.evaluate(async (address) => {
    const tabs = await chrome.tabs.query({});
    return tabs.find((tab) => tab.url === address)?.id ?? -1;
  }, url);
}

const operations = {
  async launch({ profile, extension, extensionId: id }) {
    allowApplicationLinks(profile, id);
    try {
      context = await chromium.launchPersistentContext(profile, {
        executablePath: '/usr/bin/chromium',
        headless: true,
        timeout: WAIT_MS,
        args: [
          '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
          '--disable-background-networking', '--disable-component-update', '--disable-sync',
          `--disable-extensions-except=${extension}`, `--load-extension=${extension}`,
        ],
      });
    } catch (error) {
      // The one failure the tests count as "cannot run here" rather than as a fault.
      throw Object.assign(new Error(`Chromium could not start: ${error.message}`), { launch: true });
    }
    context.setDefaultTimeout(WAIT_MS);
    worker = context.serviceWorkers()[0] ?? (await context.waitForEvent('serviceworker', { timeout: WAIT_MS }));
    extensionId = await worker.evaluate(() => chrome.runtime.id);
    return { extensionId, userAgent: await worker.evaluate(() => navigator.userAgent) };
  },

  // The host's own answer to a ping, and what the extension makes of it.
  async ping() {
    const raw = await worker.evaluate((name) => new Promise((resolve) => {
      chrome.runtime.sendNativeMessage(name, { type: 'ping' }, (reply) => {
        resolve(chrome.runtime.lastError ? { error: chrome.runtime.lastError.message } : { reply });
      });
    }), HOST_NAME);
    return { ...raw, status: await worker.evaluate(() => self.kestro.ping()) };
  },

  // As the popup's connect button does it: the first-run page opens the connect address.
  async connect() {
    await worker.evaluate(() => self.kestro.connect());
    return null;
  },

  async open({ url, ready }) {
    const page = await context.newPage();
    await page.goto(url);
    if (ready) await page.waitForSelector(ready, { state: 'attached' });
    return { tabId: await tabIdOf(page.url()), title: await page.title() };
  },

  // Opens the popup for a tab and presses "download" beside one of the page's media links;
  // the links it listed and the result line it showed.
  async send({ tabId, link }) {
    const popup = await context.newPage();
    try {
      await popup.goto(`chrome-extension://${extensionId}/popup.html?tab=${tabId}`);
      await popup.waitForSelector('#media:not([hidden])');
      const links = await popup.$$eval('#media-list .title', (titles) => titles.map((title) => title.title));
      const row = popup.locator('#media-list li', { has: popup.locator(`.title[title="${link}"]`) });
      await row.locator('button').click();
      const result = popup.locator('#result.good, #result.bad');
      await result.waitFor();
      return { links, ok: (await result.getAttribute('class')).includes('good'), text: await result.textContent() };
    } finally {
      await popup.close();
    }
  },
};

async function close() {
  if (context) await context.close().catch(() => {});
  context = null;
}

const answer = (message) => process.stdout.write(`${JSON.stringify(message)}\n`);
let queue = Promise.resolve();
const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  queue = queue.then(async () => {
    let command = {};
    try {
      command = JSON.parse(line);
      const operation = operations[command.op];
      if (!operation) throw new Error(`unknown operation ${command.op}`);
      answer({ id: command.id, ok: true, value: await operation(command) });
    } catch (error) {
      answer({ id: command.id, ok: false, error: String(error?.message ?? error), launch: error?.launch === true });
    }
  });
});
lines.on('close', () => {
  queue.then(close).then(() => process.exit(0));
});
