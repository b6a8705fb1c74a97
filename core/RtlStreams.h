// Streams of the run-time: the abstract byte stream with a 64-bit position and the file
// stream over a POSIX file descriptor.
#pragma once

#include <cstdint>
#include <string>

#include "core/Rtl.h"

namespace tvx {

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// File modes (one open mode, or fmCreate; fmCreate | fmExclusive fails when the file exists)
// and share modes (accepted, not enforced).
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmExclusive = 0x0004;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;
inline constexpr uint16_t fmCreate = 0xFF00;  // create or truncate, open for reading and writing

TVX_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
TVX_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);
TVX_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);
TVX_DECLARE_EXCEPTION(EReadError, EStreamError);
TVX_DECLARE_EXCEPTION(EWriteError, EStreamError);

namespace RtlStreamConsts {
inline constexpr TResString SFCreateErrorEx{"rtl.sfcreateerrorex", "Cannot create file \"%s\". %s"};
inline constexpr TResString SFOpenErrorEx{"rtl.sfopenerrorex", "Cannot open file \"%s\". %s"};
inline constexpr TResString SReadError{"rtl.sreaderror", "Stream read error"};
inline constexpr TResString SWriteError{"rtl.swriteerror", "Stream write error"};
inline constexpr TResString SStreamIOError{"rtl.sstreamioerror", "Stream I/O error: %s"};
inline constexpr TResString SStreamSetSize{"rtl.sstreamsetsize",
                                           "Stream size could not be set: %s"};
inline constexpr TResString SNegativeCount{"rtl.snegativecount", "Invalid stream count (%d)"};
}  // namespace RtlStreamConsts

// A byte stream. Read and Write move the position by the bytes they transfer and answer that
// count; the Buffer forms raise when fewer bytes move.
class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  // Changes the size; the position then is NewSize, as for the file stream.
  virtual void SetSize(int64_t NewSize) = 0;
  virtual int64_t GetSize();

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  // EReadError "Stream read error" when fewer than Count bytes were read.
  void ReadBuffer(void* Buffer, int64_t Count);
  // EWriteError "Stream write error" when fewer than Count bytes were written.
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes (all from position 0 when Count is 0) from Source; answers the count.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// A stream over a file. Opening failures raise EFCreateError or EFOpenError with the reason;
// I/O failures raise EStreamError.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& FileName, uint16_t Mode, uint32_t Rights = 0666);
  ~TFileStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

  const std::string& GetFileName() const { return FFileName; }
  int GetHandle() const { return FHandle; }

 protected:
  // Positioned transfers that leave the descriptor's own position alone; they loop over
  // partial transfers and raise EStreamError on failure. Reads answer fewer bytes at the end.
  int64_t ReadAt(int64_t Offset, void* Buffer, int64_t Count);
  int64_t WriteAt(int64_t Offset, const void* Buffer, int64_t Count);
  // The file's size from the descriptor.
  int64_t FileSize();

 private:
  std::string FFileName;
  int FHandle = -1;
};

}  // namespace tvx
