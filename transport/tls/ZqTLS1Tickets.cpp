// RFC 5077 session tickets: sealing, unsealing and the process-wide rotating keys.
#include <cstring>
#include <mutex>

#include "core/QVCipherRijndael.h"
#include "core/QVHash.h"
#include "transport/base/ZqRandom.h"
#include "transport/tls/ZqTLS1HandshakeLayer.h"

namespace tvx {

namespace {

constexpr size_t cNameSize = 16, cKeySize = 16, cEncStart = 32, cMacStart = 160;

struct TTicketKeys {
  std::mutex Lock;
  TBytes Name, Key, PreviousName, PreviousKey;
  int64_t Created = 0;
  void Clear() {
    for (TBytes* b : {&Name, &Key, &PreviousName, &PreviousKey}) {
      WipeMemory(b->data(), b->size());
      b->clear();
    }
    Created = 0;
  }
  ~TTicketKeys() { Clear(); }
};

TTicketKeys& Keys() {
  static TTicketKeys keys;
  return keys;
}

bool StartsWith(const TBytes& Ticket, const TBytes& Name) {
  return !Name.empty() && Ticket.size() >= Name.size() &&
         std::memcmp(Ticket.data(), Name.data(), Name.size()) == 0;
}

void StoreLE32(uint8_t* P, uint32_t V) { WriteUInt32(P, 0, V); }

std::unique_ptr<TCipher_Rijndael> TicketCipher(const TBytes& Key, const uint8_t* IV) {
  auto aes = std::make_unique<TCipher_Rijndael>();
  aes->SetMode(cmCBC);
  aes->SetKey(Key);
  aes->SetIV(std::span<const uint8_t>(IV, 16));
  return aes;
}

TBytes TicketMac(const TBytes& Key, const uint8_t* Data) {
  THMAC mac(&HashClass<THash_SHA2_256>(), Key);
  return mac.ComputeHash(std::span<const uint8_t>(Data, cMacStart));
}

int64_t SystemClock() { return GetLocalUnixTime(); }

}  // namespace

int64_t (*TSessionTickets::Clock)() = SystemClock;

void TSessionTickets::ClearTicketKeys() {
  TTicketKeys& k = Keys();
  std::lock_guard<std::mutex> lock(k.Lock);
  k.Clear();
}

void TSessionTickets::GetTicketKeys(const TZqSecurityOptions& Options, TBytes& KeyName,
                                    TBytes& Key) {
  if (Options.OnGetTicketNameAndPassword) {
    Options.OnGetTicketNameAndPassword(nullptr, KeyName, Key);
    return;
  }
  TTicketKeys& k = Keys();
  std::lock_guard<std::mutex> lock(k.Lock);
  const int64_t now = Clock();
  if (k.Key.empty() || now - k.Created > cKeyLifetime || now < k.Created) {
    WipeMemory(k.PreviousKey.data(), k.PreviousKey.size());
    k.PreviousName = std::move(k.Name);
    k.PreviousKey = std::move(k.Key);
    k.Name.assign(cNameSize, 0);
    k.Key.assign(cKeySize, 0);
    ZqRandom().Random(k.Name.data(), cNameSize);
    ZqRandom().Random(k.Key.data(), cKeySize);
    k.Created = now;
  }
  KeyName = k.Name;
  Key = k.Key;
}

TBytes TSessionTickets::FindTicketKey(const TZqSecurityOptions& Options, const TBytes& Ticket) {
  TBytes key;
  if (Options.OnGetPasswordByTicketName) {
    Options.OnGetPasswordByTicketName(nullptr, Ticket, key);
    return key;
  }
  TTicketKeys& k = Keys();
  std::lock_guard<std::mutex> lock(k.Lock);
  if (StartsWith(Ticket, k.Name)) return k.Key;
  if (StartsWith(Ticket, k.PreviousName)) return k.PreviousKey;
  return key;
}

std::unique_ptr<TZqNewSessionTicketExt> TSessionTickets::SealTicket(
    const TZqSecurityOptions& Options, TZqSSLSessionInfo& Info, TZqSSLProtocol Protocol) {
  auto ticket = std::make_unique<TZqNewSessionTicketExt>();
  ticket->CreationTime = static_cast<uint32_t>(Clock());
  ticket->Lifetime = static_cast<uint32_t>(Options.SessionTicketLifetime);
  ZqRandom().Random(&ticket->AgeAdd, 4);
  ticket->Nonce.assign(8, 0);
  ticket->Nonce[7] = static_cast<uint8_t>(Info.TicketNonceCounter++);
  if (Options.OnCreateNewSessionTicket) {
    Options.OnCreateNewSessionTicket(nullptr, Info, *ticket);
    return ticket;
  }
  TBytes name, key;
  GetTicketKeys(Options, name, key);
  if (name.size() != cNameSize || key.size() != cKeySize) {
    WipeMemory(key.data(), key.size());
    throw EZqError(TZqErrorCode::seInternalError);
  }
  TBytes t(cSealedSize, 0);
  std::memcpy(t.data(), name.data(), cNameSize);
  ZqRandom().Random(t.data() + 16, 16);
  StoreLE32(t.data() + 32, ticket->CreationTime);
  StoreLE32(t.data() + 36, ticket->AgeAdd);
  std::memcpy(t.data() + 40, ticket->Nonce.data(), 8);
  t[48] = static_cast<uint8_t>(Protocol);
  TCipherSuites::WriteCipherAlgorithmCode(Info.CipherAlgorithm, t, 49);
  t[51] = Info.Compression == TZqCompression::csRequired ? 1 : 0;
  const TBytes& id = Info.SessionId;
  t[52] = static_cast<uint8_t>(id.size());
  if (id.size() >= 1 && id.size() <= 32) std::memcpy(t.data() + 53, id.data(), id.size());
  const TBytes& master = Info.GetMasterSecret();
  t[85] = static_cast<uint8_t>(master.size());
  if (master.size() >= 1 && master.size() <= 48)
    std::memcpy(t.data() + 86, master.data(), master.size());
  ZqRandom().Random(t.data() + 134, 26);
  TicketCipher(key, t.data() + 16)->Encrypt(std::span<uint8_t>(t.data() + cEncStart, 128));
  TBytes mac = TicketMac(key, t.data());
  std::memcpy(t.data() + cMacStart, mac.data(), mac.size());
  WipeMemory(key.data(), key.size());
  ticket->Ticket = std::move(t);
  return ticket;
}

bool TSessionTickets::UnsealTicket(const TZqSecurityOptions& Options, TZqNewSessionTicket& Ticket,
                                   TZqSSLSessionInfo& Info) {
  if (Options.OnDecodeTicket) {
    bool valid = false;
    Options.OnDecodeTicket(nullptr, Ticket, Info, valid);
    if (!valid) return false;
  } else {
    const TBytes& t = Ticket.Ticket;
    if (t.size() < cSealedSize) return false;
    TBytes key = FindTicketKey(Options, t);
    if (key.size() != cKeySize) return false;
    TBytes mac = TicketMac(key, t.data());
    if (!ConstantTimeEqual(mac.data(), t.data() + cMacStart, mac.size())) {
      WipeMemory(key.data(), key.size());
      return false;
    }
    TBytes plain(t.begin() + cEncStart, t.begin() + cMacStart);
    TicketCipher(key, t.data() + 16)->Decrypt(std::span<uint8_t>(plain));
    WipeMemory(key.data(), key.size());
    auto at = [&](size_t Offset) { return plain.data() + (Offset - cEncStart); };
    Ticket.CreationTime = ReadUInt32(at(32), 0);
    Ticket.AgeAdd = ReadUInt32(at(36), 0);
    Info.TicketNonce.assign(at(40), at(48));
    bool ok = *at(48) <= static_cast<uint8_t>(TZqSSLProtocol::spTls13);
    if (ok) {
      Info.Protocol = static_cast<TZqSSLProtocol>(*at(48));
      Info.CipherAlgorithm =
          TCipherSuites::CodeToCipherAlgorithm(static_cast<uint16_t>(*at(49) << 8 | *at(50)));
      ok = Info.CipherAlgorithm != TZqSSLCipherAlgorithm::caNone;
    }
    if (ok) {
      Info.Compression = *at(51) == 1 ? TZqCompression::csRequired : TZqCompression::csNone;
      const uint8_t idLength = *at(52), masterLength = *at(85);
      if (idLength >= 1 && idLength <= 32)
        Info.SessionId.assign(at(53), at(53) + idLength);
      else
        Info.SessionId.clear();
      if (masterLength >= 1 && masterLength <= 48) {
        Info.SetMasterSecret(std::span<const uint8_t>(at(86), masterLength));
      } else {
        Info.SetMasterSecret({});
        ok = false;
      }
    }
    WipeMemory(plain.data(), plain.size());
    if (!ok) return false;
  }
  const int64_t lifetime = Options.SessionTicketLifetime;
  if (Ticket.Lifetime != 0) {
    const int32_t age = static_cast<int32_t>(Ticket.Lifetime - Ticket.AgeAdd);
    if (age > lifetime * 1000) return false;
  }
  const int64_t elapsed = Clock() - static_cast<int64_t>(Ticket.CreationTime);
  return elapsed >= 0 && elapsed <= lifetime;
}

}  // namespace tvx
