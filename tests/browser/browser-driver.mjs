// Drives Debian's Chromium with the extension loaded, for the browser tests:
//   node browser-driver.mjs PLAYWRIGHT_CORE_DIR
// One JSON command per line on standard input, {"id", "op", ...}; one JSON answer per line on
// standard output, {"id", "ok": true, "value"} or {"id", "ok": false, "error"}. The end of
// standard input closes the browser and ends the driver.
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { createRequire } from 'node:module';

import { openToolbarPopup } from './toolbar-popup.mjs';

const require = createRequire(import.meta.url);
const { chromium } = require(process.argv[2]);

const HOST_NAME = 'dev.kestro.bridge';
const WAIT_MS = 60000;

let context = null;
let worker = null;
let extensionId = '';
const pages = new Map(); // tab id -> the page opened in it

// What the user answers once, with "always allow", when the extension (or one of the given web
// origins) first opens a kestro: address: without it a headless browser would wait on the
// question forever.
function allowApplicationLinks(profile, id, webOrigins = []) {
  const folder = path.join(profile, 'Default');
  fs.mkdirSync(folder, { recursive: true });
  const pairs = { [`chrome-extension://${id}`]: { kestro: true } };
  for (const origin of webOrigins) pairs[origin] = { kestro: true };
  const preferences = { protocol_handler: { allowed_origin_protocol_pairs: pairs } };
  fs.writeFileSync(path.join(folder, 'Preferences'), JSON.stringify(preferences));
}

async function tabIdOf(url) {
  return worker.evaluate(async (address) => {
    const tabs = await chrome.tabs.query({});
    return tabs.find((tab) => tab.url === address)?.id ?? -1;
  }, url);
}

const operations = {
  async launch({ profile, extension, extensionId: id, webOrigins }) {
    allowApplicationLinks(profile, id, webOrigins);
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
    const tabId = await tabIdOf(page.url());
    pages.set(tabId, page);
    return { tabId, title: await page.title() };
  },

  // Opens the toolbar popup for a tab, as a click on the extension's button does, and presses
  // "download" beside one of the page's media links; the links it listed and the result line
  // it showed.
  async send({ tabId, link }) {
    const popup = await openToolbarPopup(context, worker, tabId);
    try {
      await popup.waitFor(() => !document.getElementById('media').hidden, null, 'the media list');
      const links = await popup.evaluate(() => [...document.querySelectorAll('#media-list .title')].map((title) => title.title));
      const pressed = await popup.evaluate((address) => {
        const row = [...document.querySelectorAll('#media-list li')].find((item) => item.querySelector('.title').title === address);
        row?.querySelector('button').click();
        return Boolean(row);
      }, link);
      if (!pressed) throw new Error(`the popup does not list ${link}`);
      const result = await popup.waitFor(() => {
        const line = document.getElementById('result');
        return /\b(good|bad)\b/.test(line.className) ? { ok: line.classList.contains('good'), text: line.textContent } : null;
      }, null, 'a result');
      return { links, ...result };
    } finally {
      await popup.close();
    }
  },

  // What the context menu's click handler does, with the arguments Chromium passes it: its
  // native menu cannot be clicked in a headless browser.
  async menu({ tabId, info }) {
    await worker.evaluate(async ([id, clicked]) => {
      await self.menuClicked(clicked, await chrome.tabs.get(id));
    }, [tabId, info]);
    return worker.evaluate(async () => (await chrome.storage.session.get('lastResult')).lastResult ?? {});
  },

  // A link to url on the tab's page, clicked as the user clicks it (a click is what lets a page
  // open an application's link).
  async follow({ tabId, url }) {
    const page = await pageOf(tabId);
    await page.evaluate((address) => {
      const link = document.createElement('a');
      link.id = 'driver-link';
      link.href = address;
      link.textContent = 'open';
      document.body.prepend(link);
    }, url);
    await page.click('#driver-link');
    await page.evaluate(() => document.getElementById('driver-link').remove());
    return null;
  },
};

async function pageOf(tabId) {
  const page = pages.get(tabId);
  if (!page) throw new Error(`no page in tab ${tabId}`);
  return page;
}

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
