#include "file_system/inotify_folder_watch.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace vardle::posix_watch {
namespace {

// File systems whose every change passes through this kernel, so that its
// notification sees them all. Network and user-space file systems are left
// out: a change made on another machine or by the file-system daemon itself
// raises no event here.
bool changesAllPassThisKernel(const std::string& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // f2fs
    case 0x794C7630UL:  // overlayfs
    case 0x2FC12FC1UL:  // zfs
    case 0xCA451A4EUL:  // bcachefs
      return true;
    default:
      return false;
  }
}

constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                         IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                         IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

class InotifyFolderWatch final : public FolderWatch {
 public:
  explicit InotifyFolderWatch(int fd) noexcept : fd_(fd) {}
  InotifyFolderWatch(const InotifyFolderWatch&) = delete;
  InotifyFolderWatch& operator=(const InotifyFolderWatch&) = delete;
  ~InotifyFolderWatch() override { ::close(fd_); }

  bool add(const std::string& folder) override {
    if (!changesAllPassThisKernel(folder)) return false;
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), kWatchedEvents);
    if (wd < 0) return false;
    folders_[wd] = folder;
    return true;
  }

  Events take() override {
    Events taken;
    alignas(struct inotify_event) std::array<char, 64 * 1024> buffer;
    while (true) {
      const ssize_t length = ::read(fd_, buffer.data(), buffer.size());
      if (length < 0 && errno == EINTR) continue;
      if (length <= 0) {
        // EAGAIN: the queue is empty. Any other failure leaves events
        // unread, so nothing can be vouched for.
        if (length < 0 && errno != EAGAIN) taken.lost = true;
        break;
      }
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer.data() + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        note(*event, taken);
      }
    }
    return taken;
  }

 private:
  void note(const struct inotify_event& event, Events& taken) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      taken.lost = true;
      return;
    }
    const auto folder = folders_.find(event.wd);
    if (folder == folders_.end()) return;  // a watch that has already ended
    FolderEvent noted;
    noted.folder = folder->second;
    if (event.len > 0) noted.name = event.name;  // NUL-padded
    noted.isDirectory = (event.mask & IN_ISDIR) != 0;
    noted.folderGone = (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0;
    if ((event.mask & IN_IGNORED) != 0) folders_.erase(folder);
    taken.events.push_back(std::move(noted));
  }

  int fd_;
  std::unordered_map<int, std::string> folders_;
};

}  // namespace

std::unique_ptr<FolderWatch> newFolderWatch() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<InotifyFolderWatch>(fd);
}

}  // namespace vardle::posix_watch
