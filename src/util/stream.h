// Byte streams: the small abstraction the encoders and the connection read
// from and write to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/descriptor.h"

namespace quillo {

enum class SeekOrigin { kBegin, kCurrent, kEnd };

// An abstract byte stream with a position. Read and Write return the number of
// bytes moved; Seek returns the new position, or -1 where a stream cannot seek.
class Stream {
 public:
  virtual ~Stream() = default;
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t Size();

  int64_t Position() { return Seek(0, SeekOrigin::kCurrent); }
  void SetPosition(int64_t position) { Seek(position, SeekOrigin::kBegin); }

  // Reads exactly count bytes; throws StreamError when fewer arrive.
  void ReadExactly(void* buffer, std::size_t count);
  // Writes all count bytes; throws StreamError when fewer are taken.
  void WriteAll(const void* buffer, std::size_t count);
  void WriteAll(std::string_view text) { WriteAll(text.data(), text.size()); }
};

// A growable block of bytes held in memory.
class MemoryStream : public Stream {
 public:
  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  void SetSize(std::size_t size);
  void Clear();
  const std::string& Data() const { return data_; }
  std::string& MutableData() { return data_; }

 private:
  std::string data_;
  std::size_t position_ = 0;
};

// A read-only view over bytes owned elsewhere; no copy is made. The bytes must
// outlive the stream.
class ReadMemoryStream : public Stream {
 public:
  explicit ReadMemoryStream(std::string_view bytes) : bytes_(bytes) {}
  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// A file opened for reading, or created for writing. Throws FileOpenError
// naming the file and the system's reason when it cannot be opened.
class FileStream : public Stream {
 public:
  enum class Mode { kRead, kCreate };
  FileStream(const std::string& path, Mode mode);

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;
  int Fd() const { return fd_.Get(); }

 private:
  Descriptor fd_;
};

// Reads a whole file into memory; throws FileOpenError when it cannot.
std::string ReadWholeFile(const std::string& path);

}  // namespace quillo
