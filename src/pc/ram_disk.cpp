/*
 * Keeps a flat set of named files and directories in memory, in one State that the disk shares
 * with its open files. A name leads to an entry and the entry to a node with the bytes; opening or
 * creating a file hands out an object that holds the node itself. An open file therefore goes on
 * working after its name is removed, and even after the disk object is gone. Bytes count against
 * the capacity only while their node has a name.
 */
#include "pc/ram_disk.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace pc {

namespace {

constexpr uint32_t kSerial = 0x19800101;

std::error_code Error(std::errc e) { return std::make_error_code(e); }

}  // namespace

struct RamDisk::State {
  struct Node {
    std::string data;
    FileStamp modified;
    uint64_t number = 0;
    bool named = true;  // false once its name is removed
  };
  struct Entry {
    FileKind kind = FileKind::File;
    std::shared_ptr<Node> node;
  };

  // Numbers go up and are not reused, so a file created again under an old name gets a different
  // id.
  std::shared_ptr<Node> NewNode() {
    auto node = std::make_shared<Node>();
    node->modified = stamp;
    node->number = next_node++;
    return node;
  }

  std::map<std::string, Entry> entries;
  uint64_t capacity = kDefaultCapacity;
  uint64_t used = 0;  // bytes of the files that have a name
  FileStamp stamp{1980, 1, 1, 0, 0};
  uint64_t next_node = 1;
};

class RamDisk::Reader : public DirectoryReader {
 public:
  explicit Reader(std::vector<DirectoryEntry> entries) : entries_(std::move(entries)) {}
  bool Next(DirectoryEntry* entry) override {
    if (at_ >= entries_.size()) return false;
    *entry = std::move(entries_[at_++]);
    return true;
  }

 private:
  std::vector<DirectoryEntry> entries_;
  size_t at_ = 0;
};

class RamDisk::OpenFile : public File {
 public:
  // number_ is read from the member node_, not the moved-from parameter, so node_ must stay
  // declared before it. The copy lets id() answer after Close().
  OpenFile(std::shared_ptr<State> state, std::shared_ptr<State::Node> node, bool writable)
      : state_(std::move(state)), node_(std::move(node)), writable_(writable), number_(node_->number) {}

  std::error_code Read(uint8_t* buffer, size_t count, size_t* got) override {
    *got = 0;
    if (!node_) return Error(std::errc::bad_file_descriptor);
    // At the end of the data n is 0, which reports success with nothing read.
    const size_t from = std::min(at_, node_->data.size());
    const size_t n = std::min(count, node_->data.size() - from);
    std::copy_n(node_->data.data() + from, n, buffer);
    at_ = from + n;
    *got = n;
    return {};
  }

  std::error_code Write(const uint8_t* data, size_t count) override {
    if (!node_ || !writable_) return Error(std::errc::bad_file_descriptor);
    // A write that does not fit is cut short, not refused: with capacity 100 and 90 used, writing
    // 20 bytes appends 10 and then returns the error. The inner min keeps the subtraction from
    // wrapping when the capacity has been set below what is used.
    const uint64_t room = state_->capacity - std::min(state_->used, state_->capacity);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, room));
    node_->data.append(reinterpret_cast<const char*>(data), n);
    node_->modified = state_->stamp;
    // A file whose name is gone no longer counts against the disk.
    if (node_->named) state_->used += n;
    if (n < count) return Error(std::errc::no_space_on_device);
    return {};
  }

  std::error_code Close() override {
    if (!node_) return Error(std::errc::bad_file_descriptor);
    // Dropping the node marks the file closed, and frees the bytes if the name is gone and no
    // other open file holds them.
    node_.reset();
    return {};
  }

  FileId id() const override { return {kSerial, number_}; }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<State::Node> node_;
  bool writable_;
  uint64_t number_;
  size_t at_ = 0;
};

RamDisk::RamDisk() : state_(std::make_shared<State>()) {}

RamDisk::~RamDisk() = default;

std::unique_ptr<DirectoryReader> RamDisk::ReadDirectory(std::error_code* error) {
  *error = {};
  // The reader gets a copy, so creating or removing files during a listing does not disturb it.
  std::vector<DirectoryEntry> entries;
  entries.reserve(state_->entries.size());
  // Names that start with a dot are not listed, but can still be opened by name.
  for (const auto& [name, entry] : state_->entries)
    if (name[0] != '.') entries.push_back({name, entry.kind});
  return std::make_unique<Reader>(std::move(entries));
}

std::error_code RamDisk::Status(const std::string& name, FileInfo* info) {
  const auto it = state_->entries.find(name);
  if (it == state_->entries.end()) return Error(std::errc::no_such_file_or_directory);
  info->kind = it->second.kind;
  info->size = it->second.kind == FileKind::File ? it->second.node->data.size() : 0;
  info->modified = it->second.node->modified;
  info->id = {kSerial, it->second.node->number};
  return {};
}

std::error_code RamDisk::LinkStatus(const std::string& name, FileKind* kind) {
  const auto it = state_->entries.find(name);
  if (it == state_->entries.end()) return Error(std::errc::no_such_file_or_directory);
  *kind = it->second.kind;
  return {};
}

std::unique_ptr<File> RamDisk::OpenForReading(const std::string& name, std::error_code* error) {
  const auto it = state_->entries.find(name);
  if (it == state_->entries.end()) {
    *error = Error(std::errc::no_such_file_or_directory);
    return nullptr;
  }
  if (it->second.kind != FileKind::File) {
    *error = Error(std::errc::is_a_directory);
    return nullptr;
  }
  *error = {};
  // The node is shared, not copied, so this reader also sees bytes appended later.
  return std::make_unique<OpenFile>(state_, it->second.node, false);
}

std::unique_ptr<File> RamDisk::Create(const std::string& name, std::error_code* error) {
  if (protection_ != std::errc()) {
    *error = Error(protection_);
    return nullptr;
  }
  if (name.empty() || name.find('/') != std::string::npos) {
    *error = Error(std::errc::invalid_argument);
    return nullptr;
  }
  // An existing file is never truncated; a directory of that name blocks creation too.
  if (state_->entries.count(name)) {
    *error = Error(std::errc::file_exists);
    return nullptr;
  }
  auto node = state_->NewNode();
  state_->entries[name] = {FileKind::File, node};
  *error = {};
  return std::make_unique<OpenFile>(state_, std::move(node), true);
}

std::error_code RamDisk::Remove(const std::string& name) {
  if (protection_ != std::errc()) return Error(protection_);
  const auto it = state_->entries.find(name);
  if (it == state_->entries.end()) return Error(std::errc::no_such_file_or_directory);
  if (it->second.kind == FileKind::Directory) return Error(std::errc::is_a_directory);
  // Gives back the whole size at once. Clearing the node's named flag then keeps later writes
  // through an open file out of the count.
  state_->used -= std::min<uint64_t>(state_->used, it->second.node->data.size());
  it->second.node->named = false;
  state_->entries.erase(it);
  return {};
}

std::error_code RamDisk::RemoveIfStill(const std::string& name, FileId id) {
  const auto it = state_->entries.find(name);
  if (it == state_->entries.end()) return Error(std::errc::no_such_file_or_directory);
  // Another file now has the name, so it is left alone and the call still succeeds: an id with
  // number 5 does not remove a successor numbered 6.
  if (FileId{kSerial, it->second.node->number} != id) return {};
  return Remove(name);
}

VolumeInfo RamDisk::Volume() {
  return {kSerial, state_->capacity - std::min(state_->used, state_->capacity)};
}

bool RamDisk::MakeDirectory(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || state_->entries.count(name)) return false;
  state_->entries[name] = {FileKind::Directory, state_->NewNode()};
  return true;
}

// No check for contents is needed, since names with a slash are refused and a directory can hold
// nothing.
bool RamDisk::RemoveDirectory(const std::string& name) {
  const auto it = state_->entries.find(name);
  if (it == state_->entries.end() || it->second.kind != FileKind::Directory) return false;
  it->second.node->named = false;
  state_->entries.erase(it);
  return true;
}

void RamDisk::SetCapacity(uint64_t bytes) { state_->capacity = bytes; }

// Affects nodes created or written from now on; others keep their time.
void RamDisk::SetStamp(const FileStamp& stamp) { state_->stamp = stamp; }

}  // namespace pc
