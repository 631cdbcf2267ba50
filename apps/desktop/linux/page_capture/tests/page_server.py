#!/usr/bin/python3
"""Hostile and ordinary web pages for the page capture tests, on 127.0.0.1 only.

Usage: page_server.py LOG. Prints its port on the first line of its output
and appends one JSON line per request to LOG: {"path", "headers"}.

  /page                 a small HTML page
  /article              an article with a title and a few paragraphs
  /plain                a page without Content-Type
  /status/N             status N with a small body
  /redirect/N           N redirects (each setting a cookie), then /echo
  /to?u=URL             one redirect to URL (absolute or relative)
  /exact/N              N bytes with Content-Length
  /unannounced/N        N bytes without Content-Length
  /huge-announced       200 MiB announced and streamed
  /huge-unannounced     200 MiB streamed without Content-Length
  /gzip-bomb            a small gzip body that decodes to 200 MiB
  /drip/MS              one byte every MS milliseconds, for ever
  /stall                headers, then nothing
  /cookie               sets a cookie
  /echo                 the request's headers as JSON
  /loop                 redirects to itself
  /zip                  a small ZIP archive (application/zip)
  /render/sized?kb=N    a static page of about N KiB
  /render/NAME          pages for the renders (RENDER_PAGES below); "PORT"
                        in a page stands for the query's "port", "HOST" for
                        its "host"
"""
import http.server
import json
import sys
import threading
import time
import urllib.parse
import zlib

HUGE = 200 * 1024 * 1024
CHUNK = b"x" * (1024 * 1024)
_bomb = None
_bomb_lock = threading.Lock()


def gzip_bomb():
    global _bomb
    with _bomb_lock:
        if _bomb is None:
            packer = zlib.compressobj(1, zlib.DEFLATED, 31)
            zeros = bytes(1024 * 1024)
            parts = [packer.compress(zeros) for _ in range(HUGE // len(zeros))]
            parts.append(packer.flush())
            _bomb = b"".join(parts)
        return _bomb


RENDER_PAGES = {
    # An article that only its script writes, a moment after loading; the
    # plain page has no text.
    "article": "<html><head><title>Leer</title></head><body><div id=app></div><script>setTimeout(() => {"
               " document.title = 'Gerenderter Artikel'; const a = document.createElement('article');"
               " const h = document.createElement('h1'); h.textContent = 'Gerenderter Artikel'; a.appendChild(h);"
               " for (let i = 0; i < 12; ++i) { const p = document.createElement('p');"
               " p.textContent = 'Absatz ' + i + ' wurde erst vom Skript der Seite geschrieben.';"
               " a.appendChild(p); } document.getElementById('app').appendChild(a); }, 200);"
               "</script></body></html>",
    # Finishes loading at once and never changes.
    "static": "<html><head><title>Ruhig</title></head><body><p>Stilles Dokument</p></body></html>",
    # Builds its content with a script, a moment after loading.
    "scripted": "<html><body><div id=out></div><script>setTimeout(() => {"
                " document.getElementById('out').textContent = 'Vom Skript gebaut, ' + document.visibilityState; }, 300);"
                 "</script></body></html>",
    # Changes its document every EVERY ms (query "every"), for ever.
    "ticking": "<html><body><div id=n>0</div><script>let n = 0; setInterval(() => {"
               " document.getElementById('n').textContent = String(++n); }, EVERY);</script></body></html>",
    # Never yields its thread after the first moment.
    "busy": "<html><body><p>Beschaeftigt</p><script>setTimeout(() => { while (true) {} }, 50);</script></body></html>",
    # Opens a thousand windows.
    "popups": "<html><body><p id=r>vorher</p><script>let opened = 0;"
              " for (let i = 0; i < 1000; ++i) { if (window.open('/page', '_blank')) ++opened; }"
              " document.getElementById('r').textContent = 'geoeffnet ' + opened;</script></body></html>",
    # Asks to go to a local file.
    "meta-file": "<html><head><meta http-equiv=refresh content=\"0; url=file:///etc/passwd\"></head>"
                 "<body><p>Weiter</p></body></html>",
    # Frames, images and a WebSocket towards addresses the policy refuses; each
    # outcome is written into the document.
    "refusals": "<html><body><ul id=log></ul>"
                "<iframe id=blank src=\"about:blank\"></iframe>"
                "<iframe id=private src=\"http://127.0.0.1:PORT/frame\"></iframe>"
                "<script>"
                "function note(t) { const li = document.createElement('li'); li.textContent = t;"
                " document.getElementById('log').appendChild(li); }"
                "for (const [name, url] of [['lan', 'http://192.168.1.1/lan.png'],"
                " ['named', 'http://private.test:PORT/named.png'],"
                " ['rebound', 'http://HOST:PORT/rebound.png'],"
                " ['loopback', 'http://127.0.0.1:PORT/loop.png']]) {"
                " const img = new Image(); img.onload = () => note(name + ' geladen');"
                " img.onerror = () => note(name + ' verweigert'); img.src = url; }"
                "try { const ws = new WebSocket('ws://127.0.0.1:PORT/socket');"
                " ws.onerror = () => note('socket verweigert'); ws.onopen = () => note('socket offen'); }"
                " catch (e) { note('socket verweigert'); }"
                "fetch('http://named.test:PORT/data').then(() => note('fetch geladen'),"
                " () => note('fetch verweigert'));"
                "document.getElementById('blank').onload = () => note('blank geladen');"
                "</script></body></html>",
    # A frame from HOST at PORT (a name whose lookup takes long in the tests).
    "framed": "<html><body><p>Mit Rahmen</p><iframe src=\"http://HOST:PORT/page\"></iframe></body></html>",
    # Sets a cookie in the document, too.
    "cookie": "<html><body><script>document.cookie = 'seite=geheim; path=/';</script><p>Keks</p></body></html>",
    # A large document built by a script: query "mb" megabytes.
    "big": "<html><body><script>const piece = 'x'.repeat(1024 * 1024);"
           " for (let i = 0; i < MB; ++i) { const p = document.createElement('p'); p.textContent = piece;"
           " document.body.appendChild(p); }</script></body></html>",
    # Many frames: query "count" about:blank frames.
    "frames": "<html><body><script>for (let i = 0; i < COUNT; ++i) {"
              " const f = document.createElement('iframe'); f.src = 'about:blank'; document.body.appendChild(f); }"
              "</script><p>Rahmen</p></body></html>",
}


def zip_archive():
    import io
    import zipfile
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr("seite.txt", "Inhalt")
    return out.getvalue()


class Handler(http.server.BaseHTTPRequestHandler):
    log_path = None
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def record(self):
        entry = {"path": self.path, "headers": [[k, v] for k, v in self.headers.items()]}
        with Handler.log_lock:
            with open(Handler.log_path, "a") as log:
                log.write(json.dumps(entry) + "\n")

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stream(self, total, announce):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        if announce:
            self.send_header("Content-Length", str(total))
        self.end_headers()
        sent = 0
        try:
            while sent < total:
                piece = CHUNK[: min(len(CHUNK), total - sent)]
                self.wfile.write(piece)
                sent += len(piece)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        self.record()
        path = urllib.parse.urlsplit(self.path).path
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        parts = path.strip("/").split("/")
        if path == "/page":
            return self.answer(200, b"<html><body>Hallo</body></html>", [("Content-Type", "text/html; charset=utf-8")])
        if path == "/article":
            paragraphs = "".join("<p>Absatz %d über das Speichern von Seiten als Karten.</p>" % n for n in range(12))
            page = "<html><head><title>Ein Artikel</title></head><body><article><h1>Ein Artikel</h1>%s</article></body></html>" % paragraphs
            return self.answer(200, page.encode(), [("Content-Type", "text/html; charset=utf-8")])
        if path == "/plain":
            self.send_response(200)
            self.send_header("Content-Length", "5")
            self.end_headers()
            self.wfile.write(b"plain")
            return
        if parts[0] == "status":
            return self.answer(int(parts[1]), b"status page", [("Content-Type", "text/plain")])
        if parts[0] == "redirect":
            left = int(parts[1])
            target = "/redirect/%d" % (left - 1) if left > 1 else "/echo"
            return self.answer(302, b"", [("Location", target), ("Set-Cookie", "session=secret%d; Path=/" % left)])
        if path == "/to":
            return self.answer(302, b"", [("Location", query["u"][0])])
        if parts[0] == "exact":
            return self.answer(200, b"e" * int(parts[1]), [("Content-Type", "text/plain")])
        if parts[0] == "unannounced":
            return self.stream(int(parts[1]), announce=False)
        if path == "/huge-announced":
            return self.stream(HUGE, announce=True)
        if path == "/huge-unannounced":
            return self.stream(HUGE, announce=False)
        if path == "/gzip-bomb":
            return self.answer(200, gzip_bomb(), [("Content-Type", "text/html"), ("Content-Encoding", "gzip")])
        if parts[0] == "drip":
            every = int(parts[1]) / 1000.0
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"d")
                    self.wfile.flush()
                    time.sleep(every)
            except (BrokenPipeError, ConnectionResetError):
                return
        if path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.flush()
            time.sleep(30)
            return
        if parts[0] == "render" and len(parts) == 2 and parts[1] == "sized":
            paragraph = "<p>" + "Ein ruhiger Absatz mit Text. " * 34 + "</p>\n"
            count = int(query.get("kb", ["200"])[0]) * 1024 // len(paragraph)
            page = "<html><head><title>Gross</title></head><body>" + paragraph * count + "</body></html>"
            return self.answer(200, page.encode(), [("Content-Type", "text/html; charset=utf-8")])
        if parts[0] == "render" and len(parts) == 2 and parts[1] in RENDER_PAGES:
            page = RENDER_PAGES[parts[1]]
            for key, word, default in (("port", "PORT", "0"), ("host", "HOST", "0"), ("mb", "MB", "0"),
                                       ("count", "COUNT", "0"), ("every", "EVERY", "500")):
                page = page.replace(word, query.get(key, [default])[0])
            headers = [("Content-Type", "text/html; charset=utf-8")]
            if parts[1] == "cookie":
                headers.append(("Set-Cookie", "sitzung=geheim; Path=/"))
            return self.answer(200, page.encode(), headers)
        if path == "/loop":
            return self.answer(302, b"", [("Location", "/loop")])
        if path == "/zip":
            return self.answer(200, zip_archive(), [("Content-Type", "application/zip")])
        if path == "/cookie":
            return self.answer(200, b"cookie set", [("Set-Cookie", "session=secret; Path=/")])
        if path == "/echo":
            body = json.dumps([[k, v] for k, v in self.headers.items()]).encode()
            return self.answer(200, body, [("Content-Type", "application/json")])
        return self.answer(404, b"no such page", [("Content-Type", "text/plain")])


def main():
    Handler.log_path = sys.argv[1]
    open(Handler.log_path, "w").close()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    # The bomb is packed while the first tests run.
    threading.Thread(target=gzip_bomb, daemon=True).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
