"""The reference upload server, as a developer runs it (PHP's built-in server)
and as a user deploys it (Debian's nginx with PHP-FPM), both on loopback.

python3 test_server.py [BuiltIn|Nginx]
"""

import calendar
import glob
import http.client
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from loopback import accepts, free_port  # noqa: E402
import jpeg_parts as jp  # noqa: E402
SERVER_DIR = os.path.join(HERE, "..", "..", "server")
SCRIPT = os.path.join(SERVER_DIR, "ppost.php")
PICTURE = os.path.join(HERE, "..", "upload", "data", "picture.jpg")
TIMEOUT = 20.0
ROOT = os.geteuid() == 0
NOBODY = 65534
NAME = re.compile(r"\A([0-9a-f]{32})\.jpg\Z")
MARK = re.compile(r"\A\.days/[0-9]{4}-[0-9]{2}-[0-9]{2}/([0-9a-f]{32})\Z")
# libfaketime, which sets a program's clock off (Debian's libfaketime).
FAKETIME = next(iter(sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))), None)


def wait_for(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while True:
        got = condition()
        if got:
            return got
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(0.05)


def files_under(root):
    found = set()
    for dirpath, _, names in os.walk(root):
        for n in names:
            found.add(os.path.relpath(os.path.join(dirpath, n), root))
    return found


def jpegtran(*args):
    return subprocess.run(["jpegtran"] + list(args) + [PICTURE], capture_output=True, check=True,
                          timeout=TIMEOUT).stdout


def segments(jpeg):
    """(offset, marker, length) of each marker segment up to and including the first scan's."""
    out, p = [], 2
    while True:
        marker, length = jpeg[p + 1], int.from_bytes(jpeg[p + 2:p + 4], "big")
        out.append((p, marker, length))
        if marker == 0xDA:
            return out
        p += 2 + length


def request_bytes(content, host, filename=b"/tmp//tarnpixel.jpg", param1=b"value1", extra=b""):
    """The request exactly as the program sends it (HTTP/1.0, its headers in its order)."""
    boundary = b"--------122120235959123"
    body = (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"File\"; filename=\""
            + filename + b"\"\r\nContent-Type: application/octet-stream\r\n\r\n"
            + content + b"\r\n--" + boundary
            + b"\r\nContent-Disposition: form-data; name=\"param1\"\r\n\r\n" + param1 + b"\r\n--"
            + boundary + b"--\r\n")
    head = (b"POST /ppost.php HTTP/1.0\r\nConnection: keep-alive\r\n"
            b"Content-Type: multipart/form-data; boundary=" + boundary + b"\r\n"
            b"Content-Length: %d\r\nHost: %s\r\nAccept: text/html, */*\r\n"
            b"Accept-Encoding: identity\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            % (len(body), host.encode()) + extra + b"\r\n")
    return head + body


def exchange(port, data, tls=None):
    """Sends the bytes, reads the answer: (status, headers, body)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    if tls:
        s = tls.wrap_socket(s, server_hostname="127.0.0.1")
    with s:
        s.sendall(data)
        f = s.makefile("rb")
        status = int(f.readline().split()[1])
        headers = {}
        while True:
            line = f.readline().rstrip(b"\r\n")
            if not line:
                break
            k, _, v = line.decode("latin-1").partition(":")
            headers[k.strip().lower()] = v.strip()
        n = headers.get("content-length")
        body = f.read(int(n)) if n is not None else f.read()
    return status, headers, body


class Deployment:
    """The server in a fresh folder: www/ppost.php as the web root, store/ for the pictures.
    settings are the server's environment (None leaves one out); store_bytes puts the store
    on a file system of that size, in a mount namespace of the server's own; store is another
    deployment's store to share; preload is a library for PHP to load (LD_PRELOAD); clock
    sets PHP's clock off the system's (libfaketime's offset, "+2d" say), as on another host
    whose clock differs, while the store's file system keeps the system's."""

    def __init__(self, settings=None, store_bytes=None, tls=False, store=None, preload=None, clock=None):
        self.tmp = tempfile.mkdtemp(prefix="tarnpixel-server-")
        self.www = os.path.join(self.tmp, "www")
        self.store = store or os.path.join(self.tmp, "store")
        self.preload = preload
        self.clock = clock
        os.mkdir(self.www)
        shutil.copy(SCRIPT, self.www)
        self.port = free_port()
        self.settings = dict({"TARNPIXEL_UPLOAD_STORE": self.store}, **(settings or {}))
        self.store_bytes = store_bytes
        self.tls = self.make_certificate() if tls else None
        self.procs = []
        self.own_files = set()

    def make_certificate(self):
        """A throw-away certificate for 127.0.0.1 and a client that trusts only it."""
        cert, key = os.path.join(self.tmp, "cert.pem"), os.path.join(self.tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                       capture_output=True, check=True, timeout=TIMEOUT)
        self.cert, self.key = cert, key
        return ssl.create_default_context(cafile=cert)

    def php_argv(self, argv):
        if self.store_bytes is None:
            return argv
        os.mkdir(self.store, 0o700)
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                'mount -t tmpfs -o size=%d,mode=0700 tmpfs "$0" && shift && exec "$@"' % self.store_bytes,
                self.store, "--"] + argv

    def store_view(self):
        """The store as the server sees it."""
        if self.store_bytes is None:
            return self.store
        return "/proc/%d/root%s" % (self.procs[0].pid, self.store)

    def php_env(self):
        """The environment of the PHP process itself."""
        env = dict(os.environ)
        if self.preload:
            env.update(LD_PRELOAD=self.preload, TARNPIXEL_DIE_UNDER=self.store)
        if self.clock:
            env.update(self.clock_env(), LD_PRELOAD=FAKETIME)
        return env

    def clock_env(self):
        """libfaketime's settings for PHP's clock; also for php-fpm's workers, whose
        environment it clears, since libfaketime reads them again now and then."""
        # The file system's times stay its own: stat() unchanged, and touch() sets the time
        # the kernel has (FAKE_UTIME=1 leaves a touch without a time alone).
        return {"FAKETIME": self.clock, "NO_FAKE_STAT": "1", "FAKE_UTIME": "1",
                "FAKETIME_DONT_FAKE_MONOTONIC": "1"} if self.clock else {}

    def spawn(self, name, argv, env=None):
        log = open(os.path.join(self.tmp, name + ".log"), "wb")
        self.procs.append(subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                           env=env, start_new_session=True))
        log.close()

    def env(self):
        return {k: v for k, v in self.settings.items() if v is not None}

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
        subprocess.run(["chown", "-R", "%d:%d" % (os.getuid(), os.getgid()), self.tmp], capture_output=True)
        shutil.rmtree(self.tmp, ignore_errors=True)


class BuiltIn(Deployment):
    def start(self):
        self.spawn("php", self.php_argv(["php", "-S", "127.0.0.1:%d" % self.port, "-t", self.www]),
                   env=dict(self.php_env(), **self.env()))
        self.wait_ready()


def fpm_pool(run, log, name, listen, settings, lines=()):
    """A php-fpm configuration of one pool, in the foreground."""
    text = ("[global]\npid = %s/%s.pid\nerror_log = %s\ndaemonize = no\n[%s]\nlisten = %s\n"
            % (run, name, log, name, listen))
    text += "".join(line + "\n" for line in lines)
    if ROOT:
        text += "user = root\ngroup = root\n"
    for k, v in settings.items():
        if v is not None:
            text += "env[%s] = %s\n" % (k, v)
    return text


NGINX_GLOBAL = """
%(user)s
daemon off;
pid %(run)s/nginx.pid;
error_log %(tmp)s/nginx-error.log;
events { worker_connections 256; }
http {
    %(access_log)s
    client_body_temp_path %(run)s/body;
    fastcgi_temp_path %(run)s/fastcgi;
    proxy_temp_path %(run)s/proxy;
    uwsgi_temp_path %(run)s/uwsgi;
    scgi_temp_path %(run)s/scgi;
    %(http)s
}
"""


class Nginx(Deployment):
    def start(self):
        run = self.run = os.path.join(self.tmp, "run")
        os.mkdir(run)
        fpm = os.path.join(self.tmp, "fpm.conf")
        with open(fpm, "w") as f:
            f.write(fpm_pool(run, os.path.join(self.tmp, "fpm.log"), "www", run + "/fpm.sock",
                             dict(self.env(), **self.clock_env()), ["pm = static", "pm.max_children = 8"]))
        listen = "listen 127.0.0.1:%d%s;" % (self.port, " ssl" if self.tls else "")
        if self.tls:
            listen += "\nssl_certificate %s;\nssl_certificate_key %s;" % (self.cert, self.key)
        server = """
    client_max_body_size 64m;
    server {
        %(listen)s
        root %(www)s;
        location ~ \\.php$ {
            try_files $fastcgi_script_name =404;
            include /etc/nginx/fastcgi.conf;
            fastcgi_pass unix:%(run)s/fpm.sock;
        }
    }""" % dict(listen=listen, www=self.www, run=run)
        self.own_files = {"fpm.conf", "nginx.conf", "cert.pem", "key.pem"}
        self.spawn("fpm", self.php_argv(["php-fpm8.2", "-y", fpm, "-F"] + (["-R"] if ROOT else [])),
                   env=self.php_env())
        wait_for(lambda: os.path.exists(os.path.join(run, "fpm.sock")) or self.procs[0].poll() is not None,
                 "php-fpm")
        self.start_nginx(server)

    def start_nginx(self, http, access_log="access_log off;"):
        conf = os.path.join(self.tmp, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_GLOBAL % dict(user="user root;" if ROOT else "", run=self.run, tmp=self.tmp,
                                        http=http, access_log=access_log))
        self.spawn("nginx", ["nginx", "-c", conf, "-e", os.path.join(self.tmp, "nginx-error.log")])
        self.wait_ready()


DEPLOY = os.path.join(SERVER_DIR, "deploy")


def replaced(text, changes):
    for old, new in changes:
        if old not in text:
            raise AssertionError("the example has no %r" % old)
        text = text.replace(old, new)
    return text


def with_settings(pool, changes):
    """The pool's lines with some settings changed (None: left out) and others added."""
    out, changes = [], dict(changes)
    for line in pool.splitlines():
        key = line.split("=", 1)[0].strip()
        if "=" in line and not line.startswith(";") and key in changes:
            value = changes.pop(key)
            if value is not None:
                out.append("%s = %s" % (key, value))
        else:
            out.append(line)
    return "\n".join(out + ["%s = %s" % kv for kv in changes.items() if kv[1] is not None]) + "\n"


class Example(Nginx):
    """server/deploy/ as written, with this machine's folders, ports and certificate in place
    of the example's, and two PHP hosts (two php-fpm) sharing one store."""

    def __init__(self):
        super().__init__(tls=True)
        self.tls_port = free_port()

    def start(self):
        run = self.run = os.path.join(self.tmp, "run")
        os.mkdir(run)
        with open(os.path.join(DEPLOY, "php-fpm-pool.conf")) as f:
            pool = f.read()
        hosts = []
        for i in (1, 2):
            conf = os.path.join(self.tmp, "fpm%d.conf" % i)
            # PHP-FPM's own access log, to tell which host served: the script alone.
            changes = {"user": "root" if ROOT else None, "group": "root" if ROOT else None,
                       "listen": "%s/php%d.sock" % (run, i), "access.log": "%s/php%d-access.log" % (self.tmp, i),
                       "access.format": '"%m %r"',
                       "env[TARNPIXEL_UPLOAD_STORE]": self.store,
                       "env[TARNPIXEL_PUBLIC_URL]": "https://127.0.0.1:%d/" % self.tls_port}
            if not ROOT:
                changes.update({"listen.owner": None, "listen.group": None})
            with open(conf, "w") as f:
                f.write("[global]\npid = %s/php%d.pid\nerror_log = %s/php%d.log\ndaemonize = no\n"
                        % (run, i, self.tmp, i)
                        + with_settings(pool.replace("/var/log/tarnpixel/", self.tmp + "/"), changes))
            self.spawn("fpm%d" % i, ["php-fpm8.2", "-y", conf, "-F"] + (["-R"] if ROOT else []))
            hosts.append("server unix:%s/php%d.sock;" % (run, i))
            self.own_files |= {"fpm%d.conf" % i, "php%d-access.log" % i}
        for i in (1, 2):
            wait_for(lambda: os.path.exists("%s/php%d.sock" % (run, i)) or self.procs[i - 1].poll() is not None,
                     "php-fpm")
        with open(os.path.join(DEPLOY, "nginx.conf")) as f:
            site = replaced(f.read(), [
                ("listen 80;", "listen 127.0.0.1:%d;" % self.port), ("listen [::]:80;", ""),
                ("listen 443 ssl;", "listen 127.0.0.1:%d ssl;" % self.tls_port), ("listen [::]:443 ssl;", ""),
                ("/etc/letsencrypt/live/pictures.example.org/fullchain.pem", self.cert),
                ("/etc/letsencrypt/live/pictures.example.org/privkey.pem", self.key),
                ("/srv/tarnpixel/www", self.www), ("server unix:/run/php/tarnpixel.sock;", "\n".join(hosts))])
        site = site.replace("/var/log/nginx/", self.tmp + "/")
        path = os.path.join(self.tmp, "tarnpixel.conf")
        with open(path, "w") as f:
            f.write(site)
        self.own_files |= {"tarnpixel.conf", "nginx.conf", "cert.pem", "key.pem"}
        # Debian's nginx.conf logs every request of every site unless the site says otherwise.
        self.start_nginx("include %s;" % path, access_log="access_log %s/access.log;" % self.tmp)

    def stop_php(self):
        for p in self.procs[:2]:
            os.killpg(p.pid, 15)
            p.wait(TIMEOUT)

    def log_text(self):
        """Every log the site and PHP wrote."""
        text = b""
        for name in sorted(os.listdir(self.tmp)):
            if name.endswith(".log"):
                with open(os.path.join(self.tmp, name), "rb") as f:
                    text += b"--- " + name.encode() + b"\n" + f.read()
        return text

    def served_by(self, i):
        with open("%s/php%d-access.log" % (self.tmp, i)) as f:
            return f.read().count("ppost.php")


def commented(picture, n):
    """The picture with n comment segments of 64 KiB: as a JPEG as any."""
    return picture[:2] + (b"\xff\xfe\xff\xff" + b"c" * 65533) * n + picture[2:]


class DeploymentAsWritten(unittest.TestCase):
    def test_the_example_deployment(self):
        d = Example()
        self.addCleanup(d.close)
        d.start()
        with open(PICTURE, "rb") as f:
            picture = f.read()

        def post(content, tls=False):
            port = d.tls_port if tls else d.port
            return exchange(port, request_bytes(content, "127.0.0.1:%d" % port), d.tls if tls else None)

        def get(name, tls):
            port = d.tls_port if tls else d.port
            return exchange(port, b"GET /ppost.php?i=%s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n\r\n"
                            % (name.encode(), port), d.tls if tls else None)

        # The program's request, plain or over TLS: the link is the public https:// one.
        names = []
        for tls in (False, True, False, True):
            status, _, link = post(picture, tls)
            self.assertEqual(status, 200, link + d.logs().encode())
            m = re.match(r"\Ahttps://127\.0\.0\.1:%d/ppost\.php\?i=([0-9a-f]{32}\.jpg)\Z" % d.tls_port,
                         link.decode())
            self.assertTrue(m, link)
            names.append(m.group(1))
        for name in names:
            for tls in (True, False):
                status, headers, back = get(name, tls)
                self.assertEqual((status, headers["content-type"], back), (200, "image/jpeg", picture))
        # Both PHP hosts took part.
        self.assertGreater(d.served_by(1), 0)
        self.assertGreater(d.served_by(2), 0)

        # A picture over Debian's 2 MiB is taken; one over 16 MiB is refused before PHP.
        big = commented(picture, 50)
        status, _, link = post(big)
        self.assertEqual(status, 200, link)
        with open(os.path.join(d.store, link.decode().rsplit("=", 1)[1]), "rb") as f:
            self.assertEqual(f.read(), big)
        self.assertEqual(post(commented(picture, 270))[0], 413)

        # PHP gives the operator the reason of a failure, with its details.
        os.chmod(d.store, 0o777)
        try:
            self.assertEqual(post(picture)[0], 500)
        finally:
            os.chmod(d.store, 0o700)

        # A burst of uploads meets the rate limit, and what it refused left nothing.
        def pictures():
            return len([n for n in os.listdir(d.store) if NAME.match(n)])
        before, taken, statuses = pictures(), 0, []
        while 429 not in statuses and len(statuses) < 40:
            statuses.append(post(picture)[0])
            taken += statuses[-1] == 200
        self.assertIn(429, statuses)
        self.assertEqual(set(statuses), {200, 429})
        self.assertEqual(pictures(), before + taken)

        # nginx refuses a body over its limit from the head alone, and says so in its log.
        status, _, _ = exchange(d.port, b"POST /ppost.php HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n"
                                b"Content-Type: multipart/form-data; boundary=x\r\n\r\n" % (20 << 20))
        self.assertEqual(status, 413)
        # With PHP gone, nginx cannot reach it and says so, at a level the site keeps.
        d.stop_php()
        self.assertEqual(get(names[0], True)[0], 502)
        # The logs have what was done, and neither an address nor a name. nginx writes a
        # request's line once its answer is out.
        def logged():
            text = d.log_text()
            return text if b" 502 " in text else None
        logs = wait_for(logged, "the access log's last line")
        for status in (b" 200 ", b" 413 ", b" 429 ", b" 500 ", b" 502 "):
            self.assertIn(status, logs)
        self.assertIn(b"tarnpixel: the upload store can be written by others: " + d.store.encode(), logs)
        self.assertNotIn(b"127.0.0.1", logs, logs.decode(errors="replace"))
        for name in names:
            self.assertNotIn(name.encode(), logs)
        self.assertNotIn(b"ppost.php?", logs)


class Server:
    """Tests of one deployment; KIND names it."""
    KIND = None

    def setUp(self):
        with open(PICTURE, "rb") as f:
            self.picture = f.read()
        self.start()

    def start(self, prepare=None, **kw):
        server = self.KIND(**kw)
        self.addCleanup(server.close)
        if prepare:
            prepare(server.store)
        server.start()
        self.server = server
        return server

    def request(self, method, target, body=None, content_type=None, host=None, headers=()):
        if self.server.tls:
            c = http.client.HTTPSConnection("127.0.0.1", self.server.port, timeout=TIMEOUT,
                                            context=self.server.tls)
        else:
            c = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=TIMEOUT)
        try:
            c.putrequest(method, target, skip_host=host is not None)
            if host is not None:
                c.putheader("Host", host)
            if content_type:
                c.putheader("Content-Type", content_type)
            for k, v in headers:
                c.putheader(k, v)
            c.putheader("Content-Length", str(len(body or b"")))
            c.endheaders(body)
            r = c.getresponse()
            self.last_headers = dict((k.lower(), v) for k, v in r.getheaders())
            return r.status, r.getheader("Content-Type"), r.read()
        finally:
            c.close()

    def post(self, content, host=None, extra=b"", **kw):
        """The program's own request: (status, content type, body)."""
        host = host or "127.0.0.1:%d" % self.server.port
        status, headers, body = exchange(self.server.port, request_bytes(content, host, extra=extra, **kw),
                                         self.server.tls)
        self.last_headers = headers
        return status, headers.get("content-type"), body

    def fetch(self, link):
        """GET of an answered link: (status, content type, body)."""
        scheme = "https" if self.server.tls else "http"
        prefix = "%s://127.0.0.1:%d" % (scheme, self.server.port)
        self.assertTrue(link.startswith(prefix + "/ppost.php?i="), link)
        return self.request("GET", link[len(prefix):])

    def upload(self, content=None):
        """A picture that must be taken: its stored name."""
        status, _, link = self.post(self.picture if content is None else content)
        self.assertEqual(status, 200, link + self.server.logs().encode())
        return link.decode().rsplit("=", 1)[1]

    def kept(self):
        """What the store holds besides the figure of its bytes and its clock."""
        view = self.server.store_view()
        return sorted(f for f in files_under(view) if f not in (".usage", ".clock")) if os.path.isdir(view) else []

    def pictures(self):
        return [f for f in self.kept() if NAME.match(f)]

    def assertRefused(self, answer, status, what=""):
        got, kind, body = answer
        self.assertEqual(got, status, (what, body))
        # One line of reason, never cached.
        self.assertTrue(kind.startswith("text/plain"), (what, kind))
        self.assertEqual(body.count(b"\n"), 1, (what, body))
        self.assertTrue(body.endswith(b"\n"), (what, body))
        self.assertEqual(self.last_headers.get("cache-control"), "no-store", what)

    def assertOnlyPictures(self, names):
        """The store holds these pictures, each with its day mark, and nothing else."""
        kept = self.kept()
        self.assertEqual(sorted(f for f in kept if NAME.match(f)), sorted(names), kept)
        marks = sorted(MARK.match(f).group(1) + ".jpg" for f in kept if MARK.match(f))
        self.assertEqual(marks, sorted(names), kept)
        self.assertEqual(len(kept), 2 * len(names), kept)

    # ---- what the program relies on ------------------------------------------------

    def test_a_picture_in_gives_a_link_that_gives_the_same_bytes_back(self):
        status, kind, link = self.post(self.picture)
        self.assertEqual(status, 200, link + self.server.logs().encode())
        self.assertTrue(kind.startswith("text/plain"), kind)
        # The port the request came to is in the link, also behind nginx.
        prefix = "http://127.0.0.1:%d/ppost.php?i=" % self.server.port
        self.assertTrue(link.decode().startswith(prefix), link)
        name = link.decode()[len(prefix):]
        self.assertRegex(name, NAME)
        self.assertOnlyPictures([name])

        status, kind, back = self.fetch(link.decode())
        self.assertEqual((status, kind), (200, "image/jpeg"))
        self.assertEqual(back, self.picture)
        # Cached, but not for so long that a picture cannot be taken down.
        cache = self.last_headers["cache-control"]
        self.assertNotIn("immutable", cache)
        self.assertLessEqual(int(re.search(r"max-age=([0-9]+)", cache).group(1)), 86400)

        # A second picture gets a name of its own.
        second = self.upload()
        self.assertNotEqual(second, name)
        self.assertEqual(self.server.written(), set())

    def test_a_host_header_without_port_takes_the_servers_port(self):
        for host, start in [("127.0.0.1", "http://127.0.0.1:%d/" % self.server.port),
                            ("localhost:%d" % self.server.port, "http://localhost:%d/" % self.server.port)]:
            status, _, link = self.post(self.picture, host=host)
            self.assertEqual(status, 200, link)
            self.assertTrue(link.decode().startswith(start), (host, link))

    def test_pictures_that_libjpeg_writes_are_taken(self):
        for what, picture in [("progressive", jpegtran("-progressive")),
                              ("restart markers", jpegtran("-restart", "1")),
                              ("optimised tables", jpegtran("-optimize")),
                              ("grey", jpegtran("-grayscale")),
                              ("16 x 16", jpegtran("-crop", "16x16+0+0"))]:
            with self.subTest(what):
                name = self.upload(picture)
                with open(os.path.join(self.server.store, name), "rb") as f:
                    self.assertEqual(f.read(), picture)

    def test_nothing_but_the_picture_is_kept(self):
        # A local path that is not UTF-8, one that names its owner, and the paths of a TMPDIR
        # with ".." in it: the name is never used, so none of them is refused.
        paths = [b"/home/alice/\xff\xfe secret/\xe9t\xe9//tarnpixel.jpg", b"/tmp/alice-plans//tarnpixel.jpg",
                 b"/home/alice/../../tmp/alice//tarnpixel.jpg", b"../../alice-evil.jpg", b"..\\..\\alice-evil.jpg",
                 b".."]
        for path in paths:
            self.upload_as(path)
        self.assertEqual(len(self.pictures()), len(paths))
        self.assertEqual(self.server.written(), set())
        self.assertFalse(os.path.exists("/tmp/alice-evil.jpg"))
        for f in files_under(self.server.store):
            with open(os.path.join(self.server.store, f), "rb") as fh:
                data = fh.read()
            self.assertNotIn(b"alice", data + f.encode(), f)

    def upload_as(self, path):
        status, _, body = self.post(self.picture, filename=path)
        self.assertEqual(status, 200, (path, body))

    # ---- what is refused ------------------------------------------------------------

    def broken_pictures(self):
        p = self.picture
        segs = segments(p)
        sof = next(s for s in segs if s[1] == 0xC0)
        sos = segs[-1]
        app0 = segs[0]
        after_sos_head = sos[0] + 2 + sos[2]
        return [  # what, content
            ("not a JPEG", b"GIF89a\x01\x00\x01\x00" + b"\0" * 64),
            ("JPEG magic, no header", b"\xff\xd8\xff" + b"\0" * 500),
            ("empty file", b""),
            ("the first bytes of a picture, then anything", p[:15] + b"PK\x03\x04" + b"x" * 5000 + b"\xff\xd9"),
            ("a picture's head, then anything", p[:after_sos_head] + b"PK\x03\x04" * 300),
            ("anything after the end", p + b"PK\x03\x04" + b"x" * 100),
            ("cut short", p[:-100]),
            ("cut just before its end", p[:-2]),
            ("a segment longer than the file", p[:app0[0] + 2] + b"\xff\xf0" + p[app0[0] + 4:]),
            ("no frame header", p[:sof[0]] + p[sof[0] + 2 + sof[2]:]),
            ("two frame headers", p[:sof[0]] + p[sof[0]:sof[0] + 2 + sof[2]] + p[sof[0]:]),
            ("no scan", p[:sos[0]] + b"\xff\xd9"),
            ("the end straight after the start", b"\xff\xd8\xff\xd9"),
        ]

    def test_what_is_refused(self):
        limit = 2 * 1024 * 1024  # PHP's default upload_max_filesize is the lower limit here
        oversized = self.picture + b"\0" * (limit + 1 - len(self.picture))
        cases = [(what, lambda c=c: self.post(c), 415) for what, c in self.broken_pictures()] + [
            ("oversized", lambda: self.post(oversized), 413),
            ("no param1", lambda: self.post(self.picture, param1=b"other"), 400),
            ("a bad Host", lambda: self.post(self.picture, host="bad_host.example"), 400),
            # What a web page's request carries: a page must not fill the user's store.
            ("from a web page", lambda: self.post(self.picture, extra=b"Origin: http://evil.example\r\n"), 403),
            ("from a sandboxed page", lambda: self.post(self.picture, extra=b"Origin: null\r\n"), 403),
            ("fetch metadata", lambda: self.post(self.picture, extra=b"Sec-Fetch-Site: cross-site\r\n"), 403),
            ("no File part", lambda: self.request("POST", "/ppost.php", b"a=b",
                                                  "application/x-www-form-urlencoded"), 400),
            ("fetch climbing out", lambda: self.request("GET", "/ppost.php?i=../../www/ppost.php"), 400),
            ("fetch the figure", lambda: self.request("GET", "/ppost.php?i=.usage"), 400),
            ("fetch unknown", lambda: self.request("GET", "/ppost.php?i=%s.jpg" % ("0" * 32)), 404),
            ("fetch nothing", lambda: self.request("GET", "/ppost.php"), 400),
            ("other method", lambda: self.request("PUT", "/ppost.php", b"x"), 405),
        ]
        for what, send, want in cases:
            with self.subTest(what):
                self.assertRefused(send(), want, what)
        self.assertEqual(self.kept(), [])
        self.assertEqual(self.server.written(), set())

    def table_cases(self):
        """What a decoder needs of a picture's tables: (what, picture, whether djpeg decodes it)."""
        p = jp.split(self.picture)
        prog = jp.split(jpegtran("-progressive"))
        quant = lambda m, c: m == jp.DQT  # noqa: E731
        huffman = lambda m, c: m == jp.DHT  # noqa: E731
        return [
            ("as libjpeg writes it", jp.join(p), True),
            # FFD8, a 1 x 1 frame, a scan, FFD9, and no table at all.
            ("27 bytes", bytes.fromhex("ffd8ffc0000b080001000101011100ffda0008010100003f00ffd9"), False),
            ("no quantisation table", jp.join(jp.without(p, quant)), False),
            ("no quantisation table for the colours", jp.join(jp.without(p, lambda m, c: m == jp.DQT and c[0] == 1)),
             False),
            ("the frame naming a table never defined", jp.join(jp.with_frame_tables(p, 3)), False),
            ("quantisation tables after the scan", jp.join(jp.moved_after_scans(p, jp.DQT)), False),
            ("quantisation tables between frame and scan", jp.join(jp.moved_after_frame(p, jp.DQT)), True),
            # A sequential scan without its Huffman tables 0 and 1 is decoded with the
            # standard ones (as Motion-JPEG frames are); other tables have no stand-in.
            ("no Huffman table", jp.join(jp.without(p, huffman)), True),
            ("Huffman tables after the scan", jp.join(jp.moved_after_scans(p, jp.DHT)), True),
            ("the scan naming Huffman tables never defined", jp.join(jp.with_scan_tables(jp.without(p, huffman), 2, 2)),
             False),
            ("the scan naming a component not in the frame", jp.join(jp.with_scan_component(p, 9)), False),
            ("a Huffman table of more than 256 codes",
             jp.join(p[:1] + [[jp.DHT, b"\x02" + b"\x00" * 8 + b"\xff" * 8 + b"\x00" * 2040, b""]] + p[1:]), False),
            ("progressive", jp.join(prog), True),
            ("progressive without Huffman tables", jp.join(jp.without(prog, huffman)), False),
            ("progressive, Huffman tables after the scans", jp.join(jp.moved_after_scans(prog, jp.DHT)), False),
            ("progressive, AC scans naming a table never defined", jp.join(jp.with_scan_tables(prog, 0, 3)), False),
        ]

    def test_what_decoders_cannot_decode_for_want_of_tables_is_refused(self):
        for what, picture, decodes in self.table_cases():
            with self.subTest(what):
                r = subprocess.run(["djpeg", "-outfile", os.devnull], input=picture, capture_output=True,
                                   timeout=TIMEOUT)
                self.assertEqual(r.returncode == 0, decodes, (what, r.returncode, r.stderr))
                if decodes:
                    self.upload(picture)
                else:
                    self.assertRefused(self.post(picture), 415, what)

    def test_a_name_is_the_name_and_nothing_after_it(self):
        name = self.upload()
        for what, target in [("a line end", name + "%0A"), ("a zero byte", name + "%00"),
                             ("a line end first", "%0A" + name), ("the mark", ".days/" + name[:-4])]:
            with self.subTest(what):
                self.assertRefused(self.request("GET", "/ppost.php?i=" + target), 400, what)
        self.assertEqual(self.request("GET", "/ppost.php?i=" + name)[0], 200)

    def test_a_store_that_is_not_the_servers_own_alone_is_refused(self):
        self.upload()  # the store is there, mode 0700
        self.assertEqual(os.stat(self.server.store).st_mode & 0o777, 0o700)
        store = self.server.store
        aside = store + ".aside"
        parent = os.path.dirname(store)
        cases = [("writable by all", lambda: os.chmod(store, 0o777), lambda: os.chmod(store, 0o700)),
                 ("writable by the group", lambda: os.chmod(store, 0o770), lambda: os.chmod(store, 0o700)),
                 ("sticky, writable by all", lambda: os.chmod(store, 0o1777), lambda: os.chmod(store, 0o700)),
                 # Anyone who can rename what lies above the store can put another in its place.
                 ("its parent writable by all", lambda: os.chmod(parent, 0o777), lambda: os.chmod(parent, 0o700)),
                 ("its parent writable by the group", lambda: os.chmod(parent, 0o770), lambda: os.chmod(parent, 0o700))]
        if ROOT:
            cases += [("another user's", lambda: os.chown(store, NOBODY, -1), lambda: os.chown(store, 0, -1)),
                      ("another user's link to it", lambda: self.link_store(aside), lambda: self.unlink_store(aside))]
        for what, spoil, mend in cases:
            with self.subTest(what):
                before = files_under(store)
                spoil()
                try:
                    self.assertRefused(self.post(self.picture), 500, what)
                    self.assertRefused(self.request("GET", "/ppost.php?i=%s.jpg" % ("0" * 32)), 500, what)
                finally:
                    mend()
                self.assertEqual(files_under(store), before)
        self.assertEqual(len(self.pictures()), 1)
        # A parent whose sticky bit lets no one rename what is not theirs (as /tmp's) is safe.
        os.chmod(parent, 0o1777)
        try:
            self.upload()
        finally:
            os.chmod(parent, 0o700)

        # So is one further up.
        deep = os.path.join(self.server.tmp, "deep", "store")
        os.mkdir(os.path.dirname(deep), 0o700)
        self.start(settings={"TARNPIXEL_UPLOAD_STORE": deep})
        os.chmod(parent, 0o777)
        try:
            self.assertRefused(self.post(self.picture), 500, "a grandparent writable by all")
        finally:
            os.chmod(parent, 0o700)
        self.upload()

        # Without the setting, or with a store whose folder is not there, nothing is made.
        for what, store in [("no setting", None), ("no parent", os.path.join(self.server.tmp, "no", "store"))]:
            with self.subTest(what):
                self.start(settings={"TARNPIXEL_UPLOAD_STORE": store})
                self.assertRefused(self.post(self.picture), 500, what)
                self.assertIn(b"TARNPIXEL_UPLOAD_STORE" if store is None else b"store", self.post(self.picture)[2])
                self.assertEqual(self.server.written(), set())

    def link_store(self, aside):
        store = self.server.store
        os.rename(store, aside)
        os.symlink(aside, store)
        os.lchown(store, NOBODY, NOBODY)

    def unlink_store(self, aside):
        os.unlink(self.server.store)
        os.rename(aside, self.server.store)

    # ---- the operator's limits --------------------------------------------------------

    def test_the_quota_holds_also_under_concurrent_uploads(self):
        size = len(self.picture)
        self.start(settings={"TARNPIXEL_UPLOAD_QUOTA": str(3 * size + size // 2)})
        answers = [None] * 16

        def send(i):
            answers[i] = self.post(self.picture)[::2]
        threads = [threading.Thread(target=send, args=(i,)) for i in range(len(answers))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(TIMEOUT * 2)
        statuses = sorted(a[0] for a in answers)
        self.assertEqual(statuses, [200] * 3 + [507] * 13, answers)
        names = [a[1].decode().rsplit("=", 1)[1] for a in answers if a[0] == 200]
        self.assertOnlyPictures(names)
        self.assertRefused(self.post(self.picture), 507)

        # Taking a picture down by hand, as the README says, makes room again.
        os.unlink(os.path.join(self.server.store, names[0]))
        os.unlink(os.path.join(self.server.store, ".usage"))
        self.assertEqual(self.fetch(self.link_of(names[0]))[0], 404)
        self.upload()
        self.assertRefused(self.post(self.picture), 507)
        self.assertEqual(len(self.pictures()), 3)

    def take_down(self, *args):
        """The operator's command, as the store's user: (exit status, output, errors)."""
        r = subprocess.run(["php", SCRIPT] + list(args), capture_output=True, text=True, timeout=TIMEOUT,
                           env=dict(os.environ, TARNPIXEL_UPLOAD_STORE=self.server.store))
        return r.returncode, r.stdout, r.stderr

    def held(self):
        """The count of bytes held, and what the store holds."""
        store = self.server.store
        with open(os.path.join(store, ".usage")) as f:
            count = int(f.read())
        parts = sum(int(n.rsplit(".", 1)[1]) for n in os.listdir(store + "/.part"))
        return count, sum(os.path.getsize(os.path.join(store, n)) for n in self.pictures()) + parts

    def test_a_picture_taken_down_under_traffic_leaves_the_count_exact(self):
        self.start(settings={"TARNPIXEL_UPLOAD_QUOTA": str(10 ** 9)})
        down = [self.upload() for _ in range(6)]
        stop, statuses = threading.Event(), []

        def traffic():
            while not stop.is_set():
                statuses.append(self.post(self.picture)[0])
        threads = [threading.Thread(target=traffic) for _ in range(4)]
        for t in threads:
            t.start()
        try:
            for i, name in enumerate(down):
                # By its name, or by its whole link.
                status, out, err = self.take_down("takedown", name if i % 2 else self.link_of(name))
                self.assertEqual(status, 0, err)
                self.assertIn(name + " taken down", out)
        finally:
            stop.set()
            for t in threads:
                t.join(TIMEOUT)
        self.assertEqual(set(statuses), {200})
        for name in down:
            self.assertRefused(self.fetch(self.link_of(name)), 404)
        left = self.pictures()
        self.assertFalse(set(down) & set(left))
        self.assertOnlyPictures(left)  # their marks gone too
        count, really = self.held()
        self.assertEqual(count, really)

        # What cannot be taken down is said, and nothing changes.
        for args, want, says in [(["takedown", down[0]], 1, "no such picture"),
                                 (["takedown", "../../www/ppost.php"], 1, "not a picture's link or name"),
                                 (["takedown"], 2, "usage: php ppost.php takedown"),
                                 ([], 2, "usage: php ppost.php takedown")]:
            with self.subTest(args):
                status, out, err = self.take_down(*args)
                self.assertEqual((status, out), (want, ""), err)
                self.assertIn(says, err)
        self.assertEqual(self.pictures(), left)
        self.assertEqual(self.held(), (count, really))

    def test_a_server_killed_while_keeping_a_picture_leaves_no_picture(self):
        preload = os.environ.get("TARNPIXEL_DIE_MID_WRITE")
        if not preload:
            self.skipTest("TARNPIXEL_DIE_MID_WRITE names no library that kills PHP")
        size = len(self.picture)
        quota = {"TARNPIXEL_UPLOAD_QUOTA": str(size + size // 2)}
        dying = self.start(settings=quota, preload=preload)
        try:
            answer = self.post(self.picture)[0]
        except (OSError, IndexError):
            answer = None  # PHP's own server went with it
        self.assertNotEqual(answer, 200)
        self.assertEqual(self.pictures(), [])
        self.assertEqual(len(os.listdir(dying.store + "/.part")), 1)

        # Its room stays taken until the part is old enough to be another's no longer.
        self.start(settings=quota, store=dying.store)
        self.assertRefused(self.post(self.picture), 507)
        part = os.path.join(dying.store, ".part", os.listdir(dying.store + "/.part")[0])
        os.utime(part, (time.time() - 7200,) * 2)
        name = self.upload()
        self.assertOnlyPictures([name])
        self.assertEqual(os.listdir(dying.store + "/.part"), [])

    def link_of(self, name):
        return "http://127.0.0.1:%d/ppost.php?i=%s" % (self.server.port, name)

    def left_by_earlier_days(self, store, old):
        """40 pictures of the first of January 2000, one part of a request that died an hour
        ago, one of a request under way."""
        os.makedirs(store + "/.days/2000-01-01")
        os.mkdir(store + "/.part")
        os.chmod(store, 0o700)
        t = calendar.timegm((2000, 1, 1, 12, 0, 0))
        for stem in old:
            with open("%s/%s.jpg" % (store, stem), "wb") as f:
                f.write(self.picture)
            open("%s/.days/2000-01-01/%s" % (store, stem), "w").close()
            os.utime("%s/%s.jpg" % (store, stem), (t, t))
        for part in self.parts(store):
            with open(part, "wb") as f:
                f.write(self.picture[:1000])
        os.utime(self.parts(store)[0], (time.time() - 7200,) * 2)

    def parts(self, store):
        return ["%s/.part/%s.%d" % (store, c * 32, len(self.picture)) for c in "da"]

    def test_a_setting_out_of_its_bounds_is_refused_with_its_name(self):
        unknown = "/ppost.php?i=%s.jpg" % ("0" * 32)
        for name, value, fetching in [("TARNPIXEL_UPLOAD_RETENTION_DAYS", "999999999999999999", True),
                                      ("TARNPIXEL_UPLOAD_RETENTION_DAYS", "0", True),
                                      ("TARNPIXEL_UPLOAD_RETENTION_DAYS", "1.5", True),
                                      ("TARNPIXEL_UPLOAD_QUOTA", "9999999999999999999", False),
                                      ("TARNPIXEL_UPLOAD_QUOTA", "-1", False)]:
            with self.subTest(name + "=" + value):
                self.start(settings={name: value})
                for answer in [self.post(self.picture)] + ([self.request("GET", unknown)] if fetching else []):
                    self.assertRefused(answer, 500, value)
                    self.assertIn(name.encode(), answer[2])
                self.assertEqual(self.pictures(), [])
        # A hundred years is the longest retention time.
        self.start(settings={"TARNPIXEL_UPLOAD_RETENTION_DAYS": "36500"})
        self.assertEqual(self.fetch(self.link_of(self.upload()))[0], 200)

    def test_the_count_is_written_over_in_place(self):
        size = len(self.picture)
        usage = os.path.join(self.server.store, ".usage")
        # As an earlier server wrote it, a line of its own length: taken as it is.
        self.start(prepare=lambda store: self.write_usage(store, b"70000\n"),
                   settings={"TARNPIXEL_UPLOAD_QUOTA": str(70000 + size)})
        usage = os.path.join(self.server.store, ".usage")
        inode = os.stat(usage).st_ino
        self.upload()
        self.assertRefused(self.post(self.picture), 507)
        with open(usage, "rb") as f:
            self.assertEqual(f.read(), b"%020d\n" % (70000 + size))
        self.assertEqual(os.stat(usage).st_ino, inode)
        # Anything else is counted afresh, and what was longer cut to the figure.
        self.start(settings={"TARNPIXEL_UPLOAD_QUOTA": str(10 ** 9)}, store=self.server.store)
        for what, text in [("garbage", b"x" * 100), ("two lines", b"1\n2\n"), ("empty", b"")]:
            with self.subTest(what):
                with open(usage, "wb") as f:
                    f.write(text)
                self.upload()
                count, really = self.held()
                self.assertEqual(count, really)
                self.assertEqual(os.path.getsize(usage), 21)
                self.assertEqual(os.stat(usage).st_ino, inode)

    @staticmethod
    def write_usage(store, text):
        os.mkdir(store, 0o700)
        with open(os.path.join(store, ".usage"), "wb") as f:
            f.write(text)

    def test_what_the_clearing_up_frees_makes_room_for_the_upload_that_needs_it(self):
        # The store is full of a picture past the retention time: the upload that finds it
        # so clears it away and is taken.
        size = len(self.picture)
        old = ["%032x" % 7]
        self.start(prepare=lambda store: self.left_by_earlier_days(store, old),
                   settings={"TARNPIXEL_UPLOAD_RETENTION_DAYS": "2",
                             "TARNPIXEL_UPLOAD_QUOTA": str(3 * size + size // 2)})
        name = self.upload()
        self.assertEqual(self.pictures(), [name])

    def test_old_pictures_go_and_what_dead_requests_left_is_cleared(self):
        size = len(self.picture)
        old = ["%032x" % i for i in range(40)]
        self.start(prepare=lambda store: self.left_by_earlier_days(store, old),
                   settings={"TARNPIXEL_UPLOAD_RETENTION_DAYS": "2",
                             "TARNPIXEL_UPLOAD_QUOTA": str(3 * size + size // 2)})
        store = self.server.store
        dead, alive = self.parts(store)
        # Old pictures are no longer served, and each request takes only a few away.
        self.assertRefused(self.fetch(self.link_of(old[-1] + ".jpg")), 404)
        left = len(self.pictures())
        self.assertGreater(left, 0)
        self.assertLess(left, 40)
        self.assertFalse(os.path.exists(dead))
        self.assertTrue(os.path.exists(alive))

        def cleared():
            self.request("GET", "/ppost.php?i=%s.jpg" % ("0" * 32))
            return self.pictures() == []
        wait_for(cleared, "the old pictures to go")
        self.assertFalse(os.path.exists(store + "/.days/2000-01-01"))

        # A picture over the retention time is not served even before its day is cleared.
        name = self.upload()
        os.utime(os.path.join(store, name), (time.time() - 3 * 86400,) * 2)
        self.assertRefused(self.fetch(self.link_of(name)), 404)
        # The room they took is given back: the part under way and two more fit the quota.
        self.upload()
        self.assertRefused(self.post(self.picture), 507)
        self.assertEqual(len(self.pictures()), 2)

    def test_a_picture_inside_the_retention_time_stays(self):
        # Marked under the first day still kept, a minute inside the retention time.
        t = time.time() - 2 * 86400 + 60
        stem = "%032x" % 5

        def prepare(store):
            day = "%s/.days/%s" % (store, time.strftime("%Y-%m-%d", time.gmtime(t)))
            os.makedirs(day)
            os.chmod(store, 0o700)
            open("%s/%s" % (day, stem), "w").close()
            with open("%s/%s.jpg" % (store, stem), "wb") as f:
                f.write(self.picture)
            os.utime("%s/%s.jpg" % (store, stem), (t, t))
        self.start(prepare=prepare, settings={"TARNPIXEL_UPLOAD_RETENTION_DAYS": "2"})
        # The first request clears up, the second comes after.
        for _ in range(2):
            status, _, back = self.fetch(self.link_of(stem + ".jpg"))
            self.assertEqual((status, back), (200, self.picture))
        self.assertOnlyPictures([stem + ".jpg"])


class Clocks:
    """Hosts sharing a store whose clocks differ from the store's."""

    def test_hosts_whose_clocks_differ_age_things_by_the_stores_clock(self):
        if not FAKETIME:
            self.skipTest("no libfaketime")
        settings = {"TARNPIXEL_UPLOAD_RETENTION_DAYS": "1"}
        here = self.start(settings=settings)
        store = here.store
        ahead = self.start(settings=settings, store=store, clock="+2d")
        behind = self.start(settings=settings, store=store, clock="-2d")
        # The skew is PHP's alone: its clock is off, the file system's times are the store's.
        probe = os.path.join(here.tmp, "probe")
        r = subprocess.run(["php", "-r", 'touch($argv[1]); clearstatcache(); echo time() - filemtime($argv[1]);', probe],
                           capture_output=True, text=True, env=ahead.php_env(), timeout=TIMEOUT)
        self.assertAlmostEqual(int(r.stdout), 2 * 86400, delta=60, msg=r.stderr)

        def on(server, answer):
            self.server = server
            return answer()
        self.assertRefused(on(here, lambda: self.request("GET", "/ppost.php?i=%s.jpg" % ("0" * 32))), 404)
        now = time.time()
        # A request under way on another host, and one that died two hours ago.
        under_way, dead = ["%s/.part/%s.%d" % (store, c * 32, len(self.picture)) for c in "ad"]
        for part in (under_way, dead):
            with open(part, "wb") as f:
                f.write(self.picture[:1000])
        os.utime(dead, (now - 7200,) * 2)
        # A picture marked two days ago by the store's clock.
        old = "e" * 32
        day = time.strftime("%Y-%m-%d", time.gmtime(now - 2 * 86400))
        os.makedirs("%s/.days/%s" % (store, day))
        open("%s/.days/%s/%s" % (store, day, old), "w").close()
        with open("%s/%s.jpg" % (store, old), "wb") as f:
            f.write(self.picture)
        os.utime("%s/%s.jpg" % (store, old), (now - 2 * 86400,) * 2)

        # The host ahead leaves the part under way alone, and serves what the store holds.
        mine = on(here, self.upload)
        self.assertEqual(on(ahead, lambda: self.fetch(self.link_of(mine)))[0], 200)
        theirs = on(ahead, self.upload)
        self.assertTrue(os.path.exists(under_way))
        # The host behind marks its picture under the store's day, so it is kept the day
        # long, and it clears what is old by the store's clock.
        late = on(behind, self.upload)
        self.assertFalse(os.path.exists(dead))
        self.assertRefused(on(behind, lambda: self.fetch(self.link_of(old + ".jpg"))), 404)
        for server in (here, ahead, behind):
            for name in (mine, theirs, late):
                status, _, back = on(server, lambda: self.fetch(self.link_of(name)))
                self.assertEqual((status, back), (200, self.picture), name)
        os.unlink(under_way)
        self.assertOnlyPictures([mine, theirs, late])


class FullDisk:
    """The store on a small file system of its own (the server in a mount namespace)."""

    def test_a_full_store_keeps_nothing_of_what_did_not_fit(self):
        if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
            self.skipTest("cannot make a mount namespace here")
        self.server.close()
        # With a quota of two pictures: what did not fit gives its room back.
        self.start(store_bytes=64 * 1024, settings={"TARNPIXEL_UPLOAD_QUOTA": str(2 * len(self.picture))})
        view = self.server.store_view()
        first = self.upload()
        # Room is left, but less than a picture: writing it fails part way.
        self.assertGreater(os.statvfs(view).f_bavail * os.statvfs(view).f_frsize, 4096)
        self.assertRefused(self.post(self.picture), 507)
        self.assertOnlyPictures([first])
        self.assertEqual(os.listdir(view + "/.part"), [])
        status, _, back = self.fetch(self.link_of(first))
        self.assertEqual((status, back), (200, self.picture))
        # A smaller one still fits.
        small = jpegtran("-crop", "16x16+0+0")
        self.assertLess(len(small), 4096)
        second = self.upload(small)
        self.assertOnlyPictures([first, second])


class BuiltInServer(Server, Clocks, FullDisk, unittest.TestCase):
    KIND = BuiltIn

    def test_a_configured_public_address_makes_the_link(self):
        self.start(settings={"TARNPIXEL_PUBLIC_URL": "https://pics.example.org/shots/"})
        status, _, link = self.post(self.picture)
        self.assertEqual(status, 200, link)
        self.assertRegex(link.decode(), r"^https://pics\.example\.org/shots/ppost\.php\?i=[0-9a-f]{32}\.jpg$")


class NginxServer(Server, Clocks, FullDisk, unittest.TestCase):
    KIND = Nginx

    def test_behind_tls_the_link_is_https(self):
        self.start(tls=True)
        status, _, link = self.post(self.picture)
        self.assertEqual(status, 200, link + self.server.logs().encode())
        self.assertRegex(link.decode(), r"\Ahttps://127\.0\.0\.1:%d/ppost\.php\?i=[0-9a-f]{32}\.jpg\Z"
                         % self.server.port)
        status, _, back = self.fetch(link.decode())
        self.assertEqual((status, back), (200, self.picture))


if __name__ == "__main__":
    kinds = {"BuiltIn": [BuiltInServer], "Nginx": [NginxServer, DeploymentAsWritten]}
    chosen = [k for a in sys.argv[1:] if a in kinds for k in kinds[a]] or [k for v in kinds.values() for k in v]
    rest = [a for a in sys.argv[1:] if a not in kinds]
    loader = unittest.TestLoader()
    # -k PATTERN picks tests, as with unittest's own runner.
    loader.testNamePatterns = ["*%s*" % p for k, p in zip(rest, rest[1:]) if k == "-k"] or None
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(k) for k in chosen)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
