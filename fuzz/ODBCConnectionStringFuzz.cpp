// ODBC driver connection strings over fuzzed text: split by the ODBC rules, the rest assigned to
// a SQLite connection handle and written back. Besides "no crash": the rest split again gives
// the same pairs, and no message of a failed split or assignment shows a protected value.
#include <cstdint>
#include <string>
#include <vector>

#include "core/RtlStrings.h"
#include "fuzz/FuzzTools.h"
#include "odbc/ODBC_ConnectionString.h"
#include "odbc/ODBC_SQLite.h"

namespace tvx {
namespace {

// The names of the protected keys of the SQLite builder (the encryption key).
bool IsSecretKey(std::string_view Name) {
  return SameText(Name, "Encryption Key") || SameText(Name, "EncryptionKey") ||
         SameText(Name, "Password") || SameText(Name, "PWD");
}

// The protected values of Rest worth looking for (long enough not to occur by chance), and
// Rest with each of them replaced by a marker.
std::vector<std::string> SecretValues(TODBCConnectionStringBuilder& Builder,
                                      const std::string& Rest, std::string& Masked) {
  std::vector<std::string> Values;
  TConnectionStringPairs Pairs = Builder.ParseConnectionString(Rest, true);
  for (int32_t I = 0; I < Pairs->Count(); ++I) {
    const std::string& Value = Pairs->GetValueFromIndex(I);
    const bool Secret = IsSecretKey(Trim(Pairs->GetKey(I)));
    if (Secret && Value.size() >= 6) Values.push_back(Value);
    Builder.AppendParamText(Masked, Pairs->GetKey(I), Secret ? "MaskedSecret" : Value);
  }
  return Values;
}

// The message of assigning Text; empty when it succeeds.
std::string AssignMessage(TODBCConnection& Conn, const std::string& Text) {
  try {
    Conn.SetConnectionString(Text);
    (void)Conn.GetConnectionString();
  } catch (const std::exception& E) {
    return E.what();
  }
  return {};
}

TODBCConnection& Connection() {
  static TODBCRef<TODBCConnection> Conn = [] {
    StartDriver();
    static TODBCRef<TODBCEnvironment> Env = TODBCSqliteEnvironmentClass::Instance().Create();
    return Env->CreateConnection();
  }();
  return *Conn;
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  // A library name would be loaded: not from fuzzed text.
  if (UpperCase(Text).find("LIBRARY") != std::string::npos) return 0;
  TODBCConnection& Conn = Connection();
  TODBCConnectionStringBuilder& Builder = Conn.GetBuilder();
  TODBCConnectionKeys Keys;
  try {
    Keys = Builder.SplitConnectionKeys(Text);
  } catch (const EConnectionStringError&) {
    return 0;
  }
  TODBCConnectionKeys Again = Builder.SplitConnectionKeys(Keys.Rest);
  TVX_FUZZ_CHECK(Again.Rest == Keys.Rest,
                 fuzz::Escaped(Keys.Rest) + " / " + fuzz::Escaped(Again.Rest));
  TVX_FUZZ_CHECK(Again.Driver == Keys.Driver, fuzz::Escaped(Keys.Driver));
  TVX_FUZZ_CHECK(Again.DSN.empty() && Again.FileDSN.empty() && Again.SaveFile.empty(),
                 fuzz::Escaped(Keys.Rest));
  // Names the core reader cannot take (a quote in a name) fail the assignment, which is checked
  // below like any other failure.
  std::vector<std::string> Secrets;
  std::string Masked;
  try {
    Secrets = SecretValues(Builder, Keys.Rest, Masked);
  } catch (const EConnectionStringError&) {
  }
  const std::string Message = AssignMessage(Conn, Keys.Rest);
  // A protected value may be made of text that the message holds anyway (another key's value,
  // the template): only text that goes away with the value counts as shown.
  const std::string MaskedMessage = Secrets.empty() ? "" : AssignMessage(Conn, Masked);
  for (const std::string& Secret : Secrets)
    TVX_FUZZ_CHECK(Message.find(Secret) == std::string::npos ||
                       MaskedMessage.find(Secret) != std::string::npos,
                   fuzz::Escaped(Message));
  return 0;
}
