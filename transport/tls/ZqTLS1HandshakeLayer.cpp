// The TLS 1.0 to 1.2 key schedule.
#include "transport/tls/ZqTLS1HandshakeLayer.h"

#include <algorithm>
#include <cstring>

#include "core/QVHash.h"
#include "transport/tls/ZqMD5SHA1CSP.h"

namespace tvx {

namespace {

void Wipe(TBytes& Bytes) { WipeMemory(Bytes.data(), Bytes.size()); }

// Wipes a set of byte arrays when leaving the scope, also on failure.
struct TWipeScope {
  std::initializer_list<TBytes*> Items;
  ~TWipeScope() {
    for (TBytes* b : Items) Wipe(*b);
  }
};

}  // namespace

// ---- P_hash ----

TExpansionDeriveBytes::TExpansionDeriveBytes(const THashAlgorithmClass* AHashClass,
                                             std::span<const uint8_t> Secret,
                                             std::span<const uint8_t> ASeed) {
  if (!AHashClass || ASeed.empty()) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  HMAC = std::make_unique<THMAC>(AHashClass, Secret);
  HashSize = AHashClass->HashSize();
  Seed.assign(ASeed.begin(), ASeed.end());
  A = HMAC->ComputeHash(Seed);  // A(1)
  NextBlock();
}

TExpansionDeriveBytes::~TExpansionDeriveBytes() {
  Wipe(Seed);
  Wipe(Block);
  Wipe(A);
}

void TExpansionDeriveBytes::NextBlock() {
  HMAC->Initialize();
  HMAC->HashCore(A);
  HMAC->HashCore(Seed);
  Wipe(Block);
  Block = HMAC->HashFinal();
  HMAC->Initialize();
  TBytes next = HMAC->ComputeHash(A);
  Wipe(A);
  A = std::move(next);
  BlockPosition = 0;
}

void TExpansionDeriveBytes::GetBytes(std::span<uint8_t> Out) {
  size_t done = 0;
  while (done < Out.size()) {
    if (BlockPosition >= HashSize) NextBlock();
    size_t n = std::min<size_t>(Out.size() - done, static_cast<size_t>(HashSize - BlockPosition));
    std::memcpy(Out.data() + done, Block.data() + BlockPosition, n);
    BlockPosition += static_cast<int32_t>(n);
    done += n;
  }
}

void TExpansionDeriveBytes::GetBytes(TBytes& Result, int32_t Count) {
  if (Count < 0) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Result.assign(static_cast<size_t>(Count), 0);
  GetBytes(std::span<uint8_t>(Result));
}

// ---- PRFs ----

TBytes TPseudoRandomDeriveBytes::LabelSeed(std::string_view Label, std::span<const uint8_t> Seed) {
  if (Label.empty()) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TBytes out(Label.begin(), Label.end());
  out.insert(out.end(), Seed.begin(), Seed.end());
  return out;
}

TPseudoRandomDeriveBytes1::TPseudoRandomDeriveBytes1(std::span<const uint8_t> Secret,
                                                     std::string_view Label,
                                                     std::span<const uint8_t> Seed,
                                                     TZqHashAlgorithm Hash) {
  HashAlgorithm = Hash;
  TBytes labelSeed = LabelSeed(Label, Seed);
  size_t half = (Secret.size() + 1) / 2;
  TBytes s1(Secret.begin(), Secret.begin() + static_cast<ptrdiff_t>(half));
  TBytes s2(Secret.end() - static_cast<ptrdiff_t>(half), Secret.end());
  TWipeScope wipe{{&s1, &s2}};
  MD5Expansion = std::make_unique<TExpansionDeriveBytes>(&HashClass<THash_MD5>(), s1, labelSeed);
  SHA1Expansion = std::make_unique<TExpansionDeriveBytes>(&HashClass<THash_SHA1>(), s2, labelSeed);
}

void TPseudoRandomDeriveBytes1::GetBytes(std::span<uint8_t> Out) {
  MD5Expansion->GetBytes(Out);
  uint8_t block[64];
  for (size_t done = 0; done < Out.size();) {
    size_t n = std::min(sizeof block, Out.size() - done);
    SHA1Expansion->GetBytes(std::span<uint8_t>(block, n));
    for (size_t i = 0; i < n; ++i) Out[done + i] ^= block[i];
    done += n;
  }
  WipeMemory(block, sizeof block);
}

void TPseudoRandomDeriveBytes::GetBytes(TBytes& Result, int32_t Count) {
  if (Count < 0) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Result.assign(static_cast<size_t>(Count), 0);
  GetBytes(std::span<uint8_t>(Result));
}

TPseudoRandomDeriveBytes12::TPseudoRandomDeriveBytes12(std::span<const uint8_t> Secret,
                                                       std::string_view Label,
                                                       std::span<const uint8_t> Seed,
                                                       TZqHashAlgorithm Hash) {
  HashAlgorithm = Hash;
  TBytes labelSeed = LabelSeed(Label, Seed);
  const THashAlgorithmClass* cls = Hash == TZqHashAlgorithm::haSHA2_384
                                       ? &HashClass<THash_SHA2_384>()
                                       : &HashClass<THash_SHA2_256>();
  Expansion = std::make_unique<TExpansionDeriveBytes>(cls, Secret, labelSeed);
}

void TPseudoRandomDeriveBytes12::GetBytes(std::span<uint8_t> Out) { Expansion->GetBytes(Out); }

// ---- Key schedule ----

std::unique_ptr<TPseudoRandomDeriveBytes> TTls1KeySchedule::CreatePRF(
    TZqSSLProtocol Protocol, std::span<const uint8_t> Secret, std::string_view Label,
    std::span<const uint8_t> Seed, TZqHashAlgorithm Hash) {
  if (Protocol == TZqSSLProtocol::spTls12)
    return std::make_unique<TPseudoRandomDeriveBytes12>(Secret, Label, Seed, Hash);
  return std::make_unique<TPseudoRandomDeriveBytes1>(Secret, Label, Seed, Hash);
}

TBytes TTls1KeySchedule::ComputeMasterSecret(TZqSSLProtocol Protocol,
                                             std::span<const uint8_t> Secret,
                                             std::string_view Label, std::span<const uint8_t> Seed,
                                             TZqHashAlgorithm Hash) {
  TBytes out;
  CreatePRF(Protocol, Secret, Label, Seed, Hash)->GetBytes(out, 48);
  return out;
}

std::unique_ptr<TCipherSuite> TTls1KeySchedule::CreateCipherSuite(
    TZqSSLProtocol Protocol, const TZqCipherDefinition& Definition,
    std::span<const uint8_t> MasterSecret, std::span<const uint8_t> Randoms,
    TZqSSLConnectionEnd ConnectionEnd) {
  if (!Definition.CipherClass || Randoms.size() != 64)
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  const bool aead = Definition.Mode == cmGCM;
  auto suite = std::make_unique<TCipherSuite>();
  auto clientCipher = Definition.CipherClass().Create();
  auto serverCipher = Definition.CipherClass().Create();

  TBytes seed(Randoms.begin() + 32, Randoms.end());
  seed.insert(seed.end(), Randoms.begin(), Randoms.begin() + 32);
  auto prf = CreatePRF(Protocol, MasterSecret, "key expansion", seed, Definition.Hash);
  const int32_t macLen = aead ? 0 : CipherFactory::GetHashSize(Definition.Hash);
  TBytes clientMac, serverMac, clientKey, serverKey, clientIV, serverIV;
  TWipeScope wipe{{&clientMac, &serverMac, &clientKey, &serverKey, &clientIV, &serverIV}};
  prf->GetBytes(clientMac, macLen);
  prf->GetBytes(serverMac, macLen);
  prf->GetBytes(clientKey, Definition.KeyLength);
  prf->GetBytes(serverKey, Definition.KeyLength);
  prf->GetBytes(clientIV, Definition.IVLength);
  prf->GetBytes(serverIV, Definition.IVLength);
  prf.reset();

  for (auto* c : {clientCipher.get(), serverCipher.get()}) c->SetMode(Definition.Mode);
  clientCipher->SetKey(clientKey);
  serverCipher->SetKey(serverKey);
  if (!aead && Definition.IVLength > 0) {
    clientCipher->SetIV(clientIV);
    serverCipher->SetIV(serverIV);
  }
  const bool server = ConnectionEnd == TZqSSLConnectionEnd::ceServer;
  suite->WriteCipher = std::move(server ? serverCipher : clientCipher);
  suite->ReadCipher = std::move(server ? clientCipher : serverCipher);
  if (aead) {
    suite->WriteIV = server ? serverIV : clientIV;
    suite->ReadIV = server ? clientIV : serverIV;
  } else {
    const THashAlgorithmClass* hc = &CipherFactory::GetHashClass(Definition.Hash);
    suite->WriteMAC = std::make_unique<THMAC>(hc, server ? serverMac : clientMac);
    suite->ReadMAC = std::make_unique<THMAC>(hc, server ? clientMac : serverMac);
  }
  return suite;
}

std::unique_ptr<THashAlgorithm> TTls1KeySchedule::CreateHandshakeHash(TZqSSLProtocol Protocol,
                                                                      TZqHashAlgorithm Hash) {
  if (Protocol != TZqSSLProtocol::spTls12) {
    auto csp = std::make_unique<TMD5SHA1CryptoServiceProvider>();
    csp->Protocol = TZqSSLProtocol::spTls1;
    return csp;
  }
  if (Hash == TZqHashAlgorithm::haSHA2_384) return std::make_unique<THash_SHA2_384>();
  return std::make_unique<THash_SHA2_256>();
}

TBytes TTls1KeySchedule::ComputeFinished(TZqSSLProtocol Protocol,
                                         std::span<const uint8_t> MasterSecret,
                                         TZqSSLConnectionEnd Sender,
                                         std::span<const uint8_t> TranscriptHash,
                                         TZqHashAlgorithm Hash) {
  const char* label =
      Sender == TZqSSLConnectionEnd::ceClient ? "client finished" : "server finished";
  TBytes out;
  CreatePRF(Protocol, MasterSecret, label, TranscriptHash, Hash)->GetBytes(out, 12);
  return out;
}

bool TTls1KeySchedule::VerifyFinished(TZqSSLProtocol Protocol,
                                      std::span<const uint8_t> MasterSecret,
                                      TZqSSLConnectionEnd Self,
                                      std::span<const uint8_t> TranscriptHash,
                                      TZqHashAlgorithm Hash, std::span<const uint8_t> Data,
                                      TZqAlertDescription& Alert, TZqErrorCode& Code) {
  if (Data.size() != 12) {
    Alert = TZqAlertDescription::adDecodeError;
    Code = TZqErrorCode::seInvalidMessage;
    return false;
  }
  const auto peer = Self == TZqSSLConnectionEnd::ceClient ? TZqSSLConnectionEnd::ceServer
                                                          : TZqSSLConnectionEnd::ceClient;
  TBytes expected = ComputeFinished(Protocol, MasterSecret, peer, TranscriptHash, Hash);
  const bool equal = ConstantTimeEqual(expected.data(), Data.data(), 12);
  Wipe(expected);
  if (!equal) {
    Alert = TZqAlertDescription::adDecryptError;
    Code = TZqErrorCode::seHashVerificationNotCorrespond;
  }
  return equal;
}

}  // namespace tvx

namespace tvx {

// ---- TLS 1.2 signature schemes ----

namespace {
using S = TZqSSLSignatureScheme;
enum TSchemeKey : uint8_t { skRsae, skPss, skEc, skEd25519 };
struct TSchemeInfo {
  TSchemeKey Key;
  TZqHashAlgorithm Hash;
};
// clang-format off
constexpr TSchemeInfo cSchemes[cZqSSLSignatureSchemeCount] = {
    {skRsae, TZqHashAlgorithm::haSHA2_256}, {skRsae, TZqHashAlgorithm::haSHA2_384},
    {skRsae, TZqHashAlgorithm::haSHA2_512}, {skEc, TZqHashAlgorithm::haSHA2_256},
    {skEc, TZqHashAlgorithm::haSHA2_384},   {skEc, TZqHashAlgorithm::haSHA2_512},
    {skRsae, TZqHashAlgorithm::haSHA2_256}, {skRsae, TZqHashAlgorithm::haSHA2_384},
    {skRsae, TZqHashAlgorithm::haSHA2_512}, {skPss, TZqHashAlgorithm::haSHA2_256},
    {skPss, TZqHashAlgorithm::haSHA2_384},  {skPss, TZqHashAlgorithm::haSHA2_512},
    {skEd25519, TZqHashAlgorithm::haNone},  {skRsae, TZqHashAlgorithm::haSHA1},
    {skEc, TZqHashAlgorithm::haSHA1}};
// clang-format on

const TSchemeInfo* InfoOf(S Scheme) {
  const auto i = static_cast<size_t>(Scheme);
  return i < static_cast<size_t>(cZqSSLSignatureSchemeCount) ? &cSchemes[i] : nullptr;
}
}  // namespace

const TTls12Signatures::TSchemes& TTls12Signatures::Accepted() {
  static const TSchemes accepted = [] {
    TSchemes v;
    for (int i = 0; i <= static_cast<int>(S::ssEd25519); ++i) v.push_back(static_cast<S>(i));
    return v;
  }();
  return accepted;
}

void TTls12Signatures::WriteSignatureAlgorithms(THandshakeMessage& Msg) {
  Msg.WriteUInt16(static_cast<uint16_t>(Accepted().size() * 2));
  for (S s : Accepted()) Msg.WriteUInt16(TCipherSuites::SignatureSchemeToCode(s));
}

void TTls12Signatures::ReadSignatureAlgorithms(THandshakeMessage& Msg, TSchemes& Schemes) {
  const uint16_t length = Msg.ReadUInt16();
  if (length == 0) return;
  TSchemes read;
  for (int i = 0; i < length / 2; ++i) {
    const S s = TCipherSuites::CodeToSignatureScheme(Msg.ReadUInt16());
    if (InfoOf(s)) read.push_back(s);
  }
  if (length % 2) Msg.Skip(1);
  Schemes = std::move(read);
}

bool TTls12Signatures::SchemeFitsKey(S Scheme, const TZqKey& Key) {
  const TSchemeInfo* info = InfoOf(Scheme);
  if (!info || !Key.GetIsReady()) return false;
  const std::string oid = Key.GetAlgorithmOId();
  switch (info->Key) {
    case skRsae:
      return oid == "1.2.840.113549.1.1.1";
    case skPss:
      return oid == "1.2.840.113549.1.1.10";
    case skEc:
      return oid == "1.2.840.10045.2.1";
    default:
      return Key.GetIsEd25519();
  }
}

bool TTls12Signatures::Contains(const TSchemes& Schemes, S Scheme) {
  return std::find(Schemes.begin(), Schemes.end(), Scheme) != Schemes.end();
}

bool TTls12Signatures::SelectScheme(const TSchemes& Peer, const TZqKey& Key,
                                    const TSchemes& Allowed, S& Scheme) {
  for (S s : Peer)
    if (Contains(Allowed, s) && SchemeFitsKey(s, Key)) {
      Scheme = s;
      return true;
    }
  return false;
}

TZqHashAlgorithm TTls12Signatures::SchemeHash(S Scheme) {
  const TSchemeInfo* info = InfoOf(Scheme);
  return info ? info->Hash : TZqHashAlgorithm::haNone;
}

bool TTls12Signatures::SchemeIsPSS(S Scheme) {
  return Scheme >= S::ssRSA_PSS_RSAE_SHA256 && Scheme <= S::ssRSA_PSS_PSS_SHA512;
}

}  // namespace tvx
