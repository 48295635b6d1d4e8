<?php
// PHP's built-in server as scripts/upload-server starts it: ppost.php alone is served, and
// nothing else of its folder (server/deploy/ and whatever lies beside it) goes out as text.
if (parse_url((string)($_SERVER['REQUEST_URI'] ?? ''), PHP_URL_PATH) === '/ppost.php') return false;
http_response_code(404);
header('Content-Type: text/plain; charset=utf-8');
echo "only /ppost.php is served here\n";
