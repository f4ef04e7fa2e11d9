#!/usr/bin/env bash
# Makes throw-away certificates for the TLS tests in DIR: a test CA that the
# tests trust, another CA that nobody trusts, server certificates for
# localhost and 127.0.0.1 (trusted, from the untrusted CA, expired), for other
# names, wildcards, the subject's common name and a DNS name with a NUL byte
# inside, and the ones a careful client refuses although they chain to the
# test CA (a 1024-bit key, a SHA-1 signature, an intermediate for client
# authentication only), besides a 68 KB certificate and a 468 KB chain that
# are legal. A NAME.pem holds the server's certificate followed by its
# intermediates. Nothing here is ever committed; every run makes new keys.
# usage: make-test-certs.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"

ossl() { openssl "$@" 2> /dev/null; }

# An extension of no meaning that only makes a certificate larger.
filler_extension() {
  printf '1.3.6.1.4.1.55555.1=ASN1:UTF8String:%s\n' "$(head -c "$1" /dev/zero | tr '\0' x)"
}

make_ca() {
  local name=$1 subject=$2
  ossl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=$subject" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$name.key" -out "$name.pem"
}

# Signs NAME.csr with ISSUER between START and END (YYYYMMDDHHMMSSZ):
# openssl x509 cannot date a certificate in the past; openssl ca can.
sign_dated() {
  local name=$1 issuer=$2 start=$3 end=$4
  mkdir -p "ca-$name"
  : > "ca-$name/index.txt"
  cat > "ca-$name/ca.cnf" << CNF
[ca]
default_ca = test_ca
[test_ca]
database = ca-$name/index.txt
new_certs_dir = ca-$name
serial = ca-$name/serial
default_md = sha256
policy = any_policy
copy_extensions = none
[any_policy]
commonName = supplied
CNF
  echo 01 > "ca-$name/serial"
  ossl ca -batch -config "ca-$name/ca.cnf" -cert "$issuer.pem" -keyfile "$issuer.key" \
    -startdate "$start" -enddate "$end" -extfile "$name.ext" -in "$name.csr" -out "$name.pem" \
    -notext
}

# make_cert NAME ISSUER SAN: a certificate signed by ISSUER (without a
# subjectAltName when SAN is empty), valid for 30 days. Settings given before
# the call: bits (2048), md (sha256), cn ("bexta test server"), eku
# (serverAuth; empty for none), ca=1 for an intermediate CA, filler (bytes
# that only make the certificate larger), extra (one more extension line),
# start and end for other dates.
make_cert() {
  local name=$1 issuer=$2 san=$3
  ossl req -newkey "rsa:${bits:-2048}" -nodes -subj "/CN=${cn:-bexta test server}" \
    -keyout "$name.key" -out "$name.csr"
  {
    if [ -n "$san" ]; then echo "subjectAltName=$san"; fi
    if [ "${ca:-0}" = 1 ]; then
      echo basicConstraints=critical,CA:TRUE
      echo keyUsage=critical,keyCertSign,cRLSign
    else
      echo basicConstraints=CA:FALSE
    fi
    if [ -n "${eku-serverAuth}" ]; then echo "extendedKeyUsage=${eku-serverAuth}"; fi
    if [ -n "${filler:-}" ]; then filler_extension "$filler"; fi
    if [ -n "${extra:-}" ]; then echo "$extra"; fi
  } > "$name.ext"
  if [ -n "${start:-}" ]; then
    sign_dated "$name" "$issuer" "$start" "$end"
    return
  fi
  ossl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial \
    -days 30 "-${md:-sha256}" -extfile "$name.ext" -out "$name.pem"
}

# chain NAME INTERMEDIATE...: NAME.pem followed by its intermediates.
chain() {
  local name=$1
  shift
  for issuer in "$@"; do cat "$issuer.pem" >> "$name.pem"; done
}

local_names="DNS:localhost,IP:127.0.0.1"
make_ca ca "bexta test CA"
make_ca other-ca "bexta untrusted CA"
make_cert server ca "$local_names"
make_cert untrusted other-ca "$local_names"
make_cert wrong-name ca "DNS:other.invalid"
start=20200101000000Z end=20200201000000Z make_cert expired ca "$local_names"
make_cert ip-as-dns ca "DNS:127.0.0.1"
make_cert wild-one-label ca "DNS:*.localhost"
make_cert wild ca "DNS:*.a.localhost"
make_cert wild-partial ca "DNS:f*.a.localhost"
cn=localhost make_cert cn-only ca ""
# One dNSName, "localhost", a NUL byte and ".other.invalid", in DER.
extra=2.5.29.17=DER:301a82186c6f63616c686f7374002e6f746865722e696e76616c6964 \
  make_cert nul-in-name ca ""
cn=localhost make_cert cn-beside-san ca "DNS:other.invalid"
bits=1024 make_cert rsa1024 ca "$local_names"
md=sha1 make_cert sha1 ca "$local_names"
ca=1 eku=clientAuth make_cert client-auth-ca ca ""
make_cert client-auth client-auth-ca "$local_names"
chain client-auth client-auth-ca
filler=68000 make_cert big-cert ca "$local_names"
# Seven intermediates of 67 KB each, every one signed by the one before.
issuer=ca
links=()
for i in 1 2 3 4 5 6 7; do
  ca=1 eku="" filler=66000 make_cert "link$i" "$issuer" ""
  issuer=link$i
  links=("link$i" "${links[@]}")
done
make_cert big-chain "$issuer" "$local_names"
chain big-chain "${links[@]}"
openssl x509 -in ca.pem -outform DER -out ca.der
rm -f ./*.csr ./*.ext
