// The SSL 3.0 key derivation, record MAC, handshake-hash finish and protocol object.
#include "transport/tls/ZqSSL3HandshakeLayer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "transport/tls/ZqLayers.h"
#include "transport/tls/ZqMD5SHA1CSP.h"

namespace tvx {

namespace {

using E = TZqErrorCode;

constexpr int32_t cMaxPad = 48;
// clang-format off
constexpr uint8_t cPad1[cMaxPad] = {
    0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
    0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
    0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36};
constexpr uint8_t cPad2[cMaxPad] = {
    0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
    0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
    0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C};
// clang-format on

std::span<const uint8_t> Pad1(int32_t Length) { return {cPad1, static_cast<size_t>(Length)}; }
std::span<const uint8_t> Pad2(int32_t Length) { return {cPad2, static_cast<size_t>(Length)}; }

// RFC 6101 pads: 48 bytes for MD5, 40 for SHA-1; no other hash has them.
int32_t PadLengthOf(TZqHashAlgorithm Hash) {
  switch (Hash) {
    case TZqHashAlgorithm::haMD5:
      return 48;
    case TZqHashAlgorithm::haSHA1:
      return 40;
    default:
      throw EZqError(E::seInvalidHashAlgorithm);
  }
}

bool HasSsl3Mac(TZqHashAlgorithm Hash) {
  return Hash == TZqHashAlgorithm::haMD5 || Hash == TZqHashAlgorithm::haSHA1;
}

void Wipe(TBytes& Bytes) {
  WipeMemory(Bytes.data(), Bytes.size());
  Bytes.clear();
}

// Wipes the key-block pieces when leaving the scope, also on failure.
struct TKeyBlockPieces {
  TBytes ClientMac, ServerMac, ClientKey, ServerKey, ClientIV, ServerIV;
  ~TKeyBlockPieces() {
    for (TBytes* b : {&ClientMac, &ServerMac, &ClientKey, &ServerKey, &ClientIV, &ServerIV})
      Wipe(*b);
  }
};

// The finish of one half of an SSL 3.0 MD5+SHA-1 digest.
TBytes FinishSsl3Half(THashAlgorithm& Half, bool IsMD5, const TBytes& MasterSecret) {
  TSsl3HandshakeMac mac(IsMD5 ? TZqHashAlgorithm::haMD5 : TZqHashAlgorithm::haSHA1, &Half,
                        MasterSecret);
  return mac.HashFinal();
}

// The MD5+SHA-1 digest learns the SSL 3.0 finish from this unit, once per process.
void InstallSsl3Finisher() {
  static std::once_flag once;
  std::call_once(once, [] { TMD5SHA1CryptoServiceProvider::Ssl3Finisher = &FinishSsl3Half; });
}

constexpr uint8_t cClientSender[4] = {'C', 'L', 'N', 'T'};
constexpr uint8_t cServerSender[4] = {'S', 'R', 'V', 'R'};

}  // namespace

// ---- Derivation stream ----

TSsl3DeriveBytes::TSsl3DeriveBytes(std::span<const uint8_t> ASecret,
                                   std::span<const uint8_t> Randoms, bool ClientFirst) {
  if (Randoms.size() != sizeof Seed) throw EZqError(E::seInvalidInputArgs);
  HashAlgorithm = TZqHashAlgorithm::haMD5;
  Secret.assign(ASecret.begin(), ASecret.end());
  if (ClientFirst) {
    std::memcpy(Seed, Randoms.data(), 64);
  } else {
    std::memcpy(Seed, Randoms.data() + 32, 32);
    std::memcpy(Seed + 32, Randoms.data(), 32);
  }
}

TSsl3DeriveBytes::~TSsl3DeriveBytes() {
  WipeMemory(Secret.data(), Secret.size());
  WipeMemory(Block, sizeof Block);
  WipeMemory(Seed, sizeof Seed);
}

void TSsl3DeriveBytes::NextBlock() {
  if (Counter > cMaxBlocks) throw EZqError(E::seSsl3PseudoRandomError);
  uint8_t salt[cMaxBlocks];
  std::memset(salt, 'A' + Counter - 1, static_cast<size_t>(Counter));
  SHA1.Initialize();
  SHA1.HashCore(std::span<const uint8_t>(salt, static_cast<size_t>(Counter)));
  SHA1.HashCore(Secret);
  SHA1.HashCore(Seed);
  TBytes inner = SHA1.HashFinal();
  MD5.Initialize();
  MD5.HashCore(Secret);
  MD5.HashCore(inner);
  TBytes block = MD5.HashFinal();
  std::memcpy(Block, block.data(), sizeof Block);
  WipeMemory(inner.data(), inner.size());
  WipeMemory(block.data(), block.size());
  SHA1.Initialize();
  MD5.Initialize();
  BlockPosition = 0;
  ++Counter;
}

void TSsl3DeriveBytes::GetBytes(std::span<uint8_t> Out) {
  const size_t left =
      static_cast<size_t>((cMaxBlocks - Counter + 1) * cBlockSize + (cBlockSize - BlockPosition));
  if (Out.size() > left) throw EZqError(E::seSsl3PseudoRandomError);
  size_t done = 0;
  while (done < Out.size()) {
    if (BlockPosition == cBlockSize) NextBlock();
    const size_t n = std::min(Out.size() - done, static_cast<size_t>(cBlockSize - BlockPosition));
    std::memcpy(Out.data() + done, Block + BlockPosition, n);
    BlockPosition += static_cast<int32_t>(n);
    done += n;
  }
}

// ---- Record MAC ----

TSsl3RecordMAC::TSsl3RecordMAC(TZqHashAlgorithm HashAlgorithm, std::span<const uint8_t> Key)
    : FPadLength(PadLengthOf(HashAlgorithm)) {
  if (Key.empty()) throw EZqError(E::seInvalidInputArgs);
  InnerHash = CipherFactory::CreateHash(HashAlgorithm);
  KeyValue.assign(Key.begin(), Key.end());
}

TSsl3RecordMAC::~TSsl3RecordMAC() = default;

void TSsl3RecordMAC::Initialize() {
  InnerHash->Initialize();
  Started = false;
  State = 0;
}

void TSsl3RecordMAC::Start() {
  InnerHash->HashCore(KeyValue);
  InnerHash->HashCore(Pad1(FPadLength));
  Started = true;
}

void TSsl3RecordMAC::HashCore(std::span<const uint8_t> Data) {
  if (!Started) Start();
  InnerHash->HashCore(Data);
}

TBytes TSsl3RecordMAC::HashFinal() {
  if (!Started) Start();  // a message of no bytes still has the key and pad inside
  TBytes inner = InnerHash->HashFinal();
  InnerHash->Initialize();
  InnerHash->HashCore(KeyValue);
  InnerHash->HashCore(Pad2(FPadLength));
  InnerHash->HashCore(inner);
  WipeMemory(inner.data(), inner.size());
  TBytes mac = InnerHash->HashFinal();
  InnerHash->Initialize();
  Started = false;
  return mac;
}

// ---- Handshake hash finish ----

TSsl3HandshakeMac::TSsl3HandshakeMac(TZqHashAlgorithm HashAlgorithm, THashAlgorithm* AInnerHash,
                                     std::span<const uint8_t> Secret)
    : FHashAlgorithm(HashAlgorithm), InnerHash(AInnerHash), FPadLength(PadLengthOf(HashAlgorithm)) {
  if (!AInnerHash || AInnerHash->GetHashSize() != CipherFactory::GetHashSize(HashAlgorithm))
    throw EZqError(E::seInvalidHashAlgorithm);
  if (Secret.empty()) throw EZqError(E::seInvalidInputArgs);
  KeyValue.assign(Secret.begin(), Secret.end());
}

TSsl3HandshakeMac::~TSsl3HandshakeMac() = default;

void TSsl3HandshakeMac::Initialize() {
  InnerHash->Initialize();
  State = 0;
}

void TSsl3HandshakeMac::HashCore(std::span<const uint8_t> Data) { InnerHash->HashCore(Data); }

TBytes TSsl3HandshakeMac::HashFinal() {
  InnerHash->HashCore(KeyValue);
  InnerHash->HashCore(Pad1(FPadLength));
  TBytes inner = InnerHash->HashFinal();
  InnerHash->Initialize();
  const auto outer = CipherFactory::CreateHash(FHashAlgorithm);
  outer->HashCore(KeyValue);
  outer->HashCore(Pad2(FPadLength));
  outer->HashCore(inner);
  WipeMemory(inner.data(), inner.size());
  return outer->HashFinal();
}

// ---- Protocol object ----

TSsl3HandshakeProtocol::TSsl3HandshakeProtocol(THandshakeLayer* AHandshakeLayer,
                                               TZqSSLConnectionEnd AConnectionEnd)
    : THandshakeProtocolService(AHandshakeLayer, AConnectionEnd) {
  InstallSsl3Finisher();
}

void TSsl3HandshakeProtocol::Register() {
  InstallSsl3Finisher();
  RegisterProtocolClass(TZqSSLProtocol::spSsl3,
                        &THandshakeProtocolClassOf<TSsl3HandshakeProtocol>::Instance());
}

std::unique_ptr<TCipherSuite> TSsl3HandshakeProtocol::CreateCipherSuite(
    const TZqCipherDefinition& Definition, TCipherPart /*Part*/) {
  if (!Definition.CipherClass || Definition.Mode == cmGCM || !HasSsl3Mac(Definition.Hash))
    RaiseAlert(TZqAlertDescription::adHandshakeFailure, E::seInvalidCipherAlgorithm);
  auto suite = std::make_unique<TCipherSuite>();
  auto clientCipher = Definition.CipherClass().Create();
  auto serverCipher = Definition.CipherClass().Create();
  const int32_t ivLength = Definition.Mode != cmECB ? clientCipher->GetBlockSize() : 0;
  const int32_t macLength = CipherFactory::GetHashSize(Definition.Hash);

  TKeyBlockPieces k;
  {
    TSsl3DeriveBytes stream(MasterSecret, GetRandoms(), false);
    stream.GetBytes(k.ClientMac, macLength);
    stream.GetBytes(k.ServerMac, macLength);
    stream.GetBytes(k.ClientKey, Definition.KeyLength);
    stream.GetBytes(k.ServerKey, Definition.KeyLength);
    stream.GetBytes(k.ClientIV, ivLength);
    stream.GetBytes(k.ServerIV, ivLength);
  }
  clientCipher->SetMode(Definition.Mode);
  clientCipher->SetKey(k.ClientKey);
  serverCipher->SetMode(Definition.Mode);
  serverCipher->SetKey(k.ServerKey);
  if (ivLength > 0) {  // stream ciphers have none
    clientCipher->SetIV(k.ClientIV);
    serverCipher->SetIV(k.ServerIV);
  }

  const bool server = ConnectionEnd == TZqSSLConnectionEnd::ceServer;
  suite->WriteCipher = std::move(server ? serverCipher : clientCipher);
  suite->ReadCipher = std::move(server ? clientCipher : serverCipher);
  suite->WriteMAC =
      std::make_unique<TSsl3RecordMAC>(Definition.Hash, server ? k.ServerMac : k.ClientMac);
  suite->ReadMAC =
      std::make_unique<TSsl3RecordMAC>(Definition.Hash, server ? k.ClientMac : k.ServerMac);
  return suite;
}

void TSsl3HandshakeProtocol::PRF(std::span<const uint8_t> Secret, std::span<const uint8_t> Seed,
                                 std::string_view /*Label*/) {
  if (Seed.size() != 64) throw EZqError(E::seInvalidInputArgs);
  TBytes master;
  TSsl3DeriveBytes(Secret, Seed, true).GetBytes(master, 48);
  SetMasterSecret(master);
  WipeMemory(master.data(), master.size());
}

TBytes TSsl3HandshakeProtocol::ComputeFinished(TZqSSLConnectionEnd Sender) const {
  TMD5SHA1CryptoServiceProvider csp;
  csp.Protocol = TZqSSLProtocol::spSsl3;
  csp.SetMasterSecret(MasterSecret);
  csp.HashCore(GetTranscript());
  csp.HashCore(std::span<const uint8_t>(Sender == TZqSSLConnectionEnd::ceClient ? cClientSender
                                                                                : cServerSender));
  return csp.HashFinal();
}

void TSsl3HandshakeProtocol::WriteFinished(THandshakeMessage& Msg) {
  TBytes data = ComputeFinished(ConnectionEnd);
  Msg.WriteBytes(data);
  WipeMemory(data.data(), data.size());
}

void TSsl3HandshakeProtocol::VerifyFinished(std::span<const uint8_t> Data) {
  if (Data.size() != static_cast<size_t>(cFinishedSize))
    RaiseAlert(TZqAlertDescription::adDecodeError, E::seInvalidMessage);
  const auto peer = ConnectionEnd == TZqSSLConnectionEnd::ceServer ? TZqSSLConnectionEnd::ceClient
                                                                   : TZqSSLConnectionEnd::ceServer;
  TBytes expected = ComputeFinished(peer);
  const bool equal = ConstantTimeEqual(expected.data(), Data.data(), expected.size());
  WipeMemory(expected.data(), expected.size());
  if (!equal) RaiseAlert(TZqAlertDescription::adDecryptError, E::seHashVerificationNotCorrespond);
}

std::unique_ptr<THashAlgorithm> TSsl3HandshakeProtocol::CreateHandshakeHash() {
  auto csp = std::make_unique<TMD5SHA1CryptoServiceProvider>();
  csp->Protocol = TZqSSLProtocol::spSsl3;
  csp->SetMasterSecret(MasterSecret);
  return csp;
}

}  // namespace tvx
