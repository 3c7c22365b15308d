// Service worker: keeps the request headers of each tab, offers the context menu and runs the
// operations that the popup and the first-run page ask for.
import { forgetTab, kestro, recordRequest } from './kestro.js';
import { menuRequest } from './transfer.js';

self.kestro = kestro;

const text = (name, ...substitutions) => chrome.i18n.getMessage(name, substitutions) || name;

// Listeners are added at the top level so that a restarted worker gets the event that woke it.
chrome.webRequest.onSendHeaders.addListener(
  (details) => { recordRequest(details); },
  { urls: ['http://*/*', 'https://*/*'] },
  ['requestHeaders', 'extraHeaders'],
);

chrome.tabs.onRemoved.addListener((tabId) => { forgetTab(tabId); });

chrome.runtime.onInstalled.addListener(async ({ reason }) => {
  await chrome.contextMenus.removeAll();
  chrome.contextMenus.create({ id: 'link', title: text('menuLink'), contexts: ['link'] });
  chrome.contextMenus.create({ id: 'media', title: text('menuMedia'), contexts: ['video', 'audio'] });
  chrome.contextMenus.create({ id: 'page', title: text('menuPage'), contexts: ['page'] });
  if (reason === chrome.runtime.OnInstalledReason.INSTALL) {
    await chrome.tabs.create({ url: chrome.runtime.getURL('welcome.html') });
  }
});

async function showResult(tabId, result) {
  const badge = tabId >= 0 ? { tabId } : {};
  await chrome.action.setBadgeBackgroundColor({ ...badge, color: result.ok ? '#1f9d55' : '#d93025' });
  await chrome.action.setBadgeText({ ...badge, text: result.ok ? '✓' : '!' });
  await chrome.action.setTitle({ ...badge, title: `${text('extName')}\n${result.text}` });
  await chrome.storage.session.set({ lastResult: { ...result, at: Date.now() } });
}

async function menuClicked(info, tab) {
  const request = menuRequest(info, tab);
  const result = await kestro.send(request);
  await showResult(request.tabId, result);
  if (result.notConnected) {
    await chrome.tabs.create({ url: chrome.runtime.getURL('welcome.html') });
  }
}
// Reachable for the browser tests, which cannot click the browser's own menu.
self.menuClicked = menuClicked;

chrome.contextMenus.onClicked.addListener(menuClicked);

const operations = new Set(['ping', 'send', 'connectUrl', 'connect', 'mediaLinks']);

chrome.runtime.onMessage.addListener((message, sender, respond) => {
  // Only the extension's own pages; web pages cannot reach this listener without
  // "externally_connectable", which the manifest does not declare.
  if (sender.id !== chrome.runtime.id || !operations.has(message?.kestro)) return false;
  Promise.resolve()
    .then(() => kestro[message.kestro](...(Array.isArray(message.args) ? message.args : [])))
    .then((value) => respond({ value }), (error) => respond({ error: String(error?.message ?? error) }));
  return true;
});
