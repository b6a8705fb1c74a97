#!/usr/bin/python3
"""SSL 3.0 computations from the formulas of RFC 6101, for the cross-check tests.

Reads one request a line on stdin and writes one line of lower-case hex for each:
  derive SECRET SEED COUNT        section 6.2: MD5(S + SHA1('A' + S + seed)) + MD5(... 'BB' ...) ...
  mac md5|sha1 SECRET SEQ TYPE FRAGMENT
                                  section 5.2.3.1 record MAC (SEQ a decimal number, TYPE a byte)
  handshake MASTER MESSAGES SENDER
                                  sections 5.6.8/5.6.9: MD5 part + SHA part; SENDER is CLNT,
                                  SRVR or - (CertificateVerify: no sender)
  encrypt aes|3des|rc4 KEY IV DATA
                                  the first DATA bytes under the cipher (CBC without padding)
Every byte string is hex; "-" is the empty string.
"""
import hashlib
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    TripleDES = algorithms.TripleDES

PAD_LENGTH = {"md5": 48, "sha1": 40}


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def derive(secret, seed, count):
    out = b""
    i = 1
    while len(out) < count:
        salt = bytes([0x40 + i]) * i
        out += hashlib.md5(secret + hashlib.sha1(salt + secret + seed).digest()).digest()
        i += 1
    return out[:count]


def keyed(name, secret, data):
    # hash(secret + pad_2 + hash(data + secret + pad_1)) with data already in front.
    pad = PAD_LENGTH[name]
    inner = hashlib.new(name, data + secret + b"\x36" * pad).digest()
    return hashlib.new(name, secret + b"\x5c" * pad + inner).digest()


def record_mac(name, secret, seq, content_type, fragment):
    pad = PAD_LENGTH[name]
    header = seq.to_bytes(8, "big") + bytes([content_type]) + len(fragment).to_bytes(2, "big")
    inner = hashlib.new(name, secret + b"\x36" * pad + header + fragment).digest()
    return hashlib.new(name, secret + b"\x5c" * pad + inner).digest()


def handshake(master, messages, sender):
    data = messages + (b"" if sender == "-" else sender.encode("ascii"))
    return keyed("md5", master, data) + keyed("sha1", master, data)


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for b in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) % 256])
    return bytes(out)


def encrypt(name, key, iv, data):
    if name == "rc4":
        return rc4(key, data)
    algorithm = algorithms.AES(key) if name == "aes" else TripleDES(key)
    encryptor = Cipher(algorithm, modes.CBC(iv)).encryptor()
    return encryptor.update(data) + encryptor.finalize()


def answer(words):
    op = words[0]
    if op == "derive":
        return derive(unhex(words[1]), unhex(words[2]), int(words[3]))
    if op == "mac":
        return record_mac(words[1], unhex(words[2]), int(words[3]), int(words[4]), unhex(words[5]))
    if op == "handshake":
        return handshake(unhex(words[1]), unhex(words[2]), words[3])
    if op == "encrypt":
        return encrypt(words[1], unhex(words[2]), unhex(words[3]), unhex(words[4]))
    raise SystemExit("unknown request " + op)


for line in sys.stdin:
    if line.strip():
        print(answer(line.split()).hex())
