#include "app/watch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fstream>
#include <map>
#include <ostream>
#include <span>
#include <sstream>

#include "imagefile/file_writer.h"

namespace orvel {

namespace {

// Set by the first stop signal while watching. A signal handler can reach nothing else.
volatile std::sig_atomic_t stop_requested = 0;
// The handling in force before watching (the one that removes a temporary being written).
struct sigaction previous_actions[3];
constexpr int StopSignals[3] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnStopSignal(int /*signal_number*/) {
    stop_requested = 1;
    // A second signal gets the previous handling: a render that takes too long to finish can
    // still be cut short, leaving no temporary behind.
    for (int i = 0; i < 3; ++i) {
        ::sigaction(StopSignals[i], &previous_actions[i], nullptr);
    }
}

void InstallStopHandling() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) {
        ::sigaction(StopSignals[i], &action, &previous_actions[i]);
    }
}

// What tells that a file changed: its identity (an editor may save by replacing it), size and
// time of change; all zero when it does not exist.
struct TStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t mtime_ns = 0;
    bool operator==(const TStamp&) const = default;
};

TStamp StampOf(const std::string& file) {
    struct stat info {};
    TStamp stamp;
    if (::stat(file.c_str(), &info) == 0) {
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.mtime_ns = std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    }
    return stamp;
}

using TStamps = std::map<std::string, TStamp>;

TStamps StampsOf(const std::vector<std::string>& files) {
    TStamps stamps;
    for (const std::string& file : files) {
        stamps[file] = StampOf(file);
    }
    return stamps;
}

// The first watched file whose stamp is no longer the one taken; empty when none.
std::string ChangedFile(const TStamps& stamps) {
    for (const auto& [file, stamp] : stamps) {
        if (!(StampOf(file) == stamp)) {
            return file;
        }
    }
    return {};
}

void Sleep(int ms) {
    timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // A signal cuts the wait short, which is what a stop request wants.
    ::nanosleep(&wait, nullptr);
}

std::string ReadFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& file, const std::string& text) {
    WriteFileAtomically(file, std::span<const std::uint8_t>(
                                  reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string StampFileOf(const std::string& page) {
    return page.substr(0, page.size() - 5) + ".watch.js";
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes each page the render wrote reload itself on the next render: the page learns its own
// render's stamp, and a small script beside it, which every render rewrites, tells the current
// one. Pages opened from disk may load scripts beside them, but not read files.
void MarkPages(const std::vector<std::string>& written, std::uint64_t render,
               std::vector<std::string>& stamp_files, std::ostream& out) {
    const std::string stamp = std::to_string(::getpid()) + "-" + std::to_string(render);
    for (const std::string& file : written) {
        if (file.size() < 5 || file.compare(file.size() - 5, 5, ".html") != 0) {
            continue;
        }
        const std::string stamp_file = StampFileOf(file);
        try {
            WriteText(file, PageWithReload(ReadFile(file), BaseName(stamp_file), stamp));
            WriteText(stamp_file,
                      "window.orvelgenStamp && window.orvelgenStamp(\"" + stamp + "\");\n");
        } catch (const std::exception& e) {
            out << "The page " << file << " will not reload itself: " << e.what() << '\n';
            continue;
        }
        if (std::find(stamp_files.begin(), stamp_files.end(), stamp_file) == stamp_files.end()) {
            stamp_files.push_back(stamp_file);
        }
    }
}

}  // namespace

std::string PageWithReload(const std::string& html, const std::string& stamp_file,
                           const std::string& stamp) {
    const std::string script =
        "<script>\n"
        "(() => {\n"
        "  const mine = \"" +
        stamp +
        "\";\n"
        "  window.orvelgenStamp = (current) => { if (current !== mine) location.reload(); };\n"
        "  setInterval(() => {\n"
        "    const probe = document.createElement(\"script\");\n"
        "    probe.src = \"" +
        stamp_file +
        "?\" + Date.now();\n"
        "    probe.onload = probe.onerror = () => probe.remove();\n"
        "    document.head.appendChild(probe);\n"
        "  }, 500);\n"
        "})();\n"
        "</script>\n";
    const std::size_t end = html.rfind("</body>");
    std::string page = html;
    page.insert(end == std::string::npos ? page.size() : end, script);
    return page;
}

int WatchDefinitions(const std::vector<std::string>& files, const TRenderDefinition& render,
                     std::ostream& out, int poll_ms) {
    stop_requested = 0;
    InstallStopHandling();
    std::vector<std::string> stamp_files;
    std::uint64_t renders = 0;
    while (stop_requested == 0) {
        std::vector<std::string> watched = files;
        const std::size_t n = files.size();
        ++renders;
        for (std::size_t i = 0; i < n && stop_requested == 0; ++i) {
            if (n > 1) {
                out << "Definition " << i + 1 << " of " << n << ": " << files[i] << '\n';
            }
            TRunRecord record;
            render(files[i], record);
            watched.insert(watched.end(), record.pictures_read.begin(), record.pictures_read.end());
            MarkPages(record.files_written, renders, stamp_files, out);
        }
        const TStamps stamps = StampsOf(watched);
        out << "Watching " << stamps.size() << (stamps.size() == 1 ? " file" : " files")
            << " for changes; Ctrl-C ends." << std::endl;
        std::string changed;
        while (stop_requested == 0 && changed.empty()) {
            Sleep(poll_ms);
            changed = ChangedFile(stamps);
        }
        if (!changed.empty()) {
            // An editor may write in several steps: wait until the file holds still.
            for (TStamp last = StampOf(changed); stop_requested == 0;) {
                Sleep(poll_ms);
                const TStamp now = StampOf(changed);
                if (now == last) {
                    break;
                }
                last = now;
            }
            out << "Changed: " << changed << std::endl;
        }
    }
    for (const std::string& stamp_file : stamp_files) {
        ::unlink(stamp_file.c_str());
    }
    for (int i = 0; i < 3; ++i) {
        ::sigaction(StopSignals[i], &previous_actions[i], nullptr);
    }
    out << "Stopped watching." << std::endl;
    return 0;
}

}  // namespace orvel
