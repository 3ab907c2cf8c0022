/*
 * Serves the files of one host directory through POSIX calls, joining each name to that directory
 * and handing failures back as errno codes. Listing, status and opening for reading follow
 * symbolic links, while the link query, creation and removal act on the name itself. An opened or
 * created file carries the device and inode numbers read from its descriptor, and conditional
 * removal compares these with what the name stands for later.
 */
#include "host/files/directory_files.h"
#include "host/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

namespace host {

namespace {

// Must run straight after the failed call, since any later call, even a close, may overwrite
// errno.
std::error_code LastError() { return {errno, std::generic_category()}; }

pc::FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return pc::FileKind::File;
  if (S_ISDIR(mode)) return pc::FileKind::Directory;
  if (S_ISLNK(mode)) return pc::FileKind::Link;
  return pc::FileKind::Other;
}

pc::FileId IdOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The tm fields count years from 1900 and months from 0, so 95 and 0 become 1995 and 1. A time
// that cannot be converted gives a default stamp.
pc::FileStamp LocalStamp(time_t when) {
  struct tm t {};
  if (!localtime_r(&when, &t)) return {};
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min};
}

// Owns the directory stream and closes it on destruction; a copy would close it twice, so copying
// is deleted.
class Reader : public pc::DirectoryReader {
 public:
  explicit Reader(DIR* dir) : dir_(dir) {}
  ~Reader() override { ::closedir(dir_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool Next(pc::DirectoryEntry* entry) override {
    while (const dirent* d = ::readdir(dir_)) {
      // Unix hides dot files; DOS has no such names and DIR skips hidden files.
      if (d->d_name[0] == '.' || d->d_name[0] == '\0') continue;
      bool is_directory = d->d_type == DT_DIR;
      // Some file systems leave the type unknown, and a link's own type does not tell what it
      // leads to. The flags of 0 make fstatat follow links, so a link to a directory is listed as
      // a directory.
      if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir_), d->d_name, &st, 0) != 0) continue;  // a dangling link
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        is_directory = S_ISDIR(st.st_mode);
      } else if (d->d_type != DT_REG && d->d_type != DT_DIR) {
        continue;  // no devices, pipes, sockets
      }
      entry->name = d->d_name;
      entry->kind = is_directory ? pc::FileKind::Directory : pc::FileKind::File;
      return true;
    }
    return false;
  }

 private:
  DIR* dir_;
};

// The id is fixed when the file is opened, so it keeps naming this file even if the path is later
// given to another.
class DescriptorFile : public pc::File {
 public:
  DescriptorFile(host::UniqueFd fd, pc::FileId id) : fd_(std::move(fd)), id_(id) {}

  std::error_code Read(uint8_t* buffer, size_t count, size_t* got) override {
    *got = 0;
    // Only an interrupted read is repeated. A short count is passed on as it is, and the end of
    // the file shows as success with a count of 0.
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, count);
      if (n >= 0) {
        *got = static_cast<size_t>(n);
        return {};
      }
      if (errno != EINTR) return LastError();
    }
  }

  std::error_code Write(const uint8_t* data, size_t count) override {
    size_t done = 0;
    // write() may take only part: if 60 of 100 bytes go, the next round sends 40 from offset 60.
    // After an error, the bytes already taken stay in the file.
    while (done < count) {
      const ssize_t n = ::write(fd_.get(), data + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return LastError();
      }
      done += static_cast<size_t>(n);
    }
    return {};
  }

  std::error_code Close() override {
    // Some file systems report a failed write only on closing, so this result matters as much as
    // that of Write().
    const int err = fd_.Close();
    return err ? std::error_code(err, std::generic_category()) : std::error_code();
  }

  pc::FileId id() const override { return id_; }

 private:
  host::UniqueFd fd_;
  pc::FileId id_;
};

}  // namespace

DirectoryFiles::DirectoryFiles(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::string DirectoryFiles::PathOf(const std::string& name) const { return (directory_ / name).string(); }

std::unique_ptr<pc::DirectoryReader> DirectoryFiles::ReadDirectory(std::error_code* error) {
  DIR* dir = ::opendir(directory_.c_str());
  if (!dir) {
    *error = LastError();
    return nullptr;
  }
  *error = {};
  // The reader takes over the stream and closes it.
  return std::make_unique<Reader>(dir);
}

std::error_code DirectoryFiles::Status(const std::string& name, pc::FileInfo* info) {
  struct stat st {};
  // stat() follows links, so the kind reported here is never Link; a dangling link is an error
  // instead.
  if (::stat(PathOf(name).c_str(), &st) != 0) return LastError();
  info->kind = KindOf(st.st_mode);
  info->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  info->modified = LocalStamp(st.st_mtime);
  info->id = IdOf(st);
  return {};
}

std::error_code DirectoryFiles::LinkStatus(const std::string& name, pc::FileKind* kind) {
  struct stat st {};
  if (::lstat(PathOf(name).c_str(), &st) != 0) return LastError();
  *kind = KindOf(st.st_mode);
  return {};
}

std::unique_ptr<pc::File> DirectoryFiles::OpenForReading(const std::string& name, std::error_code* error) {
  // Non-blocking for the open itself, so a pipe swapped in meanwhile cannot
  // hang the program; it is refused below.
  host::UniqueFd fd(::open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    *error = LastError();
    return nullptr;
  }
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that will be read,
  // whatever the name stands for by now.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // Not a file to read as one: DOS refuses it like a file it may not use.
    *error = std::make_error_code(std::errc::permission_denied);
    return nullptr;
  }
  // Clears only the non-blocking flag and keeps the others.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *error = LastError();
    return nullptr;
  }
  *error = {};
  return std::make_unique<DescriptorFile>(std::move(fd), IdOf(st));
}

std::unique_ptr<pc::File> DirectoryFiles::Create(const std::string& name, std::error_code* error) {
  const std::string path = PathOf(name);
  // O_EXCL makes an existing name fail, even a dangling link, so nothing already there is
  // truncated. The umask narrows 0666: with 022 the file gets 0644.
  host::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    *error = LastError();
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    // Without knowing which file it is, it could not be taken away safely
    // later: it goes now.
    *error = LastError();
    fd.Reset();
    ::unlink(path.c_str());
    return nullptr;
  }
  *error = {};
  return std::make_unique<DescriptorFile>(std::move(fd), IdOf(st));
}

std::error_code DirectoryFiles::Remove(const std::string& name) {
  // unlink() removes a symbolic link itself, never what it points at.
  if (::unlink(PathOf(name).c_str()) != 0) return LastError();
  return {};
}

std::error_code DirectoryFiles::RemoveIfStill(const std::string& name, pc::FileId id) {
  const std::string path = PathOf(name);
  struct stat there {};
  if (::lstat(path.c_str(), &there) != 0) return LastError();
  // Another file has taken the name: it is left alone and the call still succeeds, so success does
  // not mean that something was removed. lstat() makes a link count as itself, not as its target.
  if (IdOf(there) != id) return {};
  if (::unlink(path.c_str()) != 0) return LastError();
  return {};
}

pc::VolumeInfo DirectoryFiles::Volume() {
  pc::VolumeInfo volume;
  struct stat st {};
  // The same device number gives the same serial, of which the cast keeps the low 32 bits: device
  // 2 gives 5308871522, cut to 1013904226. If either query fails, its field keeps its default.
  if (::stat(directory_.c_str(), &st) == 0) volume.serial = static_cast<uint32_t>(st.st_dev * 2654435761u);
  struct statvfs vfs {};
  if (::statvfs(directory_.c_str(), &vfs) == 0)
    volume.free_bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
  return volume;
}

}  // namespace host
