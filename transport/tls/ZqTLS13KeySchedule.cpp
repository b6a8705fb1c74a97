// The TLS 1.3 key schedule.
#include "transport/tls/ZqTLS13KeySchedule.h"

#include <algorithm>
#include <cstring>

#include "core/QVHash.h"

namespace tvx {

namespace {

constexpr std::string_view cLabelPrefix = "tls13 ";
constexpr int32_t cMaxBlocks = 255;

void Wipe(TBytes& Bytes) {
  WipeMemory(Bytes.data(), Bytes.size());
  Bytes.clear();
}

// Replaces Target by Value, wiping what Target held.
void Replace(TBytes& Target, TBytes&& Value) {
  WipeMemory(Target.data(), Target.size());
  Target = std::move(Value);
}

// Wipes a secret held only for the length of a scope, also on failure.
struct TWipeOnExit {
  TBytes& Bytes;
  ~TWipeOnExit() { Wipe(Bytes); }
};

}  // namespace

// ---- HKDF-Expand ----

THMACDeriveKeyBytes::THMACDeriveKeyBytes(const THashAlgorithmClass* HashClass,
                                         std::span<const uint8_t> Key,
                                         std::span<const uint8_t> AInfo) {
  if (!HashClass || Key.empty()) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  HMAC = std::make_unique<THMAC>(HashClass, Key);
  Info.reserve(AInfo.size() + 1);
  Info.assign(AInfo.begin(), AInfo.end());
  Info.push_back(0);
  NextBlock();
}

THMACDeriveKeyBytes::~THMACDeriveKeyBytes() {
  WipeMemory(Info.data(), Info.size());
  WipeMemory(Block.data(), Block.size());
  WipeMemory(PreviousBlock.data(), PreviousBlock.size());
}

void THMACDeriveKeyBytes::NextBlock() {
  uint8_t& counter = Info.back();
  if (counter == cMaxBlocks) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  ++counter;
  HMAC->Initialize();
  HMAC->HashCore(PreviousBlock);
  HMAC->HashCore(Info);
  TBytes next = HMAC->HashFinal();
  Replace(PreviousBlock, TBytes(next));
  Replace(Block, std::move(next));
  BlockPosition = 0;
}

void THMACDeriveKeyBytes::GetBytes(std::span<uint8_t> Out) {
  size_t done = 0;
  while (done < Out.size()) {
    if (BlockPosition >= static_cast<int32_t>(Block.size())) NextBlock();
    const size_t n = std::min(Out.size() - done, Block.size() - static_cast<size_t>(BlockPosition));
    std::memcpy(Out.data() + done, Block.data() + BlockPosition, n);
    BlockPosition += static_cast<int32_t>(n);
    done += n;
  }
}

void THMACDeriveKeyBytes::GetBytes(TBytes& Result, int32_t Count) {
  if (Count < 0) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Result.assign(static_cast<size_t>(Count), 0);
  GetBytes(std::span<uint8_t>(Result));
}

// ---- Schedule ----

TTls13KeySchedule::TTls13KeySchedule(TZqHashAlgorithm Hash) { SetHash(Hash); }

TTls13KeySchedule::~TTls13KeySchedule() { Clear(); }

void TTls13KeySchedule::SetHash(TZqHashAlgorithm Hash) {
  FHash = Hash == TZqHashAlgorithm::haSHA2_384 ? Hash : TZqHashAlgorithm::haSHA2_256;
  FHashClass = FHash == TZqHashAlgorithm::haSHA2_384 ? &HashClass<THash_SHA2_384>()
                                                     : &HashClass<THash_SHA2_256>();
  EmptyHash.clear();
}

void TTls13KeySchedule::Alert(TZqAlertDescription Description, TZqErrorCode Code) const {
  if (OnAlert) OnAlert(Description, Code);
  throw EZqAlertError(Code, Description);
}

void TTls13KeySchedule::Mac(TBytes& Result, std::span<const uint8_t> Key,
                            std::span<const uint8_t> Data) const {
  THMAC mac(FHashClass, Key);
  TBytes value = mac.ComputeHash(Data);
  Replace(Result, std::move(value));
}

void TTls13KeySchedule::HkdfExtract(TBytes& PRK, std::span<const uint8_t> Salt,
                                    std::span<const uint8_t> IKM) const {
  Mac(PRK, Salt, IKM);
}

void TTls13KeySchedule::HkdfExpand(TBytes& OKM, std::span<const uint8_t> PRK,
                                   std::span<const uint8_t> AInfo, int32_t Length) const {
  THMACDeriveKeyBytes expand(FHashClass, PRK, AInfo);
  TBytes out;
  expand.GetBytes(out, Length);
  Replace(OKM, std::move(out));
}

void TTls13KeySchedule::HkdfExpandLabel(TBytes& Result, std::span<const uint8_t> Secret,
                                        std::string_view Label, std::span<const uint8_t> Context,
                                        int32_t Length) const {
  if (Context.size() > cMaxContext)
    Alert(TZqAlertDescription::adDecodeError, TZqErrorCode::seInvalidInputArgs);
  if (Length < 0 || Length > 0xFFFF || cLabelPrefix.size() + Label.size() > 255)
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TBytes label;
  label.reserve(4 + cLabelPrefix.size() + Label.size() + Context.size());
  label.push_back(static_cast<uint8_t>(Length >> 8));
  label.push_back(static_cast<uint8_t>(Length));
  label.push_back(static_cast<uint8_t>(cLabelPrefix.size() + Label.size()));
  label.insert(label.end(), cLabelPrefix.begin(), cLabelPrefix.end());
  label.insert(label.end(), Label.begin(), Label.end());
  label.push_back(static_cast<uint8_t>(Context.size()));
  label.insert(label.end(), Context.begin(), Context.end());
  HkdfExpand(Result, Secret, label, Length);
}

void TTls13KeySchedule::DeriveSecret(TBytes& Result, std::span<const uint8_t> Secret,
                                     std::string_view Label,
                                     std::span<const uint8_t> MessagesHash) const {
  HkdfExpandLabel(Result, Secret, Label, MessagesHash, HashLength());
}

const TBytes& TTls13KeySchedule::GetEmptyHash() {
  if (EmptyHash.empty()) EmptyHash = CreateHash()->ComputeHash({});
  return EmptyHash;
}

void TTls13KeySchedule::ComputeEarlySecret(std::span<const uint8_t> Psk) {
  const TBytes zeros(static_cast<size_t>(HashLength()), 0);
  TBytes early;
  TWipeOnExit wipe{early};
  HkdfExtract(early, {}, Psk.empty() ? std::span<const uint8_t>(zeros) : Psk);
  if (!Psk.empty()) {
    DeriveSecret(BinderKey, early, "res binder", GetEmptyHash());
    HkdfExpandLabel(BinderFinishedKey, BinderKey, "finished", {}, HashLength());
  }
  DeriveSecret(ChainSecret, early, "derived", GetEmptyHash());
}

void TTls13KeySchedule::ComputeHandshakeSecrets(std::span<const uint8_t> SharedSecret,
                                                std::span<const uint8_t> TranscriptHash) {
  TBytes handshake;
  TWipeOnExit wipe{handshake};
  HkdfExtract(handshake, ChainSecret, SharedSecret);
  DeriveSecret(ClientHandshakeTrafficSecret, handshake, "c hs traffic", TranscriptHash);
  DeriveSecret(ServerHandshakeTrafficSecret, handshake, "s hs traffic", TranscriptHash);
  Replace(ClientTrafficSecret, TBytes(ClientHandshakeTrafficSecret));
  Replace(ServerTrafficSecret, TBytes(ServerHandshakeTrafficSecret));
  DeriveSecret(ChainSecret, handshake, "derived", GetEmptyHash());
}

void TTls13KeySchedule::ComputeApplicationSecrets(std::span<const uint8_t> TranscriptHash) {
  const TBytes zeros(static_cast<size_t>(HashLength()), 0);
  TBytes master;
  HkdfExtract(master, ChainSecret, zeros);
  Replace(ChainSecret, std::move(master));
  DeriveSecret(ClientApplicationTrafficSecret, ChainSecret, "c ap traffic", TranscriptHash);
  DeriveSecret(ServerApplicationTrafficSecret, ChainSecret, "s ap traffic", TranscriptHash);
  Replace(ClientTrafficSecret, TBytes(ClientApplicationTrafficSecret));
  Replace(ServerTrafficSecret, TBytes(ServerApplicationTrafficSecret));
}

void TTls13KeySchedule::ComputeResumptionSecret(std::span<const uint8_t> TranscriptHash) {
  // Once per connection: a post-handshake authentication flight finds the master secret gone
  // and keeps the resumption secret of the handshake.
  if (ChainSecret.empty()) return;
  DeriveSecret(ResumptionMasterSecret, ChainSecret, "res master", TranscriptHash);
  Wipe(ChainSecret);
}

void TTls13KeySchedule::UpdateTrafficSecret(TBytes& Application, TBytes& Current) {
  TBytes next;
  HkdfExpandLabel(next, Application, "traffic upd", {}, HashLength());
  Replace(Current, TBytes(next));
  Replace(Application, std::move(next));
}

void TTls13KeySchedule::UpdateClientTrafficSecret() {
  UpdateTrafficSecret(ClientApplicationTrafficSecret, ClientTrafficSecret);
}

void TTls13KeySchedule::UpdateServerTrafficSecret() {
  UpdateTrafficSecret(ServerApplicationTrafficSecret, ServerTrafficSecret);
}

std::unique_ptr<TCipherSuite> TTls13KeySchedule::CreateCipherSuite(
    const TZqCipherDefinition& Definition, TCipherPart Part, TZqSSLConnectionEnd Self) const {
  if (Definition.Mode != cmGCM || !Definition.CipherClass)
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  const bool server = Self == TZqSSLConnectionEnd::ceServer;
  const TBytes& local = server ? ServerTrafficSecret : ClientTrafficSecret;
  const TBytes& remote = server ? ClientTrafficSecret : ServerTrafficSecret;
  auto suite = std::make_unique<TCipherSuite>();
  auto build = [&](const TBytes& Secret, std::unique_ptr<TSymmetricAlgorithm>& Cipher, TBytes& IV) {
    TBytes key;
    TWipeOnExit wipe{key};
    HkdfExpandLabel(key, Secret, "key", {}, Definition.KeyLength);
    HkdfExpandLabel(IV, Secret, "iv", {}, cIVLength);
    Cipher = Definition.CipherClass().Create();
    Cipher->SetMode(Definition.Mode);
    Cipher->SetKey(key);
  };
  if (Part != TCipherPart::cpRemote) build(local, suite->WriteCipher, suite->WriteIV);
  if (Part != TCipherPart::cpLocal) build(remote, suite->ReadCipher, suite->ReadIV);
  return suite;
}

void TTls13KeySchedule::ComputeFinished(TBytes& VerifyData, TZqSSLConnectionEnd Sender,
                                        std::span<const uint8_t> TranscriptHash) const {
  const bool server = Sender == TZqSSLConnectionEnd::ceServer;
  const TBytes& handshake = server ? ServerHandshakeTrafficSecret : ClientHandshakeTrafficSecret;
  const TBytes& base =
      !handshake.empty() ? handshake : (server ? ServerTrafficSecret : ClientTrafficSecret);
  TBytes finishedKey;
  TWipeOnExit wipe{finishedKey};
  HkdfExpandLabel(finishedKey, base, "finished", {}, HashLength());
  Mac(VerifyData, finishedKey, TranscriptHash);
}

void TTls13KeySchedule::ClearHandshakeTrafficSecret(TZqSSLConnectionEnd Side) {
  Wipe(Side == TZqSSLConnectionEnd::ceServer ? ServerHandshakeTrafficSecret
                                             : ClientHandshakeTrafficSecret);
}

void TTls13KeySchedule::VerifyFinished(TZqSSLConnectionEnd Self,
                                       std::span<const uint8_t> TranscriptHash,
                                       std::span<const uint8_t> Data) {
  const TZqSSLConnectionEnd peer = Self == TZqSSLConnectionEnd::ceServer
                                       ? TZqSSLConnectionEnd::ceClient
                                       : TZqSSLConnectionEnd::ceServer;
  TBytes expected;
  TWipeOnExit wipe{expected};
  ComputeFinished(expected, peer, TranscriptHash);
  ClearHandshakeTrafficSecret(peer);
  if (Data.size() != expected.size())
    Alert(TZqAlertDescription::adDecodeError, TZqErrorCode::seInvalidMessage);
  if (!ConstantTimeEqual(Data.data(), expected.data(), expected.size()))
    Alert(TZqAlertDescription::adDecryptError, TZqErrorCode::seHashVerificationNotCorrespond);
}

void TTls13KeySchedule::ComputeResumptionPsk(TBytes& Psk, std::span<const uint8_t> ResumptionSecret,
                                             std::span<const uint8_t> TicketNonce) const {
  HkdfExpandLabel(Psk, ResumptionSecret, "resumption", TicketNonce, HashLength());
}

void TTls13KeySchedule::ComputeBinder(TBytes& Binder, std::span<const uint8_t> Prefix,
                                      std::span<const uint8_t> TruncatedHello,
                                      std::span<const uint8_t> ResumptionSecret,
                                      std::span<const uint8_t> TicketNonce) {
  TBytes psk;
  {
    TWipeOnExit wipe{psk};
    ComputeResumptionPsk(psk, ResumptionSecret, TicketNonce);
    ComputeEarlySecret(psk);
  }
  auto hash = CreateHash();
  hash->TransformBlock(Prefix);
  hash->TransformFinalBlock(TruncatedHello);
  Mac(Binder, BinderFinishedKey, hash->HashValue);
}

void TTls13KeySchedule::Clear() {
  for (TBytes* b :
       {&ChainSecret, &BinderKey, &BinderFinishedKey, &ClientTrafficSecret, &ServerTrafficSecret,
        &ClientHandshakeTrafficSecret, &ServerHandshakeTrafficSecret,
        &ClientApplicationTrafficSecret, &ServerApplicationTrafficSecret, &ResumptionMasterSecret})
    Wipe(*b);
}

}  // namespace tvx
