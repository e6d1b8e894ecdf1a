// The one way a file is written: every writer hands its bytes to WriteFileAtomically,
// which never lets a failed or interrupted run destroy the file it was replacing. The signal
// handling installed by InstallWriteSignalHandling removes a temporary a signal interrupts.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

namespace orvel {

// Raised by a decoder for damaged data, or by an encoder or the file writer when a file cannot
// be made; the registry wraps the message into the library's "Error while loading/saving
// images ..." form. It lives beside the writer so that outputs, which only write, need not
// know the registry.
struct EDecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes `data` to a temporary file in the target's folder (for a symbolic link: in the folder
// of the file it finally points to, so the link stays a link), flushes and syncs it, then renames
// it over the target. On any failure the previous file is left exactly as it was, no temporary
// remains, and EDecodeError says why ("Cannot create file ..." or "Cannot write file ...",
// naming `file_name` as given). A target that exists and is not a regular file (a folder, a
// FIFO, a device) is refused without being opened. Folders are never created. A replaced file
// keeps its permission bits.
void WriteFileAtomically(const std::string& file_name, std::span<const std::uint8_t> data);

// Where a streamed writer puts a file's bytes, piece after piece, in order.
class TFileSink {
public:
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;

protected:
    ~TFileSink() = default;
};

// The same for a file whose bytes `produce` gives piece by piece, so that a large file is never
// held in memory whole. The temporary is made when the first megabyte is ready: a `produce` that
// returns false or throws before that touches nothing; one that does so later leaves no
// temporary. False when `produce` returns false; its exceptions pass through.
bool WriteFileAtomically(const std::string& file_name,
                         const std::function<bool(TFileSink&)>& produce);

// For the executable, once at start-up: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM,
// SIGUSR1, SIGUSR2 and SIGPIPE remove the temporary being written (if any), print one line and
// end the process with exit code 128 + signal number;
// SIGXFSZ is ignored, so a write beyond the file size limit fails with EFBIG and is reported as
// a failed write instead of killing the process with the temporary left behind.
void InstallWriteSignalHandling();

// The prefix every temporary starts with: this, the writer's process id, "-", an attempt number,
// "-" and the target's base name. Writing into a folder removes the temporaries there whose
// process no longer exists.
inline constexpr const char* TemporaryPrefix = ".orvel-tmp.";

}  // namespace orvel
