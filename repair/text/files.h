// Where the lines of a message come from and where its new text goes: the two faces of a file that
// the text rules read and write through, whatever holds the bytes (a file of the host, a test's
// memory).
#pragma once

#include <cstddef>

namespace emldatefix {

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `size` bytes; returns 0 only at the end of the file.
  virtual std::size_t Read(char* data, std::size_t size) = 0;
  // Goes back to the first byte.
  virtual void Rewind() = 0;
};

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual void Write(const char* data, std::size_t size) = 0;
};

}  // namespace emldatefix
