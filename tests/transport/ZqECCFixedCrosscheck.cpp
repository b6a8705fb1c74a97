// K x G in the fixed-limb arithmetic against OpenSSL: the public point that `openssl ec`
// derives for the private scalar K, on every prime curve with a = -3, for scalars near the
// order, past the field's width (the 161-bit orders of secp160r1 and r2) and at random.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "transport/crypto/ZqECC.h"

namespace tvx {
namespace {

// The uncompressed public point OpenSSL derives for the private key K (even-length hex), as
// hex; empty when openssl fails.
std::string OpenSSLPublicPoint(const test::TTempDir& Dir, const char* Curve, const std::string& K) {
  const auto config = Dir / "key.cnf", der = Dir / "key.der";
  FILE* f = std::fopen(config.c_str(), "w");
  if (!f) return {};
  std::fprintf(f,
               "asn1=SEQUENCE:ec\n[ec]\nversion=INTEGER:1\npriv=FORMAT:HEX,OCTETSTRING:%s\n"
               "params=EXPLICIT:0,OID:%s\n",
               K.c_str(), Curve);
  std::fclose(f);
  const auto r = test::RunCommand(
      "openssl asn1parse -genconf " + test::ShellQuote(config.string()) + " -out " +
      test::ShellQuote(der.string()) + " -noout && openssl ec -inform DER -in " +
      test::ShellQuote(der.string()) + " -text -noout 2>/dev/null");
  if (r.ExitCode != 0) return {};
  const size_t from = r.Output.find("pub:"), to = r.Output.find("ASN1 OID");
  if (from == std::string::npos || to == std::string::npos || to < from) return {};
  std::string hex;
  for (size_t i = from + 4; i < to; ++i) {
    const char c = r.Output[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) hex += c;
  }
  return hex;
}

std::string EvenHex(const TBigInteger& V) {
  const std::vector<uint8_t> bytes = V.GetBigEndianBytes();
  return test::ToHex(std::span<const uint8_t>(bytes));
}

TEST(ZqECCFixedCrosscheck, GeneratorProductsAgreeWithOpenSSL) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl not found";
  const struct {
    const char* Name;
    TZqECName Curve;
  } curves[] = {{"secp160r1", TZqECName::secp160r1},  {"secp160r2", TZqECName::secp160r2},
                {"prime192v1", TZqECName::secp192r1}, {"secp224r1", TZqECName::secp224r1},
                {"prime256v1", TZqECName::secp256r1}, {"secp384r1", TZqECName::secp384r1},
                {"secp521r1", TZqECName::secp521r1}};
  test::TTempDir dir;
  std::mt19937_64 rng(160);
  for (const auto& t : curves) {
    SCOPED_TRACE(t.Name);
    const TZqECCurve& c = TZqECCurve::Get(t.Curve);
    ASSERT_TRUE(c.HasFixedArithmetic());
    const TBigInteger& n = c.Order();
    std::vector<TBigInteger> scalars = {TBigInteger::Subtract(n, TBigInteger(1)),
                                        TBigInteger::Subtract(n, TBigInteger(2))};
    // Just past the field's width, below n where the order is the longer.
    std::vector<uint8_t> top(static_cast<size_t>(c.FieldBits() / 8 + 1));
    top[0] = static_cast<uint8_t>(1u << (c.FieldBits() % 8));
    top.back() = 0x2B;
    const TBigInteger past{std::span<const uint8_t>(top)};
    if (past.Less(n)) scalars.push_back(past);
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> raw(static_cast<size_t>((n.BitCount() + 7) / 8));
      for (uint8_t& b : raw) b = static_cast<uint8_t>(rng());
      scalars.push_back(TBigInteger::Modulo(TBigInteger(std::span<const uint8_t>(raw)), n));
    }
    for (const TBigInteger& k : scalars) {
      const std::string hex = EvenHex(k);
      SCOPED_TRACE(hex);
      const std::vector<uint8_t> ours = c.EncodePoint(c.Multiply(c.Generator(), k));
      EXPECT_EQ(test::ToHex(std::span<const uint8_t>(ours)), OpenSSLPublicPoint(dir, t.Name, hex));
    }
  }
}

}  // namespace
}  // namespace tvx
