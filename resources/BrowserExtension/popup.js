import { applyTexts, call, text } from './page.js';

const $ = (id) => document.getElementById(id);

function showResult(result) {
  const line = $('result');
  line.textContent = result.text;
  line.className = `result ${result.ok ? 'good' : 'bad'}`;
  line.hidden = false;
  if (result.notConnected) $('connect').hidden = false;
}

function showStatus(answer) {
  const status = $('status');
  status.className = `status ${answer.connected ? 'connected' : 'disconnected'}`;
  $('status-text').textContent = answer.text;
  $('connect').hidden = answer.connected;
}

function fileName(address) {
  const url = new URL(address);
  const last = url.pathname.split('/').filter(Boolean).pop();
  try {
    return last ? decodeURIComponent(last) : url.hostname;
  } catch {
    return last;
  }
}

async function send(button, request) {
  for (const other of document.querySelectorAll('button.send')) other.disabled = true;
  const line = $('result');
  line.textContent = text('sending');
  line.className = 'result';
  line.hidden = false;
  try {
    showResult(await call('send', request));
  } catch (error) {
    showResult({ ok: false, text: String(error.message) });
  } finally {
    for (const other of document.querySelectorAll('button.send')) other.disabled = false;
  }
}

// The tab the popup belongs to: the active tab of the current window, as the toolbar button
// opens it. "?tab=<id>" names another one (the popup opened as a page).
async function currentTab() {
  const parameters = new URLSearchParams(location.search);
  if (parameters.has('tab')) {
    const named = Number(parameters.get('tab'));
    return Number.isInteger(named) && named >= 0 ? chrome.tabs.get(named).catch(() => undefined) : undefined;
  }
  const [tab] = await chrome.tabs.query({ active: true, currentWindow: true });
  return tab;
}

async function start() {
  applyTexts();
  $('connect-button').addEventListener('click', () => { call('connect'); });
  call('ping').then(showStatus, () => showStatus({ connected: false, text: text('statusNotConnected') }));

  const tab = await currentTab();
  if (tab?.id !== undefined) chrome.action.setBadgeText({ tabId: tab.id, text: '' });
  const stored = await chrome.storage.session.get('lastResult').catch(() => ({}));
  if (stored.lastResult && Date.now() - stored.lastResult.at < 60000) {
    showResult(stored.lastResult);
    chrome.storage.session.remove('lastResult');
  }
  if (!tab || !/^https?:/i.test(tab.url ?? '')) {
    $('not-web').hidden = false;
    return;
  }

  const request = { linkUrl: tab.url, pageUrl: tab.url, title: tab.title, tabId: tab.id };
  $('page').hidden = false;
  $('page-title').textContent = tab.title || tab.url;
  $('page-title').title = tab.title || '';
  $('page-host').textContent = new URL(tab.url).host;
  $('page-button').classList.add('send');
  $('page-button').addEventListener('click', (event) => send(event.target, request));

  const links = await call('mediaLinks', tab.id).catch(() => []);
  if (!links.length) return;
  const list = $('media-list');
  for (const link of links) {
    const item = document.createElement('li');
    item.className = 'row';
    const what = document.createElement('div');
    what.className = 'what';
    const name = document.createElement('div');
    name.className = 'title';
    name.textContent = fileName(link);
    name.title = link;
    const host = document.createElement('div');
    host.className = 'detail';
    host.textContent = new URL(link).host;
    what.append(name, host);
    const button = document.createElement('button');
    button.className = 'send';
    button.textContent = text('download');
    button.addEventListener('click', () => send(button, { ...request, linkUrl: link }));
    item.append(what, button);
    list.append(item);
  }
  $('media').hidden = false;
}

start();
