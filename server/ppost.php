<?php
// The upload server for development and tests, run with `php -S 127.0.0.1:PORT -t server`.
// Keeps each posted picture under its SHA-1 and answers the link to it as plain text.
// TARNPIXEL_UPLOAD_STORE names the directory it keeps them in; next to each picture a
// .json file records what the form said about it.

$store = getenv('TARNPIXEL_UPLOAD_STORE') ?: sys_get_temp_dir() . '/tarnpixel-uploads';

function refuse(int $status, string $why): void {
    http_response_code($status);
    header('Content-Type: text/plain');
    echo $why, "\n";
    exit;
}

if ($_SERVER['REQUEST_METHOD'] !== 'POST') refuse(405, 'POST a picture');
$file = $_FILES['File'] ?? null;
if (!is_array($file) || $file['error'] !== UPLOAD_ERR_OK) refuse(400, 'no picture in field "File"');
if (($_POST['param1'] ?? null) !== 'value1') refuse(400, 'param1 must be "value1"');

if (!is_dir($store) && !mkdir($store, 0700, true)) refuse(500, 'cannot create the store');
$name = sha1_file($file['tmp_name']) . '.jpg';
if (!move_uploaded_file($file['tmp_name'], "$store/$name")) refuse(500, 'cannot keep the picture');
file_put_contents("$store/$name.json", json_encode([
    'name' => $file['name'],
    'full_path' => $file['full_path'] ?? null,
    'type' => $file['type'],
    'size' => $file['size'],
    'param1' => $_POST['param1'],
]));

header('Content-Type: text/plain');
echo 'http://', $_SERVER['HTTP_HOST'], '/i/', $name;
