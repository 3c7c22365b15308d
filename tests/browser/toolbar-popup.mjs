// The extension's real toolbar popup, as a click on its button opens it: the service worker
// opens it with chrome.action.openPopup() for a tab made active, and the popup is reached over
// CDP. playwright-core does not list extension popups among its pages, so the popup's own target
// is attached in the older, non-flattened way: its messages travel inside the anchor page's
// CDP session.
const WAIT_MS = 60000;

const pause = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

export async function openToolbarPopup(context, worker, tabId) {
  const anchor = context.pages()[0] ?? (await context.newPage());
  const cdp = await context.newCDPSession(anchor);
  const known = new Set((await cdp.send('Target.getTargets')).targetInfos.map((target) => target.targetId));
  await worker.evaluate(async (id) => {
    const tab = await chrome.tabs.update(id, { active: true });
    await chrome.windows.update(tab.windowId, { focused: true });
    await chrome.action.openPopup({ windowId: tab.windowId });
  }, tabId);

  let target;
  for (const deadline = Date.now() + WAIT_MS; !target && Date.now() < deadline;) {
    const { targetInfos } = await cdp.send('Target.getTargets');
    // The toolbar opens popup.html itself, with no query.
    target = targetInfos.find((info) => !known.has(info.targetId) && info.type === 'page'
      && new URL(info.url).pathname === '/popup.html' && new URL(info.url).search === '');
    if (!target) await pause(100);
  }
  if (!target) throw new Error('the toolbar popup did not open');
  const { sessionId } = await cdp.send('Target.attachToTarget', { targetId: target.targetId, flatten: false });

  let lastId = 0;
  const pending = new Map();
  cdp.on('Target.receivedMessageFromTarget', (event) => {
    if (event.sessionId !== sessionId) return;
    const message = JSON.parse(event.message);
    const settle = pending.get(message.id);
    if (!settle) return;
    pending.delete(message.id);
    settle(message);
  });
  const send = async (method, params = {}) => {
    const id = ++lastId;
    const answered = new Promise((resolve) => { pending.set(id, resolve); });
    await cdp.send('Target.sendMessageToTarget', { sessionId, message: JSON.stringify({ id, method, params }) });
    const message = await answered;
    if (message.error) throw new Error(`${method}: ${message.error.message}`);
    return message.result;
  };

  // Runs fn(argument) in the popup; its value (JSON).
  const evaluate = async (fn, argument) => {
    const result = await send('Runtime.evaluate', {
      expression: `(${fn})(${JSON.stringify(argument ?? null)})`, awaitPromise: true, returnByValue: true,
    });
    if (result.exceptionDetails) throw new Error(result.exceptionDetails.exception?.description ?? 'popup script failed');
    return result.result.value;
  };

  const waitFor = async (fn, argument, what) => {
    for (const deadline = Date.now() + WAIT_MS; Date.now() < deadline; await pause(100)) {
      const value = await evaluate(fn, argument);
      if (value) return value;
    }
    throw new Error(`the popup never showed ${what}`);
  };

  return {
    url: target.url,
    evaluate,
    waitFor,
    // The popup's whole page as drawn (at the browser's device scale). A headless popup keeps
    // the size it opened with, so the page is taken beyond it.
    async screenshot() {
      const size = await evaluate(() => {
        const box = document.body.getBoundingClientRect();
        return { width: Math.ceil(box.right), height: Math.ceil(Math.max(box.bottom, document.documentElement.scrollHeight)) };
      });
      const { data } = await send('Page.captureScreenshot', {
        format: 'png', captureBeyondViewport: true, clip: { x: 0, y: 0, ...size, scale: 1 },
      });
      return Buffer.from(data, 'base64');
    },
    async close() {
      await evaluate(() => { setTimeout(() => window.close(), 0); return true; }).catch(() => {});
      await cdp.detach().catch(() => {});
    },
  };
}
