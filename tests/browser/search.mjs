// The search page of the example site as a reader uses it: the site is
// served over HTTP by a plain static server on 127.0.0.1, and headless
// Chromium types queries, reads the results and follows them. The page runs
// its one script under a policy that allows no other, reaches nothing
// outside the site, and shows hostile queries as text.
//
// Environment: as site.mjs (ARCHIVER_BIN_DIR, BROWSER_DEPS, CHROMIUM,
// BROWSER_TEST_OUT, where it works in a "search" folder).

import assert from 'node:assert/strict';
import { copyFileSync, cpSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, sep } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { EXAMPLE_LIST, archiveSite, launchBrowser, pageUrl, workDir } from './harness.mjs';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
                '.json': 'application/json', '.bin': 'application/octet-stream', '.txt': 'text/plain' };

let work;
let site;
let server;
let origin;
let browser;

/// Serves the files below `root` as any static host does: GET and HEAD of
/// existing files, 404 for anything else, nothing outside `root`.
function serve(root) {
  return createServer((req, res) => {
    const path = normalize(join(root, decodeURIComponent(new URL(req.url, 'http://x').pathname)));
    let file = path;
    try {
      if (!path.startsWith(root + sep) && path !== root) throw new Error('outside');
      if (statSync(file).isDirectory()) file = join(file, 'index.html');
      const body = readFileSync(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream',
                           'Content-Length': body.length });
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
    }
  });
}

before(async () => {
  work = workDir('search');
  const list = join(work, 'list');
  cpSync(EXAMPLE_LIST, list, { recursive: true });
  copyFileSync(join(FIXTURES, 'hostile-reply.eml'), join(list, 'archive', '33'));
  writeFileSync(join(list, 'index'), '33\n');
  site = join(work, 'site');
  archiveSite(list, site);
  server = serve(site);
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await new Promise((ok) => (server ? server.close(ok) : ok()));
  if (work) rmSync(work, { recursive: true, force: true });
});

/// A new tab that records what must not happen: a dialog, a console error
/// or warning (a blocked inline script shows there), an exception, or a
/// request that leaves the site.
async function openTab() {
  const page = await browser.context.newPage();
  const trouble = [];
  page.on('dialog', (d) => { trouble.push(`dialog ${d.type()}: ${d.message()}`); d.dismiss().catch(() => {}); });
  // A failed request is reported with its address below; the browser's own
  // ask for /favicon.ico, which the site has none of, is not the page's.
  page.on('console', (m) => {
    if ((m.type() === 'error' || m.type() === 'warning') && !/^Failed to load resource/.test(m.text())) trouble.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on('response', (r) => { if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) trouble.push(`HTTP ${r.status()} ${r.url()}`); });
  page.on('pageerror', (e) => trouble.push(`page error: ${e.message}`));
  page.on('request', (r) => { if (!r.url().startsWith(`${origin}/`) && !r.url().startsWith('file:')) trouble.push(`request ${r.url()}`); });
  return { page, trouble };
}

/// Types `query` into the search field as a reader does and waits until
/// the status says the search is over.
async function typeQuery(page, query) {
  const input = page.locator('#q');
  await input.fill('');
  await input.pressSequentially(query, { delay: 5 });
  await answered(page, query);
}

/// Waits until the page shows its answer to `query`.
async function answered(page, query) {
  await page.waitForFunction((q) => document.getElementById('results').dataset.query === q, query);
}

const resultSubjects = (page) => page.locator('#results .subj a').allInnerTexts();

describe('searching the example site over HTTP', () => {
  test('a reader types a query, clicks a result and lands on the mail', async () => {
    const { page, trouble } = await openTab();
    await page.goto(`${origin}/search.html`);
    await typeQuery(page, 'crash caf');
    const subjects = await resultSubjects(page);
    assert.ok(subjects.includes('Crash when opening "café menu.txt"'), subjects.join(' | '));
    assert.match(await page.locator('#status').innerText(), /\d+ mails? found/);
    // Every result shows its sender, date and month.
    const first = page.locator('#results li').first();
    assert.match(await first.locator('.when').innerText(), /\d{4} · [A-Z][a-z]+ \d{4}/);
    const link = page.getByRole('link', { name: 'Crash when opening "café menu.txt"', exact: true });
    await Promise.all([page.waitForURL(`${origin}/2024-January/000003.html`), link.click()]);
    assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Crash when opening "café menu.txt"');
    // Back on the search page the query is in its address, and runs again.
    await page.goBack();
    assert.match(page.url(), /[?&]q=crash(\+|%20)caf/);
    await page.waitForFunction(() => document.querySelectorAll('#results li').length > 0);
    assert.deepEqual(trouble, []);
    await page.close();
  });

  test('from:, subject:, the order and Message-IDs', async () => {
    const { page, trouble } = await openTab();
    await page.goto(`${origin}/search.html`);
    await typeQuery(page, 'from:tomás');
    const fromTomas = await page.locator('#results .who').allInnerTexts();
    assert.ok(fromTomas.length > 0 && fromTomas.every((w) => w.includes('Tomás')), fromTomas.join(' | '));
    await typeQuery(page, 'subject:перевод');
    assert.ok((await resultSubjects(page)).every((s) => /Перевод/.test(s)));
    await page.getByLabel('by relevance').check();
    await page.waitForURL(/order=relevance/);
    await typeQuery(page, 'qzxqvbnmwk');
    assert.equal(await page.locator('#status').innerText(), 'No mail holds all these words.');
    // A Message-ID leads to its mail, typed or in the address.
    await page.locator('#q').fill('<20240112182542.0004f0df@example.org>');
    await Promise.all([page.waitForURL(`${origin}/2024-January/000003.html`), page.locator('#q').press('Enter')]);
    await page.goto(`${origin}/search.html?id=${encodeURIComponent('20240108091405.00015b7d@quillpad.example')}`);
    await page.waitForURL(`${origin}/2024-January/000000.html`);
    assert.deepEqual(trouble, []);
    await page.close();
  });

  test('the search box of a mail page leads to results; a bare Message-ID to its mail', async () => {
    const { page, trouble } = await openTab();
    await page.goto(`${origin}/2024-January/000000.html`);
    const box = page.getByRole('search').getByRole('searchbox', { name: 'Search the archive' });
    await box.fill('crash caf');
    await Promise.all([page.waitForURL(/\/search\.html\?q=crash(\+|%20)caf$/), box.press('Enter')]);
    await answered(page, 'crash caf');
    assert.ok((await resultSubjects(page)).includes('Crash when opening "café menu.txt"'));
    // Words found only in an attachment: the result names it.
    await typeQuery(page, 'Сохранить');
    assert.deepEqual(await page.locator('#results li .attachment').allInnerTexts(), ['in the attachment ru.po']);
    // Pasted as commit trailers print it, with or without "id:", from a
    // month page: straight to the mail.
    for (const query of ['20240112182542.0004f0df@example.org', 'id:20240112182542.0004f0df@example.org']) {
      await page.goto(`${origin}/2024-January/index.html`);
      const monthBox = page.getByRole('search').getByRole('searchbox');
      await monthBox.fill(query);
      await Promise.all([page.waitForURL(`${origin}/2024-January/000003.html`), monthBox.press('Enter')]);
    }
    assert.deepEqual(trouble, []);
    // An address that is no archived mail's Message-ID is searched as words
    // (after the one look for its page by Message-ID, which is not there).
    await page.goto(`${origin}/search.html?q=${encodeURIComponent('nobody@nowhere.example')}`);
    await answered(page, 'nobody@nowhere.example');
    assert.equal(page.url(), `${origin}/search.html?q=${encodeURIComponent('nobody@nowhere.example')}`);
    assert.deepEqual(trouble.map((t) => t.replace(/[0-9a-f]{2}\/[0-9a-f]{30}/, 'ID')), [`HTTP 404 ${origin}/msgid/ID.html`]);
    await page.close();
  });

  test('hostile queries and results show as text and run nothing', async () => {
    const { page, trouble } = await openTab();
    await page.goto(`${origin}/search.html`);
    for (const q of ['<img src=x onerror=alert(1)>', '"><script>alert(1)</script>', '(a|b)*[^x]$', '%2e%2e/%2e%2e/',
                     '!!!', 'x'.repeat(10000)]) {
      await page.locator('#q').fill(q);
      await answered(page, q);
    }
    // The hostile reply's markup in its subject and sender is shown, not run.
    await typeQuery(page, 'subject:script bold');
    const hostile = `Re: <script>alert("subject")</script><b onmouseover="alert('subject')">bold</b>`;
    assert.deepEqual(await resultSubjects(page), [hostile]);
    const active = await page.evaluate(() => [...document.querySelectorAll('main *')]
      .filter((e) => ['script', 'img', 'iframe', 'b'].includes(e.localName)
        || [...e.attributes].some((a) => a.name.startsWith('on'))).map((e) => e.outerHTML));
    assert.deepEqual(active, []);
    const hrefs = await page.locator('#results a').evaluateAll((as) => as.map((a) => a.href));
    assert.ok(hrefs.every((h) => h.startsWith(`${origin}/`)), hrefs.join(' '));
    assert.deepEqual(trouble, []);
    await page.close();
  });

  test('the policy lets only the site\'s own script run', async () => {
    const { page, trouble } = await openTab();
    await page.goto(`${origin}/search.html`);
    const ran = await page.evaluate(async () => {
      const s = document.createElement('script');
      s.textContent = 'window.injected = true';
      document.head.append(s);
      await new Promise((ok) => setTimeout(ok, 50));
      return window.injected === true;
    });
    assert.equal(ran, false);
    assert.ok(trouble.some((t) => /Content Security Policy/.test(t)), trouble.join('\n'));
    await page.close();
  });

  test('opened from a file, the page says it needs a web server', async () => {
    const { page, trouble } = await openTab();
    await page.goto(pageUrl(site, 'search.html'));
    assert.match(await page.locator('#status').innerText(), /served over HTTP/);
    assert.deepEqual(trouble, []);
    await page.close();
  });
});
