// A month cut into pages, as a reader meets it in a real browser: a
// generated list of 2,500 mails in one month, archived with the default
// theme (pages of 1,000) and opened from file:// URLs in headless Chromium.
// A reader goes from the month's first page to the next ones and back, from
// one view of a page to the same page in another, and from a mail of a
// later page back to the page that lists it; axe-core finds nothing wrong
// on the pages after the first.
//
// Environment: as site.mjs (ARCHIVER_BIN_DIR, ARCHIVER_SOURCE_DIR,
// BROWSER_DEPS, CHROMIUM, BROWSER_TEST_OUT, where it works in a
// "month-pages" folder).

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { SOURCE_DIR, archiveSite, axeViolations, followLink, launchBrowser, openTab, pageUrl,
  workDir } from './harness.mjs';

let work;
let site;
let browser;

before(async () => {
  work = workDir('month-pages');
  const list = join(work, 'list');
  const made = spawnSync('python3', [join(SOURCE_DIR, 'bench', 'generate'), list, '2500',
                                     '--months', '1', '--start', '2023-05'], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`the list was not generated:\n${made.stderr}`);
  site = join(work, 'site');
  archiveSite(list, site);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function current(page) {
  return (await page.locator('nav li[aria-current="page"]').first().innerText()).trim();
}

describe('a reader pages through a month of 2,500 mails', () => {
  test('next and previous pages, the views of a page, and a mail back to its page', async () => {
    const { page, trouble } = await openTab(browser);
    await page.goto(pageUrl(site, '2023-May/index.html'));
    assert.match(await current(page), /^Page 1: messages 1 to 1000 /);
    assert.equal(await page.getByRole('link', { name: 'Previous page' }).count(), 0);
    assert.equal(await followLink(page, 'Next page', site), '2023-May/index-2.html');
    assert.equal(await followLink(page, 'Next page', site), '2023-May/index-3.html');
    assert.match(await current(page), /^Page 3: messages 2001 to 24\d\d /);
    assert.equal(await page.getByRole('link', { name: 'Next page' }).count(), 0);
    assert.equal(await followLink(page, 'Previous page', site), '2023-May/index-2.html');
    assert.equal(await followLink(page, 'By date', site), '2023-May/date-2.html');
    assert.equal(await followLink(page, 'By author', site), '2023-May/author-2.html');
    assert.equal(await page.locator('main ul.rows > li').count(), 1000);

    // A mail of this page leads back to it in every view.
    const first = page.locator('main ul.rows > li a.subj').first();
    const from = page.url();
    await Promise.all([page.waitForURL((u) => u.href !== from), first.click()]);
    assert.equal(await followLink(page, 'By date', site), '2023-May/date-2.html');
    await page.goBack();
    assert.equal(await followLink(page, 'Threads', site), '2023-May/index-2.html');
    assert.deepEqual(trouble, []);
    await page.close();
  });

  test('axe-core finds nothing wrong on the later pages, light and dark', async () => {
    assert.deepEqual(await axeViolations(browser, site, [
      '2023-May/index-2.html', '2023-May/date-3.html', '2023-May/author-2.html']), []);
  });
});
