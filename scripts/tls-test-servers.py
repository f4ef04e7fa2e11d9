"""TLS servers that misbehave on purpose, for the library's failure tests.

Each behaviour listens on its own loopback port (given on the command line as
NAME=PORT) and serves every connection in a thread of its own, for ever:

  handshake-close  reads the client's first bytes and closes, mid-handshake
  plain-http       answers the client's hello with a plain HTTP response
  mid-body-close   announces 100000 bytes, sends 5000 and closes the socket
  close-notify     a body that runs to the close, ended by a close-notify
  peer-close       the same body, ended by closing the socket without one
  broken-record    part of a body that runs to the close, then a forged record
  stall-handshake  reads the client's first bytes and says nothing for 20 s
  stall-body       announces 100000 bytes, sends 5000 and says nothing for 20 s

The TLS side runs over memory BIOs, so that what goes on the wire (and what
does not: the close-notify) is ours to choose.
"""
import argparse
import socket
import ssl
import threading
import time

BODY = bytes((i * 7 + 3) % 251 for i in range(3000))


class Session:
    def __init__(self, sock, context):
        self.sock = sock
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def flush(self):
        data = self.outgoing.read()
        if data:
            self.sock.sendall(data)

    def pump(self, operation):
        while True:
            try:
                result = operation()
                self.flush()
                return result
            except ssl.SSLWantReadError:
                self.flush()
                data = self.sock.recv(65536)
                if not data:
                    raise ConnectionError("peer closed")
                self.incoming.write(data)

    def read_head(self):
        self.pump(self.tls.do_handshake)
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.pump(lambda: self.tls.read(65536))
        return head

    def send(self, data):
        self.tls.write(data)
        self.flush()


def serve_tls(conn, context, name):
    session = Session(conn, context)
    session.read_head()
    if name in ("mid-body-close", "stall-body"):
        session.send(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + BODY[:2500] * 2)
        if name == "stall-body":
            time.sleep(20)
        return
    head = b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"
    if name == "broken-record":
        session.send(head + BODY[:1000])
        # An application-data record whose authentication cannot hold.
        conn.sendall(b"\x17\x03\x03\x00\x20" + bytes(range(32)))
        return
    session.send(head + BODY)
    if name == "close-notify":
        try:
            session.tls.unwrap()
        except ssl.SSLWantReadError:
            pass
        session.flush()


def answer(conn, context, name):
    try:
        conn.settimeout(30)
        if name == "handshake-close":
            conn.recv(65536)
        elif name == "stall-handshake":
            conn.recv(65536)
            time.sleep(20)
        elif name == "plain-http":
            conn.recv(65536)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
        else:
            serve_tls(conn, context, name)
    except (OSError, ssl.SSLError, ConnectionError):
        pass
    finally:
        conn.close()


def serve(name, port, context):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=answer, args=(conn, context, name), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("servers", nargs="+", help="NAME=PORT")
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    threads = []
    for item in args.servers:
        name, port = item.split("=")
        thread = threading.Thread(target=serve, args=(name, int(port), context), daemon=True)
        thread.start()
        threads.append(thread)
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()
