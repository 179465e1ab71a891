// The example site as a reader meets it in a real browser: the bundled
// example list, plus one hostile reply and one patch with attachments,
// archived with the default theme and
// opened from file:// URLs in headless Chromium. A reader walks from the main
// index into a month, a thread and its mails by clicking, and from a
// Message-ID to its mail, which offers a reply by mail; replies sit further
// right than their parents; pages fit a phone and stay readable in dark
// mode; markup sent in a mail's subject, sender name or body shows as
// text and runs nothing; attachments are listed and a patch is shown, and a
// link in a mail's text leads where it says and no further.
//
// Environment: ARCHIVER_BIN_DIR (the built programs), BROWSER_DEPS (where
// playwright-core is installed), CHROMIUM (optional), BROWSER_TEST_OUT (a
// directory to work in, emptied first; a new temporary one otherwise). The
// screenshots stay in its "screenshots" folder and their paths are printed.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { EXAMPLE_LIST, archiveSite, axeViolations, followLink, launchBrowser, openTab, pageUrl } from './harness.mjs';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');

// The hostile reply is archived as mail 33 (page 000032, February 2024), a
// reply to the example's own bug report about unescaped titles (000016).
const HOSTILE_SUBJECT = `Re: <script>alert("subject")</script><b onmouseover="alert('subject')">bold</b>`;
const HOSTILE_NAME = `<img src=x onerror="alert('name')"><script>alert("name")</script>`;
const HOSTILE_BODY = [
  `</pre></article><script>alert("body")</script>`,
  `<a href="javascript:alert('link')">javascript:alert('link')</a>`,
  `<svg onload="alert('svg')"></svg><iframe src="javascript:alert('frame')"></iframe>`,
  `<style>body { display: none }</style><meta http-equiv="refresh" content="0; url=javascript:alert('refresh')">`,
  `{{content}} {{#each:m=mails}}{{m.name}}{{/each}}`,
];

let work;
let site;
let shots;
let browser;

before(async () => {
  if (process.env.BROWSER_TEST_OUT) {
    work = process.env.BROWSER_TEST_OUT;
    rmSync(work, { recursive: true, force: true });
    mkdirSync(work, { recursive: true });
  } else {
    work = mkdtempSync(join(tmpdir(), 'archiver-browser-'));
  }
  const list = join(work, 'list');
  cpSync(EXAMPLE_LIST, list, { recursive: true });
  copyFileSync(join(FIXTURES, 'hostile-reply.eml'), join(list, 'archive', '33'));
  copyFileSync(join(FIXTURES, 'patch-mail.eml'), join(list, 'archive', '34'));
  copyFileSync(join(FIXTURES, 'forwarded-mail.eml'), join(list, 'archive', '35'));
  writeFileSync(join(list, 'index'), '35\n');
  site = join(work, 'site');
  shots = join(work, 'screenshots');
  mkdirSync(shots);
  archiveSite(list, site);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  // The site and list are rebuilt on every run; the screenshots are kept.
  if (work) {
    rmSync(join(work, 'list'), { recursive: true, force: true });
    rmSync(site, { recursive: true, force: true });
  }
});

/// Follows the link named `name` (see followLink) and returns the path of
/// the page it leads to below the site.
async function follow(page, name) {
  return followLink(page, name, site);
}

async function heading(page) {
  return (await page.getByRole('heading', { level: 1 }).innerText()).trim();
}

/// The text a reader sees on the page (rendered text, not markup).
async function seen(page) {
  return page.locator('body').innerText();
}

async function shoot(page, name) {
  const path = join(shots, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  console.log(`screenshot: ${path}`);
}

function assertShows(text, expected, where) {
  for (const s of expected) assert.ok(text.includes(s), `${where} shows ${JSON.stringify(s)}`);
}

describe('a reader walks the example site', () => {
  test('from the main index into a month, a thread and its mails', async () => {
    const { page, trouble } = await openTab(browser);
    await page.goto(pageUrl(site, 'index.html'));
    assertShows(await seen(page), ['January 2024', 'February 2024', 'March 2024', 'April 2024'], 'main index');
    await shoot(page, 'main-index');

    assert.equal(await follow(page, 'January 2024'), '2024-January/index.html');
    assert.match(await heading(page), /January 2024/);
    await shoot(page, 'month-index');

    // A thread of iso-8859-1 mails: the quoted-printable body and the
    // encoded-word subject and sender come out as the characters sent.
    assert.equal(await follow(page, 'Crash when opening "café menu.txt"'), '2024-January/000003.html');
    assert.equal(await heading(page), 'Crash when opening "café menu.txt"');
    assert.equal(await page.title(), 'Crash when opening "café menu.txt"');
    assertShows(await seen(page), ['Tomás Ferreira', 'Olá a todos,', 'My file is called "café menu.txt"',
                                   'a folder called\n"Orçamentos"', 'LANG=pt_PT.ISO-8859-1', 'Tomás'], 'mail 4');
    await shoot(page, 'mail-page');

    // Down the thread through its replies, across into the next month, and
    // back up through the parent link.
    assert.equal(await follow(page, 'Re: Crash when opening "café menu.txt"'), '2024-January/000004.html');
    assertShows(await seen(page), ['Åsa Lindqvist', 'Hej Tomás,', 'frees the name\ntwice', 'Åsa'], 'mail 5');
    assert.equal(await follow(page, 'Re: Crash when opening "cafe menu.txt"'), '2024-February/000012.html');
    assert.equal(await follow(page, 'Parent'), '2024-January/000004.html');
    assert.equal(await follow(page, 'Parent'), '2024-January/000003.html');

    // A koi8-r mail: subject and sender in encoded words, the body a koi8-r
    // part of a multipart mail.
    assert.equal(await follow(page, 'All months'), 'index.html');
    assert.equal(await follow(page, 'February 2024'), '2024-February/index.html');
    assert.equal(await follow(page, 'Перевод интерфейса на русский'), '2024-February/000014.html');
    assert.equal(await heading(page), 'Перевод интерфейса на русский');
    assertShows(await seen(page), ['Дмитрий Волков', 'Привет всем!', 'Файл ru.po во вложении.',
                                   'чем "обёртка".', 'Please check the term for "word wrap".'], 'mail 15');
    assert.equal(await follow(page, 'Re: Перевод интерфейса на русский'), '2024-February/000015.html');
    assertShows(await seen(page), ['Åsa Lindqvist'], 'mail 16');

    // The other two views of a month list the same mails.
    await follow(page, 'By date');
    assertShows(await seen(page), ['Перевод интерфейса на русский', '[ANNOUNCE] Quillpad 0.9.0'], 'by date');
    await follow(page, 'By author');
    assertShows(await seen(page), ['Дмитрий Волков', 'Åsa Lindqvist'], 'by author');

    assert.deepEqual(trouble, []);
    await page.close();
  });

  // [month, parent page, reply page] from the mails' In-Reply-To headers.
  const replies = [
    ['2024-January', '000000', '000001'],
    ['2024-January', '000000', '000002'],
    ['2024-January', '000003', '000004'],
    ['2024-January', '000005', '000006'],
    ['2024-January', '000007', '000008'],
    ['2024-March', '000018', '000019'],
    ['2024-March', '000019', '000021'],
    ['2024-March', '000018', '000020'],
    // A reply whose parent lies in January sits under its thread's root.
    ['2024-March', '000005', '000023'],
    ['2024-March', '000023', '000024'],
  ];
  // Mails at one depth start at one place: two roots, two replies to one root.
  const level = [
    ['2024-January', '000000', '000003'],
    ['2024-January', '000001', '000002'],
    ['2024-March', '000019', '000020'],
  ];

  test('a reply starts further right than its parent in the thread view', async () => {
    const { page, trouble } = await openTab(browser);
    const left = async (id) => {
      const box = await page.locator(`main a[href$="/${id}.html"]:not([href*="threads/"])`).boundingBox();
      assert.ok(box, `${id} is shown on ${page.url()}`);
      return box.x;
    };
    for (const month of ['2024-January', '2024-March']) {
      await page.goto(pageUrl(site, `${month}/index.html`));
      for (const [m, parent, reply] of replies.filter((r) => r[0] === month)) {
        const [p, r] = [await left(parent), await left(reply)];
        assert.ok(r >= p + 8, `${m}: reply ${reply} (x=${r}) is indented past ${parent} (x=${p})`);
      }
      for (const [m, a, b] of level.filter((r) => r[0] === month)) {
        assert.equal(await left(a), await left(b), `${m}: ${a} and ${b} are at one depth`);
      }
    }
    assert.deepEqual(trouble, []);
    await page.close();
  });

  test('a whole thread is read by following only "Next in thread" from its root', async () => {
    const { page, trouble } = await openTab(browser);
    // The release plan of January runs into February and March.
    await page.goto(pageUrl(site, '2024-January/000000.html'));
    const walked = ['000000'];
    for (;;) {
      const next = page.getByRole('link', { name: 'Next in thread', exact: true });
      if (await next.count() === 0) break;
      const rel = await follow(page, 'Next in thread');
      assert.match(rel, /^2024-\w+\/\d{6}\.html$/);
      walked.push(rel.slice(-11, -5));
      assert.ok(walked.length < 100, 'the walk ends');
    }
    // The same mails, in the same order, as the thread page shows them;
    // the thread page is one click from any of them.
    assert.match(await follow(page, 'Whole thread'), /^threads\/000000\.html$/);
    const shown = await page.locator('ol.thread > li').evaluateAll((items) => items.map((li) => li.id));
    assert.deepEqual(walked, shown);
    assert.ok(walked.length >= 4, `the thread has ${walked.length} mails`);
    assertShows(await seen(page), ['Quillpad 0.9 release plan', 'the holidays are over'], 'thread page');
    await shoot(page, 'thread-page');
    assert.deepEqual(trouble, []);
    await page.close();
  });

  test('pages fit a phone screen without sideways scrolling', async () => {
    const { page, trouble } = await openTab(browser);
    await page.setViewportSize({ width: 360, height: 740 });
    for (const rel of ['index.html', '2024-March/index.html', '2024-March/date.html', '2024-March/author.html',
                       '2024-February/000014.html', '2024-February/000032.html', 'threads/000000.html']) {
      await page.goto(pageUrl(site, rel));
      const { scroll, width } = await page.evaluate(() => ({
        scroll: document.documentElement.scrollWidth, width: document.documentElement.clientWidth }));
      assert.ok(scroll <= width, `${rel} is ${scroll}px wide on a ${width}px screen`);
    }
    assert.deepEqual(trouble, []);
    await page.close();
  });

  test('text keeps its contrast in light and dark mode', async () => {
    const { page, trouble } = await openTab(browser);
    const looks = {};
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const rel of ['index.html', '2024-January/index.html', '2024-January/000003.html']) {
        await page.goto(pageUrl(site, rel));
        const [fg, bg] = await page.evaluate(() => {
          const s = getComputedStyle(document.body);
          return [s.color, s.backgroundColor];
        });
        const ratio = contrast(fg, bg);
        assert.ok(ratio >= 4.5, `${rel} in ${scheme} mode: ${fg} on ${bg} has contrast ${ratio.toFixed(2)}`);
        looks[scheme] = bg;
      }
    }
    assert.notEqual(looks.light, looks.dark, 'dark mode changes the background');
    assert.deepEqual(trouble, []);
    await page.close();
  });
});

describe('a reader with a screen reader', () => {
  // axe-core runs in the page itself: the page's own policy, which allows
  // no script, is lifted for this tab alone.
  test('axe-core finds nothing wrong on every page kind, light and dark', async () => {
    const found = await axeViolations(browser, site, [
      'index.html', '2024-February/index.html', '2024-February/date.html',
      '2024-February/author.html', 'threads/000000.html', '2024-February/000010.html',
      '2024-February/000032.html', '2024-February/000034.html', 'search.html']);
    assert.deepEqual(found, []);
  });

  test('links that repeat a word say which mail they lead to', async () => {
    const { page, trouble } = await openTab(browser);
    for (const rel of ['2024-February/index.html', 'threads/000000.html', '2024-February/000010.html']) {
      await page.goto(pageUrl(site, rel));
      const names = await page.evaluate(() => [...document.querySelectorAll('main a')].map((a) =>
        [a.getAttribute('href'), a.getAttribute('aria-label') || a.textContent.trim()]));
      const byName = new Map();
      for (const [href, name] of names) {
        if (!byName.has(name)) byName.set(name, new Set());
        // A mail is reached at its page or at its place in a thread page.
        byName.get(name).add((href.match(/(\d{6})(\.html)?$/) || href.match(/#(\d{6})$/) || [href])[0]
          .replace(/\D/g, '') || href);
      }
      for (const [name, hrefs] of byName)
        assert.ok(hrefs.size === 1, `${rel}: "${name}" names links to ${[...hrefs].join(', ')}`);
    }
    assert.deepEqual(trouble, []);
    await page.close();
  });
});

describe('a reader who holds a Message-ID or wants to answer', () => {
  test('the page by Message-ID leads to the mail, which offers a reply by mail', async () => {
    const { page, trouble } = await openTab(browser);
    // The path a reader computes from the Message-ID alone (archiver(1)).
    const id = '20240308161012.00183933@example.com';
    const hash = createHash('sha256').update(id).digest('hex');
    const permalink = `msgid/${hash.slice(0, 2)}/${hash.slice(2, 32)}.html`;
    await page.goto(pageUrl(site, permalink));
    await page.waitForURL((u) => u.pathname.endsWith('/2024-March/000023.html'));
    await page.waitForLoadState('load');
    assert.equal(await heading(page), '[PATCH v2] Fix off-by-one in soft line wrapping');
    assertShows(await seen(page), [`<${id}>`, permalink], 'mail page');

    // The mail page links back to the same page by Message-ID, which leads
    // on to the mail again.
    const visited = [];
    page.on('framenavigated', (f) => { if (f === page.mainFrame()) visited.push(new URL(f.url()).pathname); });
    await page.getByRole('link', { name: permalink, exact: true }).click();
    const back = () => visited.length >= 2 && visited.at(-1).endsWith('/2024-March/000023.html');
    for (const deadline = Date.now() + 10000; !back() && Date.now() < deadline;) await page.waitForTimeout(50);
    assert.ok(back() && visited[0].endsWith(`/${permalink}`), visited.join(' '));
    await page.waitForLoadState('load');

    const reply = page.getByRole('link', { name: 'Reply by mail', exact: true });
    assert.equal(await reply.count(), 1);
    const href = new URL(await reply.getAttribute('href'));
    assert.equal(href.protocol, 'mailto:');
    assert.equal(href.pathname, 'quillpad-dev@lists.example.org');
    assert.equal(href.searchParams.get('In-Reply-To'), `<${id}>`);
    assert.equal(href.searchParams.get('subject'), 'Re: [PATCH v2] Fix off-by-one in soft line wrapping');
    assert.deepEqual(trouble, []);
    await page.close();
  });

  test('the main index lists the newest mails and names its feed', async () => {
    const { page, trouble } = await openTab(browser);
    await page.goto(pageUrl(site, 'index.html'));
    const feed = page.locator('link[rel="alternate"][type="application/atom+xml"]');
    assert.equal(await feed.getAttribute('href'), 'atom.xml');
    const newest = page.locator('section[aria-labelledby="newest"] a');
    assert.equal(await newest.count(), 10);
    // The mail archived last comes first: the forwarded mail, the patch mail,
    // then the hostile reply.
    assert.equal(await newest.first().getAttribute('href'), '2024-February/000034.html');
    assert.equal(await follow(page, HOSTILE_SUBJECT), '2024-February/000032.html');
    assert.deepEqual(trouble, []);
    await page.close();
  });
});

/// WCAG contrast ratio of two computed "rgb(r, g, b)" colours.
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe('markup in a mail shows as text and runs nothing', () => {
  /// What on the page could run or load something: script elements,
  /// embedded documents and images, event handler attributes, and
  /// javascript: URLs in any attribute.
  async function activeContent(page) {
    return page.evaluate(() => {
      const found = [];
      for (const el of document.querySelectorAll('*')) {
        const tag = el.localName;
        if (['script', 'iframe', 'object', 'embed', 'img', 'svg', 'frame'].includes(tag)) found.push(`<${tag}>`);
        if (tag === 'meta' && el.httpEquiv.toLowerCase() === 'refresh') found.push('<meta refresh>');
        for (const { name, value } of el.attributes) {
          if (name.toLowerCase().startsWith('on')) found.push(`<${tag} ${name}>`);
          if (/^\s*javascript:/i.test(value)) found.push(`<${tag} ${name}="${value}">`);
        }
      }
      return found;
    });
  }

  /// Clicks in the middle of the first place where `text` is written on the
  /// page, as a reader clicking on it would.
  async function clickText(page, text) {
    const point = await page.evaluate((t) => {
      const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const at = n.data.indexOf(t);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(n, at);
        range.setEnd(n, at + t.length);
        const r = range.getClientRects()[0];
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      }
      return null;
    }, text);
    assert.ok(point, `${JSON.stringify(text)} is written on ${page.url()}`);
    await page.mouse.click(point.x, point.y);
  }

  async function assertClickDoesNothing(page, text) {
    const [url, tabs] = [page.url(), browser.context.pages().length];
    await clickText(page, text);
    await page.waitForTimeout(300);
    assert.equal(page.url(), url, `clicking ${JSON.stringify(text)} stays on the page`);
    assert.equal(browser.context.pages().length, tabs, `clicking ${JSON.stringify(text)} opens no window`);
  }

  test('the hostile reply is reached by its subject and shows every part as written', async () => {
    const { page, trouble } = await openTab(browser);
    await page.goto(pageUrl(site, '2024-February/index.html'));
    assert.deepEqual(await activeContent(page), []);
    assert.equal(await follow(page, HOSTILE_SUBJECT), '2024-February/000032.html');

    assert.equal(await page.title(), HOSTILE_SUBJECT);
    assert.equal(await heading(page), HOSTILE_SUBJECT);
    const text = await seen(page);
    assertShows(text, [HOSTILE_NAME, 'mallory_at_example.com', ...HOSTILE_BODY,
                       'HTML export does not escape <script> in titles'], 'hostile reply');
    assert.deepEqual(await activeContent(page), []);

    await page.getByRole('heading', { level: 1 }).hover();
    await assertClickDoesNothing(page, "javascript:alert('link')");
    await assertClickDoesNothing(page, HOSTILE_NAME);
    assert.deepEqual(trouble, []);
    await page.close();
  });

  test("the example's bug report and every view listing the hostile reply stay inert", async () => {
    const { page, trouble } = await openTab(browser);
    await page.goto(pageUrl(site, '2024-February/000016.html'));
    assert.equal(await page.title(), 'HTML export does not escape <script> in titles');
    assertShows(await seen(page), ['<script>alert("quillpad")</script>',
                                   '<a href="javascript:alert(document.cookie)">click me</a>',
                                   '<img src=x onerror="alert(1)">', HOSTILE_SUBJECT], 'bug report');
    assert.deepEqual(await activeContent(page), []);
    await assertClickDoesNothing(page, 'javascript:alert(document.cookie)');

    for (const rel of ['2024-February/index.html', '2024-February/date.html', '2024-February/author.html']) {
      await page.goto(pageUrl(site, rel));
      assertShows(await seen(page), [HOSTILE_SUBJECT, HOSTILE_NAME.trim()], rel);
      assert.deepEqual(await activeContent(page), [], rel);
      await assertClickDoesNothing(page, HOSTILE_NAME);
    }
    assert.deepEqual(trouble, []);
    await page.close();
  });
});

describe('attachments and links in a mail', () => {
  // The patch mail is archived as mail 34 (page 000033, February 2024).
  const PATCH_PAGE = '2024-February/000033.html';
  const LOG_URL = 'https://ci.quillpad.example/builds/1187/log';

  test('a patch is listed, shown in a monospace block and opens as its own file', async () => {
    const { page, trouble } = await openTab(browser);
    await page.goto(pageUrl(site, '2024-February/index.html'));
    assert.equal(await follow(page, '[PATCH] Wrap long lines in the export'), PATCH_PAGE);
    const text = await seen(page);
    assertShows(text, ['Attachments', 'wrap-lines.patch', 'text/x-diff', 'notes.html.txt', '+\twrap(s, 72);'],
                'patch mail');
    const block = page.locator('pre.attached');
    assert.equal(await block.count(), 1, 'only the patch is shown inline, not the HTML file');
    assert.match(await block.evaluate((el) => getComputedStyle(el).fontFamily), /mono/i);
    await shoot(page, 'patch-mail');

    assert.equal(await follow(page, 'wrap-lines.patch'), '2024-February/000033/wrap-lines.patch');
    assert.match(await seen(page), /^--- a\/export\.c\n\+\+\+ b\/export\.c/);
    await page.goBack();
    // The HTML attachment was saved as text: opening it shows its markup.
    assert.equal(await follow(page, 'notes.html.txt'), '2024-February/000033/notes.html.txt');
    assert.match(await seen(page), /<script>alert\("attachment"\)<\/script>/);
    assert.deepEqual(trouble, []);
    await page.close();
  });

  test('a forwarded mail shows its head and text, its own attachment listed', async () => {
    // The forwarded mail is archived as mail 35 (page 000034).
    const { page, trouble } = await openTab(browser);
    await page.goto(pageUrl(site, '2024-February/000034.html'));
    const forwarded = page.locator('section[aria-labelledby="forwarded"]');
    assertShows(await forwarded.innerText(), ['Jörg <script>', 'jorg_at_example.de', 'ann_at_example.org',
      'Absturz beim Export <b>', 'Thu, 22 Feb 2024 17:45:00 +0100',
      'Der Export stürzt ab', '<script>alert("forwarded")</script>'], 'forwarded mail');
    assertShows(await seen(page), ['crash.log', 'part-2.txt'], 'attachments');
    // The forwarded text is not shown a second time as an inline attachment.
    assert.deepEqual(await page.locator('figure.inline figcaption').allInnerTexts(), ['crash.log']);
    await shoot(page, 'forwarded-mail');
    assert.equal(await follow(page, 'crash.log'), '2024-February/000034/crash.log');
    assert.deepEqual(trouble, []);
    await page.close();
  });

  test('quote levels keep their contrast in light and dark mode', async () => {
    const { page, trouble } = await openTab(browser);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.goto(pageUrl(site, PATCH_PAGE));
      const quotes = await page.locator('pre.body .quote').evaluateAll((els) => els.map((el) => {
        const bg = getComputedStyle(el.closest('pre')).backgroundColor;
        return { text: el.textContent, fg: getComputedStyle(el).color, bg };
      }));
      assert.equal(quotes.length, 4, 'four quote levels');
      assert.equal(new Set(quotes.map((q) => q.fg)).size, 4, `${scheme}: each level has its colour`);
      for (const q of quotes) {
        const ratio = contrast(q.fg, q.bg);
        assert.ok(ratio >= 4.5, `${scheme}: ${JSON.stringify(q.text)} is ${q.fg} on ${q.bg} (${ratio.toFixed(2)})`);
      }
    }
    assert.deepEqual(trouble, []);
    await page.close();
  });

  test('a link in the text leads to its address, with no referrer and nothing else loaded', async () => {
    const { page } = await openTab(browser);
    const outside = [];
    // Nothing leaves the machine: the address the reader follows is
    // answered here, and any other request outside the site is recorded.
    await page.route(/^(https?|ftp):/, (route) => {
      const r = route.request();
      outside.push({ url: r.url(), type: r.resourceType(), referer: r.headers().referer ?? null });
      route.fulfill({ status: 200, contentType: 'text/plain', body: 'build log' });
    });
    await page.goto(pageUrl(site, PATCH_PAGE));
    const link = page.locator('pre.body a');
    assert.equal(await link.count(), 1);
    assert.equal(await link.getAttribute('href'), LOG_URL);
    assert.equal(await link.getAttribute('rel'), 'nofollow noopener noreferrer');
    assert.equal(await link.innerText(), LOG_URL, 'the closing bracket stays outside the link');
    assert.deepEqual(outside, [], 'the page itself asks for nothing outside the site');
    let dialogs = 0;
    page.on('dialog', (d) => { dialogs += 1; d.dismiss().catch(() => {}); });
    await Promise.all([page.waitForURL(LOG_URL), link.click()]);
    assert.deepEqual(outside, [{ url: LOG_URL, type: 'document', referer: null }]);
    assert.equal(await page.evaluate(() => window.opener), null);
    assert.equal(dialogs, 0);
    await page.close();
  });
});
