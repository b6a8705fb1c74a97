// Streams of the run-time.
#include "core/RtlStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace tvx {

using namespace RtlStreamConsts;

namespace {

// Builds size, exact transfer and copying on a stream's virtual Read, Write and Seek, and
// implements those three over a POSIX descriptor. The file constructor opens the descriptor and
// the destructor closes it. The transfer loops resume after partial or interrupted calls and stop
// when a call moves zero bytes, so a short count is not an error until a Buffer method turns it
// into one. System call failures are raised as exceptions carrying the errno text.
std::string ErrnoText(int Err) { return std::error_code(Err, std::generic_category()).message(); }

[[noreturn]] void RaiseIOError(int Err) { throw EStreamError(SStreamIOError, {ErrnoText(Err)}); }

void CheckCount(int64_t Count) {
  if (Count < 0) throw EStreamError(SNegativeCount, {Count});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TStream

int64_t TStream::GetSize() {
  // Measures by seeking to the end, then restores the position, so the stream must be seekable.
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  // A zero count never reaches Read, so Buffer is not touched then.
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError(SWriteError);
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    // Zero means the whole source: it is rewound, and GetSize leaves it at position 0 for the
    // loop.
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  CheckCount(Count);
  // Chunks hold at most 65536 bytes: a count of 150000 moves as 65536, 65536 and 18928.
  std::vector<uint8_t> buf(static_cast<size_t>(Count < 65536 ? (Count > 0 ? Count : 1) : 65536));
  int64_t left = Count;
  while (left > 0) {
    int64_t n = left < static_cast<int64_t>(buf.size()) ? left : static_cast<int64_t>(buf.size());
    // A source that ends early raises here; chunks already written stay in the target.
    Source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return Count;
}

// ---------------------------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode, uint32_t Rights)
    : FFileName(FileName) {
  if (Mode == fmCreate || (Mode & 0xFF00) == fmCreate) {
    int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
    // With O_EXCL an existing file makes open fail instead of being truncated.
    if ((Mode & fmExclusive) != 0) flags |= O_EXCL;
    FHandle = ::open(FileName.c_str(), flags, static_cast<mode_t>(Rights));
    if (FHandle < 0) {
      // Saved at once, because building the exception's strings may change errno.
      int err = errno;
      throw EFCreateError(SFCreateErrorEx, {FileName, ErrnoText(err)});
    }
    return;
  }
  int flags;
  // The low two bits select the access; share bits are ignored, and the value 3 opens for reading.
  switch (Mode & 0x0003) {
    case fmOpenWrite:
      flags = O_WRONLY;
      break;
    case fmOpenReadWrite:
      flags = O_RDWR;
      break;
    default:
      flags = O_RDONLY;
  }
  FHandle = ::open(FileName.c_str(), flags | O_CLOEXEC);
  if (FHandle < 0) {
    int err = errno;
    throw EFOpenError(SFOpenErrorEx, {FileName, ErrnoText(err)});
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  CheckCount(Count);
  auto* p = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(Count - done));
    if (n < 0) {
      // An interrupted call transferred nothing, so the same range is tried again.
      if (errno == EINTR) continue;
      RaiseIOError(errno);
    }
    // Zero bytes means the end of the file.
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  CheckCount(Count);
  const auto* p = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(Count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIOError(errno);
    }
    // Leaving the loop gives a short count, which WriteBuffer reports as EWriteError.
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int whence = Origin == soBeginning ? SEEK_SET : (Origin == soCurrent ? SEEK_CUR : SEEK_END);
  off_t r = ::lseek(FHandle, static_cast<off_t>(Offset), whence);
  if (r < 0) RaiseIOError(errno);
  return r;
}

void TFileStream::SetSize(int64_t NewSize) {
  // Seeking first leaves the position at NewSize, and a negative size raises here before the file
  // is changed.
  Seek(NewSize, soBeginning);
  if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0) {
    int err = errno;
    throw EStreamError(SStreamSetSize, {ErrnoText(err)});
  }
}

int64_t TFileStream::ReadAt(int64_t Offset, void* Buffer, int64_t Count) {
  CheckCount(Count);
  auto* p = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    // The file offset advances with done, since pread does not move the descriptor's position.
    ssize_t n = ::pread(FHandle, p + done, static_cast<size_t>(Count - done),
                        static_cast<off_t>(Offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIOError(errno);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::WriteAt(int64_t Offset, const void* Buffer, int64_t Count) {
  CheckCount(Count);
  const auto* p = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    ssize_t n = ::pwrite(FHandle, p + done, static_cast<size_t>(Count - done),
                         static_cast<off_t>(Offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIOError(errno);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::FileSize() {
  struct stat st;
  // Unlike GetSize, this needs no seeking, so the position stays untouched.
  if (::fstat(FHandle, &st) != 0) RaiseIOError(errno);
  return st.st_size;
}

}  // namespace tvx
