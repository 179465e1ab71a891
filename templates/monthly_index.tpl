<!DOCTYPE html>
<html lang="en">
{{:has_list=0}}{{:has_list=1+mailinglist-mailinglist}}{{:has_desc=0}}{{:has_desc=1+description-description}}{{:has_part=0}}{{:has_part=1+part-part}}{{:has_prev=0}}{{:has_prev=1+prev_part-prev_part}}{{:has_next=0}}{{:has_next=1+next_part-next_part}}<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; base-uri 'none'; form-action 'self'">
<meta name="referrer" content="no-referrer">
<meta name="color-scheme" content="light dark">
<title>{{sub_description}} – {{#if:has_list}}{{mailinglist}}{{#else}}archive{{/if}}</title>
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
<div>
<p class="list"><a href="../index.html">{{#if:has_list}}{{mailinglist}}{{#else}}Mailing list archive{{/if}}</a></p>
{{#if:has_desc}}<p class="desc">{{description}}</p>{{/if}}
</div>
<nav aria-label="Views of this month">
<ul>
<li><a href="{{index_page}}" aria-current="page">Threads</a></li>
<li><a href="{{date_page}}">By date</a></li>
<li><a href="{{author_page}}">By author</a></li>
<li><a href="../index.html">All months</a></li>
</ul>
</nav>
<form class="find" action="../search.html" method="get" role="search"><input type="search" name="q" aria-label="Search the archive" placeholder="Words or a Message-ID"> <button type="submit">Search</button></form>
</header>
<main>
<h1>{{sub_description}} <span class="muted">threads</span></h1>
{{#if:has_part}}<nav aria-label="Pages of this month"><ul>{{#if:has_prev}}<li><a href="{{prev_part}}" rel="prev">Previous page</a></li>{{/if}}<li aria-current="page">Page {{part}}: messages {{part_first}} to {{part_last}} in the order they arrived</li>{{#if:has_next}}<li><a href="{{next_part}}" rel="next">Next page</a></li>{{/if}}</ul></nav>
{{/if}}{{^mails}}<p class="note">No messages to show for this month.</p>{{/mails}}
{{:has_mails=0}}{{#each:m=mails}}{{:has_mails=1}}{{/each}}{{#if:has_mails}}<ul class="rows threads">
{{#each:t=threads}}{{:whole=0}}{{:whole=1+t.thread_page-t.thread_page}}<li class="root" style="--level: 0"><span class="subj"><a href="../{{t.root.folder}}/{{t.root.id}}.html">{{t.root.subject}}</a>{{#if:t.root.here}}{{#else}}{{:earlier=0}}{{:earlier=1+t.root.part-t.root.part}} <span class="muted">(from {{#if:earlier}}page {{t.root.part}} of this month{{#else}}{{t.root.month}}{{/if}})</span>{{/if}} <span class="muted">· {{#if:t.count_all == 1}}1 message{{#else}}{{t.count_month}} here, {{t.count_all}} in all{{/if}}</span>{{#if:whole}} <a class="muted" href="../{{t.thread_page}}" aria-label="{{t.root.subject}}: the whole thread">(whole thread)</a>{{/if}}</span> <span class="who">{{t.root.name}}</span> <span class="when">{{t.root.date}}</span></li>
{{#each:m=t.mails}}<li style="--level: {{m.level}}"><span class="subj">{{#if:m.subject_changed}}<a href="../{{m.folder}}/{{m.id}}.html">{{m.subject}}</a>{{#else}}<a href="../{{m.folder}}/{{m.id}}.html" aria-label="Reply from {{m.name}}, {{m.date}}">Reply</a>{{/if}}</span> <span class="who">{{m.name}}</span> <span class="when">{{m.date}}</span></li>
{{/each}}{{/each}}</ul>{{/if}}
{{#if:has_part}}<nav aria-label="Pages of this month, again"><ul>{{#if:has_prev}}<li><a href="{{prev_part}}" rel="prev">Previous page</a></li>{{/if}}<li aria-current="page">Page {{part}}: messages {{part_first}} to {{part_last}} in the order they arrived</li>{{#if:has_next}}<li><a href="{{next_part}}" rel="next">Next page</a></li>{{/if}}</ul></nav>
{{/if}}</main>
<footer>Senders’ addresses in page headings and indexes are written with “_at_” in place of “@”; mail texts and raw copies show them as sent.</footer>
</div>
</body>
</html>
