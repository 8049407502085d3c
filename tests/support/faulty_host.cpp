#include "support/faulty_host.h"

namespace emldatefix::testing {

namespace {

class FaultyOutputFile : public OutputFile {
 public:
  FaultyOutputFile(std::unique_ptr<OutputFile> real, const FaultyHost& host, std::string name)
      : real_(std::move(real)), host_(host), name_(std::move(name)) {}

  void Write(const char* data, std::size_t size) override {
    if (size > host_.fail_after_bytes - written_) {
      const std::size_t part = host_.fail_after_bytes - written_;
      real_->Write(data, part);
      written_ += part;
      throw host_.error;
    }
    real_->Write(data, size);
    written_ += size;
  }

  // The real flush starts; the failure, as one of that flush would, comes at the commit.
  void StartCommit() override { real_->StartCommit(); }
  bool Flushed() const override { return real_->Flushed(); }

  void KeepOriginal(Folder& folder, const std::string& name) override;

  void Commit() override {
    if (host_.before_commit) host_.before_commit(name_);
    if (host_.fail_commit || name_ == host_.fail_commit_name) throw host_.error;
    real_->Commit();
  }

 private:
  std::unique_ptr<OutputFile> real_;
  const FaultyHost& host_;
  std::string name_;
  std::size_t written_ = 0;
};

class FaultyMessageFile : public MessageFile {
 public:
  FaultyMessageFile(std::unique_ptr<MessageFile> real, FaultyHost& host, std::string name)
      : real_(std::move(real)), host_(host), name_(std::move(name)) {}

  std::size_t Read(char* data, std::size_t size) override { return real_->Read(data, size); }
  void Rewind() override { real_->Rewind(); }
  const std::string& Place() const override { return real_->Place(); }
  void CheckReplaceable() override { real_->CheckReplaceable(); }
  std::unique_ptr<OutputFile> CreateReplacement() override {
    std::unique_ptr<OutputFile> real = real_->CreateReplacement();
    if (host_.replacements_started++ < host_.healthy_replacements) return real;
    return std::make_unique<FaultyOutputFile>(std::move(real), host_, name_);
  }

 private:
  std::unique_ptr<MessageFile> real_;
  FaultyHost& host_;
  std::string name_;
};

class FaultyFolder : public Folder {
 public:
  FaultyFolder(std::unique_ptr<Folder> real, FaultyHost& host)
      : real_(std::move(real)), host_(host) {}

  std::vector<FolderEntry> List() override { return real_->List(); }
  std::unique_ptr<MessageFile> Open(const FolderEntry& entry) override {
    return std::make_unique<FaultyMessageFile>(real_->Open(entry), host_, entry.name);
  }
  std::unique_ptr<Folder> OpenSubfolder(const std::string& name) override {
    std::unique_ptr<Folder> real = real_->OpenSubfolder(name);
    if (!real) return nullptr;
    return std::make_unique<FaultyFolder>(std::move(real), host_);
  }
  std::unique_ptr<Folder> MakeSubfolder(const std::string& name) override {
    return std::make_unique<FaultyFolder>(real_->MakeSubfolder(name), host_);
  }

  Folder& real() { return *real_; }

 private:
  std::unique_ptr<Folder> real_;
  FaultyHost& host_;
};

void FaultyOutputFile::KeepOriginal(Folder& folder, const std::string& name) {
  real_->KeepOriginal(static_cast<FaultyFolder&>(folder).real(), name);
}

}  // namespace

std::unique_ptr<Folder> FaultyHost::MakeFolder(const std::string& path) {
  return std::make_unique<FaultyFolder>(SystemHost().MakeFolder(path), *this);
}

std::unique_ptr<Folder> FaultyHost::OpenFolder(const std::string& path) {
  std::unique_ptr<Folder> real = SystemHost().OpenFolder(path);
  if (!real) return nullptr;
  return std::make_unique<FaultyFolder>(std::move(real), *this);
}

}  // namespace emldatefix::testing
