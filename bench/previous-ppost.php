<?php
// The upload server as it was before the atomic, counted store (a0f22c9), kept here as the
// reference of bench/server_bench.py only: it is not to be deployed.
// Tarnpixel's upload server: one file to drop on any PHP host (PHP 8).
//
//   POST ppost.php          multipart form with the part "File", a JPEG picture; the answer is
//                           the picture's link as plain text
//   GET  ppost.php?i=NAME   the stored picture, as image/jpeg
//
// Anything else gets a 4xx status and a one-line reason. Stored pictures get fresh random
// names; no name from a request is ever used as a file name.
//
// Settings, from the environment (with PHP-FPM: env[...] in the pool, or fastcgi_param):
//   TARNPIXEL_UPLOAD_STORE  the folder the pictures are kept in; keep it outside the web root
//                           (default: tarnpixel-uploads in the system's temporary folder)
//   TARNPIXEL_PUBLIC_URL    the public address of the folder this script is in, for example
//                           https://example.org/shots/ (default: the scheme, host and port
//                           the request came to)
//
// For development: php -S 127.0.0.1:8642 -t server

const MAX_PICTURE_BYTES = 16 * 1024 * 1024;
const NAME_PATTERN = '/^[0-9a-f]{32}\.jpg$/';

function setting(string $name): string {
    $value = getenv($name);
    if ($value === false || $value === '') $value = $_SERVER[$name] ?? '';
    return (string)$value;
}

function refuse(int $status, string $why): never {
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    echo $why, "\n";
    exit;
}

function ini_bytes(string $key): int {
    $v = trim((string)ini_get($key));
    if ($v === '') return PHP_INT_MAX;
    $n = (int)$v;
    switch (strtolower(substr($v, -1))) {
        case 'g': $n *= 1024;  // fall through
        case 'm': $n *= 1024;  // fall through
        case 'k': $n *= 1024;
    }
    return $n > 0 ? $n : PHP_INT_MAX;
}

// The largest picture taken: ours, or less where PHP's own limits are lower.
function size_limit(): int {
    return min(MAX_PICTURE_BYTES, ini_bytes('upload_max_filesize'), ini_bytes('post_max_size') - 4096);
}

function store(): string {
    return rtrim(setting('TARNPIXEL_UPLOAD_STORE') ?: sys_get_temp_dir() . '/tarnpixel-uploads', '/');
}

// Where this script is reached from outside. Behind Debian's nginx HTTP_HOST carries no
// port, so the port comes from the Host header when the client sent one, else from the
// port the server took the request on.
function script_address(): string {
    $script = basename($_SERVER['SCRIPT_NAME'] ?? 'ppost.php');
    $base = setting('TARNPIXEL_PUBLIC_URL');
    if ($base !== '') return rtrim($base, '/') . '/' . $script;

    $https = !empty($_SERVER['HTTPS']) && strtolower((string)$_SERVER['HTTPS']) !== 'off';
    $host = (string)($_SERVER['HTTP_HOST'] ?? $_SERVER['SERVER_NAME'] ?? '');
    if (!preg_match('/^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(?::([0-9]{1,5}))?$/', $host, $m))
        refuse(400, 'bad Host header');
    $port = ($m[2] ?? '') !== '' ? $m[2] : (string)($_SERVER['SERVER_PORT'] ?? '');
    $default = $https ? '443' : '80';
    $authority = $m[1] . ($port !== '' && $port !== $default ? ':' . $port : '');
    $dir = rtrim(str_replace('\\', '/', dirname($_SERVER['SCRIPT_NAME'] ?? '/')), '/');
    return ($https ? 'https' : 'http') . '://' . $authority . $dir . '/' . $script;
}

function is_jpeg(string $path): bool {
    $f = fopen($path, 'rb');
    if ($f === false) return false;
    $magic = fread($f, 3);
    fclose($f);
    if ($magic !== "\xFF\xD8\xFF") return false;
    $info = @getimagesize($path);
    return is_array($info) && $info[2] === IMAGETYPE_JPEG && $info[0] > 0 && $info[1] > 0;
}

function serve_picture(string $name): never {
    if (!preg_match(NAME_PATTERN, $name)) refuse(400, 'no such picture name');
    $path = store() . '/' . $name;
    if (!is_file($path)) refuse(404, 'no such picture');
    header('Content-Type: image/jpeg');
    header('Content-Length: ' . filesize($path));
    header('X-Content-Type-Options: nosniff');
    header('Cache-Control: public, max-age=31536000, immutable');
    if ($_SERVER['REQUEST_METHOD'] !== 'HEAD') readfile($path);
    exit;
}

function take_picture(): never {
    $limit = size_limit();
    $file = $_FILES['File'] ?? null;
    if ($file === null && (int)($_SERVER['CONTENT_LENGTH'] ?? 0) > $limit)
        refuse(413, "picture larger than $limit bytes");
    if (!is_array($file) || is_array($file['error'])) refuse(400, 'no picture in the part "File"');
    switch ($file['error']) {
        case UPLOAD_ERR_OK: break;
        case UPLOAD_ERR_INI_SIZE:
        case UPLOAD_ERR_FORM_SIZE: refuse(413, "picture larger than $limit bytes");
        case UPLOAD_ERR_PARTIAL: refuse(400, 'picture arrived incomplete');
        case UPLOAD_ERR_NO_FILE: refuse(400, 'no picture in the part "File"');
        default: refuse(500, 'cannot receive the picture');
    }
    if ($file['size'] > $limit) refuse(413, "picture larger than $limit bytes");
    // The name is never used for storing, but a client that sends one climbing out of
    // its folder is not one of ours.
    $sent = (string)($file['full_path'] ?? $file['name']);
    if (preg_match('#(^|[/\\\\])\.\.([/\\\\]|$)#', $sent)) refuse(400, 'bad file name');
    if (($_POST['param1'] ?? null) !== 'value1') refuse(400, 'param1 must be "value1"');
    if (!is_uploaded_file($file['tmp_name']) || !is_jpeg($file['tmp_name']))
        refuse(415, 'not a JPEG picture');

    $store = store();
    if (!is_dir($store) && !@mkdir($store, 0700, true) && !is_dir($store))
        refuse(500, 'cannot create the store');
    $name = bin2hex(random_bytes(16)) . '.jpg';
    if (!move_uploaded_file($file['tmp_name'], "$store/$name")) refuse(500, 'cannot keep the picture');
    // What the form said about the picture, for the operator; never served.
    file_put_contents("$store/$name.json", json_encode([
        'name' => $file['name'],
        'full_path' => $file['full_path'] ?? null,
        'type' => $file['type'],
        'size' => $file['size'],
        'param1' => $_POST['param1'],
    ]));

    header('Content-Type: text/plain; charset=utf-8');
    echo script_address(), '?i=', $name;
    exit;
}

switch ($_SERVER['REQUEST_METHOD'] ?? '') {
    case 'POST':
        take_picture();
    case 'GET':
    case 'HEAD':
        if (isset($_GET['i']) && is_string($_GET['i'])) serve_picture($_GET['i']);
        refuse(400, 'POST a JPEG picture in the part "File", or GET ?i=NAME');
    default:
        header('Allow: GET, HEAD, POST');
        refuse(405, 'only GET, HEAD and POST');
}
