// The extension's operations, run in the service worker (self.kestro); the popup and the
// first-run page reach them through runtime messages.
import {
  HOST_NAME, MEDIA_FILE, allowedHeader, buildTransfer, connectUrl, hostOf, hostReply, keptRequests, maybeSameSite,
  mediaLinks, webUrl,
} from './transfer.js';

const text = (name, ...substitutions) => chrome.i18n.getMessage(name, substitutions) || name;

// Request headers per tab, only those a send can use (keptRequests): the tab's latest document,
// its frames' and its media requests; everything else is never stored. The worker is stopped
// when idle, so what it saw is kept in the session storage (memory only, gone with the
// browser); cookies never enter it.
const requestsByTab = new Map();
const changedTabs = new Set();
let loading = null;
let flushTimer = null;

function storageKey(tabId) {
  return `requests:${tabId}`;
}

function loadRequests() {
  loading ??= chrome.storage.session.get(null).then((stored) => {
    for (const [key, entries] of Object.entries(stored ?? {})) {
      const tabId = Number(key.startsWith('requests:') ? key.slice(9) : NaN);
      if (Number.isInteger(tabId) && Array.isArray(entries)) requestsByTab.set(tabId, entries);
    }
  }, () => {});
  return loading;
}

function scheduleFlush() {
  if (flushTimer !== null) return;
  flushTimer = setTimeout(() => {
    flushTimer = null;
    const changed = {};
    const removed = [];
    for (const tabId of changedTabs) {
      const entries = requestsByTab.get(tabId);
      if (entries) changed[storageKey(tabId)] = entries;
      else removed.push(storageKey(tabId));
    }
    changedTabs.clear();
    if (Object.keys(changed).length) chrome.storage.session.set(changed).catch(() => {});
    if (removed.length) chrome.storage.session.remove(removed).catch(() => {});
  }, 250);
}

export async function recordRequest(details) {
  if (!(details.tabId >= 0) || typeof details.url !== 'string' || details.url.length > 32768) return;
  if (keptRequests([], { url: details.url, type: details.type }).length === 0) return;
  const headers = [];
  for (const { name, value } of details.requestHeaders ?? []) {
    if (allowedHeader(name) && typeof value === 'string') headers.push([name, value]);
  }
  await loadRequests();
  const entry = { url: details.url, type: details.type, headers };
  const before = requestsByTab.get(details.tabId) ?? [];
  const entries = keptRequests(before, entry);
  if (entries === before) return;
  requestsByTab.set(details.tabId, entries);
  changedTabs.add(details.tabId);
  scheduleFlush();
}

export async function forgetTab(tabId) {
  await loadRequests();
  requestsByTab.delete(tabId);
  changedTabs.add(tabId);
  scheduleFlush();
}

async function capturedRequests(tabId) {
  await loadRequests();
  if (Number.isInteger(tabId) && tabId >= 0) return requestsByTab.get(tabId) ?? [];
  return [...requestsByTab.values()].flat();
}

async function cookieStoreOf(tabId) {
  if (!(Number.isInteger(tabId) && tabId >= 0)) return undefined;
  try {
    const stores = await chrome.cookies.getAllCookieStores();
    return stores.find((store) => store.tabIds.includes(tabId))?.id;
  } catch {
    return undefined;
  }
}

async function cookiesOf(url, storeId) {
  if (!webUrl(url)) return [];
  try {
    return await chrome.cookies.getAll(storeId ? { url, storeId } : { url });
  } catch {
    return [];
  }
}

async function nativeMessage(message) {
  try {
    return { reply: hostReply(await chrome.runtime.sendNativeMessage(HOST_NAME, message)) };
  } catch (error) {
    // Host not registered for this profile, not allowed for this extension, or not startable:
    // connecting again writes the registration anew.
    return { failure: String(error?.message ?? error) };
  }
}

// Runs in the page: the addresses of its video and audio elements and of links to media files.
function collectMediaAddresses(mediaPattern) {
  const mediaFile = new RegExp(mediaPattern, 'i');
  const found = [];
  for (const element of document.querySelectorAll('video, audio')) {
    if (element.currentSrc) found.push(element.currentSrc);
    if (element.src) found.push(element.src);
    for (const source of element.querySelectorAll('source[src]')) found.push(source.src);
  }
  for (const anchor of document.querySelectorAll('a[href]')) {
    try {
      if (mediaFile.test(new URL(anchor.href).pathname)) found.push(anchor.href);
    } catch {
      // not an address
    }
  }
  return found;
}

export const kestro = {
  async ping() {
    const { reply, failure } = await nativeMessage({ type: 'ping' });
    if (failure !== undefined || !reply?.ok) return { connected: false, text: text('statusNotConnected') };
    const version = reply.version ?? '';
    return { connected: true, version, text: text('statusConnected', version) };
  },

  async send({ linkUrl, pageUrl, title, tabId } = {}) {
    const link = linkUrl || pageUrl;
    if (!webUrl(link)) return { ok: false, text: text('linkNotWeb') };
    const storeId = await cookieStoreOf(tabId);
    const samePage = !pageUrl || pageUrl === link;
    const pageOnSite = !samePage && webUrl(pageUrl) && maybeSameSite(hostOf(webUrl(link)), hostOf(webUrl(pageUrl)));
    const [linkCookies, pageCookies, captured] = await Promise.all([
      cookiesOf(link, storeId),
      pageOnSite ? cookiesOf(pageUrl, storeId) : [],
      capturedRequests(tabId),
    ]);
    const built = buildTransfer({
      linkUrl: link, pageUrl, title, cookies: [linkCookies, pageCookies], captured,
      userAgent: navigator.userAgent,
    });
    if (!built.ok) return { ok: false, text: text('linkNotWeb') };
    const { reply, failure } = await nativeMessage(built.transfer);
    if (failure !== undefined) return { ok: false, notConnected: true, text: text('notConnectedSend') };
    if (!reply) return { ok: false, text: text('hostNoAnswer') };
    if (reply.ok) return { ok: true, text: text('sent') };
    return { ok: false, text: reply.error ?? text('hostNoAnswer') };
  },

  connectUrl() {
    return connectUrl(chrome.runtime.id);
  },

  // Opens the first-run page, which opens the connect address and shows when the
  // application has answered.
  async connect() {
    await chrome.tabs.create({ url: chrome.runtime.getURL('welcome.html?connect') });
  },

  async mediaLinks(tabId) {
    try {
      const results = await chrome.scripting.executeScript({
        target: { tabId, allFrames: true },
        func: collectMediaAddresses,
        args: [MEDIA_FILE.source],
      });
      return mediaLinks(results.flatMap((result) => (Array.isArray(result?.result) ? result.result : [])));
    } catch {
      // pages the extension may not read (the browser's own pages, the web store)
      return [];
    }
  },
};
