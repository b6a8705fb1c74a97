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

// The protected values of Text worth looking for: long enough not to occur by chance and
// written once in the text.
std::vector<std::string> SecretValues(TODBCConnectionStringBuilder& Builder,
                                      const std::string& Rest, const std::string& Text) {
  std::vector<std::string> Values;
  TConnectionStringPairs Pairs = Builder.ParseConnectionString(Rest, true);
  for (int32_t I = 0; I < Pairs->Count(); ++I) {
    const std::string& Value = Pairs->GetValueFromIndex(I);
    if (!IsSecretKey(Trim(Pairs->GetKey(I))) || Value.size() < 6) continue;
    size_t First = Text.find(Value);
    if (First != std::string::npos && Text.find(Value, First + 1) == std::string::npos)
      Values.push_back(Value);
  }
  return Values;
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
  try {
    Secrets = SecretValues(Builder, Keys.Rest, Text);
  } catch (const EConnectionStringError&) {
  }
  std::string Message;
  try {
    Conn.SetConnectionString(Keys.Rest);
    (void)Conn.GetConnectionString();
  } catch (const std::exception& E) {
    Message = E.what();
  }
  for (const std::string& Secret : Secrets)
    TVX_FUZZ_CHECK(Message.find(Secret) == std::string::npos, fuzz::Escaped(Message));
  return 0;
}
