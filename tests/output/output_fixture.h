// Helpers shared by the output tests: projects built from definition text, and a project that
// records its progress reports.
#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/orvel.h"
#include "output/output_layer.h"

namespace orvel::testing_support {

// A project with every output built from `text`; the report lines land in `log`.
inline std::unique_ptr<TOrvel> BuildProject(std::string_view text, std::ostringstream& log,
                                            const std::string& fname = "sky.ini") {
    return TOrvel::FromText(text, log, true, fname);
}

// A project whose progress reports are recorded instead of drawn.
class TProgressRecorder final : public TOrvel {
public:
    TProgressRecorder(std::string_view text, std::ostream& out)
        : TOrvel(TTextInit{text, true}, "sky.ini", out) {}
    void ProgressCallback(float p) override { reports.push_back(p); }
    std::vector<float> reports;
};

// A project that records where its progress reports put the console's bar, one list per bar:
// a bar begins at each line that announces work ("Generating output bitmap", "Filtering").
class TBarRecorder final : public TOrvel {
public:
    TBarRecorder(std::string_view text, std::ostream& out, const std::string& fname = "sky.ini")
        : TOrvel(TTextInit{text, true}, fname, out) {}
    void OutStr(const std::string& s) override {
        TOrvel::OutStr(s);
        if (s.starts_with("Generating output bitmap ") || s.starts_with("Filtering ")) {
            bars.push_back({s, {}});
        }
    }
    void ProgressCallback(float p) override {
        if (!bars.empty()) {
            bars.back().positions.push_back(BarProgress(p));
        }
        if (on_progress) {
            on_progress(p);
        }
    }
    struct TBar {
        std::string line;
        std::vector<float> positions;  // 0 to 1, in the order reported
    };
    std::vector<TBar> bars;
    std::function<void(float)> on_progress;
};

// Lines of `log` in order.
inline std::vector<std::string> Lines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Index of the first line equal to `line`, or -1.
inline int LineIndex(const std::string& log, std::string_view line) {
    const std::vector<std::string> lines = Lines(log);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == line) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace orvel::testing_support
