// The search page's script: finds mails in the index that the archiver
// keeps below "search/" (index.json, the segments' shards, the result data
// and the Message-ID files), fetching only the few small files a query
// needs. It runs on any static host; from file:// the browser refuses to
// read the index, and the page says so. Message-IDs lead to the site's
// pages by Message-ID.
//
// A query is words that must all occur, the last one also as the start of
// longer words when the query ends in it, typed as a word of its own;
// "from:word" and "subject:word" (or from:"two words") look in the sender
// or the subject only. Words are found in the subject, the sender, the text
// and the text attachments. A Message-ID in angle brackets or after "id:",
// the page's "id" parameter, or a lone word that is an archived mail's
// Message-ID leads to that mail. A query reads at most INDEX_FILES files
// and INDEX_BYTES bytes of the index, and result data of its first page of
// results in the files left of QUERY_FILES; a prefix that would need more
// is searched as a word alone. Words are cut and folded as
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
  const FIELD_BITS = [1, 2, 4, 8]; // subject, sender, body, attachments
  const FIELD_WEIGHT = [3, 2, 1, 1];
  const ATTACHMENT_BIT = 8;
  // A query's reads: the index's files, then the result data of the first
  // page of results in the files left.
  const QUERY_FILES = 64;
  const INDEX_FILES = 56;
  const INDEX_BYTES = 240 * 1024;
  const INDEX_FORMAT = 2;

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

  /// Reads a query: { msgid } for a Message-ID in angle brackets or after
  /// "id:", else { terms: [{ word, field, prefix, phrase }], error,
  /// maybeMsgid } where field is 0 (subject), 1 (sender) or null
  /// (anywhere) and phrase, when the piece of the query (a quoted phrase,
  /// or an identifier or path that the words are cut from) holds several
  /// words, is those words, which must be adjacent and in order in one
  /// field (`word` is then the words joined by spaces). Only the last term
  /// may be a prefix: a word of its own that ends the query. error is
  /// 'empty' or 'too-many' when there is nothing to look for; maybeMsgid
  /// is the query when it is one word with an "@" that may be a
  /// Message-ID pasted without brackets.
  function parseQuery(query) {
    const q = String(query).trim();
    const id = /^(?:id:)?<([^<>\s]+)>$/i.exec(q) || /^id:([^<>\s]+)$/i.exec(q);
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
      if (q[i] === '"') {
        // A quote without its end runs to the end of the query.
        const end = q.indexOf('"', i + 1);
        piece = q.slice(i + 1, end < 0 ? q.length : end);
        i = end < 0 ? q.length : end + 1;
      } else {
        const start = i;
        while (i < q.length && !/\s/.test(q[i])) i++;
        piece = q.slice(start, i);
      }
      const found = words(piece).filter(Boolean);
      if (found.length === 1) terms.push({ word: found[0], field, prefix: false });
      else if (found.length > 1) terms.push({ word: found.join(' '), field, prefix: false, phrase: found });
    }
    if (terms.length === 0) return { terms, error: 'empty' };
    // The last word is a prefix when it ends the query as a word of its own
    // (not cut from an identifier, a path or a quoted phrase).
    const lastTerm = terms[terms.length - 1];
    if (!lastTerm.phrase && fold(Array.from(q).pop().codePointAt(0)) > 0) lastTerm.prefix = true;
    const seen = new Set();
    const unique = terms.filter((t) => {
      const key = `${t.field}|${t.prefix}|${Boolean(t.phrase)}|${t.word}`;
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    });
    const lookups = unique.reduce((n, t) => n + (t.phrase ? t.phrase.length - 1 : 1), 0);
    if (lookups > MAX_WORDS) return { terms: unique, error: 'too-many' };
    const maybeMsgid = /^[^\s<>]+@[^\s<>]+$/.test(q) ? q : undefined;
    return { terms: unique, maybeMsgid };
  }

  // What the index is asked for a term: its word, or the pairs of adjacent
  // words of its phrase (the pair mark, the first word, a space, the
  // second), each exact.
  const PAIR_MARK = '\u0001';
  function lookupsOf(term) {
    if (!term.phrase) return [term];
    const out = [];
    for (let i = 0; i + 1 < term.phrase.length; i++) {
      out.push({ word: `${PAIR_MARK}${term.phrase[i]} ${term.phrase[i + 1]}`, field: term.field, prefix: false });
    }
    return out;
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

  // A word's postings: the fields that hold it, then a set for each.
  function readPostings(bytes, pos, end, out) {
    const reader = new Reader(bytes, pos, end);
    const fields = reader.varint();
    for (const bit of FIELD_BITS) if (fields & bit) readSet(reader, bit, out);
  }

  // A shard: its words in order, each with its place in the shard, or the
  // number and size of its own file (length 0).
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
      const outside = length === 0 ? reader.varint() : 0;
      if (reader.pos + length > bytes.length) throw new Error('malformed index file');
      terms.push({ word: decoder.decode(term), docs, index: i, pos: reader.pos, length, outside });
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
          if (!m || m.format !== INDEX_FORMAT) throw new Error('this site has no search index of a known kind');
          return m;
        });
        manifest.catch(() => { manifest = null; });
      }
      return manifest;
    }
    // A list of a segment: its groups of shards ("keys") or the shards of
    // one group ("keys-<group>"), each with the size of its file. Asking
    // for those alone spares the host requests for files that do not
    // exist, and tells what a query would fetch before it does.
    const lists = new Map();
    function list(path) {
      if (!lists.has(path)) {
        const read = file(path).then((bytes) => {
          if (bytes === null) throw new Error('the search index is incomplete');
          const out = new Map();
          out.bytesRead = bytes.length;
          for (const line of decoder.decode(bytes).split('\n')) {
            const [key, size] = line.split(' ');
            if (key) out.set(key, Number(size) || 0);
          }
          return out;
        });
        lists.set(path, read);
        read.catch(() => lists.delete(path));
      }
      return lists.get(path);
    }
    // The group of the shards that hold a word (hex) and the words it
    // starts: its first byte, or its first two for a pair of words.
    const groupOf = (h) => h.slice(0, h.startsWith('01') ? 4 : 2);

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
      if (term.prefix) for (const k of keys.keys()) if (k.length > h.length && k.startsWith(h)) found.push(k);
      return found;
    }

    // What a query costs: the files it has read and those it would read
    // next, each once, a file already read costing nothing.
    class Budget {
      constructor() { this.files = 0; this.bytes = 0; }
      spend(paths) {
        for (const [path, size] of paths) {
          if (cache.has(path)) continue;
          this.files += 1;
          this.bytes += size;
        }
      }
      allows(paths) {
        let files = this.files;
        let bytes = this.bytes;
        for (const [path, size] of paths) {
          if (cache.has(path)) continue;
          files += 1;
          bytes += size;
        }
        return files <= INDEX_FILES && bytes <= INDEX_BYTES;
      }
    }

    // The shard files that `terms` need in the segments `m` lists, as a
    // Map path -> { size, segment, key, terms }.
    function shardPlan(m, keysList, terms) {
      const plan = new Map();
      m.segments.forEach((s, i) => {
        for (const term of terms) {
          for (const k of shardsFor(keysList[i], term)) {
            const path = `search/${s.name}/${k}.bin`;
            if (!plan.has(path)) plan.set(path, { size: keysList[i].get(k), segment: s.name, key: k, terms: new Set() });
            plan.get(path).terms.add(term);
          }
        }
      });
      return plan;
    }
    const sizes = (plan) => Array.from(plan, ([path, p]) => [path, p.size]);

    // The postings that `terms` need from the shards read (`shards`: path
    // -> { bytes, segment, key, terms }), as a list of { term, path, size,
    // bytes, pos, end } (path set for postings in a file of their own).
    function postingsPlan(shards) {
      const out = [];
      for (const sh of shards.values()) {
        const entries = readShard(sh.bytes);
        for (const term of sh.terms) {
          for (const e of entries) {
            if (!(term.prefix ? e.word.startsWith(term.word) : e.word === term.word)) continue;
            if (e.length === 0) out.push({ term, path: `search/${sh.segment}/${sh.key}.${e.index}.bin`, size: e.outside });
            else out.push({ term, bytes: sh.bytes, pos: e.pos, end: e.pos + e.length });
          }
        }
      }
      return out;
    }
    const outsideSizes = (plan) => plan.filter((p) => p.path).map((p) => [p.path, p.size]);

    /// The mails that match `query`, as { msgid } (see parseQuery), or
    /// { error } ('empty', 'too-many', or 'too-broad' when even its words
    /// alone would read more of the index than a query may), or
    /// { docs: [{ doc, score, inAttachment }], broad?, maybeMsgid? }
    /// ordered newest first (order 'newest', by mail number) or by
    /// relevance (order 'relevance', ties newest first). `inAttachment`
    /// says that a word of the query is found only in the mail's
    /// attachments; `broad` is the last word when, as a prefix, it would
    /// have read too much, and was searched as a word alone.
    async function search(query, order = 'newest') {
      const parsed = parseQuery(query);
      if (parsed.msgid) return { msgid: parsed.msgid, docs: [] };
      if (parsed.error) return { error: parsed.error, docs: [] };
      const budget = new Budget();
      budget.spend([['search/index.json', 0]]);
      const m = await index();
      const groupsPaths = m.segments.map((s) => `search/${s.name}/keys`);
      const uncachedGroups = groupsPaths.filter((p) => !cache.has(p));
      budget.spend(groupsPaths.map((p) => [p, 0]));
      const groupsList = await Promise.all(groupsPaths.map((p) => list(p)));
      for (const p of uncachedGroups) budget.bytes += (await list(p)).bytesRead;
      const groups = parsed.terms.map(lookupsOf);
      const terms = groups.flat();
      // The shards of the groups the terms need, in each segment: one group
      // per term and segment, its size known from the segment's list.
      const groupPaths = new Map();
      m.segments.forEach((s, i) => {
        for (const t of terms) {
          const g = groupOf(hex(t.word));
          if (groupsList[i].has(g)) groupPaths.set(`search/${s.name}/keys-${g}`, groupsList[i].get(g));
        }
      });
      if (!budget.allows(groupPaths)) return { error: 'too-broad', docs: [] };
      budget.spend(groupPaths);
      const groupLists = await Promise.all(Array.from(groupPaths.keys(), async (p) => [p, await list(p)]));
      const keysList = m.segments.map((s) => {
        const keys = new Map();
        for (const [p, shards] of groupLists) {
          if (p.startsWith(`search/${s.name}/keys-`)) for (const [k, v] of shards) keys.set(k, v);
        }
        return keys;
      });
      const prefixTerm = terms.find((t) => t.prefix);
      let broad;
      const narrow = () => {
        prefixTerm.prefix = false;
        broad = prefixTerm.word;
      };

      let plan = shardPlan(m, keysList, terms);
      if (!budget.allows(sizes(plan)) && prefixTerm) {
        narrow();
        plan = shardPlan(m, keysList, terms);
      }
      if (!budget.allows(sizes(plan))) return { error: 'too-broad', docs: [] };
      budget.spend(sizes(plan));
      const shards = new Map();
      await Promise.all(Array.from(plan, async ([path, p]) => {
        const bytes = await file(path);
        if (bytes !== null) shards.set(path, { ...p, bytes });
      }));
      let postings = postingsPlan(shards);
      if (!budget.allows(outsideSizes(postings)) && prefixTerm && prefixTerm.prefix) {
        narrow();
        postings = postingsPlan(shards);
      }
      if (!budget.allows(outsideSizes(postings))) return { error: 'too-broad', docs: [] };
      budget.spend(outsideSizes(postings));

      const found = new Map(terms.map((t) => [t, new Map()]));
      await Promise.all(postings.map(async (p) => {
        let [bytes, pos, end] = [p.bytes, p.pos, p.end];
        if (p.path) {
          bytes = await file(p.path);
          if (bytes === null) throw new Error('the search index is incomplete');
          [pos, end] = [0, bytes.length];
        }
        readPostings(bytes, pos, end, found.get(p.term));
      }));
      // A phrase's mails hold each of its pairs in one same field.
      const sets = parsed.terms.map((t, g) => {
        let all = found.get(groups[g][0]);
        for (const pair of groups[g].slice(1)) {
          const next = found.get(pair);
          const both = new Map();
          for (const [doc, mask] of all) {
            const common = mask & (next.get(doc) || 0);
            if (common) both.set(doc, common);
          }
          all = both;
        }
        if (t.field === null) return all;
        const bit = FIELD_BITS[t.field];
        const only = new Map();
        for (const [doc, mask] of all) if (mask & bit) only.set(doc, bit);
        return only;
      });
      sets.sort((a, b) => a.size - b.size);
      const docs = [];
      const total = Math.max(m.mails, 1);
      const weights = sets.map((s) => Math.log(1 + total / Math.max(s.size, 1)));
      for (const doc of sets[0].keys()) {
        let score = 0;
        let all = true;
        let inAttachment = false;
        for (let i = 0; i < sets.length && all; i++) {
          const mask = sets[i].get(doc);
          if (mask === undefined) { all = false; break; }
          if (mask === ATTACHMENT_BIT) inAttachment = true;
          let w = 0;
          for (let f = 0; f < FIELD_BITS.length; f++) if (mask & FIELD_BITS[f]) w += FIELD_WEIGHT[f];
          score += weights[i] * w;
        }
        if (all) docs.push({ doc, score, inAttachment });
      }
      if (order === 'relevance') docs.sort((a, b) => b.score - a.score || b.doc - a.doc);
      else docs.sort((a, b) => b.doc - a.doc);
      const result = { docs, files: budget.files };
      if (broad !== undefined) result.broad = broad;
      if (parsed.maybeMsgid) result.maybeMsgid = parsed.maybeMsgid;
      return result;
    }

    /// What the result list shows of the mails `docs`: for each, null
    /// when the index holds nothing of it, else { doc, path, subject,
    /// sender, date, month, attachments } with `path` the page below the
    /// site's root without ".html" and `attachments` the names of the
    /// mail's searched attachments.
    async function details(docs) {
      const m = await index();
      const found = await Promise.all(docs.map(async (doc) => {
        const chunk = Math.floor(doc / m.chunk);
        const rows = await json(`search/meta/${Math.floor(chunk / m.folder)}/${chunk}.json`);
        const row = Array.isArray(rows) ? rows.find((r) => Array.isArray(r) && r[0] === doc) : null;
        if (!row || typeof row[1] !== 'string' || !/^[0-9]{4,}-[A-Za-z]+\/[0-9]{6,}$/.test(row[1])) return null;
        const folder = row[1].split('/')[0];
        const [year, month] = folder.split('-');
        const attachments = Array.isArray(row[5]) ? row[5].map(String) : [];
        return { doc, path: row[1], subject: String(row[2]), sender: String(row[3]), date: String(row[4]), folder, month: `${month} ${year}`, attachments };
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

    /// How many of `docs`, from the first, have their result data in at
    /// most `files` files.
    async function fitting(docs, files) {
      const m = await index();
      const chunks = new Set();
      let n = 0;
      for (; n < docs.length; n++) {
        chunks.add(Math.floor(docs[n] / m.chunk));
        if (chunks.size > files) break;
      }
      return n;
    }

    return { search, details, lookupMessageId, fitting };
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

    // Shows the next page of results; `files`, when given, is how many
    // files of result data the page may read.
    async function showMore(mine, files) {
      let slice = shown.slice(next, next + PAGE_SIZE);
      if (files !== undefined) {
        slice = slice.slice(0, Math.max(1, await searcher.fitting(slice.map((r) => r.doc), files)));
      }
      next += slice.length;
      const rows = await searcher.details(slice.map((r) => r.doc));
      if (mine !== generation) return;
      rows.forEach((r, i) => {
        if (!r) return;
        const li = element('li');
        const subject = element('span', 'subj');
        subject.append(link(r.path, r.subject));
        const month = link(`${r.folder}/index`, r.month, 'month');
        const when = element('span', 'when', `${r.date} · `);
        when.append(month);
        li.append(subject, element('span', 'who', r.sender), when);
        if (slice[i].inAttachment && r.attachments.length > 0)
          li.append(element('span', 'attachment', `in the attachment${r.attachments.length === 1 ? '' : 's'} ${r.attachments.join(', ')}`));
        list.append(li);
      });
      if (more) more.hidden = next >= shown.length;
    }

    // Runs the query in the field; marks the list with it once its answer
    // is shown (data-query), for whoever waits on the page.
    // `go`: the query was sent (not typed), so a lone Message-ID of an
    // archived mail opens that mail.
    async function run(push, go = false) {
      const query = input.value;
      await answer(push, query, go);
      if (query === input.value) list.dataset.query = query;
    }

    async function answer(push, query, go) {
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
        if (result.error === 'too-broad') { say('These words are found in too many places of the index to search at once: add letters or leave out a word.'); return; }
        // A lone word with "@" may be a Message-ID pasted without brackets:
        // its mail, when the archive has it, is where the reader goes.
        if (result.maybeMsgid && go) {
          const mail = await searcher.lookupMessageId(result.maybeMsgid);
          if (mine !== generation) return;
          if (mail) { location.replace(new URL(`${mail.path}.html`, site).href); return; }
        }
        shown = result.docs;
        const n = shown.length;
        say(n === 0 ? 'No mail holds all these words.' : `${n} mail${n === 1 ? '' : 's'} found.`);
        if (result.broad !== undefined)
          status.append(' ', element('span', 'broad', `Too many words start with \u201c${result.broad}\u201d: only the word itself is searched; type more letters to search for longer words.`));
        await showMore(mine, QUERY_FILES - result.files);
      } catch (e) {
        if (mine === generation) say(`The search failed: ${e.message}`);
      }
    }

    let timer = 0;
    input.addEventListener('input', () => {
      clearTimeout(timer);
      timer = setTimeout(() => run(true), 60);
    });
    form.addEventListener('submit', (e) => { e.preventDefault(); clearTimeout(timer); run(true, true); });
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
      run(false, true);
    } else {
      say('Type words to search for.');
    }
    input.focus();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
}());
