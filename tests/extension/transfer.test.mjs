// The extension's session reduction and transfer building, run with node:
//   node tests/extension/transfer.test.mjs
import assert from 'node:assert/strict';
import test from 'node:test';

import transfer from './load-transfer.mjs';
import { cases, cookie } from './adversarial.mjs';

const {
  allowedHeader, buildTransfer, cleanTitle, isText, keptRequests, maybeSameSite, mediaLinks, messageBytes, webUrl, hostReply,
  LIMITS, MEDIA_REQUESTS_KEPT,
} = transfer;
const byName = Object.fromEntries(cases.map((entry) => [entry.name, entry.input]));
const build = (name) => {
  const built = buildTransfer(byName[name]);
  assert.equal(built.ok, true);
  return built.transfer;
};

test('header names follow the host rule', () => {
  const table = [
    ['Referer', true], ['USER-AGENT', true], ['Sec-Ch-Ua-Platform', true], ['dnt', true],
    ['Cookie', false], ['cookie', false], ['Range', false], ['x-', false], ['x-a', true],
    ['X-a_b', false], [`x-${'a'.repeat(78)}`, true], [`x-${'a'.repeat(79)}`, false], ['x-é1', false],
  ];
  for (const [name, expected] of table) assert.equal(allowedHeader(name), expected, name);
});

test('text check counts UTF-8 bytes and refuses control and format characters', () => {
  const table = [
    ['abc', 3, true], ['abcd', 3, false], ['标题', 6, true], ['标题', 5, false], ['😀', 4, true],
    ['a\tb', 10, false], ['a\u200bb', 10, false], ['a\u202eb', 10, false], ['\ud800', 10, false],
    ['\u2028', 10, true], ['', 0, true],
  ];
  for (const [value, limit, expected] of table) assert.equal(isText(value, limit), expected, JSON.stringify(value));
});

test('only http and https links without credentials are web links', () => {
  const table = [
    ['https://example.com/a', true], ['http://127.0.0.1:8080/', true], ['ftp://example.com/', false],
    ['blob:https://example.com/1', false], ['javascript:alert(1)', false], ['https://u:p@example.com/', false],
    ['https://u@example.com/', false], ['http://@example.com/', false], ['chrome://newtab/', false],
    [`https://example.com/${'a'.repeat(LIMITS.link)}`, false], ['not a link', false],
  ];
  for (const [text, expected] of table) assert.equal(webUrl(text) !== null, expected, text);
});

test('cookies are kept only when the host accepts them', () => {
  const { session } = build('cookies the host would refuse');
  const kept = Object.fromEntries(session.cookies.map((c) => [c.name, c]));
  assert.deepEqual(Object.keys(kept).sort(), ['cdn', 'edge', 'far', 'inf', 'parent']);
  assert.equal(kept.far.expirationDate, LIMITS.expiry - 1);
  assert.equal(kept.edge.expirationDate, LIMITS.expiry - 1);
  assert.equal('expirationDate' in kept.inf, false);
  assert.equal(kept.cdn.expirationDate, 1797019096.147);
  assert.equal(kept.parent.domain, '.Example.COM');
  assert.deepEqual(Object.keys(kept.cdn).sort(), ['domain', 'expirationDate', 'hostOnly', 'name', 'path', 'secure', 'value']);
});

test('the same cookie from the link and the page is sent once, the link first', () => {
  const shared = cookie({ domain: '.example.com', hostOnly: false, name: 'both' });
  const built = buildTransfer({
    linkUrl: 'https://a.example.com/v.mp4', pageUrl: 'https://b.example.com/',
    cookies: [[shared, cookie({ domain: 'a.example.com', name: 'link' })], [shared, cookie({ domain: 'b.example.com', name: 'page' })]],
  });
  assert.deepEqual(built.transfer.session.cookies.map((c) => c.name), ['both', 'link', 'page']);
});

test('the page cookies go along only for a link that may be on the page site', () => {
  const table = [
    ['www.example.com', 'www.example.com', true], ['cdn.example.com', 'www.example.com', true],
    ['example.com', 'www.example.com', true], ['video.example.net', 'www.example.com', false],
    ['127.0.0.1', '127.0.0.1', true], ['127.0.0.2', '127.0.0.1', false], ['localhost', '127.0.0.1', false],
    ['localhost', 'other', false], ['::1', '::1', true],
  ];
  for (const [first, second, expected] of table) {
    assert.equal(maybeSameSite(first, second), expected, `${first} ${second}`);
  }
  const pageCookie = cookie({ domain: 'www.example.com', name: 'login' });
  const sent = (linkUrl, linkCookies) => buildTransfer({
    linkUrl, pageUrl: 'https://www.example.com/watch', cookies: [linkCookies, [pageCookie]],
  }).transfer.session.cookies.map((c) => c.name);
  assert.deepEqual(sent('https://cdn.example.com/v.mp4', [cookie({ domain: 'cdn.example.com', name: 'own' })]), ['own', 'login']);
  assert.deepEqual(sent('https://video.example.net/v.mp4', [cookie({ domain: 'video.example.net', name: 'own' })]), ['own']);
});

test('a tab keeps only the requests a send can use', () => {
  const request = (type, url, extra = {}) => ({ type, url, headers: [], ...extra });
  let kept = [];
  const feed = (...entries) => { for (const entry of entries) kept = keptRequests(kept, entry); };
  feed(
    request('main_frame', 'https://a.example/old'),
    request('main_frame', 'https://a.example/watch'),
    request('script', 'https://a.example/app.js'),
    request('xmlhttprequest', 'https://a.example/api', { headers: [['Authorization', 'Bearer t']] }),
    request('image', 'https://a.example/poster.jpg'),
    request('sub_frame', 'https://player.example/embed/1'),
    request('sub_frame', 'https://player.example/embed/2'),
    request('xmlhttprequest', 'https://cdn.example/v/index.m3u8'),
    request('media', 'https://cdn.example/stream'),
  );
  assert.deepEqual(kept.map((entry) => entry.url), [
    'https://a.example/watch', 'https://player.example/embed/2', 'https://cdn.example/v/index.m3u8',
    'https://cdn.example/stream',
  ]);
  const before = kept;
  feed(request('ping', 'https://a.example/beacon'));
  assert.equal(kept, before, 'a request nobody sends from changes nothing');
  for (let i = 0; i < MEDIA_REQUESTS_KEPT + 5; ++i) feed(request('media', `https://cdn.example/seg${i}`));
  assert.equal(kept.length, 2 + MEDIA_REQUESTS_KEPT);
  assert.deepEqual(kept.slice(0, 2).map((entry) => entry.url), ['https://a.example/watch', 'https://player.example/embed/2']);
  assert.equal(kept.at(-1).url, `https://cdn.example/seg${MEDIA_REQUESTS_KEPT + 4}`);
  feed(request('main_frame', 'https://b.example/'));
  assert.deepEqual(kept.map((entry) => entry.url), ['https://b.example/']);
});

test('headers: allowed names once each, clean values, at most the limit', () => {
  const { session } = build('headers the host would refuse');
  const headers = session.requests.find((r) => r.url.startsWith('https://cdn.')).headers;
  const names = Object.keys(headers);
  assert.equal(names.length, LIMITS.headers);
  assert.equal(headers['X-Ok'], 'fine');
  for (const name of ['Cookie', 'cookie', 'Range', 'x-', 'X-a_b', 'x-ok', 'Referer', 'Authorization']) {
    assert.equal(name in headers, false, name);
  }
});

test('request records: the page first, then the link; seen, same-origin or the known few', () => {
  const page = 'https://video.example.com/watch?v=1';
  const ua = 'UA/1';
  const captured = [
    { url: page, type: 'main_frame', headers: [['Accept', 'text/html']] },
    { url: 'https://video.example.com/api', type: 'xmlhttprequest', headers: [['Authorization', 'Bearer t']] },
    { url: 'https://video.example.com/a.mp4', type: 'media', headers: [['Accept', '*/*']] },
    { url: 'https://cdn.example.net/seg1.ts', type: 'xmlhttprequest', headers: [['Accept', 'video/*']] },
  ];
  const records = (input) => buildTransfer({ userAgent: ua, ...input }).transfer.session.requests;
  const table = [
    ['the page itself', { linkUrl: page, pageUrl: `${page}#top`, captured },
      [{ url: `${page}#top`, headers: { Accept: 'text/html' } }]],
    ['a link the tab requested', { linkUrl: 'https://video.example.com/a.mp4', pageUrl: page, captured },
      [{ url: page, headers: { Accept: 'text/html' } }, { url: 'https://video.example.com/a.mp4', headers: { Accept: '*/*' } }]],
    ['an unrequested link on the page origin', { linkUrl: 'https://video.example.com/b.mp4', pageUrl: page, captured },
      [{ url: page, headers: { Accept: 'text/html' } }]],
    ['an unrequested link on an origin the tab used', { linkUrl: 'https://cdn.example.net/b.mp4', pageUrl: page, captured },
      [{ url: page, headers: { Accept: 'text/html' } }, { url: 'https://cdn.example.net/b.mp4', headers: { Accept: 'video/*' } }]],
    ['a page seen only through its other requests', { linkUrl: page, pageUrl: page, captured: captured.slice(1, 2) },
      [{ url: page, headers: { Authorization: 'Bearer t' } }]],
    ['nothing seen: the user agent and the referrer the browser would send', { linkUrl: 'https://cdn.example.net/b.mp4', pageUrl: page },
      [{ url: page, headers: { 'User-Agent': ua } }, { url: 'https://cdn.example.net/b.mp4', headers: { 'User-Agent': ua, Referer: 'https://video.example.com/' } }]],
    ['nothing seen, from https to http: no referrer', { linkUrl: 'http://cdn.example.net/b.mp4', pageUrl: page },
      [{ url: page, headers: { 'User-Agent': ua } }, { url: 'http://cdn.example.net/b.mp4', headers: { 'User-Agent': ua } }]],
  ];
  for (const [name, input, expected] of table) assert.deepEqual(records(input), expected, name);
});

test('records for other origins are never sent', () => {
  const { session } = build('requests captured for other origins');
  const origins = new Set(session.requests.map((r) => new URL(r.url).origin));
  assert.deepEqual([...origins].sort(), ['https://cdn.example.net', 'https://video.example.com']);
  for (const record of session.requests) assert.ok(webUrl(record.url), record.url.slice(0, 80));
});

test('titles lose control characters and are cut to 512 bytes at a character', () => {
  const title = build('title with control characters, too long').title;
  assert.ok(isText(title, LIMITS.title));
  assert.ok(title.startsWith('标题标题'));
  assert.equal(cleanTitle(' \u0007 '), undefined);
  assert.equal(cleanTitle('a\u0000b\u200bc'), 'a b c');
  assert.equal('title' in build('page that is not a web page'), false);
});

test('pages: credentials dropped, a non-web page replaced by the link', () => {
  assert.equal(build('page with credentials and a fragment').page, 'https://video.example.com/watch#t=3');
  const t = build('page that is not a web page');
  assert.equal(t.page, t.url);
  assert.equal(t.session.cookies.length, 1);
  assert.equal(buildTransfer({ linkUrl: 'blob:https://x.example/1', pageUrl: 'https://x.example/' }).ok, false);
});

test('links and hosts go in the browser canonical form', () => {
  const t = build('page on plain http, link on https, IDN host');
  assert.equal(t.url, 'https://xn--bcher-kva.example/a.mp4');
  assert.equal(t.page, 'http://xn--bcher-kva.example/');
});

test('a session too large for one message is cut to fit, link cookies last to go', () => {
  const t = build('far more cookies than allowed, and a message above 1 MiB');
  assert.ok(messageBytes(t) <= LIMITS.message);
  assert.ok(t.session.cookies.length > 0 && t.session.cookies.length <= LIMITS.cookies);
  assert.ok(t.session.cookies.every((c) => c.name.startsWith('l')));
  // "<" counts six bytes, as Chromium writes it.
  assert.equal(messageBytes({ a: '<\u2028' }), JSON.stringify({ a: '' }).length + 6 + 6);
});

test('media links: web links once each, in page order', () => {
  assert.deepEqual(
    mediaLinks(['https://a.example/1.mp4', 'blob:https://a.example/x', 'https://a.example/1.mp4', '', null, 'http://b.example/2.webm']),
    ['https://a.example/1.mp4', 'http://b.example/2.webm'],
  );
});

test('host replies are read strictly', () => {
  assert.deepEqual(hostReply({ ok: true, version: '1.4.0' }), { ok: true, version: '1.4.0' });
  assert.deepEqual(hostReply({ ok: false, error: 'nope' }), { ok: false, error: 'nope' });
  for (const reply of [null, 'ok', {}, { ok: 'true' }, []]) assert.equal(hostReply(reply), null, JSON.stringify(reply));
});

test('context menu items send the link, the media address or the page', () => {
  const { menuRequest } = transfer;
  const tab = { id: 7, url: 'https://a.example/watch', title: 'Watch' };
  const table = [
    [{ menuItemId: 'link', linkUrl: 'https://b.example/x', pageUrl: tab.url }, 'https://b.example/x'],
    [{ menuItemId: 'media', srcUrl: 'https://cdn.example/v.mp4', pageUrl: tab.url }, 'https://cdn.example/v.mp4'],
    [{ menuItemId: 'media', srcUrl: 'blob:https://a.example/123', pageUrl: tab.url }, tab.url],
    [{ menuItemId: 'media', srcUrl: 'blob:https://p.example/1', frameUrl: 'https://p.example/embed/1', pageUrl: tab.url }, 'https://p.example/embed/1'],
    [{ menuItemId: 'page', pageUrl: tab.url }, tab.url],
  ];
  for (const [info, linkUrl] of table) {
    assert.deepEqual(menuRequest(info, tab), { linkUrl, pageUrl: tab.url, title: 'Watch', tabId: 7 }, info.menuItemId);
  }
});
