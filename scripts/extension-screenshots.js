// Driven by scripts/extension-screenshots: node extension-screenshots.js EXTENSION BRIDGE OUT
const fs = require('fs');
const http = require('http');
const path = require('path');

const [extension, bridge, out] = process.argv.slice(2);
const root = path.resolve(__dirname, '..');
const { chromium } = require(path.join(root, 'build/npm/node_modules/playwright-core'));
const extensionId = fs.readFileSync(path.join(extension, 'EXTENSION_ID'), 'utf8').trim();

const page = `<!doctype html><html><head><meta charset="utf-8"><title>两段旅行视频 · Two travel videos</title></head>
<body><h1>Travel</h1>
<video src="/media/harbour-at-dawn.mp4" controls width="320"></video>
<video controls width="320"><source src="/media/mountain-pass.webm" type="video/webm"></video>
</body></html>`;

function serve() {
  const server = http.createServer((request, response) => {
    if (request.url === '/') {
      response.writeHead(200, {
        'Content-Type': 'text/html; charset=utf-8',
        'Set-Cookie': ['visit=1; Path=/', 'login=secret-token; Path=/; HttpOnly'],
      });
      response.end(page);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The real toolbar popup, opened for the tab as a click on the extension's button opens it.
async function picture(context, worker, tabId, file) {
  const { openToolbarPopup } = await import(path.join(root, 'tests/browser/toolbar-popup.mjs'));
  const popup = await openToolbarPopup(context, worker, tabId);
  try {
    await popup.waitFor(() => !document.getElementById('status').classList.contains('checking'), null, 'its status');
    await popup.waitFor(() => !document.getElementById('media').hidden, null, 'the media list');
    fs.writeFileSync(file, await popup.screenshot());
  } finally {
    await popup.close();
  }
  console.log(file);
}

async function run(language, suffix, server) {
  const profile = path.join(process.env.HOME, `.config/chromium-${language}`);
  fs.rmSync(profile, { recursive: true, force: true });
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    env: { ...process.env, LANGUAGE: language },
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--force-device-scale-factor=2', `--lang=${language}`, `--disable-extensions-except=${extension}`, `--load-extension=${extension}`,
    ],
  });
  try {
    const worker = context.serviceWorkers()[0] ?? (await context.waitForEvent('serviceworker'));
    const tab = await context.newPage();
    await tab.goto(`http://127.0.0.1:${server.address().port}/`);
    const tabId = await worker.evaluate(async (url) => (await chrome.tabs.query({ url }))[0].id, tab.url());

    await picture(context, worker, tabId, path.join(out, `extension-popup-not-connected${suffix}.png`));

    const hosts = path.join(profile, 'NativeMessagingHosts');
    fs.mkdirSync(hosts, { recursive: true });
    fs.writeFileSync(path.join(hosts, 'dev.kestro.bridge.json'), JSON.stringify({
      name: 'dev.kestro.bridge',
      description: 'Kestro browser session bridge',
      type: 'stdio',
      path: bridge,
      allowed_origins: [`chrome-extension://${extensionId}/`],
    }));
    await picture(context, worker, tabId, path.join(out, `extension-popup-connected${suffix}.png`));
  } finally {
    await context.close();
  }
}

(async () => {
  fs.mkdirSync(out, { recursive: true });
  const server = await serve();
  try {
    await run('zh-CN', '', server);
    await run('en-US', '-en', server);
  } finally {
    server.close();
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
