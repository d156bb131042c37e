#!/usr/bin/env python3
"""A local HTTPS update server for the tests, on 127.0.0.1 only.

    update_server.py start STATE_DIR OPENSSL WINE_RUN TRUST_TOOL
    update_server.py stop  STATE_DIR
    update_server.py serve STATE_DIR        (what `start` runs in the background)

start, in order (any failure exits non-zero and leaves no server running):
  1. make the certificates under STATE_DIR/certs with OPENSSL: a trusted test
     CA (kept between runs), a second CA that is never trusted, and three
     server certificates: "trusted" (trusted CA, DNS:localhost and
     IP:127.0.0.1), "untrusted" (same names, untrusted CA) and "wrong-name"
     (trusted CA, DNS:wrong-name.invalid only);
  2. add the trusted CA to the Wine prefix's current-user Root store by
     running TRUST_TOOL through WINE_RUN (never the host's trust store);
  3. stop a server left over from an earlier run, start `serve` in its own
     session with stdio on STATE_DIR/server.log, so it never holds CTest's
     output pipe;
  4. wait for STATE_DIR/ports, which `serve` writes once every socket is
     bound, or for `serve` to die (then fail with its log).
stop: SIGTERM to the pid in STATE_DIR/server.pid, wait for it, remove the
  ports and pid files. A server that is already gone is not an error.

What `serve` answers (server_info.h documents the same for the tests):
  /t/<folder>/<path>     the file STATE_DIR/docroot/<folder>/<path>, or 404
  /bytes/<n>             200 with n bytes, byte i being i % 251
  /status/<code>         that status with an empty body (3xx carry a
                         Location to /bytes/16, which would answer 200)
  /stall/<length>/<sent> 200 announcing <length> bytes, sends <sent> of them,
                         then keeps the connection silent for 60 s
  /slow/<blocks>/<bytes>/<ms>
                         200 with blocks*bytes bytes (i % 251), one block
                         every <ms> milliseconds
  /user-agent            200 with the request's User-Agent header as the
                         body (empty when there is none)
  anything else          404 (so /updates/windows.manifest is always 404)
Ports (STATE_DIR/ports, one "name=port" a line): trusted, untrusted,
wrong_name, and refused: a port bound but never listening, so a connection
to it is refused and no other program can take it while the server runs.
"""

import http.server
import os
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

PATTERN_PERIOD = 251
PATTERN = bytes(i % PATTERN_PERIOD for i in range(PATTERN_PERIOD * 512))
STALL_SECONDS = 60
stopping = threading.Event()


def pattern(offset, length):
    """Bytes offset..offset+length of the generated body."""
    start = offset % PATTERN_PERIOD
    out = bytearray()
    while len(out) < length:
        piece = PATTERN[start:start + min(length - len(out), len(PATTERN) - start)]
        out += piece
        start = 0
    return bytes(out)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VemoTestServer/1"
    # An idle keep-alive connection must not hold a thread for ever.
    timeout = 30

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.server.name, fmt % args))

    def do_GET(self):
        parts = self.path.split("?", 1)[0].split("/")
        try:
            if len(parts) >= 3 and parts[1] == "t":
                return self.serve_file(parts[2:])
            if len(parts) == 3 and parts[1] == "bytes":
                return self.serve_generated(int(parts[2]))
            if len(parts) == 3 and parts[1] == "status":
                return self.serve_status(int(parts[2]))
            if len(parts) == 4 and parts[1] == "stall":
                return self.serve_stall(int(parts[2]), int(parts[3]))
            if len(parts) == 5 and parts[1] == "slow":
                return self.serve_slow(int(parts[2]), int(parts[3]), int(parts[4]))
            if len(parts) == 2 and parts[1] == "user-agent":
                return self.serve_user_agent()
        except ValueError:
            pass
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            # The client gave up (a size limit, a stop, a timeout): expected.
            self.close_connection = True
            return
        self.send_empty(404)

    def send_empty(self, code, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if code not in (204, 304):
            self.send_header("Content-Length", "0")
        self.end_headers()

    def start_body(self, length):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def serve_file(self, segments):
        root = os.path.realpath(os.path.join(self.server.state_dir, "docroot"))
        relative = os.path.join(*[urllib.parse.unquote(s) for s in segments]) if segments else ""
        target = os.path.realpath(os.path.join(root, relative))
        if not target.startswith(root + os.sep) or not os.path.isfile(target):
            return self.send_empty(404)
        with open(target, "rb") as f:
            self.start_body(os.fstat(f.fileno()).st_size)
            # Streamed: installers may be hundreds of megabytes.
            while True:
                piece = f.read(1 << 20)
                if not piece:
                    break
                self.wfile.write(piece)

    def serve_generated(self, length):
        self.start_body(length)
        sent = 0
        while sent < length:
            piece = pattern(sent, min(65536, length - sent))
            self.wfile.write(piece)
            sent += len(piece)

    def serve_status(self, code):
        if not 100 <= code <= 999:
            raise ValueError(code)
        headers = [("Location", "/bytes/16")] if 300 <= code < 400 else []
        self.send_empty(code, headers)

    def serve_user_agent(self):
        agent = (self.headers.get("User-Agent") or "").encode("utf-8")
        self.start_body(len(agent))
        self.wfile.write(agent)

    def serve_stall(self, length, sent):
        self.start_body(length)
        self.wfile.write(pattern(0, min(sent, length)))
        stopping.wait(STALL_SECONDS)
        self.close_connection = True

    def serve_slow(self, blocks, block_bytes, delay_ms):
        self.start_body(blocks * block_bytes)
        for index in range(blocks):
            self.wfile.write(pattern(index * block_bytes, block_bytes))
            if stopping.wait(delay_ms / 1000.0):
                break


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # The refused-connection port is only bound, so no address reuse.
    allow_reuse_address = False

    def __init__(self, name, state_dir, cert, key):
        self.name = name
        self.state_dir = state_dir
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        super().__init__(("127.0.0.1", 0), Handler)

    # HTTPServer's own version asks the resolver for the address's name.
    def server_bind(self):
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    # The handshake runs on the request's own thread: a client that refuses
    # the certificate must not hold up the accept loop.
    def finish_request(self, request, client_address):
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            sys.stderr.write("%s handshake: %s\n" % (self.name, error))
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except (OSError, ssl.SSLError):
            pass
        finally:
            tls.close()


def run(command, **kwargs):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise SystemExit("%s failed (%d):\n%s%s" % (command[0], result.returncode, result.stdout, result.stderr))
    return result


def make_certificates(certs, openssl):
    os.makedirs(certs, exist_ok=True)

    def make_ca(name, subject):
        key, pem = os.path.join(certs, name + ".key"), os.path.join(certs, name + ".pem")
        if not (os.path.exists(key) and os.path.exists(pem)):
            run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem,
                 "-days", "3650", "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        return key, pem

    trusted_ca = make_ca("trusted-ca", "/CN=Vemo Test Root CA")
    untrusted_ca = make_ca("untrusted-ca", "/CN=Vemo Untrusted Test CA")
    run([openssl, "x509", "-in", trusted_ca[1], "-outform", "DER", "-out", os.path.join(certs, "trusted-ca.der")])

    def make_server(name, ca, common_name, alt_names):
        key, csr = os.path.join(certs, name + ".key"), os.path.join(certs, name + ".csr")
        pem, ext = os.path.join(certs, name + ".pem"), os.path.join(certs, name + ".ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectAltName=%s\n" % alt_names)
        run([openssl, "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
             "-subj", "/CN=" + common_name])
        run([openssl, "x509", "-req", "-in", csr, "-CA", ca[1], "-CAkey", ca[0], "-set_serial",
             str(int(time.time() * 1000000)), "-days", "30", "-sha256", "-extfile", ext, "-out", pem])
        return pem, key

    return {
        "trusted": make_server("trusted", trusted_ca, "localhost", "DNS:localhost,IP:127.0.0.1"),
        "untrusted": make_server("untrusted", untrusted_ca, "localhost", "DNS:localhost,IP:127.0.0.1"),
        "wrong_name": make_server("wrong-name", trusted_ca, "wrong-name.invalid", "DNS:wrong-name.invalid"),
    }


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_pid(state_dir):
    try:
        with open(os.path.join(state_dir, "server.pid")) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def stop(state_dir):
    pid = read_pid(state_dir)
    if pid is not None and alive(pid) and is_our_server(pid, state_dir):
        os.kill(pid, signal.SIGTERM)
        for _ in range(200):
            if not alive(pid):
                break
            time.sleep(0.05)
        else:
            os.kill(pid, signal.SIGKILL)
    for name in ("ports", "server.pid"):
        try:
            os.remove(os.path.join(state_dir, name))
        except FileNotFoundError:
            pass


def is_our_server(pid, state_dir):
    # A stale pid file may name an unrelated process by now.
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return False
    return b"serve" in args and os.fsencode(os.path.abspath(state_dir)) in args


def start(state_dir, openssl, wine_run, trust_tool):
    state_dir = os.path.abspath(state_dir)
    os.makedirs(os.path.join(state_dir, "docroot"), exist_ok=True)
    make_certificates(os.path.join(state_dir, "certs"), openssl)
    run([wine_run, trust_tool, windows_path(os.path.join(state_dir, "certs", "trusted-ca.der"))])
    stop(state_dir)
    log = open(os.path.join(state_dir, "server.log"), "wb")
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", state_dir],
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                             start_new_session=True, close_fds=True)
    log.close()
    ports = os.path.join(state_dir, "ports")
    for _ in range(600):
        if os.path.exists(ports):
            with open(ports) as f:
                sys.stdout.write(f.read())
            return
        if child.poll() is not None:
            break
        time.sleep(0.05)
    child.kill()
    with open(os.path.join(state_dir, "server.log")) as f:
        raise SystemExit("update server did not start:\n" + f.read())


def serve(state_dir):
    certs = os.path.join(state_dir, "certs")
    servers = {}
    for name, stem in (("trusted", "trusted"), ("untrusted", "untrusted"), ("wrong_name", "wrong-name")):
        servers[name] = TlsServer(name, state_dir, os.path.join(certs, stem + ".pem"),
                                  os.path.join(certs, stem + ".key"))
    refused = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    refused.bind(("127.0.0.1", 0))

    def on_term(signum, frame):
        stopping.set()
        for server in servers.values():
            threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, on_term)
    threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in servers.values()]
    for thread in threads:
        thread.start()
    with open(os.path.join(state_dir, "server.pid"), "w") as f:
        f.write("%d\n" % os.getpid())
    lines = ["%s=%d\n" % (name, server.server_address[1]) for name, server in servers.items()]
    lines.append("refused=%d\n" % refused.getsockname()[1])
    # Written whole, then renamed: a reader never sees half the ports.
    partial = os.path.join(state_dir, "ports.partial")
    with open(partial, "w") as f:
        f.writelines(lines)
    os.replace(partial, os.path.join(state_dir, "ports"))
    sys.stderr.write("serving: %s" % "".join(lines).replace("\n", " ") + "\n")
    sys.stderr.flush()
    stopping.wait()
    for thread in threads:
        thread.join(10)
    refused.close()


def main(argv):
    if len(argv) == 6 and argv[1] == "start":
        start(argv[2], argv[3], argv[4], argv[5])
    elif len(argv) == 3 and argv[1] == "stop":
        stop(argv[2])
    elif len(argv) == 3 and argv[1] == "serve":
        serve(os.path.abspath(argv[2]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
