<?php
// Loaded before ppost.php (php -d auto_prepend_file=...), which the command line runs only to
// define its functions: once it has ended, the CPU time its picture check takes on each file
// named in CHECK_FILES (colon-separated), least of CHECK_ROUNDS interleaved rounds, goes to
// standard output as JSON, with the check's verdict.
register_shutdown_function(function () {
    while (ob_get_level() > 0) ob_end_clean();
    $cpu = function (): float {
        $u = getrusage();
        return $u['ru_utime.tv_sec'] + $u['ru_utime.tv_usec'] / 1e6 + $u['ru_stime.tv_sec'] + $u['ru_stime.tv_usec'] / 1e6;
    };
    $pictures = [];
    foreach (explode(':', getenv('CHECK_FILES')) as $f) $pictures[$f] = file_get_contents($f);
    $least = $verdict = [];
    for ($round = 0; $round < (int)getenv('CHECK_ROUNDS'); $round++) {
        foreach ($pictures as $f => $data) {
            $start = $cpu();
            $verdict[$f] = is_jpeg($data);
            $least[$f] = min($least[$f] ?? INF, $cpu() - $start);
        }
    }
    $out = [];
    foreach ($pictures as $f => $data) $out[$f] = ['cpu' => $least[$f], 'jpeg' => $verdict[$f]];
    echo json_encode($out), "\n";
    exit(0);
});
ob_start();
