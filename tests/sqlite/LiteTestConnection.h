// A SQLite connection for the tests: the fakes' command, record set and transaction classes,
// and a counter of Disconnect calls. Header only: every .cpp of this folder is a test.
#pragma once

#include "access/AccessFakes.h"
#include "sqlite/LiteClasses.h"

namespace tvx::test {

class TTestLiteConnection : public TSQLiteConnection {
 public:
  static Owned<TTestLiteConnection> Create() { return Constructed(new TTestLiteConnection()); }
  const TQVCommandClass& GetCommandClass() const override {
    return TQVCommandClassOf<TFakeCommand>::Instance();
  }
  const TQVRecordSetClass& GetRecordSetClass() const override {
    return TQVRecordSetClassOf<TFakeRecordSet>::Instance();
  }
  const TQVTransactionClass& GetTransactionClass() const override {
    return TQVTransactionClassOf<TFakeTransaction>::Instance();
  }
  [[noreturn]] const TQVLoaderClass& GetLoaderClass() const override {
    throw Exception("no loader in the tests");
  }
  [[noreturn]] const TQVMetaDataClass& GetMetaDataClass() const override {
    throw Exception("no metadata in the tests");
  }
  void Connect(const std::string&) override { Connected = true; }
  void Disconnect() override {
    ++Disconnects;
    Connected = false;
  }
  void Ping() override {}
  void AssignConnect(TQVConnection*) override {}

  int Disconnects = 0;

 protected:
  TTestLiteConnection() = default;
};

}  // namespace tvx::test
