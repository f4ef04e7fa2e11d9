#!/usr/bin/env bash
# Makes throw-away certificates for the TLS tests in DIR: a test CA that the
# tests trust, another CA that nobody trusts, and server certificates for
# localhost and 127.0.0.1 (trusted, from the untrusted CA, expired) and for
# another name. Nothing here is ever committed; every run makes new keys.
# usage: make-test-certs.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"

ossl() { openssl "$@" 2> /dev/null; }

make_ca() {
  local name=$1 subject=$2
  ossl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=$subject" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$name.key" -out "$name.pem"
}

# make_server NAME CA SAN [START END]: a server certificate signed by CA,
# valid for 30 days from now, or between START and END (YYYYMMDDHHMMSSZ).
make_server() {
  local name=$1 ca=$2 san=$3 start=${4:-} end=${5:-}
  ossl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=bexta test server" \
    -keyout "$name.key" -out "$name.csr"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" \
    > "$name.ext"
  if [ -z "$start" ]; then
    ossl x509 -req -in "$name.csr" -CA "$ca.pem" -CAkey "$ca.key" -CAcreateserial -days 30 \
      -sha256 -extfile "$name.ext" -out "$name.pem"
    return
  fi
  # openssl x509 cannot date a certificate in the past; openssl ca can.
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
  ossl ca -batch -config "ca-$name/ca.cnf" -cert "$ca.pem" -keyfile "$ca.key" \
    -startdate "$start" -enddate "$end" -extfile "$name.ext" -in "$name.csr" -out "$name.pem" \
    -notext
}

make_ca ca "bexta test CA"
make_ca other-ca "bexta untrusted CA"
make_server server ca "DNS:localhost,IP:127.0.0.1"
make_server untrusted other-ca "DNS:localhost,IP:127.0.0.1"
make_server wrong-name ca "DNS:other.invalid"
make_server expired ca "DNS:localhost,IP:127.0.0.1" 20200101000000Z 20200201000000Z
openssl x509 -in ca.pem -outform DER -out ca.der
rm -f ./*.csr ./*.ext
