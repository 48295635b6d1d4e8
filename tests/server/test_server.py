"""The reference upload server, as a developer runs it (PHP's built-in server)
and as a user deploys it (Debian's nginx with PHP-FPM), both on loopback.

python3 test_server.py [BuiltIn|Nginx]
"""

import http.client
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from loopback import accepts, free_port  # noqa: E402
SCRIPT = os.path.join(HERE, "..", "..", "server", "ppost.php")
PICTURE = os.path.join(HERE, "..", "upload", "data", "picture.jpg")
TIMEOUT = 20.0


def wait_for(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(0.05)






def files_under(root):
    found = set()
    for dirpath, _, names in os.walk(root):
        for n in names:
            found.add(os.path.relpath(os.path.join(dirpath, n), root))
    return found


def form(content, filename="/tmp//tarnpixel.jpg", param1=b"value1"):
    """The multipart body as the program sends it."""
    boundary = b"--------122120235959123"
    body = (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"File\"; filename=\""
            + filename.encode() + b"\"\r\nContent-Type: application/octet-stream\r\n\r\n"
            + content + b"\r\n--" + boundary
            + b"\r\nContent-Disposition: form-data; name=\"param1\"\r\n\r\n" + param1 + b"\r\n--"
            + boundary + b"--\r\n")
    return body, "multipart/form-data; boundary=" + boundary.decode()


class Deployment:
    """The server in a fresh folder: www/ppost.php as the web root, store/ for the pictures."""

    def __init__(self, public_url=None):
        self.tmp = tempfile.mkdtemp(prefix="tarnpixel-server-")
        self.www = os.path.join(self.tmp, "www")
        self.store = os.path.join(self.tmp, "store")
        os.mkdir(self.www)
        shutil.copy(SCRIPT, self.www)
        self.port = free_port()
        self.public_url = public_url
        self.procs = []

    def spawn(self, name, argv, env=None):
        log = open(os.path.join(self.tmp, name + ".log"), "wb")
        self.procs.append(subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                           env=env, start_new_session=True))
        log.close()

    def settings(self):
        env = {"TARNPIXEL_UPLOAD_STORE": self.store}
        if self.public_url:
            env["TARNPIXEL_PUBLIC_URL"] = self.public_url
        return env

    def wait_ready(self):
        def up():
            for p in self.procs:
                if p.poll() is not None:
                    raise RuntimeError("the server ended: " + self.logs())
            return accepts(self.port)
        wait_for(up, "the server on port %d" % self.port)

    def logs(self):
        out = []
        for name in sorted(os.listdir(self.tmp)):
            if name.endswith(".log"):
                with open(os.path.join(self.tmp, name), errors="replace") as f:
                    out.append("--- %s\n%s" % (name, f.read()))
        return "\n".join(out)

    def written(self):
        """Files that requests left outside the store (logs and the server's own
        scratch folders left out)."""
        return {f for f in files_under(self.tmp)
                if not f.startswith(("store/", "run/")) and not f.endswith(".log")} \
            - {"www/ppost.php"} - self.own_files

    def close(self):
        for p in reversed(self.procs):
            for sig in (15, 9):
                try:
                    os.killpg(p.pid, sig)
                    p.wait(10)
                    break
                except subprocess.TimeoutExpired:
                    pass
                except OSError:
                    p.wait()
                    break
        shutil.rmtree(self.tmp, ignore_errors=True)


class BuiltIn(Deployment):
    def start(self):
        self.own_files = set()
        self.spawn("php", ["php", "-S", "127.0.0.1:%d" % self.port, "-t", self.www],
                   env=dict(os.environ, **self.settings()))
        self.wait_ready()


class Nginx(Deployment):
    def start(self):
        run = os.path.join(self.tmp, "run")
        os.mkdir(run)
        root = os.geteuid() == 0
        fpm = os.path.join(self.tmp, "fpm.conf")
        with open(fpm, "w") as f:
            f.write("[global]\npid = %s/fpm.pid\nerror_log = %s/fpm.log\ndaemonize = no\n"
                    "[www]\nlisten = %s/fpm.sock\npm = static\npm.max_children = 2\n"
                    % (run, self.tmp, run))
            if root:
                f.write("user = root\ngroup = root\n")
            for k, v in self.settings().items():
                f.write("env[%s] = %s\n" % (k, v))
        conf = os.path.join(self.tmp, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""
%(user)s
daemon off;
pid %(run)s/nginx.pid;
error_log %(tmp)s/nginx-error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path %(run)s/body;
    fastcgi_temp_path %(run)s/fastcgi;
    proxy_temp_path %(run)s/proxy;
    uwsgi_temp_path %(run)s/uwsgi;
    scgi_temp_path %(run)s/scgi;
    client_max_body_size 64m;
    server {
        listen 127.0.0.1:%(port)d;
        root %(www)s;
        location ~ \\.php$ {
            try_files $fastcgi_script_name =404;
            include /etc/nginx/fastcgi.conf;
            fastcgi_pass unix:%(run)s/fpm.sock;
        }
    }
}
""" % dict(user="user root;" if root else "", run=run, tmp=self.tmp, port=self.port, www=self.www))
        self.own_files = {"fpm.conf", "nginx.conf"}
        self.spawn("fpm", ["php-fpm8.2", "-y", fpm, "-F"] + (["-R"] if root else []))
        wait_for(lambda: os.path.exists(os.path.join(run, "fpm.sock")) or self.procs[0].poll() is not None,
                 "php-fpm")
        self.spawn("nginx", ["nginx", "-c", conf, "-e", os.path.join(self.tmp, "nginx-error.log")])
        self.wait_ready()


class Server:
    """Tests of one deployment; KIND names it."""
    KIND = None

    def setUp(self):
        self.server = self.KIND()
        self.addCleanup(self.server.close)
        self.server.start()
        with open(PICTURE, "rb") as f:
            self.picture = f.read()

    def request(self, method, target, body=None, content_type=None, host=None):
        c = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=TIMEOUT)
        try:
            c.putrequest(method, target, skip_host=host is not None)
            if host is not None:
                c.putheader("Host", host)
            if content_type:
                c.putheader("Content-Type", content_type)
            c.putheader("Content-Length", str(len(body or b"")))
            c.endheaders(body)
            r = c.getresponse()
            return r.status, r.getheader("Content-Type"), r.read()
        finally:
            c.close()

    def post(self, content, **kw):
        body, content_type = form(content, **kw)
        return self.request("POST", "/ppost.php", body, content_type)

    def stored(self):
        return sorted(files_under(self.server.store)) if os.path.isdir(self.server.store) else []

    def test_a_picture_in_gives_a_link_that_gives_the_same_bytes_back(self):
        status, kind, link = self.post(self.picture)
        self.assertEqual(status, 200, link + self.server.logs().encode())
        self.assertTrue(kind.startswith("text/plain"), kind)
        # The port the request came to is in the link, also behind nginx.
        prefix = "http://127.0.0.1:%d/ppost.php?i=" % self.server.port
        self.assertTrue(link.decode().startswith(prefix), link)
        name = link.decode()[len(prefix):]
        self.assertRegex(name, r"^[0-9a-f]{32}\.jpg$")
        self.assertEqual(self.stored(), [name, name + ".json"])

        status, kind, back = self.request("GET", link.decode()[len("http://127.0.0.1:%d" % self.server.port):])
        self.assertEqual((status, kind), (200, "image/jpeg"))
        self.assertEqual(back, self.picture)

        # A second picture gets a name of its own.
        _, _, second = self.post(self.picture)
        self.assertNotEqual(second, link)
        self.assertEqual(self.server.written(), set())

    def test_a_host_header_without_port_takes_the_servers_port(self):
        for host, start in [("127.0.0.1", "http://127.0.0.1:%d/" % self.server.port),
                            ("localhost:%d" % self.server.port, "http://localhost:%d/" % self.server.port)]:
            body, content_type = form(self.picture)
            status, _, link = self.request("POST", "/ppost.php", body, content_type, host=host)
            self.assertEqual(status, 200, link)
            self.assertTrue(link.decode().startswith(start), (host, link))

    def test_what_is_refused(self):
        limit = 2 * 1024 * 1024  # PHP's default upload_max_filesize is the lower limit here
        oversized = self.picture + b"\0" * (limit + 1 - len(self.picture))
        cases = [  # what, request, status
            ("not a JPEG", lambda: self.post(b"GIF89a\x01\x00\x01\x00" + b"\0" * 64), 415),
            ("JPEG magic, no header", lambda: self.post(b"\xff\xd8\xff" + b"\0" * 500), 415),
            ("empty file", lambda: self.post(b""), 415),
            ("oversized", lambda: self.post(oversized), 413),
            ("a name climbing out", lambda: self.post(self.picture, filename="../../../tmp/evil.jpg"), 400),
            ("a name climbing out, backslashes", lambda: self.post(self.picture, filename="..\\..\\evil.jpg"), 400),
            ("no param1", lambda: self.post(self.picture, param1=b"other"), 400),
            ("no File part", lambda: self.request("POST", "/ppost.php", b"a=b",
                                                  "application/x-www-form-urlencoded"), 400),
            ("fetch climbing out", lambda: self.request("GET", "/ppost.php?i=../../www/ppost.php"), 400),
            ("fetch the record", lambda: self.request("GET", "/ppost.php?i=%s.jpg.json" % ("0" * 32)), 400),
            ("fetch unknown", lambda: self.request("GET", "/ppost.php?i=%s.jpg" % ("0" * 32)), 404),
            ("fetch nothing", lambda: self.request("GET", "/ppost.php"), 400),
            ("other method", lambda: self.request("PUT", "/ppost.php", b"x"), 405),
        ]
        for what, send, want in cases:
            with self.subTest(what):
                status, kind, body = send()
                self.assertEqual(status, want, body)
                # One line of reason.
                self.assertTrue(kind.startswith("text/plain"), kind)
                self.assertEqual(body.count(b"\n"), 1, body)
                self.assertTrue(body.endswith(b"\n"), body)
        self.assertEqual(self.stored(), [])
        self.assertEqual(self.server.written(), set())
        self.assertFalse(os.path.exists("/tmp/evil.jpg"))


class BuiltInServer(Server, unittest.TestCase):
    KIND = BuiltIn

    def test_a_configured_public_address_makes_the_link(self):
        self.server.close()
        self.server = BuiltIn(public_url="https://pics.example.org/shots/")
        self.addCleanup(self.server.close)
        self.server.start()
        status, _, link = self.post(self.picture)
        self.assertEqual(status, 200, link)
        self.assertRegex(link.decode(), r"^https://pics\.example\.org/shots/ppost\.php\?i=[0-9a-f]{32}\.jpg$")


class NginxServer(Server, unittest.TestCase):
    KIND = Nginx


if __name__ == "__main__":
    kinds = {"BuiltIn": BuiltInServer, "Nginx": NginxServer}
    chosen = [kinds[a] for a in sys.argv[1:] if a in kinds] or list(kinds.values())
    sys.argv = [sys.argv[0]] + [a for a in sys.argv[1:] if a not in kinds]
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(k) for k in chosen)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
