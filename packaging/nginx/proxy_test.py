#!/usr/bin/env python3
"""crv-server with an https origin behind the documented nginx configuration.

Starts the server and a real nginx on loopback (foreground, everything in a temporary
directory, a self-signed certificate made here), then logs in through the proxy with curl
(the login form, then the cookie) and with the client (bearer token, certificate trusted
through SSL_CERT_FILE), and checks what the proxy adds: HSTS, and its body size limit.

Usage: proxy_test.py CRV_SERVER CRV NGINX_CONF NGINX
"""
import json
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, what):
    for _ in range(200):
        if proc.poll() is not None:
            sys.exit(f"{what} exited with {proc.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"{what} did not listen on {port}")


def check(cond, message):
    if not cond:
        sys.exit("FAIL: " + message)


def main():
    server_bin, crv_bin, site_conf, nginx_bin = sys.argv[1:5]
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="crv-proxy-"))
    procs = []
    try:
        https_port, http_port, backend_port = free_port(), free_port(), free_port()
        origin = f"https://localhost:{https_port}"

        cert, key = tmp / "cert.pem", tmp / "key.pem"
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-days", "1", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
             "-keyout", str(key), "-out", str(cert)],
            check=True, capture_output=True)

        kb = tmp / "kb"
        subprocess.run([server_bin, "--init", str(kb), "--origin", origin], check=True,
                       capture_output=True)
        config = json.loads((kb / "server.json").read_text())
        config["listen"] = f"127.0.0.1:{backend_port}"
        (kb / "server.json").write_text(json.dumps(config))
        token = json.loads((kb / "client.json").read_text())["token"]

        # The documented site, pointed at this test's ports, certificate and server.
        site = pathlib.Path(site_conf).read_text()
        site = "\n".join(l for l in site.splitlines() if "[::]" not in l)
        for old, new in [("listen 443 ", f"listen 127.0.0.1:{https_port} "),
                         ("listen 80;", f"listen 127.0.0.1:{http_port};"),
                         ("https://kb.example.org", origin),
                         ("kb.example.org", "localhost"),
                         ("/etc/ssl/crv-server/fullchain.pem", str(cert)),
                         ("/etc/ssl/crv-server/privkey.pem", str(key)),
                         ("127.0.0.1:8080", f"127.0.0.1:{backend_port}")]:
            check(old in site, f"documented config lacks {old!r}")
            site = site.replace(old, new)
        (tmp / "site.conf").write_text(site)
        temp_paths = "\n".join(f"    {d}_temp_path {tmp}/{d};" for d in
                               ["client_body", "proxy", "fastcgi", "uwsgi", "scgi"])
        user = "user root;\n" if os.geteuid() == 0 else ""
        (tmp / "nginx.conf").write_text(
            f"{user}daemon off;\nworker_processes 1;\npid {tmp}/nginx.pid;\n"
            f"error_log {tmp}/error.log;\nevents {{ worker_connections 64; }}\n"
            f"http {{\n    access_log off;\n{temp_paths}\n    include {tmp}/site.conf;\n}}\n")

        server = subprocess.Popen([server_bin, "--config", str(kb / "server.json")],
                                  stderr=subprocess.DEVNULL)
        procs.append(server)
        wait_port(backend_port, server, "crv-server")
        nginx = subprocess.Popen([nginx_bin, "-p", str(tmp), "-e", str(tmp / "error.log"),
                                  "-c", str(tmp / "nginx.conf")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(nginx)
        wait_port(https_port, nginx, "nginx")

        def curl(*args):
            out = subprocess.run(["curl", "-s", "--cacert", str(cert), "-D", "-", *args],
                                 capture_output=True, text=True)
            check(out.returncode == 0, f"curl {args}: exit {out.returncode} {out.stderr}")
            # Text mode has turned the CRLFs into "\n".
            head, _, body = out.stdout.partition("\n\n")
            lines = head.split("\n")
            headers = {}
            for l in lines[1:]:
                name, _, value = l.partition(":")
                headers.setdefault(name.strip().lower(), []).append(value.strip())
            return int(lines[0].split()[1]), headers, body

        # Browser path: the login page, then the form, then the home page with the cookie.
        status, headers, _ = curl(f"{origin}/login")
        check(status == 200, f"GET /login through the proxy: {status}")
        check(headers.get("strict-transport-security") == ["max-age=63072000"],
              f"HSTS header: {headers.get('strict-transport-security')}")
        check("content-security-policy" in headers, "the server's own headers pass through")

        form = urllib.parse.urlencode({"token": token})
        status, headers, _ = curl("-H", "Origin: https://evil.example", "--data", form,
                                  f"{origin}/login")
        check(status == 403, f"login with a foreign Origin: {status}")
        status, headers, _ = curl("-H", f"Origin: {origin}", "--data", form, f"{origin}/login")
        check(status == 303, f"login through the proxy: {status}")
        cookie = headers.get("set-cookie", [""])[0]
        check(cookie.startswith("__Host-") and "Secure" in cookie, f"session cookie: {cookie}")
        status, headers, _ = curl("-H", "Accept: text/html", "-H",
                                  "Cookie: " + cookie.split(";")[0], f"{origin}/")
        check(status == 200, f"home page with the session cookie: {status}")

        # API with the bearer token, and the proxy's body limit (32 MiB, as the server's).
        status, _, body = curl("-H", f"Authorization: Bearer {token}", f"{origin}/api/papers")
        check(status == 200 and "\"papers\":[]" in body, f"GET /api/papers: {status} {body[:80]}")
        status, _, _ = curl("-H", f"Authorization: Bearer {token}", "-H", f"Origin: {origin}",
                            "-H", "Content-Type: application/octet-stream",
                            "-H", "Content-Length: 33554433", "--data-binary", "x",
                            f"{origin}/api/papers")
        check(status == 413, f"an over-long body is refused by the proxy: {status}")

        # Plain HTTP is redirected to the https origin.
        out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{redirect_url}",
                              f"http://127.0.0.1:{http_port}/x?y"], capture_output=True, text=True)
        check(out.stdout == f"301 {origin}/x?y", f"http redirect: {out.stdout}")

        # The client, trusting the test certificate through SSL_CERT_FILE, and not without it.
        env = dict(os.environ, SSL_CERT_FILE=str(cert))
        out = subprocess.run([crv_bin, "--client", str(kb / "client.json"), "list"],
                             capture_output=True, text=True, env=env)
        check(out.returncode == 0, f"crv list through the proxy: {out.returncode} {out.stderr}")
        env = dict(os.environ, SSL_CERT_FILE=str(tmp / "missing.pem"))
        out = subprocess.run([crv_bin, "--client", str(kb / "client.json"), "list"],
                             capture_output=True, text=True, env=env)
        check(out.returncode == 3, f"crv list with an untrusted certificate: {out.returncode}")
        print("proxy test passed")
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
