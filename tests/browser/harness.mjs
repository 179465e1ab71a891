// What the browser checks share: where the source tree and the built
// archiver are, a directory to work in, archiving a list into a site, a
// headless Chromium with a fresh profile that reaches nothing but the files
// it is shown, a tab that records what a page must never do, following a
// link as a reader does, and axe-core's checks of a site's pages.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const SOURCE_DIR = process.env.ARCHIVER_SOURCE_DIR
  ? resolve(process.env.ARCHIVER_SOURCE_DIR)
  : resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BIN_DIR = process.env.ARCHIVER_BIN_DIR
  ? resolve(process.env.ARCHIVER_BIN_DIR)
  : join(SOURCE_DIR, 'build', 'bin');
export const THEME = join(SOURCE_DIR, 'templates');
export const EXAMPLE_LIST = join(SOURCE_DIR, 'examples', 'list');

/// Loads playwright-core from the node_modules under $BROWSER_DEPS (the test
/// installs it into the build directory) or, failing that, from one beside
/// this file. Throws with the places it looked when neither has it.
export function loadPlaywright() {
  const places = [process.env.BROWSER_DEPS, dirname(fileURLToPath(import.meta.url))].filter(Boolean);
  for (const dir of places) {
    try {
      return createRequire(join(resolve(dir), 'package.json'))('playwright-core');
    } catch (e) {
      if (e.code !== 'MODULE_NOT_FOUND') throw e;
    }
  }
  throw new Error(`playwright-core is not installed under ${places.join(' or ')} (npm ci there)`);
}

/// The source of axe-core's script, from where loadPlaywright finds
/// playwright-core. Throws when it is not installed.
export function loadAxeSource() {
  const places = [process.env.BROWSER_DEPS, dirname(fileURLToPath(import.meta.url))].filter(Boolean);
  for (const dir of places) {
    try {
      return readFileSync(createRequire(join(resolve(dir), 'package.json')).resolve('axe-core/axe.min.js'),
                          'utf8');
    } catch (e) {
      if (e.code !== 'MODULE_NOT_FOUND') throw e;
    }
  }
  throw new Error(`axe-core is not installed under ${places.join(' or ')} (npm ci there)`);
}

/// The Chromium to drive: $CHROMIUM, else the first chromium on PATH.
/// Returns null when there is none.
export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir || '.', name);
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch {
        // not here
      }
    }
  }
  return null;
}

/// Starts headless Chromium with a new empty profile directory and returns
/// { context, close }. close() ends the browser and removes the profile.
/// The sandbox stays on unless we run as root, where Chromium refuses it.
export async function launchBrowser({ width = 1200, height = 800 } = {}) {
  const executablePath = findChromium();
  if (!executablePath) throw new Error('no chromium on PATH (set CHROMIUM)');
  const { chromium } = loadPlaywright();
  const profile = mkdtempSync(join(tmpdir(), 'archiver-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath,
      headless: true,
      chromiumSandbox: process.getuid?.() !== 0,
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync'],
      viewport: { width, height },
      colorScheme: 'light',
      // Scripts stay enabled: a page must be safe in a reader's browser,
      // where they are.
      javaScriptEnabled: true,
    });
  } catch (e) {
    rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  // Every page is a local file: waiting long for one only hides a fault.
  context.setDefaultTimeout(5000);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/// Archives the list directory `list` with the default theme into `out`
/// (created here first: the mbox inside it is opened before anything else)
/// and throws with the archiver's messages when it fails.
export function archiveSite(list, out) {
  mkdirSync(out, { recursive: true });
  const archiver = join(BIN_DIR, 'archiver');
  const run = spawnSync(archiver, ['-m', list, '-t', THEME, '-A', out, '-M', join(out, 'list.mbox')],
                        { encoding: 'utf8' });
  if (run.error) throw new Error(`cannot run ${archiver}: ${run.error.message}`);
  if (run.status !== 0) throw new Error(`${archiver} exited ${run.status}:\n${run.stderr}`);
}

/// The file:// URL of a page of the site in `out`.
export function pageUrl(out, rel) {
  return pathToFileURL(join(out, rel)).href;
}

/// A new tab that records everything a page must never do here: open a
/// dialog, log an error or warning (a blocked inline script or a policy
/// violation shows up there), throw, or ask for anything but a local file.
export async function openTab(browser) {
  const page = await browser.context.newPage();
  const trouble = [];
  page.on('dialog', (d) => { trouble.push(`dialog ${d.type()}: ${d.message()}`); d.dismiss().catch(() => {}); });
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') trouble.push(`console ${m.type()}: ${m.text()}`); });
  page.on('pageerror', (e) => trouble.push(`page error: ${e.message}`));
  page.on('request', (r) => { if (!r.url().startsWith('file:')) trouble.push(`request ${r.url()}`); });
  page.on('popup', (p) => trouble.push(`popup ${p.url()}`));
  return { page, trouble };
}

/// Clicks the link whose accessible name is exactly `name` (one, or several
/// that lead to one page: a mail's replies and its thread's tree) and waits
/// for the page it leads to; returns that page's path below the site in
/// `out`.
export async function followLink(page, name, out) {
  const links = page.getByRole('link', { name, exact: true });
  const hrefs = new Set(await links.evaluateAll((all) => all.map((a) => a.href)));
  assert.equal(hrefs.size, 1, `one link named ${JSON.stringify(name)} on ${page.url()}`);
  const link = links.first();
  const from = page.url();
  await Promise.all([page.waitForURL((u) => u.href !== from), link.click()]);
  await page.waitForLoadState('load');
  return decodeURIComponent(new URL(page.url()).pathname).slice(out.length + 1);
}

/// The violations axe-core finds on the pages `rels` of the site in `out`,
/// in light and in dark mode, as "<page> in <mode> mode: <rule> (<help>):
/// <nodes>", then what else the pages did wrong there (see openTab). axe-core runs in the page
/// itself: the page's own policy, which allows no script, is lifted for
/// this tab alone.
export async function axeViolations(browser, out, rels) {
  const { page, trouble } = await openTab(browser);
  const found = [];
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Page.setBypassCSP', { enabled: true });
  const axe = loadAxeSource();
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    for (const rel of rels) {
      await page.goto(pageUrl(out, rel));
      await page.addScriptTag({ content: axe });
      const violations = await page.evaluate(async () => {
        const result = await window.axe.run(document, { resultTypes: ['violations'] });
        return result.violations.map((v) => `${v.id} (${v.help}): ${v.nodes.slice(0, 3)
          .map((n) => n.target.join(' ')).join(', ')}`);
      });
      for (const v of violations) found.push(`${rel} in ${scheme} mode: ${v}`);
    }
  }
  await page.close();
  return [...found, ...trouble];
}

/// A directory for one script's work: the folder `name` of BROWSER_TEST_OUT,
/// emptied first, or a new temporary one.
export function workDir(name) {
  if (!process.env.BROWSER_TEST_OUT) return mkdtempSync(join(tmpdir(), `archiver-${name}-`));
  const dir = join(process.env.BROWSER_TEST_OUT, name);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  return dir;
}
