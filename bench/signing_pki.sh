# Sourced by the benchmarks: a throwaway root CA (ca.pem, ca.key) and a code-signing
# certificate it issues (s.pem, s.key), in the current folder, valid for a day.
#   make_signing_pki "ROOT NAME"
make_signing_pki() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 \
    -subj "/CN=$1" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout s.key -out s.csr -subj "/CN=Bench" 2>/dev/null
  printf 'extendedKeyUsage=codeSigning\n' >s.ext
  openssl x509 -req -in s.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out s.pem -days 1 \
    -extfile s.ext 2>/dev/null
}
