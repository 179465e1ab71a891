<!DOCTYPE html>
<html lang="en">
{{:has_name=0}}{{:has_name=1+name-name}}{{:has_tp=0}}{{:has_tp=1+thread_page-thread_page}}{{:has_pt=0}}{{:has_pt=1+prev_in_thread-prev_in_thread}}{{:has_nt=0}}{{:has_nt=1+next_in_thread-next_in_thread}}{{:has_pd=0}}{{:has_pd=1+prev_by_date-prev_by_date}}{{:has_nd=0}}{{:has_nd=1+next_by_date-next_by_date}}{{:has_content=0}}{{:has_content=1+content-content}}{{:has_ref=0}}{{:has_ref=1+ref-ref}}{{:has_replies=0}}{{#each:r=replies}}{{:has_replies=1}}{{/each}}{{:has_attachments=0}}{{#each:a=attachments}}{{:has_attachments=1}}{{/each}}{{:has_msgid=0}}{{:has_msgid=1+message_id-message_id}}{{:has_perma=0}}{{:has_perma=1+permalink-permalink}}{{:has_reply=0}}{{:has_reply=1+reply_mailto-reply_mailto}}{{:has_raw=0}}{{:has_raw=1+raw-raw}}{{:has_to=0}}{{:has_to=1+to-to}}{{:has_cc=0}}{{:has_cc=1+cc-cc}}{{:has_sent=0}}{{:has_sent=1+date_sent-date_sent}}{{:has_missing=0}}{{:has_missing=1+missing_parent-missing_parent}}<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; base-uri 'none'; form-action 'self'">
<meta name="referrer" content="no-referrer">
<meta name="color-scheme" content="light dark">
<title>{{subject}}</title>
<style>
:root { color-scheme: light dark; --bg: #fbfbf8; --fg: #1c2024; --muted: #5a646e; --line: #dce0e5; --panel: #f0f2f4; --link: #0b57c4; --visited: #6b3fb3; --guide: #c9d0d8; --indent: 1.5rem; --q1: #1d6b34; --q2: #8a4b08; --q3: #6b3fb3; --q4: #0b5f87; }
@media (prefers-color-scheme: dark) { :root { --bg: #131619; --fg: #e3e5e8; --muted: #9ba4ad; --line: #2b3137; --panel: #1b2025; --link: #7fb2ff; --visited: #c3a6ff; --guide: #3a424a; --q1: #7dd39a; --q2: #f0b470; --q3: #c3a6ff; --q4: #7cc8f0; } }
@media (max-width: 40rem) { :root { --indent: .8rem; } }
*, *::before, *::after { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }
body { margin: 0; background: var(--bg); color: var(--fg); font: 1rem/1.55 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "DejaVu Sans", sans-serif; }
.page { max-width: 64rem; margin: 0 auto; padding: 1rem clamp(.75rem, 4vw, 2.5rem) 3rem; }
a { color: var(--link); text-underline-offset: .15em; }
a:visited { color: var(--visited); }
a:empty::before { content: "(no subject)"; font-style: italic; }
.top { display: flex; flex-wrap: wrap; align-items: baseline; justify-content: space-between; gap: .3rem 1.25rem; border-bottom: 1px solid var(--line); padding-bottom: .6rem; margin-bottom: 1.25rem; }
.list { margin: 0; font-weight: 600; overflow-wrap: anywhere; }
.list a, .list a:visited { color: inherit; text-decoration: none; }
.desc { margin: .2rem 0 0; color: var(--muted); }
nav ul { list-style: none; margin: 0; padding: 0; display: flex; flex-wrap: wrap; gap: .2rem 1rem; }
nav [aria-current] { color: var(--fg); font-weight: 600; text-decoration: none; }
h1 { font-size: clamp(1.3rem, 1rem + 1.4vw, 1.85rem); line-height: 1.25; margin: .25rem 0 1rem; overflow-wrap: anywhere; }
h2 { font-size: 1.1rem; margin: 2rem 0 .5rem; }
.muted, .who, .when, .addr, .msgid { color: var(--muted); }
.who:empty::before { content: "(unknown)"; font-style: italic; }
.msgid { font-size: .85rem; overflow-wrap: anywhere; }
.rows { list-style: none; margin: 0; padding: 0; }
.rows li { display: grid; grid-template-columns: minmax(0, 1fr) minmax(0, 13rem) 15.5rem; align-items: baseline; gap: 0 1rem; padding: .4rem 0 .4rem .6rem; border-bottom: 1px solid var(--line); }
.rows .subj, .rows .who { overflow-wrap: anywhere; }
.rows .when { font-size: .85rem; font-variant-numeric: tabular-nums; text-align: end; }
.replies li { grid-template-columns: minmax(0, 1fr) minmax(0, 13rem); }
@media (max-width: 40rem) { .rows li, .replies li { grid-template-columns: minmax(0, 1fr); } .rows .when { text-align: start; } }
.threads li { margin-inline-start: calc(min(var(--level, 0), 12) * var(--indent)); border-bottom: 0; border-inline-start: 2px solid var(--guide); }
.threads li.root { margin-top: .6rem; border-top: 1px solid var(--line); border-inline-start-color: transparent; }
.threads li.root:first-child { margin-top: 0; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: start; padding: .45rem .6rem; border-bottom: 1px solid var(--line); vertical-align: baseline; }
th { font-size: .85rem; color: var(--muted); font-weight: 600; }
.num { text-align: end; font-variant-numeric: tabular-nums; }
.headers { display: grid; grid-template-columns: max-content 1fr; gap: .2rem 1rem; margin: 0 0 1.25rem; }
.headers dt { color: var(--muted); }
.headers dd { margin: 0; min-width: 0; overflow-wrap: anywhere; }
.body, .attached { margin: 0; padding: 1rem clamp(.6rem, 2vw, 1.25rem); background: var(--panel); border: 1px solid var(--line); border-radius: 6px; white-space: pre-wrap; overflow-wrap: anywhere; font: .9rem/1.5 ui-monospace, "SFMono-Regular", "DejaVu Sans Mono", Menlo, Consolas, monospace; tab-size: 8; }
.quote { display: block; color: var(--q1); border-inline-start: 3px solid currentColor; padding-inline-start: .5rem; }
.q2, .q6 { color: var(--q2); } .q3, .q7 { color: var(--q3); } .q4, .q8 { color: var(--q4); }
.files { margin: 0; padding-inline-start: 1.25rem; }
.files li { overflow-wrap: anywhere; }
.inline { margin: 1rem 0 0; }
.inline figcaption { font-size: .85rem; color: var(--muted); margin-bottom: .3rem; overflow-wrap: anywhere; }
.note { padding: 1rem; border: 1px dashed var(--line); border-radius: 6px; color: var(--muted); }
.thread { list-style: none; margin: 0; padding: 0; }
.thread > li { margin: 0 0 1.25rem calc(min(var(--level, 0), 12) * var(--indent)); }
.thread > li:target .body { border-color: var(--link); }
.msghead { display: flex; flex-wrap: wrap; align-items: baseline; gap: .1rem 1rem; margin: 0 0 .4rem; }
.msghead h2 { margin: 0; font-size: 1rem; overflow-wrap: anywhere; }
.tree { list-style: none; padding: 0; }
.tree li { margin-inline-start: calc(min(var(--level, 0), 12) * 1rem); overflow-wrap: anywhere; }
footer { margin-top: 2.5rem; padding-top: .6rem; border-top: 1px solid var(--line); font-size: .85rem; color: var(--muted); }
.find { display: flex; gap: .3rem; align-items: baseline; } .find input { font: inherit; min-width: 0; width: 12rem; }
</style>
</head>
<body>
<div class="page">
<header class="top">
<nav aria-label="Archive">
<ul>
<li><a href="../index.html">All months</a></li>
<li><a href="{{index_page}}">Threads</a></li>
<li><a href="{{date_page}}">By date</a></li>
<li><a href="{{author_page}}">By author</a></li>
</ul>
</nav>
<nav aria-label="This message">
<ul>
{{#if:has_tp}}<li><a href="../{{thread_page}}#{{id}}">Whole thread</a></li>{{/if}}
{{#if:has_pt}}<li><a href="../{{prev_in_thread.folder}}/{{prev_in_thread.id}}.html">Previous in thread</a></li>{{/if}}
{{#if:has_nt}}<li><a href="../{{next_in_thread.folder}}/{{next_in_thread.id}}.html">Next in thread</a></li>{{/if}}
{{#if:has_ref}}<li><a href="../{{ref.folder}}/{{ref.id}}.html" rel="prev">Parent</a></li>{{/if}}
{{#if:has_replies}}<li><a href="#replies">Replies</a></li>{{/if}}
{{#if:has_pd}}<li><a href="../{{prev_by_date.folder}}/{{prev_by_date.id}}.html">Previous by date</a></li>{{/if}}
{{#if:has_nd}}<li><a href="../{{next_by_date.folder}}/{{next_by_date.id}}.html">Next by date</a></li>{{/if}}
{{#if:has_raw}}<li><a href="{{raw}}" type="text/plain">Raw message</a></li>{{/if}}
{{#if:has_reply}}<li><a href="{{reply_mailto}}">Reply by mail</a></li>{{/if}}
</ul>
</nav>
<form class="find" action="../search.html" method="get" role="search"><input type="search" name="q" aria-label="Search the archive" placeholder="Words or a Message-ID"> <button type="submit">Search</button></form>
</header>
<main>
<article>
<h1>{{subject}}</h1>
<dl class="headers">
<dt>From</dt><dd>{{#if:has_name}}{{name}} <span class="addr">{{email}}</span>{{#else}}<span class="addr">{{email}}</span>{{/if}}</dd>
{{#if:has_to}}<dt>To</dt><dd>{{:k=0}}{{#each:a=to}}{{#if:k}}, {{/if}}{{:k=1}}{{:hn=0}}{{:hn=1+a.name-a.name}}{{#if:hn}}{{a.name}} {{/if}}<span class="addr">{{a.email}}</span>{{/each}}</dd>{{/if}}
{{#if:has_cc}}<dt>Cc</dt><dd>{{:k=0}}{{#each:a=cc}}{{#if:k}}, {{/if}}{{:k=1}}{{:hn=0}}{{:hn=1+a.name-a.name}}{{#if:hn}}{{a.name}} {{/if}}<span class="addr">{{a.email}}</span>{{/each}}</dd>{{/if}}
<dt>Date</dt><dd>{{#if:has_sent}}{{date_sent}}{{#if:date_shifted}} <span class="muted">({{date}})</span>{{/if}}{{#else}}{{date}}{{/if}}</dd>
{{#if:has_msgid}}<dt>Message-ID</dt><dd><span class="msgid">&lt;{{message_id}}&gt;</span></dd>{{/if}}
{{#if:has_perma}}<dt>Permalink</dt><dd><a class="msgid" href="../{{permalink}}" rel="bookmark">{{permalink}}</a></dd>{{/if}}
{{#if:has_missing}}<dt>In reply to</dt><dd><span class="msgid">&lt;{{missing_parent}}&gt;</span> <span class="muted">(not in the archive)</span></dd>{{/if}}
{{#if:has_ref}}<dt>In reply to</dt><dd><a href="../{{ref.folder}}/{{ref.id}}.html">{{ref.subject}}</a> <span class="who">{{ref.name}}</span><br><span class="msgid">&lt;{{reference}}&gt;</span></dd>{{/if}}
</dl>
{{#if:has_content}}<pre class="body">
{{{content_html}}}</pre>{{#else}}<p class="note">The text of this message could not be read.</p>{{/if}}
{{:has_fwd=0}}{{:has_fwd=1+forwarded-forwarded}}{{#if:has_fwd}}<section aria-labelledby="forwarded">
<h2 id="forwarded">Forwarded messages</h2>
{{#each:f=forwarded}}{{:fn=0}}{{:fn=1+f.name-f.name}}{{:fe=0}}{{:fe=1+f.email-f.email}}{{:fs=0}}{{:fs=1+f.subject-f.subject}}{{:fd=0}}{{:fd=1+f.date-f.date}}{{:ft=0}}{{:ft=1+f.to-f.to}}{{:fc=0}}{{:fc=1+f.cc-f.cc}}<article style="margin: 1.25rem 0 0 calc(min({{f.level}} - 1, 12) * var(--indent)); padding-inline-start: .75rem; border-inline-start: 3px solid var(--guide)" aria-label="Forwarded message{{#if:fs}}: {{f.subject}}{{/if}}">
<dl class="headers">
{{#if:fe}}<dt>From</dt><dd>{{#if:fn}}{{f.name}} {{/if}}<span class="addr">{{f.email}}</span></dd>{{/if}}
{{#if:ft}}<dt>To</dt><dd>{{:k=0}}{{#each:a=f.to}}{{#if:k}}, {{/if}}{{:k=1}}{{:hn=0}}{{:hn=1+a.name-a.name}}{{#if:hn}}{{a.name}} {{/if}}<span class="addr">{{a.email}}</span>{{/each}}</dd>{{/if}}
{{#if:fc}}<dt>Cc</dt><dd>{{:k=0}}{{#each:a=f.cc}}{{#if:k}}, {{/if}}{{:k=1}}{{:hn=0}}{{:hn=1+a.name-a.name}}{{#if:hn}}{{a.name}} {{/if}}<span class="addr">{{a.email}}</span>{{/each}}</dd>{{/if}}
{{#if:fs}}<dt>Subject</dt><dd>{{f.subject}}</dd>{{/if}}
{{#if:fd}}<dt>Date</dt><dd>{{f.date}}</dd>{{/if}}
</dl>
<pre class="body">
{{{f.content_html}}}</pre>
</article>
{{/each}}</section>
{{/if}}{{#if:has_attachments}}<section aria-labelledby="attachments">
<h2 id="attachments">Attachments</h2>
<ul class="files">
{{#each:a=attachments}}<li><a href="{{a.href}}">{{a.name}}</a> <span class="muted">{{a.type}}, {{a.size_text}}{{#if:a.renamed}}; “.txt” added to its name, so that it opens as plain text{{/if}}</span></li>
{{/each}}</ul>
{{#each:a=attachments}}{{:fw=0}}{{:fw=1+a.forwarded_text-a.forwarded_text}}{{#if:fw}}{{#else}}{{#if:a.inline}}<figure class="inline">
<figcaption>{{a.name}}</figcaption>
<pre class="attached">{{a.text}}</pre>
</figure>
{{/if}}{{/if}}{{/each}}</section>{{/if}}
</article>
{{#if:has_replies}}<section aria-labelledby="replies">
<h2 id="replies">Replies</h2>
<ul class="rows replies">
{{#each:r=replies}}<li><a class="subj" href="../{{r.folder}}/{{r.id}}.html">{{r.subject}}</a> <span class="who">{{r.name}}</span></li>
{{/each}}</ul>
</section>{{/if}}
{{:has_tree=0}}{{:has_tree=1+thread-thread}}{{#if:has_tree}}<section aria-labelledby="thread">
<h2 id="thread">Thread{{#if:thread_cut}} <span class="muted">(part of {{thread_count}} messages: <a href="../{{thread_page}}">the whole thread</a>)</span>{{/if}}</h2>
<ul class="tree">
{{#each:t=thread}}{{:tm=0}}{{:tm=1+t.missing-t.missing}}{{:ts=0}}{{:ts=1+t.subject-t.subject}}<li style="--level: {{t.level}}">{{#if:tm}}<span class="muted">Not in the archive: &lt;{{t.missing}}&gt;</span>{{#else}}{{#if:t.current}}<strong aria-current="page">{{#if:ts}}{{t.subject}}{{#else}}This message{{/if}}</strong>{{#else}}<a href="../{{t.folder}}/{{t.id}}.html"{{#if:ts}}{{#else}} aria-label="Reply from {{t.name}}, {{t.date}}"{{/if}}>{{#if:ts}}{{t.subject}}{{#else}}Reply{{/if}}</a>{{/if}} <span class="who">{{t.name}}</span> <span class="when">{{t.date}}</span>{{/if}}</li>
{{/each}}</ul>
</section>{{/if}}{{:has_tm=0}}{{:has_tm=1+thread_mbox-thread_mbox}}{{#if:has_tm}}
<section aria-labelledby="how-to-reply">
<h2 id="how-to-reply">How to reply</h2>
<p>Open the thread in a mail client (<a href="../{{thread_mbox}}" type="application/mbox">the thread as mbox</a>) and reply to this message there.</p>{{#if:has_msgid}}
<p>Or write to the list with this header, so that your reply joins the thread: <code class="msgid">In-Reply-To: &lt;{{message_id}}&gt;</code></p>{{/if}}
</section>{{/if}}
</main>
<footer>Senders’ addresses in page headings and indexes are written with “_at_” in place of “@”; mail texts and raw copies show them as sent.</footer>
</div>
</body>
</html>
