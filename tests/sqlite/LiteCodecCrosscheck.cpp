// The page format against an independent implementation: Debian's Python derives the AES-256
// key from the key's UTF-16LE form (non-UTF-8 bytes by surrogateescape), decrypts every page
// with the cryptography package (CBC, zero IV, the short tail XORed with the encryption of the
// last full block) and reads the result with its own sqlite3 module.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/TestTools.h"
#include "sqlite/LiteCodec.h"
#include "sqlite/engine/LiteGlue.h"

namespace fs = std::filesystem;
using namespace tvx;
using namespace tvx::test;

namespace {

const char* const cScript = R"PY(
import sys, hashlib, sqlite3
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
path, hexkey, out = sys.argv[1], sys.argv[2], sys.argv[3]
u = bytes.fromhex(hexkey).decode('utf-8', 'surrogateescape').encode('utf-16-le', 'surrogatepass')
k = (hashlib.sha1(u).digest() + hashlib.md5(u).digest() + hashlib.sha256(u).digest()
     + hashlib.sha512(u).digest())[:32]
def dec(data):
    full = len(data) // 16 * 16
    d = Cipher(algorithms.AES(k), modes.CBC(b'\0' * 16)).decryptor()
    plain = d.update(data[:full]) + d.finalize()
    ks = Cipher(algorithms.AES(k), modes.ECB()).encryptor().update(data[full - 16:full])
    return plain + bytes(a ^ b for a, b in zip(data[full:], ks))
raw = open(path, 'rb').read()
ps = int.from_bytes(raw[16:18], 'big')
pages = [raw[i:i + ps] for i in range(0, len(raw), ps)]
p1 = pages[0][:100] + dec(pages[0][100:])
assert p1[100] == 0x0D, p1[100]
assert b'CREATE TABLE' in p1
plain = p1 + b''.join(dec(p) for p in pages[1:])
open(out, 'wb').write(plain)
c = sqlite3.connect(out)
print(c.execute('PRAGMA integrity_check').fetchone()[0],
      c.execute('SELECT count(*), sum(length(v)) FROM t').fetchone())
)PY";

TEST(LiteCodecCrosscheck, PythonDecryptsEveryPage) {
  if (!HavePythonModule("cryptography")) GTEST_SKIP() << "no cryptography module";
  LiteCodecRegister();
  const fs::path dir = fs::temp_directory_path() / ("tvx-codec-x-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string script = (dir / "dec.py").string();
  {
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(cScript, f);
    std::fclose(f);
  }
  // clang-format off
  const std::string keys[] = {"password", "p\xC3\xA4ss \xF0\x9F\x98\x80", "\xFF\xFE" "ab\xE2\x82"};
  // clang-format on
  for (const std::string& key : keys) {
    SCOPED_TRACE(ToHex(key));
    const std::string path = (dir / "x.db").string(), out = (dir / "plain.db").string();
    fs::remove(path);
    fs::remove(out);
    sqlite3* db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    ASSERT_EQ(LiteGlueCodecAttach(db, 0, key.data(), static_cast<int>(key.size()), leAES256),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                           "WHERE i < 500) INSERT INTO t(v) SELECT printf('row %05d', i) FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close_v2(db);
    auto r = RunCommand(DebianPython() + " " + ShellQuote(script) + " " + ShellQuote(path) + " " +
                        ToHex(key) + " " + ShellQuote(out) + " 2>&1");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output, "ok (500, 4500)\n");
  }
  fs::remove_all(dir);
}

TEST(LiteCodecCrosscheck, OpensslDecryptsPageTwoToThePlainCopy) {
  if (!HaveTool("openssl")) GTEST_SKIP() << "no openssl";
  LiteCodecRegister();
  const fs::path dir = fs::temp_directory_path() / ("tvx-codec-o-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string enc = (dir / "enc.db").string(), plain = (dir / "plain.db").string();
  const std::string key = "openssl check";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(enc.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  ASSERT_EQ(LiteGlueCodecAttach(db, 0, key.data(), -1, leAES256), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE t(v TEXT);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                         "WHERE i < 1000) INSERT INTO t SELECT printf('value %d', i) FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close_v2(db);
  fs::copy_file(enc, plain);
  ASSERT_EQ(sqlite3_open_v2(plain.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(LiteGlueCodecAttach(db, 0, key.data(), -1, leAES256), SQLITE_OK);
  ASSERT_EQ(sqlite3_rekey(db, "", 0), SQLITE_OK);
  sqlite3_close_v2(db);

  // The AES-256 key: the first 32 bytes of SHA-1 | MD5 of the key's UTF-16LE form.
  std::string wide;
  for (char c : key) wide += std::string{c, '\0'};
  auto r = RunCommandWithInput("sha1sum", wide);
  auto m = RunCommandWithInput("md5sum", wide);
  ASSERT_EQ(r.ExitCode, 0);
  const std::string hexKey = r.Output.substr(0, 40) + m.Output.substr(0, 24);
  auto page = RunCommand("dd if=" + ShellQuote(enc) +
                         " bs=4096 skip=1 count=1 status=none | openssl enc -d -aes-256-cbc -K " +
                         hexKey + " -iv 00000000000000000000000000000000 -nopad | od -An -tx1 -v");
  auto want = RunCommand("dd if=" + ShellQuote(plain) +
                         " bs=4096 skip=1 count=1 status=none | od -An -tx1 -v");
  EXPECT_EQ(page.ExitCode, 0);
  EXPECT_GT(want.Output.size(), 4096u * 2);
  EXPECT_EQ(page.Output, want.Output);
  fs::remove_all(dir);
}

}  // namespace
