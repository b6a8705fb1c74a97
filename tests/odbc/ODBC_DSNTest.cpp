// Splitting driver connection strings, the installer-library loader and the reading of data
// sources through it.
#include <gtest/gtest.h>

#include <string>

#include "ConnectFixture.h"
#include "odbc/ODBC_ConnectionString.h"
#include "odbc/ODBC_DSN.h"

namespace tvx::test {
namespace {

struct TSplitCase {
  const char* Text;
  const char* Driver;
  const char* DSN;
  const char* FileDSN;
  const char* SaveFile;
  const char* Rest;
};

// clang-format off
const TSplitCase cSplitCases[] = {
    {"DRIVER={Torvex SQLite};DSN=x;UID=;PWD=;Database={/t/a;b.db}", "Torvex SQLite", "x", "", "", "DRIVER=Torvex SQLite;Database=\"/t/a;b.db\""},
    {"dsn=x;FileDsn=f.dsn;SaveFile=s.dsn;Busy Timeout=3", "", "x", "f.dsn", "s.dsn", "Busy Timeout=3"},
    {"Database={a}}b};Description=\"q\"\"x\"", "", "", "", "", "Database=\"a}b\";Description=\"q\"\"x\""},
    {"  ;;Database = /d/x.db ; ", "", "", "", "", "Database=/d/x.db"},
    {"Description={ two  blanks };Extension List={a=b}", "", "", "", "", "Description=\" two  blanks \";Extension List=\"a=b\""},
    {"", "", "", "", "", ""},
    {"DRIVER={Torv};DSN=x;DRIVER=;DSN=", "Torv", "x", "", "", "DRIVER=Torv"},
};
// clang-format on

class SplitTest : public ConnectFixture {};

TEST_F(SplitTest, KeysAndRest) {
  TODBCConnectionStringBuilder& Builder = Conn().GetBuilder();
  for (const TSplitCase& C : cSplitCases) {
    SCOPED_TRACE(C.Text);
    TODBCConnectionKeys Keys = Builder.SplitConnectionKeys(C.Text);
    EXPECT_EQ(Keys.Driver, C.Driver);
    EXPECT_EQ(Keys.DSN, C.DSN);
    EXPECT_EQ(Keys.FileDSN, C.FileDSN);
    EXPECT_EQ(Keys.SaveFile, C.SaveFile);
    EXPECT_EQ(Keys.Rest, C.Rest);
    // The rest, read by the builder's own parser, gives the same pairs back.
    TConnectionStringPairs Pairs = Builder.ParseConnectionString(Keys.Rest, true);
    TODBCConnectionKeys Again = Builder.SplitConnectionKeys(Keys.Rest);
    EXPECT_EQ(Again.Rest, Keys.Rest);
    if (&C == &cSplitCases[0]) {
      EXPECT_EQ(Pairs->GetValue("Database"), "/t/a;b.db");
    }
  }
}

TEST_F(SplitTest, MalformedTextsRaise) {
  const char* cBad[] = {"=x", "Database", "Database={/a;b", "Database={a}b;", "Key=\"open"};
  for (const char* Text : cBad) {
    SCOPED_TRACE(Text);
    EXPECT_THROW(Conn().GetBuilder().SplitConnectionKeys(Text), EConnectionStringError);
  }
}

TEST_F(SplitTest, MalformedDriverConnectPostsTheWarningAndOpensNothing) {
  EXPECT_EQ(DriverConnect("=x"), SQL_ERROR);
  EXPECT_EQ(DbcDiag(), "01S00|[Torvex][ODBC][SQLite]Connection parameter name missing");
  EXPECT_FALSE(Conn().IsConnected());
}

class ReadDSNTest : public ConnectFixture {
 protected:
  bool Read(const std::string& Name, std::string& Pairs) {
    return Object<TODBCEnvironment>(Env).GetDSNReader().ReadDSN(Name, Pairs, Conn().GetBuilder());
  }
};

TEST_F(ReadDSNTest, KnownKeysInTheBuildersOrder) {
  WriteIni(
      "[x]\nDriver=Torvex SQLite\nDescription=d\nDatabase=b.db\nODBCBehavior=2\nFoo=1\n"
      "[only]\nDriver=Torvex SQLite\n"
      "[odd]\nDatabase=/a;b.db\nDescription=say \"hi\"\n");
  std::string Pairs = "stale";
  EXPECT_TRUE(Read("x", Pairs));
  EXPECT_EQ(Pairs, "Description=d;ODBCBehavior=2;Database=b.db;");
  EXPECT_TRUE(Read("only", Pairs));
  EXPECT_EQ(Pairs, "");
  EXPECT_FALSE(Read("missing", Pairs));
  EXPECT_EQ(Pairs, "");
  EXPECT_TRUE(Read("odd", Pairs));
  EXPECT_EQ(Pairs, "Description=\"say \"\"hi\"\"\";Database=\"/a;b.db\";");
}

TEST_F(ReadDSNTest, LongValuesAreReadWhole) {
  const std::string Long(5000, 'v');
  WriteIni("[x]\nDescription=" + Long + "\nDatabase=" + std::string(9000, 'w') + "\n");
  std::string Pairs;
  ASSERT_TRUE(Read("x", Pairs));
  EXPECT_EQ(Pairs, "Description=" + Long + ";Database=" + std::string(9000, 'w') + ";");
}

TEST_F(ReadDSNTest, Loader) {
  TODBCDSN Loader;
  EXPECT_EQ(Loader.GetLibName(), "");
  EXPECT_EQ(Loader.GetLibraryName(), "libodbcinst.so.2");
  if (Loader.TryLoad()) {
    EXPECT_EQ(Loader.GetLibName(), "libodbcinst.so.2");
  }
  Loader.SetLibName(TVX_INSTALLER_STUB_A);
  EXPECT_FALSE(Loader.IsLoaded());
  EXPECT_NE(Loader.TryLoad(), nullptr);
  Loader.SetLibName(TVX_INSTALLER_STUB_A);
  EXPECT_TRUE(Loader.IsLoaded()) << "the same name keeps the library";
  Loader.SetLibName("libtvx-no-such-installer.so");
  EXPECT_FALSE(Loader.IsLoaded());
  EXPECT_EQ(Loader.TryLoad(), nullptr);
  std::string Pairs = "x";
  EXPECT_FALSE(Loader.ReadDSN("x", Pairs, Conn().GetBuilder()));
  EXPECT_EQ(Pairs, "");
  EXPECT_EQ(Loader.GetLibraryName(), "libtvx-no-such-installer.so");
}

TEST_F(ReadDSNTest, MissingLibraryAndMissingSourceThroughTheExports) {
  WriteIni("[x]\nDatabase=" + File("b.db") + "\n");
  EXPECT_EQ(Connect("missing"), SQL_ERROR);
  EXPECT_EQ(DbcDiag(),
            "IM002|[Torvex][ODBC]Data source name not found and no default driver specified");
  EXPECT_EQ(DriverConnect("DRIVER={Torvex SQLite};DSN=missing"), SQL_ERROR);
  EXPECT_EQ(DbcDiag(),
            "IM002|[Torvex][ODBC]Data source name not found and no default driver specified");
  Object<TODBCEnvironment>(Env).GetDSNReader().SetLibName("libtvx-no-such-installer.so");
  EXPECT_EQ(Connect("x"), SQL_ERROR);
  EXPECT_EQ(DbcDiag(),
            "HY000|[Torvex][ODBC][SQLite]Cannot load library: libtvx-no-such-installer.so");
  EXPECT_FALSE(Conn().IsConnected());
}

TEST_F(ReadDSNTest, ConfigLibraryReplacesOnlyALibraryThatCannotLoad) {
  TODBCDSN& Reader = Object<TODBCEnvironment>(Env).GetDSNReader();
  Conn().SetProp(prConfigLibrary, Variant(std::string(TVX_INSTALLER_STUB_B)));
  EXPECT_EQ(Conn().GetProp(prConfigLibrary).AsString(), TVX_INSTALLER_STUB_A);
  Reader.SetLibName("libtvx-no-such-installer.so");
  Conn().SetProp(prConfigLibrary, Variant(std::string(TVX_INSTALLER_STUB_B)));
  EXPECT_EQ(Conn().GetProp(prConfigLibrary).AsString(), TVX_INSTALLER_STUB_B);
  EXPECT_NE(Reader.TryLoad(), nullptr);
}

}  // namespace
}  // namespace tvx::test
