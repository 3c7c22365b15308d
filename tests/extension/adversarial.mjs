// Browser-side inputs that a careless extension would turn into transfers the host refuses.
// Shared by the node test and by the test that has the host's own decoder check the result.
const page = 'https://video.example.com/watch?v=1';
const link = 'https://cdn.example.net/media/clip.mp4?sig=abc';
const ua = 'Mozilla/5.0 (X11; Linux x86_64) Chrome/156.0.0.0 Safari/537.36';

export const cookie = (fields) => ({
  name: 'n', value: 'v', domain: 'video.example.com', path: '/', secure: true, hostOnly: true,
  httpOnly: false, session: true, ...fields,
});

const many = (count, make) => Array.from({ length: count }, (_, i) => make(i));

export const cases = [
  {
    name: 'plain page with captured headers',
    input: {
      linkUrl: page, pageUrl: page, title: 'Clip',
      cookies: [[cookie({ name: 'sid', value: 'secret', httpOnly: true })]],
      captured: [{ url: page, type: 'main_frame', headers: [['User-Agent', ua], ['Cookie', 'sid=secret'], ['Accept', '*/*']] }],
      userAgent: ua,
    },
  },
  {
    name: 'cookies the host would refuse',
    input: {
      // A link on the page's site, so that the page's cookies count too.
      linkUrl: 'https://cdn.example.com/media/clip.mp4?sig=abc', pageUrl: page,
      cookies: [[
        cookie({ domain: 'other.example.org' }),
        cookie({ domain: 'my_host.example.com' }),
        cookie({ domain: '...' }),
        cookie({ domain: '.Example.COM', hostOnly: false, name: 'parent' }),
        cookie({ name: 'long', value: 'x'.repeat(8193) }),
        cookie({ name: 'n'.repeat(1025) }),
        cookie({ path: 'relative' }),
        cookie({ path: `/${'p'.repeat(2048)}` }),
        cookie({ name: 'tab\tname' }),
        cookie({ value: 'zero\u200bwidth' }),
        cookie({ value: 'broken\ud800' }),
        cookie({ name: 'far', session: false, expirationDate: 1e13 }),
        cookie({ name: 'edge', session: false, expirationDate: 1e12 }),
        cookie({ name: 'gone', session: false, expirationDate: -5 }),
        cookie({ name: 'inf', session: false, expirationDate: Infinity }),
        cookie({ name: 'cdn', domain: 'cdn.example.com', value: 'ok', session: false, expirationDate: 1797019096.147 }),
      ], []],
      userAgent: ua,
    },
  },
  {
    name: 'headers the host would refuse',
    input: {
      linkUrl: link, pageUrl: page,
      captured: [{
        url: link, type: 'media',
        headers: [
          ['Cookie', 'a=b'], ['cookie', 'a=b'], ['Range', 'bytes=0-'], ['x-', '1'], ['X-a_b', '1'],
          ['X-Ok', 'fine'], ['x-ok', 'again'], ['Referer', `line\nbreak`], ['Authorization', 'y'.repeat(8193)],
          [`x-${'a'.repeat(79)}`, 'too long a name'],
          ...many(40, (i) => [`X-Many-${i}`, String(i)]),
        ],
      }],
      userAgent: ua,
    },
  },
  {
    name: 'requests captured for other origins',
    input: {
      linkUrl: link, pageUrl: page,
      captured: [
        { url: 'http://video.example.com/watch?v=1', headers: [['Accept', 'text/html']] },
        { url: 'https://video.example.com:8080/', headers: [['Accept', 'text/html']] },
        { url: 'https://tracker.example.org/pixel', headers: [['Accept', 'image/*']] },
        { url: `https://video.example.com/${'q'.repeat(20000)}`, headers: [['Accept', 'text/html']] },
      ],
      userAgent: ua,
    },
  },
  {
    name: 'title with control characters, too long',
    input: { linkUrl: page, pageUrl: page, title: `${'标题'.repeat(200)}\u0007\n\u202e end`, userAgent: ua },
  },
  {
    name: 'page with credentials and a fragment',
    input: { linkUrl: link, pageUrl: 'https://user:pw@video.example.com/watch#t=3', userAgent: ua },
  },
  {
    name: 'page that is not a web page',
    input: { linkUrl: link, pageUrl: 'chrome://newtab/', cookies: [[cookie({ domain: 'cdn.example.net' })], []], userAgent: ua },
  },
  {
    name: 'page on plain http, link on https, IDN host',
    input: { linkUrl: 'https://bücher.example/a.mp4', pageUrl: 'http://bücher.example/', userAgent: ua },
  },
  {
    name: 'far more cookies than allowed, and a message above 1 MiB',
    input: {
      linkUrl: link, pageUrl: page,
      cookies: [
        many(200, (i) => cookie({ domain: 'cdn.example.net', name: `l${i}`, value: '<'.repeat(8000) })),
        many(200, (i) => cookie({ name: `p${i}`, value: 'v'.repeat(8000) })),
      ],
      captured: [{ url: page, headers: many(32, (i) => [`X-H${i}`, 'h'.repeat(8000)]) },
        { url: link, headers: many(32, (i) => [`X-L${i}`, '\u2028'.repeat(2600)]) }],
      userAgent: ua,
    },
  },
];
