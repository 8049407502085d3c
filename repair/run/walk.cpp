#include "run/walk.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

namespace emldatefix {

namespace {

class Walk {
 public:
  Walk(const ListedFolder& first, std::string path, bool recursive, const WalkSteps& steps)
      : first_(first), path_(std::move(path)), recursive_(recursive), steps_(steps) {}

  void Go() {
    current_ = first_.folder.get();
    walked_.insert(first_.id);
    Visit(first_);
    while (!levels_.empty()) {
      Level& top = levels_.back();
      if (top.next == top.subfolders.size()) {
        levels_.pop_back();
        if (!levels_.empty()) ComeBack();
        continue;
      }
      const Subfolder subfolder = std::move(top.subfolders[top.next++]);
      path_.resize(top.path_size);
      path_ += subfolder.name;
      path_ += kPathSeparator;
      std::optional<ListedFolder> sub;
      try {
        // Opened and listed ahead as the folder the listing showed: walked as it was then.
        if (subfolder.id && steps_.opened_ahead) sub = steps_.opened_ahead(*subfolder.id);
        if (!sub) {
          std::shared_ptr<Folder> opened = current_->OpenSubfolder(subfolder.name);
          // No longer the folder the listing showed (a file, a link, another folder by now): as
          // a folder that vanished.
          if (opened == nullptr) throw FolderNotFoundError();
          const FileId id = opened->Id();
          if (subfolder.id && id != *subfolder.id) throw FolderNotFoundError();
          // A folder that has moved into a part of the tree still to come, or that a mount shows
          // twice, was walked once already.
          if (walked_.contains(id)) continue;
          std::vector<FolderEntry> entries = opened->List();
          sub = ListedFolder{std::move(opened), id, Sorted(std::move(entries))};
        }
        if (!walked_.insert(sub->id).second) continue;
      } catch (Error& error) {
        steps_.failed(error, path_);
        continue;
      }
      held_ = sub->folder;
      current_ = held_.get();
      Visit(*sub);
    }
  }

 private:
  struct Subfolder {
    std::string name;
    std::optional<FileId> id;  // as it was when its folder was listed, where that could be told
  };
  struct Level {
    FileId id;
    std::size_t path_size;  // the folder's path is the walk's path up to here
    std::vector<Subfolder> subfolders;
    std::size_t next = 0;  // the first sub-folder still to come
  };
  void Visit(const ListedFolder& listed) {
    Level level{listed.id, path_.size(), {}};
    if (recursive_) {
      for (const FolderEntry& entry : *listed.entries) {
        if (entry.type != FolderEntry::Type::kFolder && entry.type != FolderEntry::Type::kUnknown) {
          continue;
        }
        // Which folder it is, as listed: at its turn it must still be that one.
        std::optional<FileStatus> status;
        try {
          status = current_->Status(entry.name);
        } catch (const Error&) {
          // Found again at its turn.
          level.subfolders.push_back({entry.name, std::nullopt});
          continue;
        }
        if (status && status->type == FileStatus::Type::kFolder) {
          level.subfolders.push_back({entry.name, status->id});
        } else if (!status && entry.type == FolderEntry::Type::kFolder) {
          level.subfolders.push_back({entry.name, std::nullopt});  // vanished already
        }
      }
    }
    steps_.visit(listed, path_, Next(level));
    if (recursive_) levels_.push_back(std::move(level));
  }

  // Where the walk goes from the folder of `level`: its first sub-folder, or the next sub-folder
  // of a folder above it.
  NextFolder Next(const Level& level) const {
    if (!level.subfolders.empty()) {
      return {{level.subfolders.front().name}, level.subfolders.front().id};
    }
    NextFolder next;
    for (std::size_t k = levels_.size(); k-- > 0;) {
      next.way.push_back("..");
      if (levels_[k].next < levels_[k].subfolders.size()) {
        const Subfolder& subfolder = levels_[k].subfolders[levels_[k].next];
        next.way.push_back(subfolder.name);
        next.id = subfolder.id;
        return next;
      }
    }
    return {};
  }

  // Back to the folder of the level on top, from a folder below it.
  void ComeBack() {
    path_.resize(levels_.back().path_size);
    if (levels_.size() == 1) {
      held_.reset();
      current_ = first_.folder.get();
      return;
    }
    try {
      std::shared_ptr<Folder> up = current_->OpenParent();
      if (up->Id() == levels_.back().id) {
        held_ = std::move(up);
        current_ = held_.get();
        return;
      }
    } catch (const Error&) {
      // Gone, or moved away: the way back is taken from the top instead.
    }
    // Moved meanwhile: the way down from the first folder again, each folder on it checked.
    held_.reset();
    current_ = first_.folder.get();
    for (std::size_t i = 1; i < levels_.size(); ++i) {
      const std::size_t from = levels_[i - 1].path_size;
      const std::string name = path_.substr(from, levels_[i].path_size - 1 - from);
      std::shared_ptr<Folder> next;
      try {
        next = current_->OpenSubfolder(name);
        if (next == nullptr || next->Id() != levels_[i].id) throw FolderNotFoundError();
      } catch (Error& error) {
        path_.resize(levels_[i].path_size);
        steps_.failed(error, path_);
        // The walk goes on above that folder.
        levels_.resize(i);
        path_.resize(levels_.back().path_size);
        return;
      }
      held_ = std::move(next);
      current_ = held_.get();
    }
  }

  const ListedFolder& first_;
  std::string path_;
  const bool recursive_;
  const WalkSteps& steps_;
  std::shared_ptr<Folder> held_;  // the folder the walk is in, when it is not the first
  Folder* current_ = nullptr;
  std::vector<Level> levels_;
  // Every folder walked into so far: none is walked twice.
  std::unordered_set<FileId, FileIdHash> walked_;
};

}  // namespace

void WalkTree(const ListedFolder& first, std::string path, bool recursive, const WalkSteps& steps) {
  Walk(first, std::move(path), recursive, steps).Go();
}

std::shared_ptr<const std::vector<FolderEntry>> Sorted(std::vector<FolderEntry> entries) {
  std::sort(entries.begin(), entries.end(), ByName);
  return std::make_shared<const std::vector<FolderEntry>>(std::move(entries));
}

}  // namespace emldatefix
