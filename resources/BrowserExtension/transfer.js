// What the extension sends, reduced beforehand to what the application accepts, so a transfer
// is never refused for something that could have been left out. No browser API in here: the
// service worker feeds it what it gathered, and node runs the same code in the unit test.

export const HOST_NAME = 'dev.kestro.bridge';

export const LIMITS = Object.freeze({
  link: 16384, // bytes of a link, the page or a request address
  title: 512,
  cookies: 300,
  requests: 8,
  headers: 32,
  cookieName: 1024,
  cookieValue: 8192,
  cookiePath: 2048,
  headerValue: 8192,
  expiry: 1e12, // seconds since 1970, not included
  message: 1048576, // bytes of one native message
});

const FIXED_HEADERS = new Set([
  'referer', 'user-agent', 'origin', 'accept', 'accept-language', 'authorization', 'dnt',
  'sec-fetch-site', 'sec-fetch-mode', 'sec-fetch-dest', 'sec-fetch-user', 'sec-ch-ua',
  'sec-ch-ua-mobile', 'sec-ch-ua-platform',
]);
const EXTENSION_HEADER = /^[A-Za-z0-9-]{3,80}$/;
const FORBIDDEN_CHARACTER = /[\p{Cc}\p{Cf}]/u;
const FORBIDDEN_CHARACTERS = /[\p{Cc}\p{Cf}]/gu;
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const LONE_SURROGATES = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const COOKIE_DOMAIN = /^[a-z0-9.-]+$/;

export function utf8Length(text) {
  let bytes = 0;
  for (const ch of text) {
    const code = ch.codePointAt(0);
    bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  }
  return bytes;
}

// At most `limit` UTF-8 bytes, no control or format character, no broken surrogate pair.
export function isText(value, limit) {
  if (typeof value !== 'string' || value.length > limit * 3) return false;
  if (FORBIDDEN_CHARACTER.test(value) || LONE_SURROGATE.test(value)) return false;
  return utf8Length(value) <= limit;
}

export function allowedHeader(name) {
  if (typeof name !== 'string') return false;
  const lower = name.toLowerCase();
  if (FIXED_HEADERS.has(lower)) return true;
  return lower.startsWith('x-') && EXTENSION_HEADER.test(name);
}

// An http or https address with a host and no user name or password, as the application checks
// links; null otherwise.
// What is sent is always the address in the browser's canonical form (url.href), which is
// checked here as well.
export function webUrl(text) {
  if (typeof text !== 'string' || !isText(text, LIMITS.link)) return null;
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (!url.hostname || url.username || url.password) return null;
  // "http://@host" parses with empty credentials; the application refuses the "@" too.
  for (const written of [text, url.href]) {
    const authority = written.slice(written.indexOf('//') + 2).split(/[/?#\\]/, 1)[0];
    if (authority.includes('@')) return null;
  }
  if (!isText(url.href, LIMITS.link)) return null;
  return url;
}

// The host as the application compares it: lower-case, punycode, IPv6 without brackets.
export function hostOf(url) {
  return url.hostname.replace(/^\[(.*)\]$/, '$1').toLowerCase();
}

export function originKey(url) {
  const scheme = url.protocol.slice(0, -1).toLowerCase();
  const port = url.port ? Number(url.port) : scheme === 'https' ? 443 : 80;
  return `${scheme}://${hostOf(url)}:${port}`;
}

export function domainNormalForm(domain) {
  return String(domain).replace(/[A-Z]/g, (c) => c.toLowerCase()).replace(/^\.+|\.+$/g, '');
}

export function domainMatches(cookie, host) {
  const domain = domainNormalForm(cookie.domain);
  if (!domain) return false;
  if (host === domain) return true;
  return !cookie.hostOnly && host.endsWith(`.${domain}`);
}

// Addresses of media files: what the media list offers and which requests are worth keeping.
export const MEDIA_FILE = /\.(mp4|m4v|webm|mkv|mov|ogv|ogg|oga|opus|mp3|m4a|aac|flac|wav|m3u8|mpd)$/i;

const ADDRESS_HOST = /^[0-9.]+$|:/;

// Whether two hosts may be one site. The application decides by the Public Suffix List and
// writes a page's cookies only for a link on the page's site; this plain rule (the same host,
// or the same last two labels, never for addresses) only keeps the cookies at home when the link
// is plainly on another site, and lets the application trim the rest.
export function maybeSameSite(first, second) {
  if (first === second) return true;
  if (ADDRESS_HOST.test(first) || ADDRESS_HOST.test(second)) return false;
  const lastTwo = (host) => host.split('.').slice(-2).join('.');
  return first.includes('.') && lastTwo(first) === lastTwo(second);
}

// Which requests of a tab are kept, oldest first, with the new one: what a send can use and no
// more. A new document starts afresh; then its frames' latest document per origin and the
// latest requests for media (the player's requests, with the headers it needed).
export const MEDIA_REQUESTS_KEPT = 16;
export function keptRequests(entries, entry) {
  if (entry.type === 'main_frame') return [entry];
  let media = false;
  if (entry.type === 'media') {
    media = true;
  } else if (entry.type !== 'sub_frame') {
    try {
      media = MEDIA_FILE.test(new URL(entry.url).pathname);
    } catch {
      media = false;
    }
  }
  if (entry.type !== 'sub_frame' && !media) return entries;
  let kept = entries;
  if (entry.type === 'sub_frame') {
    const origin = (address) => {
      try {
        return new URL(address).origin;
      } catch {
        return '';
      }
    };
    kept = kept.filter((old) => old.type !== 'sub_frame' || origin(old.url) !== origin(entry.url));
  }
  kept = [...kept, entry];
  const isMedia = (old) => old.type !== 'main_frame' && old.type !== 'sub_frame';
  let excess = kept.filter(isMedia).length - MEDIA_REQUESTS_KEPT;
  if (excess > 0) kept = kept.filter((old) => !(isMedia(old) && excess-- > 0));
  return kept;
}

// A page address without user name and password: the page only names where the session
// comes from, so credentials written into it can go.
export function pageUrl(text) {
  if (typeof text !== 'string') return null;
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  url.username = '';
  url.password = '';
  return webUrl(url.href)?.href ?? null;
}

// Control and format characters become spaces, and the title is cut at a character boundary.
export function cleanTitle(title) {
  if (typeof title !== 'string') return undefined;
  let text = title.replace(LONE_SURROGATES, '').replace(FORBIDDEN_CHARACTERS, ' ')
    .replace(/\s+/g, ' ').trim();
  if (!text) return undefined;
  if (utf8Length(text) > LIMITS.title) {
    let bytes = 0;
    let cut = '';
    for (const ch of text) {
      bytes += utf8Length(ch);
      if (bytes > LIMITS.title) break;
      cut += ch;
    }
    text = cut.trimEnd();
  }
  return text || undefined;
}

// One browser cookie in the transfer's form, or null when the application would refuse it.
export function transferCookie(cookie, hosts) {
  if (!cookie || typeof cookie !== 'object') return null;
  const domain = domainNormalForm(cookie.domain ?? '');
  if (!domain || !COOKIE_DOMAIN.test(domain)) return null;
  const hostOnly = cookie.hostOnly === true;
  if (!hosts.some((host) => domainMatches({ domain, hostOnly }, host))) return null;
  if (!isText(cookie.name, LIMITS.cookieName) || !isText(cookie.value, LIMITS.cookieValue)) return null;
  if (!isText(cookie.path, LIMITS.cookiePath) || !cookie.path.startsWith('/')) return null;
  const result = {
    name: cookie.name,
    value: cookie.value,
    domain: String(cookie.domain),
    path: cookie.path,
    secure: cookie.secure === true,
    hostOnly,
  };
  const expiry = cookie.expirationDate;
  if (!cookie.session && typeof expiry === 'number' && Number.isFinite(expiry)) {
    if (expiry < 0) return null; // already expired
    result.expirationDate = Math.min(expiry, LIMITS.expiry - 1);
  }
  return result;
}

// The cookies of the link first, then those of the page, each once.
export function reduceCookies(lists, hosts) {
  const seen = new Set();
  const result = [];
  for (const list of lists) {
    for (const cookie of list ?? []) {
      const converted = transferCookie(cookie, hosts);
      if (!converted) continue;
      const key = JSON.stringify([converted.name, domainNormalForm(converted.domain), converted.hostOnly, converted.path]);
      if (seen.has(key)) continue;
      seen.add(key);
      result.push(converted);
      if (result.length === LIMITS.cookies) return result;
    }
  }
  return result;
}

// Request headers as webRequest reports them ([{name, value}]) or as [[name, value]] pairs:
// only allowed names with acceptable values, each name once, at most the limit.
export function reduceHeaders(headers) {
  const result = {};
  const names = new Set();
  for (const header of headers ?? []) {
    const [name, value] = Array.isArray(header) ? header : [header?.name, header?.value];
    if (!allowedHeader(name) || !isText(value, LIMITS.headerValue)) continue;
    const lower = name.toLowerCase();
    if (names.has(lower)) continue;
    names.add(lower);
    result[name] = value;
    if (names.size === LIMITS.headers) break;
  }
  return result;
}

function withoutFragment(text) {
  const hash = String(text).indexOf('#');
  return hash < 0 ? String(text) : String(text).slice(0, hash);
}

// The referrer Chromium sends by default (strict-origin-when-cross-origin).
function defaultReferer(page, target) {
  if (page.protocol === 'https:' && target.protocol === 'http:') return undefined;
  const url = new URL(page.href);
  url.hash = '';
  return originKey(page) === originKey(target) ? url.href : `${url.origin}/`;
}

// The requests seen for an address: the latest to that very address, the latest document and
// the latest request of any kind on its origin.
function seenFor(url, captured) {
  const origin = originKey(url);
  const wanted = withoutFragment(url.href);
  const onOrigin = (entry) => {
    const entryUrl = webUrl(entry.url);
    return entryUrl !== null && originKey(entryUrl) === origin;
  };
  const latest = (predicate) => {
    for (let i = captured.length - 1; i >= 0; --i) {
      if (predicate(captured[i])) return captured[i];
    }
    return undefined;
  };
  return {
    exact: latest((entry) => withoutFragment(entry.url) === wanted),
    document: latest((entry) => (entry.type === 'main_frame' || entry.type === 'sub_frame') && onOrigin(entry)),
    any: latest(onOrigin),
  };
}

// One request record: the given headers, or the few the browser is known to send.
function requestRecord(url, source, { userAgent, page }) {
  const address = webUrl(url.href) ? url.href : `${url.origin}/`;
  if (source) return { url: address, headers: reduceHeaders(source.headers) };
  const headers = [];
  if (userAgent) headers.push(['User-Agent', userAgent]);
  if (page) {
    const referer = defaultReferer(page, url);
    if (referer) headers.push(['Referer', referer]);
  }
  return { url: address, headers: reduceHeaders(headers) };
}

// The page's record, then the link's. Each has the headers the browser sent for that very
// address, else for the latest document or request on its origin. A link on the page's origin
// that was never requested itself needs no record of its own: the page's headers are the better
// guess than those of some image or script request.
function requestRecords(link, page, captured, userAgent) {
  const pageSeen = seenFor(page, captured);
  const records = [requestRecord(page, pageSeen.exact ?? pageSeen.document ?? pageSeen.any, { userAgent })];
  if (withoutFragment(link.href) === withoutFragment(page.href)) return records;
  const linkSeen = seenFor(link, captured);
  if (linkSeen.exact) {
    // Last: for a shared origin, its headers are the ones kept.
    records.push(requestRecord(link, linkSeen.exact, {}));
  } else if (originKey(link) !== originKey(page)) {
    records.push(requestRecord(link, linkSeen.document ?? linkSeen.any, { userAgent, page }));
  }
  return records;
}

// The message's size as Chromium writes it: "<" and the two line separators become six-byte
// escapes, everything else is written as JSON.stringify writes it.
export function messageBytes(message) {
  const json = JSON.stringify(message);
  let extra = 0;
  for (const ch of json) {
    if (ch === '<') extra += 5;
    else if (ch === '\u2028' || ch === '\u2029') extra += 3;
  }
  return utf8Length(json) + extra;
}

// Builds the transfer for a link found on a page: {ok: true, transfer} or {ok: false, reason}
// with reason "link" when the link itself cannot be sent.
//   linkUrl, pageUrl, title: as the browser reports them
//   cookies: [cookies of the link, cookies of the page] from chrome.cookies; the page's only
//     count for a link on the page's site
//   captured: [{url, headers}] requests the tab made, oldest first
//   userAgent: the browser's user agent, for addresses with no captured request
export function buildTransfer({ linkUrl, pageUrl: pageText, title, cookies = [], captured = [], userAgent } = {}) {
  const link = webUrl(linkUrl);
  if (!link) return { ok: false, reason: 'link' };
  const page = pageUrl(pageText) ?? link.href;
  const pageParsed = new URL(page);
  // The page's cookies only for a link on the page's site (see maybeSameSite).
  const sameSite = maybeSameSite(hostOf(link), hostOf(pageParsed));
  const hosts = sameSite ? [...new Set([hostOf(link), hostOf(pageParsed)])] : [hostOf(link)];
  const cookieLists = sameSite ? cookies : cookies.slice(0, 1);

  const requests = requestRecords(link, pageParsed, captured, userAgent);

  const transfer = {
    url: link.href,
    page,
    session: { cookies: reduceCookies(cookieLists, hosts), requests },
  };
  const cleaned = cleanTitle(title);
  if (cleaned !== undefined) transfer.title = cleaned;
  fitMessage(transfer);
  return { ok: true, transfer };
}

// Leaves out the least important cookies, then the longest headers, until the message fits.
function fitMessage(transfer) {
  const budget = LIMITS.message - 1024;
  const { cookies, requests } = transfer.session;
  let size = messageBytes(transfer);
  while (size > budget && cookies.length > 0) {
    const removed = cookies.pop();
    size -= messageBytes(removed);
  }
  while (messageBytes(transfer) > budget) {
    let longest = null;
    for (const request of requests) {
      for (const [name, value] of Object.entries(request.headers)) {
        if (!longest || value.length > longest.value.length) longest = { request, name, value };
      }
    }
    if (!longest) break;
    delete longest.request.headers[longest.name];
  }
}

// The media addresses a page holds, each web link once, in page order.
export function mediaLinks(found, limit = 50) {
  const seen = new Set();
  const result = [];
  for (const text of found ?? []) {
    if (typeof text !== 'string' || seen.has(text) || !webUrl(text)) continue;
    seen.add(text);
    result.push(text);
    if (result.length === limit) break;
  }
  return result;
}

// Checks a native reply: {ok: true, version?} or {ok: false, error}; null for anything else.
export function hostReply(reply) {
  if (!reply || typeof reply !== 'object' || typeof reply.ok !== 'boolean') return null;
  if (reply.ok) return { ok: true, version: typeof reply.version === 'string' ? reply.version : undefined };
  return { ok: false, error: typeof reply.error === 'string' ? reply.error : undefined };
}

export function connectUrl(extensionId) {
  return `kestro://connect?extension=${extensionId}`;
}

// What a context-menu item sends: the link, the media element's address or the page, with the
// tab's title. A player fed by a script (a blob: address) is sent as the document that holds it:
// its frame (an embedded player) or the page.
export function menuRequest(info, tab) {
  const pageUrl = info?.pageUrl ?? tab?.url;
  let linkUrl = pageUrl;
  if (info?.menuItemId === 'link') linkUrl = info.linkUrl;
  if (info?.menuItemId === 'media') {
    linkUrl = [info.srcUrl, info.frameUrl].find((address) => webUrl(address)) ?? pageUrl;
  }
  return { linkUrl, pageUrl, title: tab?.title, tabId: tab?.id ?? -1 };
}
