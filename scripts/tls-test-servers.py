"""TLS servers that misbehave on purpose, for the library's failure tests.

Each server listens on its own loopback port (given on the command line as
NAME=PORT) and serves every connection in a thread of its own, for ever.
Misbehaviours, with the certificate server.pem:

  handshake-close  reads the client's first bytes and closes, mid-handshake
  plain-http       answers the client's hello with a plain HTTP response
  mid-body-close   announces 100000 bytes, sends 5000 and closes the socket
  close-notify     a body that runs to the close, ended by a close-notify
  peer-close       the same body, ended by closing the socket without one
  broken-record    part of a body that runs to the close, then a forged record
  mid-record-close part of a body that runs to the close, then half a record
                   and a close of the socket
  stall-handshake  reads the client's first bytes and says nothing for 20 s
  stall-body       announces 100000 bytes, sends 5000 and says nothing for 20 s
  after-handshake  after the handshake, bytes that are no TLS record (what,
                   by the request's path: see AFTER_HANDSHAKE), then 20 s of
                   silence

Servers that answer every request with "hello, bexta\\n" and write its
request line into the --log file, behind their port and the name the client
sent as SNI ("port=PORT sni=NAME", "-" for none); each offers only old
protocol versions or has a certificate of its own (a NAME.pem of --certs,
made by scripts/make-test-certs.sh): see HELLO.

The TLS side runs over memory BIOs, so that what goes on the wire (and what
does not: the close-notify) is ours to choose.
"""
import argparse
import os
import socket
import ssl
import threading
import time

BODY = bytes((i * 7 + 3) % 251 for i in range(3000))
HELLO_TEXT = b"hello, bexta\n"

TLS1_0 = (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1)
TLS1_1 = (ssl.TLSVersion.TLSv1_1, ssl.TLSVersion.TLSv1_1)
# name: (certificate, protocol versions offered or None for the default)
HELLO = {
    "sni": ("server", None),
    "tls1.0": ("server", TLS1_0),
    "tls1.1": ("server", TLS1_1),
    "big-cert": ("big-cert", None),
    "big-chain": ("big-chain", None),
    "ip-as-dns": ("ip-as-dns", None),
    "wild-one-label": ("wild-one-label", None),
    "wild": ("wild", None),
    "wild-partial": ("wild-partial", None),
    "cn-only": ("cn-only", None),
    "cn-beside-san": ("cn-beside-san", None),
    "nul-in-name": ("nul-in-name", None),
    "rsa1024": ("rsa1024", None),
    "sha1": ("sha1", None),
    "client-auth": ("client-auth", None),
}

# After the handshake and the request, by the request's path: a response
# in plain HTTP, or a response head and 500 body bytes over TLS followed by
# bytes in the clear that no record starts with.
NOISE = bytes((i * 13 + 5) % 256 for i in range(600))
AFTER_HANDSHAKE = {
    b"/plain-http": (False, b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"),
    b"/noise": (True, NOISE),
    b"/long-record": (True, b"\x17\x03\x03\xff\xff" + NOISE),
    b"/old-version": (True, b"\x17\x02\x00\x00\x20" + NOISE),
    b"/unknown-type": (True, b"\x19\x03\x03\x00\x20" + NOISE),
}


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


def request_path(head):
    parts = head.split(b"\r\n", 1)[0].split(b" ")
    return parts[1] if len(parts) > 1 else b""


def serve_after_handshake(session, conn):
    head = session.read_head()
    response_first, noise = AFTER_HANDSHAKE.get(request_path(head), AFTER_HANDSHAKE[b"/noise"])
    if response_first:
        session.send(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + BODY[:500])
        # The records are on their way before the noise follows them.
        time.sleep(0.05)
    conn.sendall(noise)
    time.sleep(20)


# The name each session's client sent as SNI, by the session's TLS object.
SNI_SEEN = {}


def note_sni(tls, name, context):
    SNI_SEEN[id(tls)] = name


def serve_hello(session, log, port):
    try:
        head = session.read_head()
    finally:
        sni = SNI_SEEN.pop(id(session.tls), None) or "-"
    line = head.split(b"\r\n", 1)[0].decode("latin-1")
    with log["lock"], open(log["path"], "a") as f:
        f.write("port=%d sni=%s %s\n" % (port, sni, line))
    session.send(
        b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
        % (len(HELLO_TEXT), HELLO_TEXT)
    )


def serve_tls(conn, context, name):
    session = Session(conn, context)
    if name == "after-handshake":
        serve_after_handshake(session, conn)
        return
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
    if name == "mid-record-close":
        session.send(head + BODY[:1000])
        # The stream ends inside the next record: its bytes are lost for certain.
        session.tls.write(BODY[1000:])
        record = session.outgoing.read()
        conn.sendall(record[: len(record) // 2])
        return
    session.send(head + BODY)
    if name == "close-notify":
        try:
            session.tls.unwrap()
        except ssl.SSLWantReadError:
            pass
        session.flush()


def answer(conn, context, name, log, port):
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
        elif name in HELLO:
            serve_hello(Session(conn, context), log, port)
        else:
            serve_tls(conn, context, name)
    except (OSError, ssl.SSLError, ConnectionError):
        pass
    finally:
        conn.close()


def make_context(certs, certificate, versions):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # Old protocols and weak certificates are what these servers are for:
    # OpenSSL's own security level would refuse to offer them.
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.sni_callback = note_sni
    if versions:
        context.minimum_version, context.maximum_version = versions
    base = os.path.join(certs, certificate)
    context.load_cert_chain(base + ".pem", base + ".key")
    return context


def serve(name, port, context, log):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    while True:
        conn, _ = listener.accept()
        threading.Thread(
            target=answer, args=(conn, context, name, log, port), daemon=True
        ).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certs", required=True, help="the folder of make-test-certs.sh")
    parser.add_argument("--log", required=True, help="request lines of the hello servers")
    parser.add_argument("servers", nargs="+", help="NAME=PORT")
    args = parser.parse_args()
    log = {"path": args.log, "lock": threading.Lock()}
    threads = []
    for item in args.servers:
        name, port = item.split("=")
        certificate, versions = HELLO.get(name, ("server", None))
        context = make_context(args.certs, certificate, versions)
        thread = threading.Thread(target=serve, args=(name, int(port), context, log), daemon=True)
        thread.start()
        threads.append(thread)
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()
