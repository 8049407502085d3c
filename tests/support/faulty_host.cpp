#include "support/faulty_host.h"

#include "repair/errors.h"

namespace emldatefix::testing {

namespace {

class FaultyOutputFile : public OutputFile {
 public:
  FaultyOutputFile(std::unique_ptr<OutputFile> real, const FaultyHost& host, std::string path)
      : real_(std::move(real)), host_(host), path_(std::move(path)) {}

  void Write(const char* data, std::size_t size) override {
    if (size > host_.fail_after_bytes - written_) {
      const std::size_t part = host_.fail_after_bytes - written_;
      real_->Write(data, part);
      written_ += part;
      throw IoError(host_.error_number);
    }
    real_->Write(data, size);
    written_ += size;
  }

  // The real flush starts; the failure, as one of that flush would, comes at the commit.
  void StartCommit() override { real_->StartCommit(); }

  void Commit() override {
    if (host_.fail_commit || path_ == host_.fail_commit_path) throw IoError(host_.error_number);
    real_->Commit();
  }

 private:
  std::unique_ptr<OutputFile> real_;
  const FaultyHost& host_;
  std::string path_;
  std::size_t written_ = 0;
};

}  // namespace

std::vector<std::string> FaultyHost::ListFolder(const std::string& folder) {
  return SystemHost().ListFolder(folder);
}

std::unique_ptr<InputFile> FaultyHost::OpenRead(const std::string& path) {
  return SystemHost().OpenRead(path);
}

void FaultyHost::CheckReplaceable(const std::string& path) { SystemHost().CheckReplaceable(path); }

std::unique_ptr<OutputFile> FaultyHost::CreateReplacement(const std::string& path) {
  ++replacements_started;
  return std::make_unique<FaultyOutputFile>(SystemHost().CreateReplacement(path), *this, path);
}

}  // namespace emldatefix::testing
