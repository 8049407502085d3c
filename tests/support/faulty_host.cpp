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

std::unique_ptr<OutputFile> FaultyHost::CreateReplacement(const std::string& path) {
  if (replacements_started++ < healthy_replacements) return SystemHost().CreateReplacement(path);
  return std::make_unique<FaultyOutputFile>(SystemHost().CreateReplacement(path), *this, path);
}

}  // namespace emldatefix::testing
