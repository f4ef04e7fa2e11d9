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
"""
import socket
import socketserver
import sys
import time

CHUNK = 4096
PAUSE = 0.005
GIVE_UP = 20
# The same bytes as the files the nginx of with-interop-servers.sh serves.
PATTERN = bytes((i * 7 + 3) % 251 for i in range(251)) * 8192


def head(length=None, chunked=False):
    lines = ["HTTP/1.1 200 OK", "Content-Type: application/octet-stream"]
    if length is not None:
        lines.append("Content-Length: %d" % length)
    if chunked:
        lines.append("Transfer-Encoding: chunked")
    lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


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
    def read_head(self):
        data = b""
        while b"\r\n\r\n" not in data:
            more = self.request.recv(65536)
            if not more:
                return None
            data += more
        return data.split(b"\r\n\r\n", 1)[0]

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
                sock.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        except OSError:
            pass
        try:
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
