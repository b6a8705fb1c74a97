// The catalog object of a connection (TODBCMetaData): the catalog functions' answers.
#pragma once

namespace tvx {

class TODBCConnection;

// Owned by its connection and never one of its child handles.
class TODBCMetaData {
 public:
  explicit TODBCMetaData(TODBCConnection& Connection) : FConnection(Connection) {}
  virtual ~TODBCMetaData() = default;
  TODBCMetaData(const TODBCMetaData&) = delete;
  TODBCMetaData& operator=(const TODBCMetaData&) = delete;

  TODBCConnection& GetConnection() const noexcept { return FConnection; }

 private:
  TODBCConnection& FConnection;
};

}  // namespace tvx
