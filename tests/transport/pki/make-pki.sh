#!/bin/sh
# Makes the test PKI with the openssl CLI: an RSA root, an RSA intermediate (path length 0)
# and leaf certificates for localhost with several key types, plus the special cases the
# transport tests need (client-only, expired, revoked with the intermediate's CRL, SHA-1
# signed, an unknown critical extension, an intermediate without cA, one leaf with every
# extension openssl can write, a second-level intermediate, leaves under the faulty
# intermediates or the root, faulty policies, a PSS-signed leaf, EC, Ed25519 and DSA roots,
# and a CRL past its next update). Certificates are written as .pem and .der, keys as .key.
# Usage: make-pki.sh OUTDIR; prints OUTDIR.
set -eu

out=${1:?usage: make-pki.sh OUTDIR}
rm -rf "$out"
mkdir -p "$out/ca/new"
cd "$out"
: > ca/index.txt
echo 1000 > ca/serial
echo 01 > ca/crlnumber

ossl() { openssl "$@" 2>/dev/null; }
# The certificate's DER next to its PEM.
der() { ossl x509 -in "$1.pem" -outform DER -out "$1.der"; }

cat > ext.cnf <<CNF
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[inter]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[inter_no_ca]
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[inter2]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[inter_no_certsign]
basicConstraints = critical, CA:TRUE
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[policy_duplicate]
basicConstraints = CA:FALSE
certificatePolicies = 1.2.3.4, 1.2.3.4

[policy_any_mapping]
basicConstraints = CA:FALSE
policyMappings = 2.5.29.32.0:1.2.3.5

[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[client]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[revoked]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
crlDistributionPoints = URI:http://127.0.0.1/inter.crl
authorityKeyIdentifier = keyid

[critical_unknown]
basicConstraints = CA:FALSE
subjectAltName = DNS:localhost, IP:127.0.0.1
1.3.6.1.4.1.55555.1 = critical, ASN1:UTF8String:unknown

[all]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment, keyAgreement, encipherOnly, decipherOnly
extendedKeyUsage = serverAuth, clientAuth, codeSigning, emailProtection, timeStamping, OCSPSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
subjectAltName = @names
issuerAltName = URI:http://issuer.example/
certificatePolicies = @cps_policy, @notice_policy
policyMappings = 1.2.3.4:1.2.3.5
crlDistributionPoints = URI:http://crl.example/inter.crl
freshestCRL = URI:http://crl.example/delta.crl
authorityInfoAccess = OCSP;URI:http://ocsp.example/, caIssuers;URI:http://ca.example/inter.crt
subjectInfoAccess = caRepository;URI:http://repo.example/

[names]
DNS.1 = localhost
DNS.2 = all.example
IP.1 = 127.0.0.1
IP.2 = ::1
email.1 = admin@example.com
URI.1 = http://all.example/
RID.1 = 1.2.3.4.5
dirName.1 = dir_section
otherName.1 = 1.3.6.1.4.1.311.20.2.3;UTF8:upn@example.com

[dir_section]
C = US
O = Acme
CN = Directory Name

[cps_policy]
policyIdentifier = 2.23.140.1.2.1
CPS.1 = http://cps.example/cps

[notice_policy]
policyIdentifier = 1.3.6.1.4.1.55555.2
userNotice.1 = @notice

[notice]
explicitText = Explicit notice text
organization = Acme Org
noticeNumbers = 1, 2
CNF

cat > ca.cnf <<CNF
[ca]
default_ca = inter_ca

[inter_ca]
dir = $out/ca
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
crlnumber = \$dir/crlnumber
certificate = $out/inter.pem
private_key = $out/inter.key
default_md = sha256
default_days = 3650
default_crl_days = 3650
policy = any_name
unique_subject = no
copy_extensions = none
email_in_dn = no

[any_name]
countryName = optional
organizationName = optional
commonName = supplied
CNF
cat ext.cnf >> ca.cnf

rsa() { ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1"; }

# The slow keys and parameters first, all at once: their generation is most of the run.
pids=
for k in root inter inter-no-ca leaf-rsa client-rsa sha1 critical-unknown all-extensions inter2 \
  inter-no-certsign expired revoked root2 dst isrg r3; do
  rsa "$k.key" &
  pids="$pids $!"
done
ossl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_pss_keygen_md:sha256 \
  -pkeyopt rsa_pss_keygen_mgf1_md:sha256 -pkeyopt rsa_pss_keygen_saltlen:32 -out leaf-pss.key &
pids="$pids $!"
{ ossl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa.param &&
  ossl genpkey -paramfile dsa.param -out leaf-dsa.key; } &
pids="$pids $!"
# A 1024-bit Diffie-Hellman group for servers that offer a short prime.
ossl dhparam -out dh1024.pem 1024 &
pids="$pids $!"
for p in $pids; do wait "$p"; done

# Root and intermediates.
ossl req -x509 -new -key root.key -sha256 -days 3650 -subj "/C=US/O=Torvex Test/CN=Torvex Test Root" \
  -extensions root -config ext.cnf -out root.pem
cp root.pem ca.pem
ossl req -new -key inter.key -subj "/C=US/O=Torvex Test/OU=Issuing/CN=Torvex Test Intermediate" -out inter.csr
ossl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -sha256 -days 3650 \
  -extfile ext.cnf -extensions inter -out inter.pem
ossl req -new -key inter-no-ca.key -subj "/C=US/O=Torvex Test/CN=Intermediate Without CA" -out inter-no-ca.csr
ossl x509 -req -in inter-no-ca.csr -CA root.pem -CAkey root.key -set_serial 3 -sha256 -days 3650 \
  -extfile ext.cnf -extensions inter_no_ca -out inter-no-ca.pem

# Leaf certificate signed by the intermediate: name, key file, section, subject, extra options.
serial=100
leaf() {
  serial=$((serial + 1))
  ossl req -new -key "$2" -subj "$4" -out "$1.csr"
  ossl x509 -req -in "$1.csr" -CA inter.pem -CAkey inter.key -set_serial $serial -days 825 \
    -extfile ext.cnf -extensions "$3" ${5:-} -out "$1.pem"
}

ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out leaf-p256.key
ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out leaf-p384.key
ossl genpkey -algorithm ED25519 -out leaf-ed25519.key
for k in rsa p256 p384 ed25519 pss dsa; do
  leaf "leaf-$k" "leaf-$k.key" leaf "/C=US/O=Torvex Test/CN=localhost" -sha256
done
leaf client-rsa client-rsa.key client "/C=US/O=Torvex Test/CN=Test Client" -sha256
leaf sha1 sha1.key leaf "/C=US/O=Torvex Test/CN=localhost" -sha1
leaf critical-unknown critical-unknown.key critical_unknown "/C=US/O=Torvex Test/CN=localhost" -sha256
leaf all-extensions all-extensions.key all \
  "/C=US/ST=California/L=San Jose/O=Torvex Test/OU=Unit One/OU=Unit Two/CN=All Extensions/emailAddress=all@example.com" -sha256

# Chain faults: a second intermediate under the path-length-0 one with a leaf below it, a leaf
# below the intermediate without cA, and a leaf that the root signed.
ossl req -new -key inter2.key -subj "/C=US/O=Torvex Test/CN=Second Intermediate" -out inter2.csr
ossl x509 -req -in inter2.csr -CA inter.pem -CAkey inter.key -set_serial 4 -sha256 -days 3650 \
  -extfile ext.cnf -extensions inter2 -out inter2.pem
# Leaf with the RSA leaf key: name, issuer, serial, extension section, extra options.
sub_leaf() {
  ossl req -new -key leaf-rsa.key -subj "/C=US/O=Torvex Test/CN=localhost" -out "$1.csr"
  ossl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "$3" -days 825 -sha256 \
    -extfile ext.cnf -extensions "${4:-leaf}" ${5:-} -out "$1.pem"
}
sub_leaf leaf-inter2 inter2 201
sub_leaf leaf-no-ca inter-no-ca 202
sub_leaf leaf-by-root root 203
# An intermediate without keyCertSign with a leaf, leaves with faulty policies, and a leaf
# signed with RSASSA-PSS.
ossl req -new -key inter-no-certsign.key -subj "/C=US/O=Torvex Test/CN=Intermediate Without CertSign" \
  -out inter-no-certsign.csr
ossl x509 -req -in inter-no-certsign.csr -CA root.pem -CAkey root.key -set_serial 5 -sha256 -days 3650 \
  -extfile ext.cnf -extensions inter_no_certsign -out inter-no-certsign.pem
sub_leaf leaf-no-certsign inter-no-certsign 204
sub_leaf policy-duplicate inter 205 policy_duplicate
sub_leaf policy-any-mapping inter 206 policy_any_mapping
sub_leaf leaf-pss-signed inter 207 leaf "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"
# Self-signed roots with the P-256, Ed25519 and DSA keys.
for k in p256 ed25519 dsa; do
  md=-sha256
  [ "$k" = ed25519 ] && md=
  ossl req -x509 -new -key "leaf-$k.key" $md -days 3650 -subj "/O=Torvex Test/CN=Torvex $k Root" \
    -extensions root -config ext.cnf -out "root-$k.pem"
done

# Through the CA database: an expired leaf, a revoked one and the intermediate's CRL.
ossl req -new -key expired.key -subj "/C=US/O=Torvex Test/CN=localhost" -out expired.csr
ossl ca -batch -config ca.cnf -extensions leaf -notext -startdate 20200101000000Z \
  -enddate 20200201000000Z -in expired.csr -out expired.pem
ossl req -new -key revoked.key -subj "/C=US/O=Torvex Test/CN=localhost" -out revoked.csr
ossl ca -batch -config ca.cnf -extensions revoked -notext -in revoked.csr -out revoked.pem
ossl ca -config ca.cnf -revoke revoked.pem -crl_reason keyCompromise
ossl ca -config ca.cnf -gencrl -out inter.crl
ossl crl -in inter.crl -outform DER -out inter.crl.der
ossl ca -config ca.cnf -gencrl -crl_lastupdate 20200101000000Z -crl_nextupdate 20200201000000Z \
  -out inter-stale.crl

for c in root ca inter inter-no-ca leaf-rsa leaf-p256 leaf-p384 leaf-ed25519 leaf-pss leaf-dsa \
  client-rsa sha1 critical-unknown all-extensions expired revoked inter2 leaf-inter2 leaf-no-ca \
  leaf-by-root inter-no-certsign leaf-no-certsign policy-duplicate policy-any-mapping \
  leaf-pss-signed root-p256 root-ed25519 root-dsa; do
  der "$c"
done

# Peer-validation cases: leaves by host-name form and purpose, weak keys, a foreign root, the
# cross-signed ISRG root below "DST Root CA X3", and store/, a CA folder of hash-style names.
cat >> ext.cnf <<CNF

[wildcard]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:*.example.test

[other_name]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectAltName = DNS:other.test, IP:127.0.0.2

[cn_only]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature

[client_critical]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, clientAuth
subjectAltName = DNS:localhost

[client_plain]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = clientAuth
subjectAltName = DNS:localhost

[any_eku]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, anyExtendedKeyUsage
subjectAltName = DNS:localhost

[no_digital_signature]
basicConstraints = CA:FALSE
keyUsage = critical, keyEncipherment
subjectAltName = DNS:localhost

[self_signed]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectAltName = DNS:localhost
CNF
sub_leaf leaf-wildcard inter 301 wildcard
sub_leaf leaf-other-name inter 302 other_name
sub_leaf leaf-cn-only inter 303 cn_only
sub_leaf leaf-client-critical inter 304 client_critical
sub_leaf leaf-client-plain inter 305 client_plain
sub_leaf leaf-any-eku inter 306 any_eku
sub_leaf leaf-no-digsig inter 307 no_digital_signature
ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out leaf-rsa512.key
leaf leaf-rsa512 leaf-rsa512.key leaf "/C=US/O=Torvex Test/CN=localhost" -sha256
ossl req -x509 -new -key root2.key -sha256 -days 3650 -subj "/C=US/O=Torvex Other/CN=Torvex Other Root" \
  -extensions root -config ext.cnf -out root2.pem
sub_leaf leaf-by-root2 root2 308
# Synthetic ISRG chain (names of their own, so that a real system root never answers).
ossl req -x509 -new -key dst.key -sha256 -days 3650 -subj "/O=Torvex Test/CN=DST Root CA X3" \
  -extensions root -config ext.cnf -out dst-root.pem
ossl req -x509 -new -key isrg.key -sha256 -days 3650 -subj "/O=Torvex Test/CN=ISRG Root X1" \
  -extensions root -config ext.cnf -out isrg-root.pem
ossl req -new -key isrg.key -subj "/O=Torvex Test/CN=ISRG Root X1" -out isrg-cross.csr
ossl x509 -req -in isrg-cross.csr -CA dst-root.pem -CAkey dst.key -set_serial 9 -sha256 -days 3650 \
  -extfile ext.cnf -extensions inter2 -out isrg-cross.pem
ossl req -new -key r3.key -subj "/O=Torvex Test/CN=R3" -out r3.csr
ossl x509 -req -in r3.csr -CA isrg-root.pem -CAkey isrg.key -set_serial 10 -sha256 -days 3650 \
  -extfile ext.cnf -extensions inter -out r3.pem
sub_leaf leaf-r3 r3 309
# Self-signed end-entity certificates for localhost, one of them expired.
ossl req -x509 -new -key leaf-rsa.key -sha256 -days 825 -subj "/O=Torvex Test/CN=Self Signed" \
  -extensions self_signed -config ext.cnf -out self-signed.pem
ossl req -new -key leaf-rsa.key -subj "/O=Torvex Test/CN=Self Signed Expired" -out self-expired.csr
ossl ca -batch -config ca.cnf -selfsign -keyfile leaf-rsa.key -extfile ext.cnf -extensions self_signed \
  -notext -startdate 20200101000000Z -enddate 20200201000000Z -in self-expired.csr -out self-expired.pem
mkdir -p store
cp root.pem store/0a0b0c0d.0
cp isrg-root.pem store/1a1b1c1d.0
cp root2.pem store/2a2b2c2d.1
for c in leaf-wildcard leaf-other-name leaf-cn-only leaf-client-critical leaf-client-plain \
  leaf-any-eku leaf-no-digsig leaf-rsa512 root2 leaf-by-root2 dst-root isrg-root isrg-cross r3 \
  leaf-r3 self-signed self-expired; do
  der "$c"
done
rm -f ./*.csr dsa.param
echo "$out"
