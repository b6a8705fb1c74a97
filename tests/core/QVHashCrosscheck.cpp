// Digests and HMAC against OpenSSL on random inputs.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/QVHMAC.h"
#include "core/QVHash.h"

namespace tvx {
namespace {

// Makes random inputs, gives them to an outside tool and compares the tool's hex output with this
// library's digests and HMAC. One table drives both OpenSSL tests by tying a digest class to the
// names the command line uses, while the MD2 test talks to a Python script over standard input.
// Output is matched to input purely by order, so each input must yield exactly one result. A
// missing tool skips the test, and fixed seeds make a reported input number repeatable.
struct TDigestTool {
  const THashAlgorithmClass* Class;
  const char* Option;     // openssl dgst option
  const char* MacDigest;  // openssl mac -digest name
};

// A null in the last column keeps a row, here MD4 and BLAKE2b, out of the HMAC test.
const TDigestTool kTools[] = {
    {&HashClass<THash_MD4>(), "-md4 -provider legacy -provider default", nullptr},
    {&HashClass<THash_MD5>(), "-md5", "MD5"},
    {&HashClass<THash_SHA1>(), "-sha1", "SHA1"},
    {&HashClass<THash_SHA2_224>(), "-sha224", "SHA224"},
    {&HashClass<THash_SHA2_256>(), "-sha256", "SHA256"},
    {&HashClass<THash_SHA2_384>(), "-sha384", "SHA384"},
    {&HashClass<THash_SHA2_512>(), "-sha512", "SHA512"},
    {&HashClass<THash_SHA2_512_256>(), "-sha512-256", "SHA512-256"},
    {&HashClass<THash_Blake2b>(), "-blake2b512", nullptr},
};

TEST(QVHashCrosscheck, DigestsAgreeWithOpenSSL) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl not installed";
  test::TTempDir dir;
  std::mt19937 rng(20261227);
  std::vector<TBytes> inputs;
  std::string files;
  for (int i = 0; i < 200; ++i) {
    // Mostly short, some across many blocks.
    const size_t len = i % 10 == 0 ? rng() % 20000 : rng() % 300;
    inputs.push_back(test::RandomBytes(rng, len));
    const auto path = dir / ("m" + std::to_string(i));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // openssl opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(inputs.back().data()),
               static_cast<std::streamsize>(len));
    // Each path brings its own leading space, so the list can be appended straight after the
    // options.
    files += " " + test::ShellQuote(path.string());
  }
  for (const auto& tool : kTools) {
    SCOPED_TRACE(tool.Class->ClassName());
    // One run per digest hashes all 200 files; -r prints the digest first and the file name after
    // it, one file per line.
    const auto r = test::RunCommand(std::string("openssl dgst ") + tool.Option + " -r" + files);
    if (r.ExitCode != 0) {
      // MD4 needs the legacy provider, which some OpenSSL builds lack.
      if (tool.Class == &HashClass<THash_MD4>()) continue;
      FAIL() << "openssl dgst failed";
    }
    std::istringstream lines(r.Output);
    auto h = tool.Class->Create();
    // Seeded anew for each digest, so every digest sees the same sequence of piece lengths.
    std::mt19937 split(5);
    for (size_t i = 0; i < inputs.size(); ++i) {
      std::string digest, name;
      // The name is read only to move on to the next line's digest.
      ASSERT_TRUE(lines >> digest >> name);
      // Fed whole and in random pieces.
      EXPECT_EQ(test::ToHex(h->ComputeHash(inputs[i])), digest) << "input " << i;
      size_t pos = 0;
      while (pos < inputs[i].size()) {
        // A draw of 0 gives an empty piece, which must change nothing; the second bound stops the
        // last piece at the end of the input.
        const size_t n = std::min<size_t>(split() % 200, inputs[i].size() - pos);
        h->TransformBlock(inputs[i], pos, n);
        pos += n;
      }
      // An empty final piece at the very end of the buffer: it adds no data and only finishes the
      // digest.
      h->TransformFinalBlock(inputs[i], inputs[i].size(), 0);
      EXPECT_EQ(test::ToHex(h->HashValue), digest) << "input " << i << " in pieces";
      // TransformFinalBlock leaves the object finished, and ComputeHash would carry on from that
      // state, so the next input needs a restart.
      h->Initialize();
    }
  }
}

TEST(QVHashCrosscheck, Md2AgreesWithPycryptodome) {
  // OpenSSL 3 has no MD2; Debian's pycryptodome (module Cryptodome) has.
  if (!test::HavePythonModule("Cryptodome"))
    GTEST_SKIP() << "Debian's python3 with pycryptodome (Cryptodome) is not installed";
  std::mt19937 rng(1319);
  std::vector<TBytes> inputs;
  std::string input;
  for (int i = 0; i < 200; ++i) {
    inputs.push_back(test::RandomBytes(rng, i % 20 == 0 ? rng() % 3000 : rng() % 100));
    // A dash stands for the empty message and the script turns it back into no bytes, so output
    // line i still belongs to input i.
    input += (inputs.back().empty() ? std::string("-") : test::ToHex(inputs.back())) + "\n";
  }
  const char* script =
      "import sys\n"
      "from Cryptodome.Hash import MD2\n"
      "for line in sys.stdin:\n"
      "    s = line.strip()\n"
      "    print(MD2.new(b'' if s == '-' else bytes.fromhex(s)).hexdigest())\n";
  const auto r =
      test::RunCommandWithInput(test::DebianPython() + " -c " + test::ShellQuote(script), input);
  ASSERT_EQ(r.ExitCode, 0);
  std::istringstream lines(r.Output);
  THash_MD2 md2;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string digest;
    ASSERT_TRUE(lines >> digest);
    EXPECT_EQ(test::ToHex(md2.ComputeHash(inputs[i])), digest) << "input " << i;
  }
}

TEST(QVHashCrosscheck, HmacAgreesWithOpenSSL) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl not installed";
  test::TTempDir dir;
  std::mt19937 rng(99);
  for (const auto& tool : kTools) {
    // Skipped before any random draw, so such a row does not shift the keys and messages of later
    // rows.
    if (tool.MacDigest == nullptr) continue;
    SCOPED_TRACE(tool.Class->ClassName());
    const size_t block = tool.Class->HashSize() > 32 ? 128 : 64;
    // For SHA-256 the middle lengths are 63, 64 and 65, either side of the point where a key stops
    // being padded and is hashed instead. The size_t braces give the list a single element type.
    for (size_t keyLen : {size_t{1}, size_t{20}, block - 1, block, block + 1, size_t{300}}) {
      SCOPED_TRACE(keyLen);
      const TBytes key = test::RandomBytes(rng, keyLen);
      const TBytes msg = test::RandomBytes(rng, rng() % 1000);
      // The same file is reused; opening it for output truncates it, so no bytes of a longer
      // earlier message remain.
      const auto path = dir / "msg";
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(msg.data()),
                 static_cast<std::streamsize>(msg.size()));
      const auto r = test::RunCommand(std::string("openssl mac -digest ") + tool.MacDigest +
                                      " -macopt hexkey:" + test::ToHex(key) + " -in " +
                                      test::ShellQuote(path.string()) + " HMAC");
      ASSERT_EQ(r.ExitCode, 0);
      std::string expected;
      // openssl prints upper-case hex and a line end, while ToHex gives lower case alone. The
      // casts keep negative char values out of isspace and tolower, where they are undefined.
      for (char ch : r.Output)
        if (!isspace(static_cast<unsigned char>(ch)))
          expected += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      THMAC mac(tool.Class, key);
      EXPECT_EQ(test::ToHex(mac.ComputeHash(msg)), expected);
    }
  }
}

}  // namespace
}  // namespace tvx
