/*
 * Wraps the system host's folders, message files and new files, so that what the engine asks of
 * them can be logged, watched and made to fail. FaultyHost::OpenFolder makes the first wrapper,
 * and folders hand out the others; all refer to the same FaultyHost, which must outlive them. A
 * watched primitive goes through Enter, which logs it, runs `before` and may throw, then to the
 * real object, and in some cases through Left, which runs `after`. Wrappers that come back as
 * arguments are unwrapped before the real call.
 */
#include "support/faulty_host.h"

#include <optional>

namespace emldatefix::testing {

namespace {

// A name below a folder's path, with the separator the test's paths use.
std::string Below(const std::string& folder, const std::string& name) {
  return folder + kPathSeparator + name;
}

// A replacement's new file, or a copy's (one that keeps the original's times).
class FaultyNewFile : public NewFile {
 public:
  FaultyNewFile(std::unique_ptr<NewFile> real, FaultyHost& host, std::string folder, bool copy,
                bool faulty)
      : real_(std::move(real)),
        host_(host),
        folder_(std::move(folder)),
        copy_(copy),
        faulty_(faulty) {}

  void Write(const char* data, std::size_t size) override {
    // Compared by subtraction, because adding to written_ could overflow near the default limit,
    // the largest size_t. With a limit of 10 and 8 bytes written, a write of 5 passes 2 bytes on
    // and then throws, so a partly written file is left for the engine to deal with.
    if (faulty_ && size > host_.fail_after_bytes - written_) {
      const std::size_t part = host_.fail_after_bytes - written_;
      real_->Write(data, part);
      written_ += part;
      throw host_.error;
    }
    real_->Write(data, size);
    written_ += size;
  }

  // The real flush; the failure, as one of that flush would, comes at the commit.
  void Flush() override {
    // Only a copy's flush is logged and can fail through `failures`; a replacement's is told to
    // `after` alone, once the real flush is done.
    if (copy_) host_.Enter("copy-flush " + folder_);
    real_->Flush();
    if (!copy_) host_.Left("flushed " + folder_, 0);
  }
  FileId Id() override { return real_->Id(); }
  bool Name(const std::string& name) override {
    host_.Enter((copy_ ? "copy-name " : "name ") + Below(folder_, name));
    return real_->Name(name);
  }
  std::unique_ptr<Held> Replace(const std::string& name, const FileId& id) override {
    if (faulty_ && host_.before_commit) host_.before_commit(name);
    host_.Enter("replace " + Below(folder_, name));
    // Thrown before the real call, so the original is still in place.
    if (faulty_ && (host_.fail_commit || name == host_.fail_commit_name)) throw host_.error;
    return real_->Replace(name, id);
  }

 private:
  std::unique_ptr<NewFile> real_;
  FaultyHost& host_;
  std::string folder_;
  bool copy_;
  bool faulty_;
  std::size_t written_ = 0;
};

class FaultyMessageFile : public MessageFile {
 public:
  FaultyMessageFile(std::unique_ptr<MessageFile> real, FaultyHost& host, std::string folder)
      : real_(std::move(real)), host_(host), folder_(std::move(folder)) {}
  // Told to `before` only: a close is never failed, nor logged.
  ~FaultyMessageFile() override {
    // The body runs before real_ is destroyed, so the name can still be asked for.
    if (host_.before) host_.before("close " + Below(folder_, real_->Name()));
  }

  std::size_t Read(char* data, std::size_t size) override { return real_->Read(data, size); }
  InMemory ReadIfInMemory(char* data, std::size_t size, std::size_t& read) override {
    const std::string line = "first-read " + Below(folder_, real_->Name());
    host_.Enter(line);
    read = 0;
    // Nothing was taken from the real file and `read` is 0, so the next Read starts at the same
    // byte.
    if (host_.cannot_tell) return host_.Left(line, InMemory::kCannotTell);
    // A plain read, which may wait for the disk, so the answer does not depend on what the system
    // happens to have cached.
    read = real_->Read(data, size);
    return host_.Left(line, InMemory::kYes);
  }
  void Rewind() override { real_->Rewind(); }
  const std::string& Place() const override { return real_->Place(); }
  FileId Id() override { return real_->Id(); }
  std::uint64_t Size() override { return real_->Size(); }
  std::shared_ptr<Folder> Holder() override;
  const std::string& Name() const override { return real_->Name(); }
  void CheckReplaceable() override { real_->CheckReplaceable(); }
  bool Unchanged() override {
    host_.Enter("unchanged " + Below(folder_, real_->Name()));
    return real_->Unchanged();
  }

  MessageFile& real() { return *real_; }

 private:
  std::unique_ptr<MessageFile> real_;
  FaultyHost& host_;
  std::string folder_;
};

class FaultyFolder : public Folder {
 public:
  FaultyFolder(std::shared_ptr<Folder> real, FaultyHost& host, std::string path)
      : real_(std::move(real)), host_(host), path_(std::move(path)) {}

  FileId Id() override { return real_->Id(); }
  std::vector<FolderEntry> List() override {
    host_.Enter("list " + path_);
    return host_.Left("list " + path_, real_->List());
  }
  std::unique_ptr<MessageFile> Open(const FolderEntry& entry) override {
    const std::string line = "open " + Below(path_, entry.name);
    host_.Enter(line);
    std::unique_ptr<MessageFile> file =
        std::make_unique<FaultyMessageFile>(real_->Open(entry), host_, path_);
    return host_.Left(line, std::move(file));
  }
  std::optional<FileStatus> Status(const std::string& name) override {
    host_.Enter("status " + Below(path_, name));
    // A mount point shows what is mounted on it.
    if (const auto mounted = host_.mounts.find(Below(path_, name)); mounted != host_.mounts.end()) {
      // The id is that of the folder which OpenSubfolder opens for the same name, so both ways of
      // looking at a mount point agree.
      return FileStatus{FileStatus::Type::kFolder, SystemHost().OpenFolder(mounted->second)->Id()};
    }
    return real_->Status(name);
  }
  std::unique_ptr<Folder> OpenSubfolder(const std::string& name) override {
    host_.Enter("subfolder " + Below(path_, name));
    if (const auto mounted = host_.mounts.find(Below(path_, name)); mounted != host_.mounts.end()) {
      // Wrapped under the path asked for, not the mounted folder's, so that log lines and later
      // lookups in `mounts` and `parents` keep the test's paths.
      return Wrap(SystemHost().OpenFolder(mounted->second), Below(path_, name));
    }
    return host_.Left("subfolder " + Below(path_, name),
                      Wrap(real_->OpenSubfolder(name), Below(path_, name)));
  }
  std::unique_ptr<Folder> OpenParent() override {
    host_.Enter("parent " + path_);
    if (const auto moved = host_.parents.find(path_); moved != host_.parents.end()) {
      return Wrap(SystemHost().OpenFolder(moved->second), Below(path_, ".."));
    }
    return host_.Left("parent " + path_, Wrap(real_->OpenParent(), Below(path_, "..")));
  }
  std::unique_ptr<Folder> MakeSubfolder(const std::string& name, bool& made) override {
    host_.Enter("make " + Below(path_, name));
    return Wrap(real_->MakeSubfolder(name, made), Below(path_, name));
  }
  std::unique_ptr<NewFile> Create(const std::string& name, MessageFile& like,
                                  bool keep_times) override {
    host_.Enter((keep_times ? "copy " : "new ") + path_);
    // The real folder gets the real file. The cast is unchecked: `like` must have been opened
    // through a FaultyFolder.
    std::unique_ptr<NewFile> real =
        real_->Create(name, static_cast<FaultyMessageFile&>(like).real(), keep_times);
    if (real == nullptr) return nullptr;
    // Copies and files that were not created do not count. With healthy_replacements at 2, the
    // first two replacements see 0 and 1 and are healthy; from the third on they are faulty.
    const bool faulty = !keep_times && host_.replacements_started++ >= host_.healthy_replacements;
    return std::make_unique<FaultyNewFile>(std::move(real), host_, path_, keep_times, faulty);
  }
  LinkResult Link(Folder& from, const std::string& from_name, const std::string& name) override {
    host_.Enter("link " + Below(path_, name));
    if (host_.no_links) return LinkResult::kCannotLink;
    return real_->Link(static_cast<FaultyFolder&>(from).real(), from_name, name);
  }
  bool Remove(const std::string& name, const FileId& id) override {
    host_.Enter("remove " + Below(path_, name));
    return real_->Remove(name, id);
  }
  void Flush() override {
    host_.Enter("flush " + path_);
    real_->Flush();
  }

  Folder& real() { return *real_; }

 private:
  std::unique_ptr<Folder> Wrap(std::unique_ptr<Folder> real, const std::string& path) {
    if (real == nullptr) return nullptr;
    return std::make_unique<FaultyFolder>(std::move(real), host_, path);
  }

  std::shared_ptr<Folder> real_;
  FaultyHost& host_;
  std::string path_;
};

// Defined here because it needs FaultyFolder complete. Each call makes a new wrapper around the
// real holder, under the same path.
std::shared_ptr<Folder> FaultyMessageFile::Holder() {
  return std::make_shared<FaultyFolder>(real_->Holder(), host_, folder_);
}

}  // namespace

std::unique_ptr<Folder> FaultyHost::OpenFolder(const std::string& path) {
  std::string shown = path;
  // Log lines and map keys have no trailing separator: "/a/b//" becomes "/a/b", while a lone "/"
  // stays.
  while (shown.size() > 1 && (shown.back() == '/' || shown.back() == kPathSeparator)) {
    shown.pop_back();
  }
  Enter("open-folder " + shown);
  // Below a mount point, the mounted folder's.
  std::string opened = shown;
  for (const auto& [point, mounted] : mounts) {
    // The separator keeps a mount point "/a/m" from matching "/a/mail". With "/a/m" mounted from
    // "/b", "/a/m/x" opens "/b/x", and the later entries of the map are then compared with that
    // new path.
    if (opened == point || opened.starts_with(point + kPathSeparator)) {
      opened = mounted + opened.substr(point.size());
    }
  }
  // Where no mount applies, the system gets the path exactly as given, trailing separators
  // included.
  std::unique_ptr<Folder> real = SystemHost().OpenFolder(opened == shown ? path : opened);
  if (!real) return nullptr;
  return std::make_unique<FaultyFolder>(std::move(real), *this, shown);
}

std::vector<std::string> FaultyHost::Log() const {
  const std::lock_guard lock(mutex_);
  return log_;
}

std::size_t FaultyHost::Find(const std::string& prefix, std::size_t from) const {
  // Searches a copy, so lines logged meanwhile by other threads are not seen, and the size
  // returned for no match is that copy's.
  const std::vector<std::string> log = Log();
  for (std::size_t i = from; i < log.size(); ++i) {
    if (log[i].starts_with(prefix)) return i;
  }
  return log.size();
}

void FaultyHost::Enter(const std::string& line) {
  std::optional<IoError> failure;
  {
    const std::lock_guard lock(mutex_);
    log_.push_back(line);
    for (Failure& f : failures) {
      // The text may stand anywhere in the line, path included: "open" also counts "open-folder"
      // lines.
      if (line.find(f.line) == std::string::npos) continue;
      // Each matching failure counts the line, even when another has already been chosen; if
      // several apply, the last in the list wins.
      ++f.seen;
      if (f.nth == 0 || f.nth == f.seen) failure = f.error;
    }
  }
  // Runs after the lock is released, so it may read Log(), and before the throw, so a failing
  // primitive is announced too.
  if (before) before(line);
  if (failure) throw *failure;
}

}  // namespace emldatefix::testing
