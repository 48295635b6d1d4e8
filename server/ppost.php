<?php
// Tarnpixel's upload server: one file to drop on any PHP host (PHP 8).
//
//   POST ppost.php          multipart form with the part "File", a JPEG picture, and the field
//                           "param1" = "value1"; the answer is the picture's link as plain text
//   GET  ppost.php?i=NAME   the stored picture, as image/jpeg
//
// Anything else gets a 4xx or 5xx status and a one-line reason. Stored pictures get fresh
// random names; no name from a request is ever used as a file name, and nothing about an
// upload is kept but the picture itself.
//
// Settings, from the environment (with PHP-FPM: env[...] in the pool, or fastcgi_param):
//   TARNPIXEL_UPLOAD_STORE           required: the folder the pictures are kept in, outside the
//                                    web root, the server user's own and writable by no one
//                                    else, nor are the folders above it (unless sticky);
//                                    made (mode 0700) when only it is missing
//   TARNPIXEL_UPLOAD_QUOTA           the most bytes the store holds; an upload that would pass
//                                    it gets 507 (default: no limit)
//   TARNPIXEL_UPLOAD_RETENTION_DAYS  pictures older than this many days (1 to 36500) are no
//                                    longer served and are removed, a few with each request
//                                    (default: kept)
//   TARNPIXEL_PUBLIC_URL             the public address of the folder this script is in, for
//                                    example https://example.org/shots/ (default: the scheme,
//                                    host and port the request came to)
//
// The store, which is all the state there is (several hosts may share one):
//   NAME.jpg          the pictures, complete, never changed
//   .part/            pictures being written, named RANDOM.SIZE; renamed into place when whole
//   .days/DAY/RANDOM  an empty mark per picture under its upload day (UTC, by the store's
//                     clock), oldest day first for retention
//   .clock            touched by a request that ages something without writing the count:
//                     its time is the store's
//   .usage            the bytes held (pictures and pictures being written), kept under a lock;
//                     remove it after deleting pictures by hand and the next request recounts
//
// For the operator, as the store's user with the same settings:
//   php ppost.php takedown LINK   takes the picture of LINK (or NAME.jpg) down
//
// For development: scripts/upload-server DIR, PHP's built-in server on loopback.

const MAX_PICTURE_BYTES = 16 * 1024 * 1024;
const NAME_PATTERN = '/\A([0-9a-f]{32})\.jpg\z/';
// Pictures never change, but one may have to be taken down: caches keep it no longer than this.
const CACHE_SECONDS = 3600;
// What one request may clear up: removals of expired pictures and of abandoned parts.
const SWEEP_BATCH = 16;
// A part this old belongs to a request that died (writing one takes well under a second).
const ABANDONED_PART_SECONDS = 3600;

function setting(string $name): string {
    $value = getenv($name);
    if ($value === false || $value === '') $value = $_SERVER[$name] ?? '';
    return (string)$value;
}

// On the command line the reason goes to standard error, and the exit status is 1.
function refuse(int $status, string $why): never {
    if (PHP_SAPI === 'cli') {
        fwrite(STDERR, "$why\n");
        exit(1);
    }
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    header('Cache-Control: no-store');
    echo $why, "\n";
    exit;
}

// A failure of the host rather than of the request: the operator gets the details in PHP's
// log, the client only the reason.
function fail(int $status, string $why, string $detail = ''): never {
    $why_in_full = $why . ($detail !== '' ? ": $detail" : '');
    if (PHP_SAPI === 'cli') refuse($status, $why_in_full);
    error_log("tarnpixel: $why_in_full");
    refuse($status, $why);
}

// A whole number setting, null when unset.
function number_setting(string $name, int $least, int $most): ?int {
    $v = setting($name);
    if ($v === '') return null;
    if (!preg_match('/\A[0-9]{1,18}\z/', $v) || (int)$v < $least || (int)$v > $most)
        fail(500, "$name must be a whole number from $least to $most", $v);
    return (int)$v;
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

// The user this process runs as.
function our_uid(): int {
    if (function_exists('posix_geteuid')) return posix_geteuid();
    $probe = @tempnam(sys_get_temp_dir(), 'tarnpixel');
    if ($probe === false) fail(500, 'cannot tell which user the server runs as');
    $uid = @fileowner($probe);
    @unlink($probe);
    return (int)$uid;
}

// The store, checked on every request: someone else who can write to it could replace
// pictures and read what others send.
function store(): string {
    $store = setting('TARNPIXEL_UPLOAD_STORE');
    if ($store === '') fail(500, 'the upload store is not set (TARNPIXEL_UPLOAD_STORE)');
    $store = rtrim($store, '/') ?: '/';
    if (!is_dir($store) && !@mkdir($store, 0700) && !is_dir($store))
        fail(500, 'the upload store cannot be made', $store);
    $me = our_uid();
    $link = @lstat($store);
    $dir = @stat($store);
    if ($link === false || $dir === false) fail(500, 'the upload store cannot be read', $store);
    if (is_link($store) && $link['uid'] !== $me && $link['uid'] !== 0)
        fail(500, "the upload store is not the server user's own", $store);
    if ($dir['uid'] !== $me) fail(500, "the upload store is not the server user's own", $store);
    if ($dir['mode'] & 0022) fail(500, 'the upload store can be written by others', $store);
    if (($above = swappable($store)) !== null)
        fail(500, 'the upload store lies in a folder others can write', $above);
    foreach (['.part', '.days'] as $sub)
        if (!is_dir("$store/$sub") && !@mkdir("$store/$sub", 0700) && !is_dir("$store/$sub"))
            fail(500, 'the upload store cannot be written', "$store/$sub");
    return $store;
}

// A folder above the store where someone else could put another store in its place
// between our checks and our use (one writable by others without the sticky bit), or null.
function swappable(string $store): ?string {
    $paths = [$store];
    $real = realpath($store);
    if ($real !== false && $real !== $store) $paths[] = $real;
    foreach ($paths as $path) {
        for ($dir = dirname($path); ; $dir = dirname($dir)) {
            $st = @stat($dir);
            if ($st === false || (($st['mode'] & 0022) && !($st['mode'] & 01000))) return $dir;
            if ($dir === dirname($dir)) break;
        }
    }
    return null;
}

// The store's own clock: the modification time its file system gives a file touched now.
// Hosts sharing a store may disagree about the time, and the times of parts and pictures are
// the store's, so every age is told by it and not by this host's clock. A request that has
// just written the count is told the time from that instead.
function store_now(string $store, ?int $told = null): int {
    static $now = null;
    if ($told !== null) $now = $told;
    if ($now === null) {
        $clock = "$store/.clock";
        $now = @touch($clock) ? @filemtime($clock) : false;
        if ($now === false) fail(500, 'the upload store cannot be written', $clock);
    }
    return $now;
}

function retention_days(): ?int {
    // A hundred years: the day arithmetic stays within whole numbers.
    return number_setting('TARNPIXEL_UPLOAD_RETENTION_DAYS', 1, 36500);
}

// ---- the bytes held ---------------------------------------------------------------------

// The bytes held, counted afresh: the parts first, then the pictures, so that a part given
// its name meanwhile counts once.
function count_store(string $store): int {
    $held = 0;
    $parts = [];
    foreach (@scandir("$store/.part") ?: [] as $n) {
        if (!preg_match('/\A([0-9a-f]{32})\.([0-9]+)\z/', $n, $m)) continue;
        $parts[$m[1]] = true;
        $held += (int)$m[2];
    }
    foreach (@scandir($store) ?: [] as $n)
        if (preg_match(NAME_PATTERN, $n, $m) && !isset($parts[$m[1]])) $held += (int)@filesize("$store/$n");
    return $held;
}

// Runs $change on the bytes held, under the store's lock; $change returns the new figure,
// or null to leave it. False when the figure cannot be kept. The figure is written over the
// old one at a fixed width: the file never shrinks, since truncating it frees its block, a
// discard under the lock on a file system mounted with discard.
function with_usage(string $store, callable $change): bool {
    $f = @fopen("$store/.usage", 'c+');
    if ($f === false) return false;
    if (!flock($f, LOCK_EX)) { fclose($f); return false; }
    $text = (string)fread($f, 64);
    // As this server writes it, or as an earlier one did ("N\n").
    $counted = preg_match('/\A[0-9]{1,20}\n\z/', $text) === 1;
    $held = $counted ? (int)$text : count_store($store);
    $new = $change($held) ?? ($counted ? null : $held);
    $ok = true;
    if ($new !== null) {
        $line = sprintf('%020d', $new) . "\n";
        $ok = (strlen($text) <= strlen($line) || ftruncate($f, 0)) && fseek($f, 0) === 0
              && fwrite($f, $line) === strlen($line);
        if ($ok && ($st = fstat($f)) !== false) store_now($store, $st['mtime']);
    }
    flock($f, LOCK_UN);
    fclose($f);
    return $ok;
}

function release(string $store, int $bytes): void {
    if ($bytes > 0) with_usage($store, fn(int $held) => max(0, $held - $bytes));
}

// ---- clearing up, a bounded amount per request --------------------------------------------

function sweep(string $store, ?int $days): void {
    $budget = SWEEP_BATCH;
    $freed = 0;
    // What is removed comes off the figure, so the figure must be there before.
    $counted = false;
    $count = function () use ($store, &$counted) {
        if ($counted) return;
        with_usage($store, fn(int $held) => null);
        $counted = true;
    };
    foreach (@scandir("$store/.part") ?: [] as $n) {
        if (!preg_match('/\A([0-9a-f]{32})\.([0-9]+)\z/', $n, $m)) continue;
        $t = @filemtime("$store/.part/$n");
        if ($t === false || $t > store_now($store) - ABANDONED_PART_SECONDS) continue;
        $count();
        if (@unlink("$store/.part/$n")) $freed += (int)$m[2];
        // Its mark, if it got one: under the day of its last write, or one beside it.
        foreach ([0, -86400, 86400] as $off)
            if (@unlink("$store/.days/" . gmdate('Y-m-d', $t + $off) . "/$m[1]")) break;
        if (--$budget === 0) break;
    }
    if ($days !== null && $budget > 0) {
        // A picture marked under a day before this one is older than the retention time.
        $first_kept = gmdate('Y-m-d', store_now($store) - $days * 86400);
        foreach (@scandir("$store/.days") ?: [] as $day) {
            if (!preg_match('/\A[0-9]{4}-[0-9]{2}-[0-9]{2}\z/', $day)) continue;
            if (strcmp($day, $first_kept) >= 0) break;
            $dir = "$store/.days/$day";
            $d = @opendir($dir);
            if ($d === false) continue;
            while ($budget > 0 && ($n = readdir($d)) !== false) {
                if (!preg_match('/\A[0-9a-f]{32}\z/', $n)) continue;
                $count();
                $size = @filesize("$store/$n.jpg");
                if ($size !== false && @unlink("$store/$n.jpg")) $freed += $size;
                @unlink("$dir/$n");
                $budget--;
            }
            closedir($d);
            if ($budget === 0) break;
            @rmdir($dir);  // empty now, unless something else lives there
        }
    }
    release($store, $freed);
}

// ---- the answers ----------------------------------------------------------------------------

// Where this script is reached from outside. Behind Debian's nginx HTTP_HOST carries no
// port, so the port comes from the Host header when the client sent one, else from the
// port the server took the request on.
function script_address(): string {
    $script = basename($_SERVER['SCRIPT_NAME'] ?? 'ppost.php');
    $base = setting('TARNPIXEL_PUBLIC_URL');
    if ($base !== '') return rtrim($base, '/') . '/' . $script;

    $https = !empty($_SERVER['HTTPS']) && strtolower((string)$_SERVER['HTTPS']) !== 'off';
    $host = (string)($_SERVER['HTTP_HOST'] ?? $_SERVER['SERVER_NAME'] ?? '');
    if (!preg_match('/\A(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(?::([0-9]{1,5}))?\z/', $host, $m))
        refuse(400, 'bad Host header');
    $port = ($m[2] ?? '') !== '' ? $m[2] : (string)($_SERVER['SERVER_PORT'] ?? '');
    $default = $https ? '443' : '80';
    $authority = $m[1] . ($port !== '' && $port !== $default ? ':' . $port : '');
    $dir = rtrim(str_replace('\\', '/', dirname($_SERVER['SCRIPT_NAME'] ?? '/')), '/');
    return ($https ? 'https' : 'http') . '://' . $authority . $dir . '/' . $script;
}

// The whole structure, so that nothing but a picture that decoders can show is taken: SOI,
// marker segments whose lengths fit, one frame header, scans after it whose tables are
// defined, and EOI as the last two bytes. It costs about as much as reading the picture,
// whatever the bytes: the scans' data are read by one expression each, and the marker
// segments and tables walked one by one are bounded by the size.
function is_jpeg(string $data): bool {
    $n = strlen($data);
    if ($n < 4 || substr_compare($data, "\xFF\xD8", 0, 2) !== 0) return false;
    // Far more segments, tables and scans than any encoder writes (a scan counts as four).
    $pieces = 128 + intdiv($n, 1024);
    // The expression below counts a step or two for each byte or so of a scan.
    ini_set('pcre.backtrack_limit', (string)max((int)ini_get('pcre.backtrack_limit'), 4 * $n + 1000));
    $quant = $huffman = [];  // tables defined so far: quantisation by id, Huffman by class * 4 + id
    $frame = null;           // the frame's marker
    $components = [];        // the frame's components: id => quantisation table
    $scan = false;
    $p = 2;
    for (;;) {
        if ($p >= $n || $data[$p] !== "\xFF" || --$pieces < 0) return false;
        if (++$p < $n && $data[$p] === "\xFF") {
            // Fill bytes before the marker.
            preg_match('/\G\xFF*+\K/', $data, $m, PREG_OFFSET_CAPTURE, $p);
            $p = $m[0][1];
        }
        if ($p >= $n) return false;
        $marker = ord($data[$p++]);
        if ($marker === 0xD9) return $scan && $p === $n;
        // Restarts belong inside a scan; SOI, TEM and the reserved codes nowhere here.
        if ($marker < 0xC0 || ($marker >= 0xD0 && $marker <= 0xD8)) return false;
        if ($p + 2 > $n) return false;
        $length = ord($data[$p]) << 8 | ord($data[$p + 1]);
        $q = $p + 2;  // the segment's contents
        $p += $length;
        if ($length < 2 || $p > $n) return false;
        if ($marker === 0xDB) {
            // Quantisation tables: precision and id, then 64 values of one or two bytes.
            while ($q < $p) {
                $pq = ord($data[$q]);
                if ($pq > 0x13 || ($pq & 0x0F) > 3 || --$pieces < 0) return false;
                $quant[$pq & 0x0F] = true;
                $q += 1 + ($pq >> 4 ? 128 : 64);
            }
            if ($q !== $p) return false;
        } elseif ($marker === 0xC4) {
            // Huffman tables: class and id, the number of codes of each length, the values.
            while ($q < $p) {
                if ($q + 17 > $p || --$pieces < 0) return false;
                $tc = ord($data[$q]);
                $codes = array_sum(unpack('C16', $data, $q + 1));
                if (($tc & 0xEF) > 3 || $codes > 256) return false;
                $huffman[($tc >> 4) * 4 + ($tc & 0x0F)] = true;
                $q += 17 + $codes;
            }
            if ($q !== $p) return false;
        } elseif ($marker <= 0xCF && $marker !== 0xC8 && $marker !== 0xCC) {
            // The frame: precision, height, width, and each component's id, sampling and
            // quantisation table.
            if ($frame !== null || $length < 8) return false;
            $height = ord($data[$q + 1]) << 8 | ord($data[$q + 2]);
            $width = ord($data[$q + 3]) << 8 | ord($data[$q + 4]);
            $count = ord($data[$q + 5]);
            if ($height === 0 || $width === 0 || $count === 0 || $length !== 8 + 3 * $count) return false;
            for ($c = $q + 6; $c < $p; $c += 3) {
                $id = ord($data[$c]);
                $h = ord($data[$c + 1]) >> 4;
                $v = ord($data[$c + 1]) & 0x0F;
                $tq = ord($data[$c + 2]);
                if (isset($components[$id]) || $h < 1 || $h > 4 || $v < 1 || $v > 4 || $tq > 3) return false;
                $components[$id] = $tq;
            }
            $frame = $marker;
        } elseif ($marker === 0xDA) {
            // A scan: its components with their tables, then a progressive scan's spectral selection and
            // successive approximation.
            $pieces -= 3;
            if ($frame === null || $length < 3 || $pieces < 0) return false;
            $count = ord($data[$q]);
            if ($count < 1 || $count > 4 || $length !== 6 + 2 * $count) return false;
            $ss = ord($data[$p - 3]);
            $ah = ord($data[$p - 1]) >> 4;
            $lossless = in_array($frame, [0xC3, 0xC7, 0xCB, 0xCF], true);
            $progressive = in_array($frame, [0xC2, 0xC6, 0xCA, 0xCE], true);
            // Huffman coding (arithmetic coding has tables of its own, with defaults);
            // which tables a scan reads: DC tables for a first DC pass, AC tables for AC
            // bands, both for a sequential scan.
            $coded = $frame < 0xC8;
            $dc = $coded && ($progressive ? $ss === 0 && $ah === 0 : true);
            $ac = $coded && !$lossless && (!$progressive || $ss > 0);
            // Decoders take the standard tables for tables 0 and 1 of a sequential scan
            // where none were defined (as in Motion-JPEG frames).
            $standard = !$progressive && !$lossless;
            $seen = [];
            for ($c = $q + 1; $c < $q + 1 + 2 * $count; $c += 2) {
                $id = ord($data[$c]);
                $td = ord($data[$c + 1]) >> 4;
                $ta = ord($data[$c + 1]) & 0x0F;
                if (!isset($components[$id]) || isset($seen[$id])) return false;
                $seen[$id] = true;
                if (!$lossless && !isset($quant[$components[$id]])) return false;
                if ($dc && !isset($huffman[$td]) && !($standard && $td <= 1)) return false;
                if ($ac && !isset($huffman[4 + $ta]) && !($standard && $ta <= 1)) return false;
            }
            // The entropy-coded data run to the first 0xFF (or run of them) followed by
            // anything but a stuffed 0x00 or a restart: the expression goes on to the byte
            // after the run, and the walk takes up the marker from the run's last 0xFF.
            $found = preg_match('/\G[^\xFF]*+(?:\xFF++[\x00\xD0-\xD7][^\xFF]*+)*+\xFF*+\K/', $data, $m,
                                PREG_OFFSET_CAPTURE, $p);
            if ($found !== 1) fail(500, 'cannot check the picture', preg_last_error_msg());
            $p = $m[0][1] - 1;
            $scan = true;
        }
    }
}

function serve_picture(string $name): never {
    if (!preg_match(NAME_PATTERN, $name)) refuse(400, 'no such picture name');
    $store = store();
    $days = retention_days();
    sweep($store, $days);
    $path = "$store/$name";
    clearstatcache();
    $t = @filemtime($path);
    if ($t === false || !is_file($path) || ($days !== null && $t < store_now($store) - $days * 86400))
        refuse(404, 'no such picture');
    header('Content-Type: image/jpeg');
    header('Content-Length: ' . filesize($path));
    header('X-Content-Type-Options: nosniff');
    header('Cache-Control: public, max-age=' . CACHE_SECONDS);
    if ($_SERVER['REQUEST_METHOD'] !== 'HEAD') readfile($path);
    exit;
}

function take_picture(): never {
    // The program sends no Origin; browsers send one with every POST, so a web page cannot
    // fill the store of a server on the user's own machine.
    if (isset($_SERVER['HTTP_ORIGIN']) || isset($_SERVER['HTTP_SEC_FETCH_SITE']))
        refuse(403, 'uploads are taken from the program, not from web pages');
    $store = store();
    $quota = number_setting('TARNPIXEL_UPLOAD_QUOTA', 0, 999999999999999999);
    $days = retention_days();

    // Everything about the request is checked before anything is kept.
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
        default: fail(500, 'cannot receive the picture', 'upload error ' . $file['error']);
    }
    if ($file['size'] > $limit) refuse(413, "picture larger than $limit bytes");
    // The file name the program sends (its temporary path) is neither used nor kept, so any
    // name is taken: a TMPDIR with ".." in it is as good as any other.
    if (($_POST['param1'] ?? null) !== 'value1') refuse(400, 'param1 must be "value1"');
    if (!is_uploaded_file($file['tmp_name'])) refuse(400, 'no picture in the part "File"');
    $picture = @file_get_contents($file['tmp_name']);
    if ($picture === false) fail(500, 'cannot receive the picture', 'cannot read ' . $file['tmp_name']);
    if (!is_jpeg($picture)) refuse(415, 'not a JPEG picture');
    $link = script_address();

    // Keep it: reserve its room and its part under the lock, mark its day, write the part
    // whole and have its bytes on disk, and only then give it its name.
    $size = strlen($picture);
    $random = bin2hex(random_bytes(16));
    $part = "$store/.part/$random.$size";
    $f = null;
    $over = false;
    $reserve = function (int $held) use ($quota, $size, $part, &$f, &$over) {
        $over = $quota !== null && $held + $size > $quota;
        if ($over) return null;
        $f = @fopen($part, 'xb');
        return $f === false ? null : $held + $size;
    };
    $reserved = with_usage($store, $reserve);
    // Clearing up comes after, with the time the count was written at; before a refusal for
    // want of room, what it clears may make that room.
    sweep($store, $days);
    if ($over) {
        $reserved = with_usage($store, $reserve);
        if ($over) refuse(507, 'the upload store is full');
    }
    if (!$reserved || !$f) {
        // The figure was not written, so there is nothing to give back.
        if ($f) { fclose($f); @unlink($part); }
        fail(500, 'cannot keep the picture', "cannot reserve $part");
    }
    $day = "$store/.days/" . gmdate('Y-m-d', store_now($store));
    $mark = "$day/$random";
    // Quietly: a host that shows PHP's warnings would put them in the answer.
    $kept = ($m = @fopen($mark, 'xb')) || ((@mkdir($day, 0700) || is_dir($day)) && ($m = @fopen($mark, 'xb')));
    $kept = $kept && @fclose($m);
    $kept = $kept && @fwrite($f, $picture) === $size && (!function_exists('fsync') || @fsync($f));
    $kept = @fclose($f) && $kept;
    $kept = $kept && @rename($part, "$store/$random.jpg");
    if (!$kept) {
        @unlink($part);
        @unlink($mark);
        release($store, $size);
        $free = @disk_free_space($store);
        if ($free !== false && $free < $size) fail(507, 'the upload store is full', 'no room on its disk');
        fail(500, 'cannot keep the picture', "writing $part failed");
    }

    header('Content-Type: text/plain; charset=utf-8');
    header('Cache-Control: no-store');
    echo $link, '?i=', $random, '.jpg';
    exit;
}

// ---- the operator's commands --------------------------------------------------------------

// Takes a picture down (the link, or its NAME.jpg): the picture and its mark go, and its bytes
// come off the count under the store's lock, so that the count stays exact while uploads
// go on. Caches may keep it for CACHE_SECONDS.
function take_down(string $which): never {
    if (!preg_match('/(?:\A|[?&]i=)([0-9a-f]{32})(?:\.jpg)?\z/', $which, $m))
        refuse(400, "not a picture's link or name: $which");
    $random = $m[1];
    $store = store();
    $path = "$store/$random.jpg";
    $freed = null;
    $counted = with_usage($store, function (int $held) use ($path, &$freed) {
        clearstatcache();
        $size = @filesize($path);
        if ($size === false || !@unlink($path)) return null;
        $freed = $size;
        return max(0, $held - $size);
    });
    if ($freed === null) {
        if (!$counted) fail(500, 'the count of bytes held cannot be kept', "$store/.usage");
        refuse(404, "no such picture: $random.jpg");
    }
    foreach (@scandir("$store/.days") ?: [] as $day)
        if (preg_match('/\A[0-9]{4}-[0-9]{2}-[0-9]{2}\z/', $day) && @unlink("$store/.days/$day/$random")) break;
    if (!$counted)
        fail(500, "$random.jpg is taken down, but the count of bytes held could not be written: remove .usage");
    echo "$random.jpg taken down, $freed bytes freed; caches may keep it for another ", CACHE_SECONDS / 60,
        " minutes\n";
    exit(0);
}

if (PHP_SAPI === 'cli') {
    $args = array_slice($_SERVER['argv'] ?? [], 1);
    if (count($args) === 2 && $args[0] === 'takedown') take_down($args[1]);
    fwrite(STDERR, "usage: php ppost.php takedown LINK-OR-NAME.jpg\n"
        . "as the store's user, with TARNPIXEL_UPLOAD_STORE set as for the server\n");
    exit(2);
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
