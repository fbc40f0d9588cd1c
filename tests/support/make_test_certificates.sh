#!/bin/sh
# Makes throwaway certificates for TLS tests in the folder DIR (created if
# missing), with the openssl command only. Never commit the output.
#
# Usage: make_test_certificates.sh DIR
#
# Files (each certificate NAME.pem has its key NAME.key, all EC P-256):
#   ca.pem            the test CA ("Quillo Test CA")
#   server.pem        localhost, 127.0.0.1 and ::1, signed by ca
#   wrong-name.pem    only wrong-name.invalid, signed by ca
#   no-ip.pem         localhost without IP entries, signed by ca
#   expired.pem       like server.pem, valid only during 2020-01-01, signed by ca
#   other-ca.pem      a second CA, unrelated to ca
#   other-server.pem  like server.pem, signed by other-ca
#   NAME.sha256       for each server certificate above: its SHA-256 fingerprint
#                     as AA:BB:... (upper case, as `openssl x509 -fingerprint` shows)
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir"
cd "$dir"

# An `openssl ca` setup per CA: it is the one signer in OpenSSL 3.0 that takes
# explicit start and end dates, which the expired certificate needs.
ca_config() {
  name=$1
  mkdir -p "$name.db"
  : >"$name.db/index.txt"
  cat >"$name.cnf" <<EOF
[ca]
default_ca = this_ca
[this_ca]
dir = $name.db
database = \$dir/index.txt
new_certs_dir = \$dir
certificate = $name.pem
private_key = $name.key
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
rand_serial = yes
[any_name]
commonName = supplied
[leaf]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
}

new_key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null
}

make_ca() {
  name=$1 subject=$2
  new_key "$name"
  openssl req -x509 -new -key "$name.key" -subj "/CN=$subject" -days 30 -sha256 \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$name.pem"
  ca_config "$name"
}

# make_leaf CA NAME CN SAN [START END]: START/END as YYYYMMDDHHMMSSZ.
make_leaf() {
  ca=$1 name=$2 cn=$3 san=$4
  new_key "$name"
  openssl req -new -key "$name.key" -subj "/CN=$cn" -out "$name.csr"
  # [leaf] is the last section of the CA's config: the names go there.
  { cat "$ca.cnf"; printf 'subjectAltName = %s\n' "$san"; } >"$name.cnf"
  if [ $# -ge 6 ]; then
    set -- -startdate "$5" -enddate "$6"
  else
    set -- -days 30
  fi
  openssl ca -batch -notext -config "$name.cnf" -extensions leaf "$@" -in "$name.csr" \
    -out "$name.pem" 2>"$name.err" >/dev/null || {
    cat "$name.err" >&2
    exit 1
  }
  rm -f "$name.csr" "$name.cnf" "$name.err"
}

all_names="DNS:localhost,IP:127.0.0.1,IP:::1"

make_ca ca "Quillo Test CA"
make_leaf ca server localhost "$all_names"
make_leaf ca wrong-name wrong-name.invalid "DNS:wrong-name.invalid"
make_leaf ca no-ip localhost "DNS:localhost"
make_leaf ca expired localhost "$all_names" 20200101000000Z 20200102000000Z
make_ca other-ca "Quillo Other Test CA"
make_leaf other-ca other-server localhost "$all_names"

for name in server wrong-name no-ip expired other-server; do
  openssl x509 -in "$name.pem" -noout -fingerprint -sha256 | sed 's/^.*=//' >"$name.sha256"
done
rm -rf ca.db other-ca.db ca.cnf other-ca.cnf
