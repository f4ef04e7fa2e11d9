"""Runs Debian's httpbin like `python3 -m httpbin.core --host H --port P`.

httpbin 0.7.0 (Debian 12) fails with a server error when a Digest answer
comes for a URL with a query (it adds the raw query bytes to a text), so
/digest-auth/...?require-cookie=true could never succeed. This launcher
decodes the query first and changes nothing else.
"""
import argparse

from flask import request

import httpbin.core as core
import httpbin.helpers as helpers

_original = helpers.check_digest_auth


def check_digest_auth(user, passwd):
    if isinstance(request.query_string, bytes):
        request.query_string = request.query_string.decode("latin-1")
    return _original(user, passwd)


helpers.check_digest_auth = check_digest_auth
core.check_digest_auth = check_digest_auth

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=5000)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    core.app.run(port=args.port, host=args.host)
