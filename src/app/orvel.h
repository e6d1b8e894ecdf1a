// The project: the root of a run. It reads the definition, resolves the project-wide settings,
// owns every layer (input layers in the registry, outputs in OutLayers), builds the layer lists,
// renders and saves the outputs, and is the one place through which every part reports.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ini_file.h"
#include "layers/abstract_layer.h"
#include "math/blend.h"
#include "output/pixel_encoding.h"
#include "text/settings_text.h"
#include "text/text.h"

namespace orvel {

class TAbstractOutputLayer;
class TSky;
struct TPicture;
class TThreadPool;

// A definition error; the message is complete as the user will read it. A value it quotes may
// hold control characters (a NUL in a keyword): they are kept visible as \xNN, so that the whole
// value survives being read as a C string.
struct EOrvelDie : std::runtime_error {
    explicit EOrvelDie(const std::string& message)
        : std::runtime_error(ShowControlCharacters(message)) {}
};

// More rendering threads than this gain nothing and would let a definition exhaust the process.
inline constexpr std::int32_t MaxThreads = 256;

// How the line for a setting left out is worded. Most lines say "is not specified, assuming";
// a few older ones keep their own words, so that no report line changes.
enum class TAbsentWording : std::uint8_t {
    IsNotSpecified = 0,      // "[s]:key is not specified, assuming <value>"
    NotSpecified = 1,        // "[s]:key not specified, assuming <value>"
    NotSpecifiedPeriod = 2,  // "[s]:key not specified. Assuming <value>"
};

// The decoded pictures of a run, by file: a sequence's frames share one, so that each picture
// is read once however many frames use it.
using TPictureCache = std::map<std::string, std::shared_ptr<TPicture>>;

// What a run adds to a definition read already: the frame's file-name suffix ("_0007", empty
// outside sequences) and the pictures decoded by earlier frames.
// The files a run has touched so far, kept also when it fails on the way (watch mode follows
// the pictures and makes the pages it wrote reload themselves).
struct TRunRecord {
    std::vector<std::string> pictures_read;  // every picture a layer started to load
    std::vector<std::string> files_written;  // every file saved, in order
};

// `quiet`: only one line per file written ("wrote <file> (<size>, <FORMAT>, <time> s)").
// `record`, when given, is kept up to date as the project is built and rendered.
struct TRunSetup {
    std::string file_suffix;
    std::shared_ptr<TPictureCache> pictures;
    bool quiet = false;
    TRunRecord* record = nullptr;
};

class TOrvel : public TIniFile {
public:
    // Loads the definition file and builds every output with the layers it names. Report lines
    // go to `out`.
    TOrvel(const std::string& fname, std::ostream& out);
    // A definition read (and changed) already: no "Loading" line, the outputs built.
    TOrvel(TIniFile definition, const std::string& fname, std::ostream& out, TRunSetup setup);
    ~TOrvel() override;

    // A project from definition text, for tests: the [project] settings are read; the outputs
    // are built only when build_outputs is set.
    static std::unique_ptr<TOrvel> FromText(std::string_view text, std::ostream& out,
                                            bool build_outputs,
                                            const std::string& fname = "sky.ini");

    // Renders and saves every output in creation order.
    bool Execute();

    virtual void ProgressCallback(float p);
    virtual void OutStr(const std::string& s);
    [[noreturn]] void Die(const std::string& errormessage) const;
    // Dies when `text`, read from [section]:ident, holds a control character (a byte below 32,
    // or 127): a NUL would cut the name where the system reads it, so another file than the
    // one reported would be opened or written.
    void RefuseControlCharacters(const std::string& section, const std::string& ident,
                                 std::string_view text) const;

    // The line for a setting the definition leaves out, naming the value that stands in for
    // it: `indent` + "[section]:key is not specified, assuming " + `assumed` ("  " indents a
    // line inside a layer's block). Every such line is written here.
    void EchoAssumed(std::string_view indent, std::string_view section, std::string_view key,
                     std::string_view assumed,
                     TAbsentWording wording = TAbsentWording::IsNotSpecified);
    // The trimmed text of [section]:key; when that is empty, EchoAssumed's line and nothing, so
    // that the caller applies the default the line names.
    std::optional<std::string> ReadSetting(std::string_view indent, const std::string& section,
                                           std::string_view key, std::string_view assumed,
                                           TAbsentWording wording = TAbsentWording::IsNotSpecified);

    // Layer lists and factories.
    TLayerArray ParseLayerDefinition(const std::string& section_name, const std::string& ident,
                                     bool are_output);
    TAbstractLayer* LayerFactory(const std::string& name);
    void OutputLayerFactory(const std::string& name);
    TColorFPRec ParseColorDefinition(const std::string& section_name, const std::string& ident);
    TLayerMode ParseMode(const std::string& _name);
    // The `antialias` key of a section that has one: 0 to 8, anything else is a definition error.
    std::int32_t ReadAntialias(const std::string& section) const;

    // The registered input layer of that name (any letter case), or nullptr.
    TAbstractLayer* FindLayer(std::string_view layer_name) const;
    const std::vector<std::unique_ptr<TAbstractOutputLayer>>& Outputs() const { return OutLayers; }
    const std::string& DefinitionFileName() const { return fname_; }
    // The project's one decoded copy of the picture file `key` names (empty until a layer loads
    // it): layers that name the same file share it.
    std::shared_ptr<TPicture>& PictureSlot(const std::string& key) { return (*pictures_)[key]; }
    // What every output adds to its file name before the extension: the frame number of a
    // sequence, empty otherwise.
    const std::string& FileSuffix() const { return file_suffix_; }
    bool Quiet() const { return quiet_; }
    // While one lives, report lines are not written (the project still follows the files they
    // name): the faces of a cube_map output after the first repeat the first one's keys.
    class TMuteEcho {
    public:
        TMuteEcho(TOrvel& project, bool mute) : project_(project), was_(project.muted_) {
            project_.muted_ = was_ || mute;
        }
        ~TMuteEcho() { project_.muted_ = was_; }
        TMuteEcho(const TMuteEcho&) = delete;
        TMuteEcho& operator=(const TMuteEcho&) = delete;

    private:
        TOrvel& project_;
        bool was_;
    };
    // While one lives, progress reports fill a bar of their own from empty, whatever part of
    // its bar the output being rendered fills: work an output does after its bar is full.
    class TOwnBar {
    public:
        explicit TOwnBar(TOrvel& project)
            : project_(project), part_(project.progress_part_), parts_(project.progress_parts_) {
            project_.progress_part_ = 0;
            project_.progress_parts_ = 1;
        }
        ~TOwnBar() {
            project_.progress_part_ = part_;
            project_.progress_parts_ = parts_;
        }
        TOwnBar(const TOwnBar&) = delete;
        TOwnBar& operator=(const TOwnBar&) = delete;

    private:
        TOrvel& project_;
        float part_;
        float parts_;
    };
    // The run's one pool of threads - 1 workers, started once `threads` is read: every part that
    // shares work among threads hands it to this pool rather than starting threads of its own.
    TThreadPool& Pool() const { return *pool_; }

    // Fields every part reads; the outputs write equwidth and equheight.
    std::int32_t prevprogress = 0;
    std::string inpath;
    std::string outpath;
    std::string outext;
    std::int32_t supersamples = 0;
    // Rendering threads, 1 to MaxThreads: all hardware threads unless [project] `threads` says
    // otherwise. Every count renders the same pixels and reports the same progress.
    std::int32_t threads = 1;
    float equwidth = 0;
    float equheight = 0;
    bool is_debug = false;
    // [project] allow_long_runs: work beyond the bound of output/long_runs.h is done, not refused.
    bool allow_long_runs = false;
    // N x N samples per pixel for outputs without their own `antialias` (0 and 1: one sample).
    std::int32_t antialias = 0;
    // The output being rendered, set by Execute while it renders; nullptr otherwise.
    const TAbstractOutputLayer* rendering_output = nullptr;
    // The angle (radians) one pixel of the output being rendered spans at a direction; outside a
    // render, that of the equirectangular reference size the outputs publish.
    float RenderingPixelAngle(const TVector3f& vector) const;
    // The sky of the place and time [project] names; nullptr when it names none.
    const TSky* Sky() const { return sky_.get(); }
    // `exposure`, `tonemap` and `transfer` for outputs that do not give their own.
    TEncodingKeys encoding;

protected:
    struct TTextInit {
        std::string_view text;
        bool build_outputs;
    };
    TOrvel(TTextInit init, const std::string& fname, std::ostream& out);
    std::ostream& out_;
    // The part of its bar the output being rendered fills: a cube_map output's six faces share
    // one bar per level, face f filling (f + p) / 6 of it.
    float progress_part_ = 0;
    float progress_parts_ = 1;
    float BarProgress(float p) const { return (progress_part_ + p) / progress_parts_; }

private:
    void Build(bool build_outputs);
    // Dies when `name`, listed in [section_name]:ident, is one of the layers being built.
    void RefuseCycle(const std::string& name, const std::string& section_name,
                     const std::string& ident) const;
    void ReadThreads();
    // [project] latitude, longitude, elevation, time, north, pressure, temperature, delta_t:
    // silent, and no sky, when none of them is given.
    void ReadPlaceAndTime();
    std::unique_ptr<TSky> sky_;
    // Dies, before anything renders, when an output would write over an input picture, the
    // definition file or another output's file. The same output listed twice writes the same
    // pixels to its file twice and is left alone.
    void RefuseOverwrites() const;
    std::string ResolveDirectory(const std::string& value, const char* key, bool notify_relative);

    std::string fname_;
    // Declared before everything that may hand it work, so that it is joined after them.
    std::unique_ptr<TThreadPool> pool_;
    std::shared_ptr<TPictureCache> pictures_ = std::make_shared<TPictureCache>();
    std::string file_suffix_;
    TRunRecord* record_ = nullptr;
    bool quiet_ = false;
    bool muted_ = false;
    // Quiet mode: the file a "Writing" line named, until its "OK"; the output being rendered,
    // and when the last file was written (or Execute began), for the one line per file.
    std::string writing_;
    const TAbstractOutputLayer* current_output_ = nullptr;
    double last_write_seconds_ = 0;
    void QuietLine(const std::string& s);
    // Declared before List so that List, with every input layer, is released first.
    std::vector<std::unique_ptr<TAbstractOutputLayer>> OutLayers;
    std::vector<std::pair<std::string, std::unique_ptr<TAbstractLayer>>> List;
    // Names of the input layers being built right now, outermost first: a name met again while
    // it is still being built is a group that contains itself.
    std::vector<std::string> building_;
};

// The console front end: progress bar of 63 marks per output.
class TMyOrvel final : public TOrvel {
public:
    using TOrvel::TOrvel;
    void ProgressCallback(float p) override;
};

}  // namespace orvel
