<?xml version="1.0" encoding="utf-8"?>
{{:has_list=0}}{{:has_list=1+mailinglist-mailinglist}}{{:has_desc=0}}{{:has_desc=1+description-description}}<feed xmlns="http://www.w3.org/2005/Atom">
<id>{{feed_id}}</id>
<title>{{#if:has_list}}{{mailinglist}}{{#else}}Mailing list{{/if}} archive</title>
{{#if:has_desc}}<subtitle>{{description}}</subtitle>
{{/if}}<updated>{{updated}}</updated>
<link rel="alternate" type="text/html" href="index.html"/>
<link rel="self" type="application/atom+xml" href="atom.xml"/>
{{#each:e=entries}}<entry>
<id>{{e.entry_id}}</id>
<title type="text">{{e.title}}</title>
<author><name>{{e.author}}</name></author>
<updated>{{e.updated}}</updated>
<link rel="alternate" type="text/html" href="{{e.href}}"/>
<summary type="text">{{e.summary}}</summary>
<content type="text">{{e.content}}</content>
</entry>
{{/each}}</feed>
