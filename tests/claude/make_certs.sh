#!/bin/sh
# Certificates for the test of the authority check (Windows), made with
# openssl into the folder $1: two authorities, and servers made out by the
# first to 127.0.0.1 and to *.beispiel.de; both.pem holds both authorities.
set -e
mkdir -p "$1"
cd "$1"
authority() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$1.key" \
    -out "$1.pem" -days 3650 -subj "/CN=$2" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign
}
server() {
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$1.key" \
    -out "$1.csr" -subj "/CN=$3"
  printf 'subjectAltName=%s\n' "$2" > "$1.cnf"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" \
    -days 3650 -extfile "$1.cnf"
}
authority ca Orvandelle-Test-CA
authority other Andere-Test-CA
server ip IP:127.0.0.1 127.0.0.1
server wild 'DNS:*.beispiel.de' beispiel.de
cat other.pem ca.pem > both.pem
