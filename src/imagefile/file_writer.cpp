#include "imagefile/file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "imagefile/formats.h"

namespace orvel {

namespace {

// The temporary being written, for the signal handler: a handler may only read memory that
// needs no lock, so the name lives in a fixed buffer published through an atomic flag. This is
// process-wide state by nature (a signal belongs to the process, not to a call); writes take
// turns through `slot_mutex`, so the one slot is enough.
constexpr std::size_t MaxTemporaryName = 8192;
char temporary_name[MaxTemporaryName];
std::atomic<bool> temporary_live{false};
std::mutex slot_mutex;

static_assert(std::atomic<bool>::is_always_lock_free, "read inside a signal handler");

void Publish(const std::string& name) {
    temporary_live.store(false);
    std::memcpy(temporary_name, name.c_str(), name.size() + 1);
    temporary_live.store(true);
}

void Withdraw() {
    temporary_live.store(false);
}

// A symbolic link is followed to the file it finally names (which need not exist yet), so the
// file is replaced and the link kept. At most 40 links, as the system itself allows.
bool FollowLinks(std::string& path, int& error) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                return true;  // a new file, or a link that points at one to be made
            }
            error = errno;
            return false;
        }
        if (!S_ISLNK(info.st_mode)) {
            return true;
        }
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1,
                           '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            error = n < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        target.resize(static_cast<std::size_t>(n));
        if (target.empty() || target[0] == '/') {
            path = target;
        } else {
            const std::size_t slash = path.rfind('/');
            path =
                (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
        }
    }
    error = ELOOP;
    return false;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Syncs the folder, so that the rename itself survives a crash; file systems that cannot sync a
// folder lose nothing by it, so errors are not reported.
void SyncFolder(const std::string& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool WriteAll(int fd, std::span<const std::uint8_t> data, int& error) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

[[noreturn]] void Fail(const char* what, const std::string& file_name, int error) {
    throw EDecodeError(std::string(what) + " file \"" + file_name + "\": " + std::strerror(error));
}

// Every signal whose default action ends the process and that a handler may catch, with its
// name for the line. SIGXFSZ is not among them: it is ignored (see InstallWriteSignalHandling).
struct TFatalSignal {
    int number;
    const char* name;
};
constexpr TFatalSignal FatalSignals[] = {
    {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},
    {SIGQUIT, "SIGQUIT"}, {SIGXCPU, "SIGXCPU"}, {SIGALRM, "SIGALRM"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"},
};

void SignalLine(int signal_number) {
    const char* name = "a signal";
    for (const TFatalSignal& fatal : FatalSignals) {
        if (fatal.number == signal_number) {
            name = fatal.name;
        }
    }
    // write() is safe in a handler; the line is built from constant pieces only.
    const char* pieces[] = {"\nERROR ---------------------------------\nInterrupted by ", name,
                            ": the run stopped, no file was left half written\n"};
    for (const char* piece : pieces) {
        [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, piece, std::strlen(piece));
    }
}

extern "C" void OnInterrupt(int signal_number) {
    if (temporary_live.load()) {
        ::unlink(temporary_name);
    }
    SignalLine(signal_number);
    ::_exit(128 + signal_number);
}

// A temporary of this program is ".orvel-tmp.<pid>-<attempt>-<name>"; the process id, or 0
// when `entry` is not one.
long TemporaryOwner(const char* entry) {
    const std::size_t prefix = std::strlen(TemporaryPrefix);
    if (std::strncmp(entry, TemporaryPrefix, prefix) != 0) {
        return 0;
    }
    long pid = 0;
    const char* p = entry + prefix;
    for (; *p >= '0' && *p <= '9' && pid < (1L << 30); ++p) {
        pid = pid * 10 + (*p - '0');
    }
    return *p == '-' ? pid : 0;
}

// A run that was killed outright (SIGKILL, a power cut) could not remove its temporary: the
// temporaries in `folder` whose process no longer exists are removed. One whose process id now
// belongs to another process is left alone; nothing else is touched.
void RemoveStaleTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const long pid = TemporaryOwner(entry->d_name);
        if (pid <= 0 || pid == static_cast<long>(::getpid())) {
            continue;
        }
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            continue;
        }
        const std::string path = folder + entry->d_name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            ::unlink(path.c_str());
        }
    }
    ::closedir(dir);
}

}  // namespace

namespace {

// One temporary being written and then renamed over its target. Until Commit succeeds, the
// destructor removes the temporary, so an exception anywhere on the way leaves no trace.
class TAtomicFile {
public:
    explicit TAtomicFile(const std::string& file_name) : file_name_(file_name) {
        if (file_name.find('\0') != std::string::npos) {
            Fail("Cannot create", file_name, EINVAL);
        }
        target_ = file_name;
        int error = 0;
        if (!FollowLinks(target_, error)) {
            Fail("Cannot create", file_name, error);
        }
        replaces_ = ::stat(target_.c_str(), &existing_) == 0;
        if (replaces_ && !S_ISREG(existing_.st_mode)) {
            throw EDecodeError("Cannot create file \"" + file_name +
                               "\": it exists and is not a regular file");
        }
        // A file the user may not write stays protected, although the folder would let it be
        // replaced.
        if (replaces_ && ::access(target_.c_str(), W_OK) != 0) {
            Fail("Cannot create", file_name, errno);
        }
        folder_ = FolderOf(target_);
        // The base name is cut so that the temporary's name stays within the system's 255 bytes.
        const std::string base = BaseOf(target_).substr(0, 160);
        if (folder_.size() + base.size() + 64 >= MaxTemporaryName) {
            Fail("Cannot create", file_name, ENAMETOOLONG);
        }
        RemoveStaleTemporaries(folder_);
        lock_ = std::unique_lock(slot_mutex);
        for (unsigned attempt = 0; fd_ < 0; ++attempt) {
            temporary_ = folder_ + TemporaryPrefix + std::to_string(::getpid()) + "-" +
                         std::to_string(attempt) + "-" + base;
            // Published before it exists: a signal arriving while the file is made still finds
            // it.
            Publish(temporary_);
            fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && (errno != EEXIST || attempt >= 1000)) {
                error = errno;
                Withdraw();
                Fail("Cannot create", file_name, error);
            }
        }
    }
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    ~TAtomicFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!committed_) {
            ::unlink(temporary_.c_str());
            Withdraw();
        }
    }

    void Write(std::span<const std::uint8_t> data) {
        int error = 0;
        if (!WriteAll(fd_, data, error)) {
            Fail("Cannot write", file_name_, error);
        }
    }

    void Commit() {
        int error = 0;
        bool written = true;
        if (replaces_ && ::fchmod(fd_, existing_.st_mode & 07777) != 0) {
            written = false;
            error = errno;
        }
        if (written && ::fsync(fd_) != 0) {
            written = false;
            error = errno;
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && written) {
            written = false;
            error = errno;
        }
        if (written && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
            written = false;
            error = errno;
        }
        if (!written) {
            Fail("Cannot write", file_name_, error);
        }
        committed_ = true;
        Withdraw();
        SyncFolder(folder_);
    }

private:
    std::string file_name_;
    std::string target_;
    std::string folder_;
    std::string temporary_;
    struct stat existing_ {};
    bool replaces_ = false;
    bool committed_ = false;
    int fd_ = -1;
    std::unique_lock<std::mutex> lock_;
};

// Pieces are gathered up to this size before they go to the file.
constexpr std::size_t SinkBuffer = std::size_t{1} << 20;

// The file is made only when the first bytes leave the buffer, so a writer that gives up before
// (a picture too large for its format, say) touches nothing.
class TStreamSink final : public TFileSink {
public:
    explicit TStreamSink(const std::string& file_name) : file_name_(file_name) {
        buffer_.reserve(SinkBuffer);
    }
    void Write(std::span<const std::uint8_t> bytes) override {
        if (buffer_.size() + bytes.size() > SinkBuffer) {
            Flush();
            if (bytes.size() >= SinkBuffer) {
                file_->Write(bytes);
                return;
            }
        }
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
    void Commit() {
        Flush();
        file_->Commit();
    }

private:
    void Flush() {
        if (!file_) {
            file_.emplace(file_name_);
        }
        file_->Write(buffer_);
        buffer_.clear();
    }
    std::string file_name_;
    std::vector<std::uint8_t> buffer_;
    std::optional<TAtomicFile> file_;
};

}  // namespace

void WriteFileAtomically(const std::string& file_name, std::span<const std::uint8_t> data) {
    TAtomicFile file(file_name);
    file.Write(data);
    file.Commit();
}

bool WriteFileAtomically(const std::string& file_name,
                         const std::function<bool(TFileSink&)>& produce) {
    TStreamSink sink(file_name);
    if (!produce(sink)) {
        return false;
    }
    sink.Commit();
    return true;
}

void InstallWriteSignalHandling() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // While one interrupt is handled, the others wait: the handler ends the process anyway.
    for (const TFatalSignal& fatal : FatalSignals) {
        sigaddset(&action.sa_mask, fatal.number);
    }
    for (const TFatalSignal& fatal : FatalSignals) {
        ::sigaction(fatal.number, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace orvel
