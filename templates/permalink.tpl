<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'">
<meta name="referrer" content="no-referrer">
<meta name="robots" content="noindex">
<meta http-equiv="refresh" content="0; url={{href}}">
<link rel="canonical" href="{{href}}">
<title>{{subject}}</title>
<style>
body { margin: 2rem auto; max-width: 40rem; padding: 0 1rem; font: 1rem/1.55 system-ui, sans-serif; color-scheme: light dark; }
.msgid { font-size: .85rem; overflow-wrap: anywhere; opacity: .75; }
</style>
</head>
<body>
<p>Go to the message <a href="{{href}}">{{subject}}</a></p>
<p class="msgid">&lt;{{message_id}}&gt;</p>
</body>
</html>
