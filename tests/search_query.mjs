// Runs queries with the search script of a site, over its files on disk:
// the very script that the site's search page loads, with a file reader in
// place of fetch. Reads a JSON array of requests on standard input and
// writes one JSON array of answers:
//
//   { "query": "...", "order": "newest" | "relevance" }
//       -> { "docs": [mail numbers in the order shown], "error"?, "msgid"?,
//            "broad"?, "inAttachment": [those of the mails whose words are
//            in attachments only], "files": [the files read] }
//   { "words": "..." }   -> { "words": [the folded words] }
//   { "parse": "..." }   -> what parseQuery returns
//   { "details": [n] }   -> what the result list shows of those mails
//   { "msgid": "..." }   -> the mail found for a Message-ID, or null
//
//   node search_query.mjs SITE < requests.json

import { readFileSync } from 'node:fs';
import { join, normalize, sep } from 'node:path';
import vm from 'node:vm';

const site = process.argv[2];
vm.runInThisContext(readFileSync(join(site, 'search', 'search.js'), 'utf8'));
const { words, parseQuery, createSearch } = globalThis.archiveSearch;

const requests = JSON.parse(readFileSync(0, 'utf8'));
const answers = [];
for (const r of requests) {
  const files = [];
  const searcher = createSearch(async (path) => {
    const full = normalize(join(site, path));
    if (!full.startsWith(normalize(site) + sep)) throw new Error(`outside the site: ${path}`);
    files.push(path);
    try {
      return new Uint8Array(readFileSync(full));
    } catch (e) {
      if (e.code === 'ENOENT') return null;
      throw e;
    }
  });
  if ('words' in r) answers.push({ words: words(r.words) });
  else if ('parse' in r) answers.push(parseQuery(r.parse));
  else if ('details' in r) answers.push(await searcher.details(r.details));
  else if ('msgid' in r) answers.push(await searcher.lookupMessageId(r.msgid));
  else {
    const result = await searcher.search(r.query, r.order);
    answers.push({ ...result, docs: result.docs.map((d) => d.doc),
                   inAttachment: result.docs.filter((d) => d.inAttachment).map((d) => d.doc), files });
  }
}
process.stdout.write(JSON.stringify(answers));
