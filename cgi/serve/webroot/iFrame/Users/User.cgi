<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="stylesheet" href="/css/recorder.css">
<script src="/js/model.js"></script>
<script src="/js/frame.js"></script>
<title>User settings</title>
</head>
<body>
<h1>User settings</h1>
<p>A user's settings (name, password, access level) are changed on the recorder's own user settings page,
which belongs to the recorder's firmware and is not served on this machine.</p>
<p>Here the web users are those of the configuration the service was started with; the demonstration
administrator is named with <code>--user</code> and <code>HOSTCFG_DEMO_PASSWORD</code> when the web
interface is started.</p>
<p><a href="/cgi-bin/Rollcall">Back to the user list</a></p>
</body>
</html>
