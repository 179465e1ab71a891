// The search page's script: finds mails in the index that the archiver
// keeps below "search/" (index.json, the segments' shards, the result data
// and the Message-ID files), fetching only the few small files a query
// needs. It runs on any static host; from file:// the browser refuses to
// read the index, and the page says so. Message-IDs lead to the site's
// pages by Message-ID.
//
// A query is words that must all occur, the last one also as the start of
// longer words; "from:word" and "subject:word" (or from:"two words") look
// in the sender or the subject only. A Message-ID in angle brackets, or the
// page's "id" parameter, leads to that mail. Words are cut and folded as
// the archiver cuts them: the table below is made from the same tokenizer
// when the archiver is built.
(function () {
  'use strict';

  // Runs over the code points from 0 up: length, then what each code point
  // of the run becomes (its offset to the folded code point, or one of the
  // two marks below).
  const FOLD_RUNS = /*FOLD_RUNS*/[];
  const SEPARATOR = 0x200000;
  const DROPPED = 0x200001;
  const MAX_WORDS = 64;
  const PAGE_SIZE = 20;
  const FIELD_BITS = [1, 2, 4]; // subject, sender, body
  const FIELD_WEIGHT = [3, 2, 1];

  let runStarts = null;
  let runValues = null;
  function foldTable() {
    if (runStarts) return;
    const n = FOLD_RUNS.length / 2;
    runStarts = new Int32Array(n);
    runValues = new Int32Array(n);
    let cp = 0;
    for (let i = 0; i < n; i++) {
      runStarts[i] = cp;
      runValues[i] = FOLD_RUNS[2 * i + 1];
      cp += FOLD_RUNS[2 * i];
    }
  }

  // What code point `cp` becomes in a word: -1 when it separates words, 0
  // when it is dropped, else the folded code point.
  function fold(cp) {
    foldTable();
    let lo = 0;
    let hi = runStarts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (runStarts[mid] <= cp) lo = mid; else hi = mid - 1;
    }
    const v = runValues[lo];
    if (v === SEPARATOR) return -1;
    if (v === DROPPED) return 0;
    return cp + v;
  }

  /// The folded words of `text`, in order.
  function words(text) {
    const out = [];
    let word = '';
    let inWord = false;
    for (const ch of String(text)) {
      const f = fold(ch.codePointAt(0));
      if (f < 0) {
        if (inWord) out.push(word);
        word = '';
        inWord = false;
      } else {
        inWord = true;
        if (f > 0) word += String.fromCodePoint(f);
      }
    }
    if (inWord) out.push(word);
    return out;
  }

  const FIELDS = { 'from:': 1, 'subject:': 0 };

  /// Reads a query: { msgid } for a Message-ID in angle brackets, else
  /// { terms: [{ word, field, prefix }], error } where field is 0 (subject),
  /// 1 (sender) or null (anywhere); error is 'empty' or 'too-many' when
  /// there is nothing to look for.
  function parseQuery(query) {
    const q = String(query).trim();
    const id = /^<([^<>\s]+)>$/.exec(q);
    if (id) return { msgid: id[1], terms: [] };
    const terms = [];
    let i = 0;
    while (i < q.length) {
      while (i < q.length && /\s/.test(q[i])) i++;
      if (i >= q.length) break;
      let field = null;
      for (const name of Object.keys(FIELDS)) {
        if (q.substr(i, name.length).toLowerCase() === name) {
          field = FIELDS[name];
          i += name.length;
          break;
        }
      }
      let piece;
      if (field !== null && q[i] === '"') {
        const end = q.indexOf('"', i + 1);
        piece = q.slice(i + 1, end < 0 ? q.length : end);
        i = end < 0 ? q.length : end + 1;
      } else {
        const start = i;
        while (i < q.length && !/\s/.test(q[i])) i++;
        piece = q.slice(start, i);
      }
      for (const word of words(piece)) if (word) terms.push({ word, field, prefix: false });
    }
    if (terms.length === 0) return { terms, error: 'empty' };
    terms[terms.length - 1].prefix = true;
    const seen = new Set();
    const unique = terms.filter((t) => {
      const key = `${t.field}|${t.prefix}|${t.word}`;
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    });
    if (unique.length > MAX_WORDS) return { terms: unique, error: 'too-many' };
    return { terms: unique };
  }

  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  function hex(word) {
    let out = '';
    for (const b of encoder.encode(word)) out += b.toString(16).padStart(2, '0');
    return out;
  }

  // Reads varints from a byte array.
  class Reader {
    constructor(bytes, pos = 0, end = bytes.length) {
      this.bytes = bytes;
      this.pos = pos;
      this.end = end;
    }
    varint() {
      let v = 0;
      let scale = 1;
      for (;;) {
        if (this.pos >= this.end) throw new Error('truncated index file');
        const b = this.bytes[this.pos++];
        v += (b & 0x7f) * scale;
        if (b < 0x80) return v;
        scale *= 128;
        if (scale > 2 ** 56) throw new Error('malformed index file');
      }
    }
  }

  // The mails of one posting set (a list of gaps or a bitmap), appended to
  // `out` with `bit` or-ed into their mask.
  function readSet(reader, bit, out) {
    const header = reader.varint();
    const length = Math.floor(header / 2);
    const end = reader.pos + length;
    if (end > reader.end) throw new Error('malformed index file');
    const set = new Reader(reader.bytes, reader.pos, end);
    if (header % 2 === 0) {
      let doc = 0;
      while (set.pos < end) {
        doc += set.varint();
        out.set(doc, (out.get(doc) || 0) | bit);
      }
    } else if (length > 0) {
      const first = set.varint();
      for (let i = set.pos; i < end; i++) {
        const byte = set.bytes[i];
        if (byte === 0) continue;
        for (let b = 0; b < 8; b++) {
          if (byte & (1 << b)) {
            const doc = first + (i - set.pos) * 8 + b;
            out.set(doc, (out.get(doc) || 0) | bit);
          }
        }
      }
    }
    reader.pos = end;
  }

  function readPostings(bytes, pos, end, out) {
    const reader = new Reader(bytes, pos, end);
    for (const bit of FIELD_BITS) readSet(reader, bit, out);
  }

  // A shard: its words in order, each with its place in the shard or the
  // number of its own file.
  function readShard(bytes) {
    const reader = new Reader(bytes);
    const count = reader.varint();
    const terms = [];
    let previous = new Uint8Array(0);
    for (let i = 0; i < count; i++) {
      const common = reader.varint();
      const suffix = reader.varint();
      if (common > previous.length || reader.pos + suffix > bytes.length) throw new Error('malformed index file');
      const term = new Uint8Array(common + suffix);
      term.set(previous.subarray(0, common));
      term.set(bytes.subarray(reader.pos, reader.pos + suffix), common);
      reader.pos += suffix;
      const docs = reader.varint();
      const length = reader.varint();
      if (reader.pos + length > bytes.length) throw new Error('malformed index file');
      terms.push({ word: decoder.decode(term), docs, index: i, pos: reader.pos, length });
      reader.pos += length;
      previous = term;
    }
    return terms;
  }

  // SHA-256 in hex: the browser's own where the page may use it (HTTPS and
  // the local host), else this one.
  async function sha256(bytes) {
    const subtle = globalThis.crypto && globalThis.crypto.subtle;
    let digest;
    if (subtle) {
      digest = new Uint8Array(await subtle.digest('SHA-256', bytes));
    } else {
      const K = [];
      for (let i = 0, n = 2; i < 64; n++) {
        let prime = true;
        for (let d = 2; d * d <= n; d++) if (n % d === 0) { prime = false; break; }
        if (prime) K[i++] = (Math.cbrt(n) % 1) * 2 ** 32 | 0;
      }
      const H = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];
      const length = bytes.length;
      const padded = new Uint8Array(((length + 9 + 63) >> 6) << 6);
      padded.set(bytes);
      padded[length] = 0x80;
      const view = new DataView(padded.buffer);
      view.setUint32(padded.length - 8, Math.floor(length / 2 ** 29));
      view.setUint32(padded.length - 4, (length * 8) >>> 0);
      const w = new Int32Array(64);
      const rotr = (x, n) => (x >>> n) | (x << (32 - n));
      for (let off = 0; off < padded.length; off += 64) {
        for (let i = 0; i < 16; i++) w[i] = view.getInt32(off + 4 * i);
        for (let i = 16; i < 64; i++) {
          const s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >>> 3);
          const s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >>> 10);
          w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
        }
        let [a, b, c, d, e, f, g, h] = H;
        for (let i = 0; i < 64; i++) {
          const t1 = (h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i]) | 0;
          const t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) | 0;
          [h, g, f, e, d, c, b, a] = [g, f, e, (d + t1) | 0, c, b, a, (t1 + t2) | 0];
        }
        [a, b, c, d, e, f, g, h].forEach((x, i) => { H[i] = (H[i] + x) | 0; });
      }
      digest = new Uint8Array(32);
      H.forEach((x, i) => new DataView(digest.buffer).setInt32(4 * i, x));
    }
    return [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
  }

  /// A searcher over the site whose files `load(path)` fetches (a path
  /// relative to the site's root, resolving to a Uint8Array, or null when
  /// there is no such file).
  function createSearch(load) {
    const cache = new Map();
    function file(path) {
      if (!cache.has(path)) {
        const p = Promise.resolve(load(path));
        cache.set(path, p);
        p.catch(() => cache.delete(path));
      }
      return cache.get(path);
    }
    async function json(path) {
      const bytes = await file(path);
      return bytes === null ? null : JSON.parse(decoder.decode(bytes));
    }
    let manifest = null;
    async function index() {
      if (!manifest) {
        manifest = json('search/index.json').then((m) => {
          if (!m || m.format !== 1) throw new Error('this site has no search index of a known kind');
          return m;
        });
        manifest.catch(() => { manifest = null; });
      }
      return manifest;
    }
    // The shards of a segment. Asking for those alone spares the host
    // requests for files that do not exist.
    const segmentKeys = new Map();
    function shardKeys(segment) {
      if (!segmentKeys.has(segment)) {
        segmentKeys.set(segment, file(`search/${segment}/keys`).then((bytes) => {
          if (bytes === null) throw new Error('the search index is incomplete');
          return new Set(decoder.decode(bytes).split('\n').filter(Boolean));
        }));
      }
      return segmentKeys.get(segment);
    }

    // The shards of a segment that may hold `term`: a word lives in the
    // shard of the longest key that starts it, so a word is in that one,
    // and the words starting with a prefix are there too or in the shards
    // whose keys start with the prefix.
    function shardsFor(keys, term) {
      const h = hex(term.word);
      let home = null;
      for (let n = h.length; n >= 2; n -= 2) {
        if (keys.has(h.slice(0, n))) { home = h.slice(0, n); break; }
      }
      const found = home ? [home] : [];
      if (term.prefix) for (const k of keys) if (k.length > h.length && k.startsWith(h)) found.push(k);
      return found;
    }

    // The mails holding `term` (Map mail -> field mask) in one segment.
    async function segmentMatches(segment, term, out) {
      const keys = shardsFor(await shardKeys(segment), term);
      await Promise.all(keys.map(async (k) => {
        const bytes = await file(`search/${segment}/${k}.bin`);
        if (bytes === null) return;
        const entries = readShard(bytes).filter((e) => (term.prefix ? e.word.startsWith(term.word) : e.word === term.word));
        const postings = await Promise.all(entries.map((e) => (e.length === 0
          ? file(`search/${segment}/${k}.${e.index}.bin`).then((b) => {
            if (b === null) throw new Error('the search index is incomplete');
            return [b, 0, b.length];
          })
          : [bytes, e.pos, e.pos + e.length])));
        for (const [b, pos, end] of postings) readPostings(b, pos, end, out);
      }));
    }

    async function termMatches(m, term) {
      const all = new Map();
      await Promise.all(m.segments.map((s) => segmentMatches(s.name, term, all)));
      if (term.field === null) return all;
      const bit = FIELD_BITS[term.field];
      const only = new Map();
      for (const [doc, mask] of all) if (mask & bit) only.set(doc, bit);
      return only;
    }

    /// The mails that match `query`, as { msgid } (see parseQuery), or
    /// { error }, or { docs: [{ doc, score }] } ordered newest first
    /// (order 'newest', by mail number) or by relevance (order
    /// 'relevance', ties newest first).
    async function search(query, order = 'newest') {
      const parsed = parseQuery(query);
      if (parsed.msgid) return { msgid: parsed.msgid, docs: [] };
      if (parsed.error) return { error: parsed.error, docs: [] };
      const m = await index();
      const sets = await Promise.all(parsed.terms.map((t) => termMatches(m, t)));
      sets.sort((a, b) => a.size - b.size);
      const docs = [];
      const total = Math.max(m.mails, 1);
      const weights = sets.map((s) => Math.log(1 + total / Math.max(s.size, 1)));
      for (const doc of sets[0].keys()) {
        let score = 0;
        let all = true;
        for (let i = 0; i < sets.length && all; i++) {
          const mask = sets[i].get(doc);
          if (mask === undefined) { all = false; break; }
          let w = 0;
          for (let f = 0; f < 3; f++) if (mask & FIELD_BITS[f]) w += FIELD_WEIGHT[f];
          score += weights[i] * w;
        }
        if (all) docs.push({ doc, score });
      }
      if (order === 'relevance') docs.sort((a, b) => b.score - a.score || b.doc - a.doc);
      else docs.sort((a, b) => b.doc - a.doc);
      return { docs };
    }

    /// What the result list shows of the mails `docs`: for each, null
    /// when the index holds nothing of it, else { doc, path, subject,
    /// sender, date, month } with `path` the page below the site's root
    /// without ".html".
    async function details(docs) {
      const m = await index();
      const found = await Promise.all(docs.map(async (doc) => {
        const chunk = Math.floor(doc / m.chunk);
        const rows = await json(`search/meta/${Math.floor(chunk / m.folder)}/${chunk}.json`);
        const row = Array.isArray(rows) ? rows.find((r) => Array.isArray(r) && r[0] === doc) : null;
        if (!row || typeof row[1] !== 'string' || !/^[0-9]{4,}-[A-Za-z]+\/[0-9]{6,}$/.test(row[1])) return null;
        const folder = row[1].split('/')[0];
        const [year, month] = folder.split('-');
        return { doc, path: row[1], subject: String(row[2]), sender: String(row[3]), date: String(row[4]), folder, month: `${month} ${year}` };
      }));
      return found;
    }

    /// The page by Message-ID of the mail whose Message-ID is `msgid`
    /// (brackets and spaces around it removed), as { path } without
    /// ".html", or null when the site has no such page. The path follows
    /// the site's rule: the SHA-256 of the id in hex, "msgid/" and its first
    /// two digits, "/" and the next thirty.
    async function lookupMessageId(msgid) {
      const id = String(msgid).trim().replace(/^<(.*)>$/, '$1');
      if (!id) return null;
      const h = await sha256(encoder.encode(id));
      const path = `msgid/${h.slice(0, 2)}/${h.slice(2, 32)}`;
      return (await file(`${path}.html`)) === null ? null : { path };
    }

    return { search, details, lookupMessageId };
  }

  const api = { words, parseQuery, createSearch, sha256, PAGE_SIZE };
  globalThis.archiveSearch = api;
  if (typeof document === 'undefined') return;

  // ---- The page.

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function start() {
    const form = document.getElementById('search');
    const input = document.getElementById('q');
    const status = document.getElementById('status');
    const list = document.getElementById('results');
    const more = document.getElementById('more');
    if (!form || !input || !status || !list) return;
    const say = (text) => { status.textContent = text; };
    const orderChoice = () => {
      const checked = form.querySelector('input[name="order"]:checked');
      return checked && checked.value === 'relevance' ? 'relevance' : 'newest';
    };
    if (location.protocol === 'file:') {
      say('Search needs the site served over HTTP or HTTPS: a page opened from a file cannot read the search index.');
      input.disabled = true;
      return;
    }
    const site = new URL('./', location.href);
    const searcher = createSearch(async (path) => {
      const response = await fetch(new URL(path, site), { credentials: 'same-origin' });
      if (response.status === 404) return null;
      if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
      return new Uint8Array(await response.arrayBuffer());
    });
    let generation = 0;
    let shown = [];
    let next = 0;

    function link(path, text, className) {
      const a = element('a', className, text);
      a.href = new URL(`${path}.html`, site).href;
      return a;
    }

    async function showMore(mine) {
      const slice = shown.slice(next, next + PAGE_SIZE);
      next += slice.length;
      const rows = await searcher.details(slice.map((r) => r.doc));
      if (mine !== generation) return;
      for (const r of rows) {
        if (!r) continue;
        const li = element('li');
        const subject = element('span', 'subj');
        subject.append(link(r.path, r.subject));
        const month = link(`${r.folder}/index`, r.month, 'month');
        const when = element('span', 'when', `${r.date} · `);
        when.append(month);
        li.append(subject, element('span', 'who', r.sender), when);
        list.append(li);
      }
      if (more) more.hidden = next >= shown.length;
    }

    // Runs the query in the field; marks the list with it once its answer
    // is shown (data-query), for whoever waits on the page.
    async function run(push) {
      const query = input.value;
      await answer(push, query);
      if (query === input.value) list.dataset.query = query;
    }

    async function answer(push, query) {
      const mine = ++generation;
      const order = orderChoice();
      const params = new URLSearchParams();
      if (query) params.set('q', query);
      if (order !== 'newest') params.set('order', order);
      const search = params.toString();
      if (push) history.replaceState(null, '', `${location.pathname}${search ? `?${search}` : ''}`);
      list.replaceChildren();
      if (more) more.hidden = true;
      shown = [];
      next = 0;
      if (!query.trim()) { say('Type words to search for.'); return; }
      say('Searching…');
      try {
        const result = await searcher.search(query, order);
        if (mine !== generation) return;
        if (result.msgid) {
          const mail = await searcher.lookupMessageId(result.msgid);
          if (mine !== generation) return;
          if (mail) location.assign(new URL(`${mail.path}.html`, site).href);
          else say('No mail of this archive has that Message-ID.');
          return;
        }
        if (result.error === 'empty') { say('There is no word to search for: words are letters and digits.'); return; }
        if (result.error === 'too-many') { say(`Too many words: a query may hold at most ${MAX_WORDS}.`); return; }
        shown = result.docs;
        const n = shown.length;
        say(n === 0 ? 'No mail holds all these words.' : `${n} mail${n === 1 ? '' : 's'} found.`);
        // A lone word with "@" may be a Message-ID pasted without brackets.
        const q = query.trim();
        if (/^\S+@\S+$/.test(q)) {
          const mail = await searcher.lookupMessageId(q);
          if (mine !== generation) return;
          if (mail) {
            const p = element('p', 'msgid-hit');
            p.append(link(mail.path, 'The mail with this Message-ID'));
            status.append(' ', p);
          }
        }
        await showMore(mine);
      } catch (e) {
        if (mine === generation) say(`The search failed: ${e.message}`);
      }
    }

    let timer = 0;
    input.addEventListener('input', () => {
      clearTimeout(timer);
      timer = setTimeout(() => run(true), 60);
    });
    form.addEventListener('submit', (e) => { e.preventDefault(); clearTimeout(timer); run(true); });
    form.addEventListener('change', (e) => { if (e.target && e.target.name === 'order') run(true); });
    if (more) more.addEventListener('click', () => showMore(generation));

    const params = new URLSearchParams(location.search);
    const id = params.get('id');
    if (id) {
      say('Looking up the Message-ID…');
      searcher.lookupMessageId(id).then((mail) => {
        if (mail) location.replace(new URL(`${mail.path}.html`, site).href);
        else say('No mail of this archive has that Message-ID.');
      }, (e) => say(`The search failed: ${e.message}`));
      return;
    }
    if (params.get('order') === 'relevance') {
      const r = form.querySelector('input[name="order"][value="relevance"]');
      if (r) r.checked = true;
    }
    if (params.has('q')) {
      input.value = params.get('q');
      run(false);
    } else {
      say('Type words to search for.');
    }
    input.focus();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
}());
