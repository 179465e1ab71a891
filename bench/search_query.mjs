// Times queries on a site's search page as a reader meets it: the site is
// served by a plain static server on 127.0.0.1 (no compression), a fresh
// headless Chromium opens search.html, types each query key by key, and the
// figures are the bytes the server sent from the page's first request to the
// results of the query (page, script, index files and result data), the
// files asked for, and the milliseconds from the last key press to the
// results on screen; then, on a fresh page opened at search.html?q=QUERY,
// the index files and result data that the query alone fetches (files below
// search/ but the script: what a query's bounds are about).
//
//   node bench/search_query.mjs SITE QUERY...   (prints one JSON array)
//
// Needs playwright-core (BROWSER_DEPS, as the browser test installs it) and
// chromium (CHROMIUM or on PATH).

import { readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { launchBrowser } from '../tests/browser/harness.mjs';

const [site, ...queries] = process.argv.slice(2).map((a, i) => (i === 0 ? resolve(a) : a));
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
                '.json': 'application/json', '.bin': 'application/octet-stream', '.txt': 'text/plain' };

let sent = 0;
let files = 0;
let querySent = 0;  // index files and result data
let queryFiles = 0;
const server = createServer((req, res) => {
  const path = normalize(join(site, decodeURIComponent(new URL(req.url, 'http://x').pathname)));
  try {
    if (!path.startsWith(site + sep)) throw new Error('outside');
    const body = readFileSync(statSync(path).isDirectory() ? join(path, 'index.html') : path);
    sent += body.length;
    files += 1;
    if (path.startsWith(join(site, 'search') + sep) && path !== join(site, 'search', 'search.js')) {
      querySent += body.length;
      queryFiles += 1;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(path)] || 'application/octet-stream',
                         'Content-Length': body.length, 'Cache-Control': 'no-cache' });
    res.end(body);
  } catch {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await launchBrowser();
// A page of a reader who has not been here: nothing cached.
async function freshPage() {
  const page = await browser.context.newPage();
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  return page;
}
const out = [];
try {
  for (const query of queries) {
    const page = await freshPage();
    sent = 0;
    files = 0;
    await page.goto(`${origin}/search.html`);
    const input = page.locator('#q');
    await input.pressSequentially(query.slice(0, -1), { delay: 30 });
    const start = await page.evaluate(() => performance.now());
    await input.press(query.slice(-1));
    const shown = await page.waitForFunction(
      (q) => document.getElementById('results').dataset.query === q && performance.now(), query,
      { timeout: 30000, polling: 'raf' });
    const ms = (await shown.jsonValue()) - start;
    const results = await page.locator('#results li').count();
    const status = await page.locator('#status').innerText();
    await page.close();
    const alone = await freshPage();
    querySent = 0;
    queryFiles = 0;
    await alone.goto(`${origin}/search.html?q=${encodeURIComponent(query)}`);
    await alone.waitForFunction((q) => document.getElementById('results').dataset.query === q, query,
                                { timeout: 30000, polling: 'raf' });
    await alone.close();
    out.push({ query, ms: Math.round(ms), kb: Math.round(sent / 102.4) / 10, files, results, status,
               query_kb: Math.round(querySent / 102.4) / 10, query_files: queryFiles });
  }
} finally {
  await browser.close();
  server.close();
}
process.stdout.write(JSON.stringify(out) + '\n');
