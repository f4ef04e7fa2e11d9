"""A loopback HTTP server with the behaviours real servers show only now and
then, for the bexta-get checks. It prints its port on the first line of
standard output and serves until killed. Paths:

  /short           Content-Length: 1000, 500 bytes, then the close
  /silent-body     a head announcing 10 bytes, then silence
  /stall           Content-Length: 1000, 500 bytes, then silence
  /never           reads the request and never answers
  /chunked/N       N bytes in chunks of 4096, with short pauses between them
  /drip/N          N bytes with a Content-Length, 4096 at a time with pauses
  /unsized/N       N bytes with neither length nor chunks, ended by the close
  /big/N           N bytes with a Content-Length, as fast as they go
  /echo-headers    the request head as the body
  /echo-body[/...] the request head and body (chunked decoded) as the body
  /status/N        status N with a short body
  /flaky/KEY/N     503 to the first N requests of KEY, then 200 "done"
  /range/N         N bytes that honour "Range: bytes=START-" (206, or 416)
  /drop/KEY/N/CUT  like /range/N, but the first request of KEY is cut
                   after CUT bytes
  /trickle/N/STALL N bytes, 100 every 50 ms, with a pause of STALL seconds
                   after the first half
  /binary          a short body holding NUL bytes
  /gzip/N          N bytes gzip-compressed, with a Content-Length, in slow steps
  /bad-gzip        a gzip body damaged in its middle
  /empty           the connection closed without a response
  /reset           a head, part of the body, then a reset
  /bad-head        a status line that is no status line
  /huge-head       a head far larger than any client keeps
  /bad-chunked     a chunk size that is no number
  /loop            a redirect to itself
  /to-ftp          a redirect to an ftp:// URL
  /negotiate       a 401 asking for Negotiate only
  /redirects/N     N redirects in a row, then "arrived"
The second line of standard output is a port whose listen queue is full, so
that a connection to it times out.
"""
import gzip
import re
import socket
import socketserver
import sys
import threading
import time

CHUNK = 4096
PAUSE = 0.005
GIVE_UP = 20
TRICKLE_STEP = 100
TRICKLE_PAUSE = 0.05
seen = {}  # requests per KEY of /flaky and /drop
seen_lock = threading.Lock()


def count_request(key):
    with seen_lock:
        seen[key] = seen.get(key, 0) + 1
        return seen[key]
# The same bytes as the files the nginx of with-interop-servers.sh serves.
PATTERN = bytes((i * 7 + 3) % 251 for i in range(251)) * 8192


def head(length=None, chunked=False, status="200 OK", extra=()):
    lines = ["HTTP/1.1 " + status, "Content-Type: application/octet-stream"]
    lines += list(extra)
    if length is not None:
        lines.append("Content-Length: %d" % length)
    if chunked:
        lines.append("Transfer-Encoding: chunked")
    lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def reply(sock, status, body=b"", extra=()):
    sock.sendall(head(len(body), status=status, extra=extra) + body)


def range_start(request_head):
    found = re.search(rb"(?im)^range: *bytes=(\d+)-\r?$", request_head)
    return int(found.group(1)) if found else None


def send_range(sock, request_head, total, cut=None):
    """The body of /range and /drop: whole, from the asked start, or 416."""
    start = range_start(request_head)
    if start is not None and start >= total:
        extra = ["Content-Range: bytes */%d" % total]
        reply(sock, "416 Range Not Satisfiable", extra=extra)
        return
    if start is None:
        sock.sendall(head(total))
        start = 0
    else:
        extra = ["Content-Range: bytes %d-%d/%d" % (start, total - 1, total)]
        sock.sendall(head(total - start, status="206 Partial Content", extra=extra))
    end = total if cut is None else min(total, cut)
    sock.sendall(body_bytes(start, end - start))


def trickle(sock, total, stall):
    sock.sendall(head(total))
    sent = 0
    while sent < total:
        count = min(TRICKLE_STEP, total - sent)
        sock.sendall(body_bytes(sent, count))
        sent += count
        time.sleep(TRICKLE_PAUSE)
        if sent >= total // 2 and stall:
            time.sleep(stall)
            stall = 0


def reset(sock):
    sock.sendall(head(1000) + body_bytes(0, 100))
    time.sleep(0.1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    sock.close()


def body_bytes(offset, count):
    start = offset % 251
    return PATTERN[start:start + count]


def send_counted(sock, total, pause):
    sent = 0
    step = CHUNK if pause else 1 << 20
    while sent < total:
        count = min(step, total - sent)
        sock.sendall(body_bytes(sent, count))
        sent += count
        if pause:
            time.sleep(pause)


class Handler(socketserver.BaseRequestHandler):
    def read_until(self, data, marker):
        """data and what arrives after it, up to the marker and beyond;
        None when the peer closes first."""
        while marker not in data:
            more = self.request.recv(65536)
            if not more:
                return None
            data += more
        return data

    def read_head(self):
        data = self.read_until(b"", b"\r\n\r\n")
        if data is None:
            return None
        head, self.rest = data.split(b"\r\n\r\n", 1)
        return head

    def read_more(self, data, want):
        while len(data) < want:
            more = self.request.recv(65536)
            if not more:
                break
            data += more
        return data

    def read_chunked(self):
        data, body = self.rest, b""
        while True:
            data = self.read_until(data, b"\r\n")
            if data is None:
                return body
            line, data = data.split(b"\r\n", 1)
            size = int(line.split(b";")[0], 16)
            data = self.read_more(data, size + 2)
            body += data[:size]
            data = data[size + 2:]
            if size == 0:
                return body

    def read_body(self, request_head):
        if re.search(rb"(?im)^transfer-encoding: *chunked\r?$", request_head):
            return self.read_chunked()
        found = re.search(rb"(?im)^content-length: *(\d+)\r?$", request_head)
        return self.read_more(self.rest, int(found.group(1)) if found else 0)

    def wait_for_close(self):
        # A client that does not give up is cut off in the end, so that a
        # missing time-out fails its check instead of hanging it.
        self.request.settimeout(GIVE_UP)
        try:
            while self.request.recv(65536):
                pass
        except OSError:
            pass

    def handle(self):
        request_head = self.read_head()
        if request_head is None:
            return
        path = request_head.split(b" ")[1].decode()
        sock = self.request
        try:
            if path == "/short":
                sock.sendall(head(1000) + body_bytes(0, 500))
            elif path == "/stall":
                sock.sendall(head(1000) + body_bytes(0, 500))
                self.wait_for_close()
            elif path == "/silent-body":
                sock.sendall(head(10))
                self.wait_for_close()
            elif path == "/never":
                self.wait_for_close()
            elif path.startswith("/chunked/"):
                total = int(path.split("/")[2])
                sock.sendall(head(chunked=True))
                sent = 0
                while sent < total:
                    count = min(CHUNK, total - sent)
                    sock.sendall(b"%x\r\n" % count + body_bytes(sent, count) + b"\r\n")
                    sent += count
                    time.sleep(PAUSE)
                sock.sendall(b"0\r\n\r\n")
            elif path.startswith("/drip/"):
                total = int(path.split("/")[2])
                sock.sendall(head(total))
                send_counted(sock, total, PAUSE)
            elif path.startswith("/unsized/"):
                sock.sendall(head())
                send_counted(sock, int(path.split("/")[2]), PAUSE)
            elif path.startswith("/big/"):
                total = int(path.split("/")[2])
                sock.sendall(head(total))
                send_counted(sock, total, 0)
            elif path == "/echo-headers":
                sock.sendall(head(len(request_head)) + request_head)
            else:
                self.handle_more(path, request_head)
        except OSError:
            pass
        try:
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def handle_more(self, path, request_head):
        sock = self.request
        parts = path.split("?")[0].split("/") + ["", "", ""]
        if parts[1] == "echo-body":
            echoed = request_head + b"\r\n\r\n" + self.read_body(request_head)
            sock.sendall(head(len(echoed)) + echoed)
        elif parts[1] == "status":
            reply(sock, parts[2] + " Status", b"status %s\n" % parts[2].encode())
        elif parts[1] == "flaky":
            if count_request(parts[2]) <= int(parts[3]):
                reply(sock, "503 Service Unavailable", b"try again\n")
            else:
                reply(sock, "200 OK", b"done\n")
        elif parts[1] == "range":
            send_range(sock, request_head, int(parts[2]))
        elif parts[1] == "drop":
            first = count_request(parts[2]) == 1
            send_range(sock, request_head, int(parts[3]), int(parts[4]) if first else None)
        elif parts[1] == "trickle":
            trickle(sock, int(parts[2]), float(parts[3]))
        elif parts[1] == "gzip":
            # Stored, not squeezed: as many bytes on the wire as decoded, so
            # that the steps take their time.
            packed = gzip.compress(body_bytes(0, int(parts[2])), compresslevel=0)
            extra = ["Content-Encoding: gzip"]
            sock.sendall(head(len(packed), extra=extra))
            for at in range(0, len(packed), 512):
                sock.sendall(packed[at:at + 512])
                time.sleep(PAUSE)
        elif path == "/bad-gzip":
            packed = bytearray(gzip.compress(b"hello, bexta\n" * 1000))
            packed[len(packed) // 2] ^= 0xFF
            reply(sock, "200 OK", bytes(packed), extra=["Content-Encoding: gzip"])
        elif path == "/binary":
            reply(sock, "200 OK", b"\x00\x01binary\x00\n")
        elif path == "/empty":
            pass
        elif path == "/reset":
            reset(sock)
        elif path == "/bad-head":
            sock.sendall(b"this is no status line\r\n\r\n")
        elif path == "/huge-head":
            sock.sendall(b"HTTP/1.1 200 OK\r\n" + b"X-Filler: " + b"x" * 1048576 + b"\r\n\r\n")
        elif path == "/bad-chunked":
            sock.sendall(head(chunked=True) + b"zz\r\nhello\r\n0\r\n\r\n")
        elif path == "/loop":
            reply(sock, "302 Found", extra=["Location: /loop"])
        elif path == "/to-ftp":
            reply(sock, "302 Found", extra=["Location: ftp://127.0.0.1/file"])
        elif path == "/negotiate":
            reply(sock, "401 Unauthorized", b"no\n", extra=["WWW-Authenticate: Negotiate"])
        elif parts[1] == "redirects":
            left = int(parts[2])
            if left:
                reply(sock, "302 Found", extra=["Location: /redirects/%d" % (left - 1)])
            else:
                reply(sock, "200 OK", b"arrived\n")
        else:
            sock.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def full_listener():
    """A listening socket that never accepts, its queue filled by connections
    of its own: the kernel drops further connection attempts, which then
    time out. The sockets stay open for as long as the server runs."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    fillers = []
    for _ in range(8):
        filler = socket.socket()
        filler.setblocking(False)
        filler.connect_ex(listener.getsockname())
        fillers.append(filler)
    time.sleep(0.2)
    return listener, fillers


def main():
    server = Server(("127.0.0.1", 0), Handler)
    full = full_listener()
    print(server.server_address[1], flush=True)
    print(full[0].getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
