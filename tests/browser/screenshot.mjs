// Writes the README's pictures of the example site: a month's thread view
// and a mail page, archived from examples/list with the default theme, as
// 1200x800 PNG files in docs/ (or in the directory given as the argument).
//
//   make build && (cd build && ctest -R e2e.test_browser)   # installs the driver
//   BROWSER_DEPS=build/browser-deps node tests/browser/screenshot.mjs

import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { EXAMPLE_LIST, SOURCE_DIR, archiveSite, launchBrowser, pageUrl } from './harness.mjs';

// [file written, page of the site]
const SHOTS = [
  ['screenshot-month.png', '2024-March/index.html'],
  ['screenshot-mail.png', '2024-February/000014.html'],
];

const outDir = resolve(process.argv[2] ?? join(SOURCE_DIR, 'docs'));
const work = mkdtempSync(join(tmpdir(), 'archiver-screenshot-'));
let browser;
try {
  const site = join(work, 'site');
  archiveSite(EXAMPLE_LIST, site);
  mkdirSync(outDir, { recursive: true });
  browser = await launchBrowser({ width: 1200, height: 800 });
  const page = await browser.context.newPage();
  for (const [name, rel] of SHOTS) {
    await page.goto(pageUrl(site, rel));
    const path = join(outDir, name);
    await page.screenshot({ path });
    console.log(path);
  }
} finally {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
}
