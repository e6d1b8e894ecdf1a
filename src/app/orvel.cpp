/*
 * Builds and runs a project. Each constructor reads the definition through TIniFile and then calls
 * Build. Build resolves the [project] settings (paths, picture format, supersampling, antialias,
 * encoding, threads, place and time) and starts the thread pool. When asked to, it also creates
 * the outputs and refuses, before anything renders, any output whose format cannot be written or
 * whose file would overwrite another. Execute then renders, saves and releases each output in
 * turn. All reporting goes through OutStr and the progress callbacks, and OutStr also records the
 * pictures read and the files written. File identities compare existing files by device and inode,
 * and files still to be made by resolved path.
 */
#include "app/orvel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <thread>

#include "astro/sky.h"
#include "bitmap/bitmap_layer.h"
#include "imagefile/formats.h"
#include "math/fpenv.h"
#include "output/cube_map_output.h"
#include "output/encoding_settings.h"
#include "output/output_layer.h"
#include "output/sphere_map_output.h"
#include "output/spherical_harmonics_output.h"
#include "text/message_value.h"
#include "text/text.h"
#include "threads/thread_pool.h"

namespace orvel {

namespace {

// Which file a path names: an existing file by its device and inode, so that links, "./" and
// folder aliases all meet; a file still to be made by its folder's resolved path and its name.
struct TFileIdentity {
    // Picks which fields operator== compares: device and inode when set, path otherwise.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;

    // An existing file and a file still to be made never compare equal, whatever their paths.
    bool operator==(const TFileIdentity& other) const {
        return exists == other.exists &&
               (exists ? device == other.device && inode == other.inode : path == other.path);
    }
};

// A link that points nowhere is followed to the name it points to, where a write through it
// makes the file: two names that end there name one file.
std::string FollowDanglingLinks(std::string file) {
    // The system's own limit on links followed in one path.
    constexpr int MaxLinks = 40;
    // Each pass resolves one link, and a relative target is taken from the link's folder. The loop
    // stops at the first name that is missing, is not a link, or cannot be read. A chain longer
    // than MaxLinks returns the name reached after 40 steps.
    for (int i = 0; i < MaxLinks; ++i) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            break;
        }
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(file, error);
        if (error) {
            break;
        }
        file = target.is_absolute() ? target.string()
                                    : (std::filesystem::path(file).parent_path() / target).string();
    }
    return file;
}

TFileIdentity IdentityOf(const std::string& file_name) {
    TFileIdentity identity;
    struct stat info {};
    // stat follows links, so any name that reaches an existing file gets that file's device and
    // inode.
    if (::stat(file_name.c_str(), &info) == 0) {
        identity.exists = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        return identity;
    }
    const std::string file = FollowDanglingLinks(file_name);
    std::error_code error;
    // weakly_canonical resolves the existing leading part of the path and keeps the rest as
    // written. When resolving reports an error, the link-followed name is kept as it stands.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(
        std::filesystem::absolute(std::filesystem::path(file), error), error);
    identity.path = error ? file : resolved.string();
    return identity;
}

// The extensions a picture output can be written in, as a refusal lists them.
std::string WritableExtensions() {
    std::string list;
    // Only formats with both save_format and save count, and each is listed by its first
    // extension.
    for (const TFileFormat* format : FileFormats()) {
        if (format->save_format != nullptr && format->save != nullptr) {
            list += (list.empty() ? "" : ", ") + std::string(format->extensions.front());
        }
    }
    // Written by the cube-map outputs themselves, not through the picture writers.
    return list + ", ktx2 (cube_map and sphere_map only)";
}

// A name as the user can read it: control characters as \xNN.
std::string Visible(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        // Bytes 0-31 and 127 become \xNN (a tab shows as "\x09"). Bytes from 128 up are kept, so
        // UTF-8 names stay readable.
        if (byte < 32 || byte == 127) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

double SteadySeconds() {
    // Read from the steady clock, so differences between two readings are elapsed seconds that a
    // change of wall-clock time does not disturb.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// p scaled and rounded to the nearest integer, halves to even, as the progress bars count.
std::int32_t ProgressValue(float p, float scale) {
    // For example, half of a 63-mark bar is 31.5 and counts as 32.
    return static_cast<std::int32_t>(std::nearbyint(p * scale));
}
}  // namespace

// The comma expression writes the "Loading" line before the TIniFile base reads the file, so the
// line comes first even when reading fails.
TOrvel::TOrvel(const std::string& fname, std::ostream& out)
    : TIniFile((out << "Loading sky definition " << fname << '\n', fname)),
      out_(out),
      fname_(fname) {
    Build(true);
}

// The same order holds here for definition text; fname only names the project and is used later
// for paths and overwrite checks.
TOrvel::TOrvel(TTextInit init, const std::string& fname, std::ostream& out)
    : TIniFile(TTextTag{}, (out << "Loading sky definition " << fname << '\n', init.text)),
      out_(out),
      fname_(fname) {
    Build(init.build_outputs);
}

TOrvel::TOrvel(TIniFile definition, const std::string& fname, std::ostream& out, TRunSetup setup)
    : TIniFile(std::move(definition)), out_(out), fname_(fname) {
    // The setup is stored before Build, so Build's own report lines already follow quiet_ and
    // record_. Without a cache in the setup, the fresh one from the member initializer stays.
    file_suffix_ = std::move(setup.file_suffix);
    quiet_ = setup.quiet;
    record_ = setup.record;
    if (setup.pictures) {
        pictures_ = std::move(setup.pictures);
    }
    Build(true);
}

TOrvel::~TOrvel() = default;

std::unique_ptr<TOrvel> TOrvel::FromText(std::string_view text, std::ostream& out,
                                         bool build_outputs, const std::string& fname) {
    // Uses new rather than make_unique because this constructor is protected.
    return std::unique_ptr<TOrvel>(new TOrvel(TTextInit{text, build_outputs}, fname, out));
}

std::string TOrvel::ResolveDirectory(const std::string& value, const char* key,
                                     bool notify_relative) {
    // An empty value is only reported, and ResolveDirectorySetting still decides the folder. Only
    // input_path asks for the relative-path notice.
    if (value.empty()) {
        OutStr(std::string("[project]:") + key + " is not specified!");
    } else if (IsRelativePath(value) && notify_relative) {
        OutStr(std::string("[project]:") + key + " is declared as relative");
    }
    return ResolveDirectorySetting(value, fname_);
}

void TOrvel::Build(bool build_outputs) {
    // Read first, so that the debugging warning opens the report.
    is_debug = ReadBool("project", "debug", false);
    if (is_debug) {
        OutStr(
            "DEBUGGING MODE: any exceptions during bitmap generation would be screened and shown "
            "as magenta pixels!");
    }
    // Both raw values are checked before they are resolved, so a control character dies before any
    // path is printed.
    RefuseControlCharacters("project", "input_path", ReadString("project", "input_path", ""));
    RefuseControlCharacters("project", "output_path", ReadString("project", "output_path", ""));
    inpath = ResolveDirectory(ReadString("project", "input_path", ""), "input_path", true);
    OutStr("Input path is " + inpath);
    outpath = ResolveDirectory(ReadString("project", "output_path", ""), "output_path", false);
    OutStr("Output path is " + outpath);

    outext = ImageFormatSetting(ReadString("project", "output_image_format", ""));
    // Whenever ImageFormatSetting yields nothing, tga is reported and used.
    if (outext.empty()) {
        EchoAssumed("", "project", "output_image_format", "tga");
        outext = "tga";
    }

    // Negative values become 0 silently, 1-4 become 5, 5-100 are kept, and larger values become
    // 100. For example, 3 reports "forcing 5".
    std::int32_t ss = ReadInteger("project", "supersampling", 0);
    if (ss < 0) {
        ss = 0;
    }
    if (ss == 0) {
        OutStr("No supersampling");
        supersamples = 0;
    } else if (ss < 5) {
        OutStr("[project]:supersampling has invalid value " + std::to_string(ss) + ", forcing 5");
        supersamples = 5;
    } else if (ss <= 100) {
        OutStr("Supersampling " + std::to_string(ss));
        supersamples = ss;
    } else {
        OutStr("[project]:supersampling has invalid value " + std::to_string(ss) +
               ", clamping to 100");
        supersamples = 100;
    }

    // Silent when absent: definitions without the key report as they always have.
    if (!ReadString("project", "antialias", "").empty()) {
        antialias = ReadAntialias("project");
        OutStr(AntialiasLine(antialias));
    }
    ReadEncodingSettings(*this, "project", "", encoding);

    // Silent when absent, like threads.
    if (!TrimBlanks(ReadString("project", "allow_long_runs", "")).empty()) {
        allow_long_runs = ReadBool("project", "allow_long_runs", false);
        OutStr(std::string("[project]:allow_long_runs is ") +
               (allow_long_runs ? "true." : "false."));
    }

    // Must come before the pool is made, because the pool's size comes from threads. Since threads
    // is at least 1, a single thread gives a pool with no workers.
    ReadThreads();
    ReadPlaceAndTime();
    // The calling thread always takes part in the work it hands out: it is the last of them.
    pool_ = std::make_unique<TThreadPool>(threads - 1);

    // Projects from FromText without outputs stop here, with settings and a pool but an empty
    // OutLayers.
    if (!build_outputs) {
        return;
    }
    OutLayers.clear();
    OutStr("Creating output layers");
    ParseLayerDefinition("project", "output", true);
    // A KTX2 file holds a cube map or a sphere map's texture: no other kind writes one, and
    // finding out only when the rendered picture is saved wastes the run.
    for (const auto& output : OutLayers) {
        const auto* sphere = dynamic_cast<const TOutSphereMapLayer*>(output.get());
        // ktx2 passes only for a cube face or for a sphere map whose TextureFile() is set.
        if (output->OutputExtension() == "ktx2" &&
            dynamic_cast<const TOutCubeFaceLayer*>(output.get()) == nullptr &&
            (sphere == nullptr || !sphere->TextureFile())) {
            Die("Output " + output->Name() + " cannot write a ktx2 file: only outputs of type " +
                "cube_map and sphere_map write ktx2 files! Choose another output_image_format.");
        }
    }
    // Levels and blocks exist only in the texture files of cube maps and sphere maps, which read
    // the keys themselves; elsewhere they would be dropped without a word.
    for (const auto& output : OutLayers) {
        // A sphere-map output that is also a TOutDoomSkyLayer is checked like any other output.
        const bool textures = dynamic_cast<const TOutCubeFaceLayer*>(output.get()) != nullptr ||
                              (dynamic_cast<const TOutSphereMapLayer*>(output.get()) != nullptr &&
                               dynamic_cast<const TOutDoomSkyLayer*>(output.get()) == nullptr);
        if (textures) {
            continue;
        }
        const std::string compression =
            LowerAscii(TrimBlanks(ReadString(output->Name(), "compression", "")));
        // mipmaps is checked first. Compression counts only when its trimmed, lower-cased value is
        // neither empty nor "none", so " NONE " passes.
        const char* key = ReadBool(output->Name(), "mipmaps", false)      ? "mipmaps"
                          : !compression.empty() && compression != "none" ? "compression"
                                                                          : nullptr;
        if (key != nullptr) {
            Die("[" + output->Name() + "]:" + key +
                " needs an output of type cube_map or sphere_map saved as dds or ktx2!");
        }
    }
    // Runs after the ktx2 and texture-key checks, before the check that a writer exists for each
    // format.
    RefuseOverwrites();
    for (const auto& output : OutLayers) {
        // A picture format nothing writes fails only when the first picture is saved, after the
        // rendering; spherical harmonics write their own .json whatever the format says.
        const std::string& extension = output->OutputExtension();
        const TFileFormat* format = FindFormatByExtension(extension);
        // A ktx2 output reaching this point has already passed the first loop, so only other
        // formats need a registered writer.
        if (extension != "ktx2" &&
            dynamic_cast<const TOutSphericalHarmonicsLayer*>(output.get()) == nullptr &&
            (format == nullptr || format->save_format == nullptr || format->save == nullptr)) {
            Die("Output " + output->Name() + " cannot write a " + MessageValue(extension) +
                " file: no output type writes " + MessageValue(extension) +
                " files! Choose another output_image_format: " + WritableExtensions() + ".");
        }
    }
}

std::int32_t TOrvel::ReadAntialias(const std::string& section) const {
    constexpr std::int32_t MaxAntialias = 8;
    const std::string text = ReadString(section, "antialias", "");
    std::int32_t n = 0;
    // The whole range is 0..8, so "9" dies with the message listing it.
    if (!ParseIntegerText(text, n) || n < 0 || n > MaxAntialias) {
        Die("[" + section + "]:antialias has invalid value " + text +
            "! Valid values are whole numbers from 0 to " + std::to_string(MaxAntialias) + ".");
    }
    return n;
}

void TOrvel::ReadThreads() {
    // hardware_concurrency returns 0 when the count is unknown, and the clamp then makes it 1.
    // Above MaxThreads it becomes 256.
    const std::int32_t cores = static_cast<std::int32_t>(
        std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(MaxThreads)));
    threads = cores;
    // Silent when absent: the transcript of a definition without the key is the same on every
    // machine.
    const std::string text(TrimBlanks(ReadString("project", "threads", "")));
    if (text.empty()) {
        return;
    }
    std::int32_t n = 0;
    // "0" or "-2" keep every core and say so; "300" is reported and held to 256.
    if (!ParseIntegerText(text, n) || n < 1) {
        OutStr("[project]:threads has invalid value " + text + ", using all cores");
    } else if (n > MaxThreads) {
        OutStr("[project]:threads has invalid value " + text + ", clamping to " +
               std::to_string(MaxThreads));
        threads = MaxThreads;
    } else {
        OutStr("Threads " + std::to_string(n));
        threads = n;
    }
}

bool TOrvel::Execute() {
    // The six faces of one level of a cube_map output are one step with one progress bar; every
    // other output is a step of its own.
    const auto face_of = [&](std::size_t i) {
        return dynamic_cast<const TOutCubeFaceLayer*>(OutLayers[i].get());
    };
    const std::size_t n = OutLayers.size();
    std::size_t steps = 0;
    // Plain outputs count one step each, and a cube level counts only at face 0. Two plain outputs
    // and one six-face level give 3 steps.
    for (std::size_t i = 0; i < n; ++i) {
        const TOutCubeFaceLayer* face = face_of(i);
        steps += face == nullptr || face->Face() == 0 ? 1 : 0;
    }
    // Starts the clock for the first quiet-mode line, so its time includes rendering.
    last_write_seconds_ = SteadySeconds();
    std::size_t step = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Stays set through SaveBitmap, so that the "OK" line QuietLine handles can describe this
        // output.
        current_output_ = OutLayers[i].get();
        const TOutCubeFaceLayer* face = face_of(i);
        if (face == nullptr || face->Face() == 0) {
            ++step;
            OutStr("Generating output bitmap " + std::to_string(step) + "/" +
                   std::to_string(steps) + " ...");
        }
        // Face f reports (f + p) / 6 through BarProgress, so face 2 at half done fills 2.5/6,
        // about 0.42, of the bar.
        progress_part_ = face == nullptr ? 0.0f : static_cast<float>(face->Face());
        progress_parts_ = face == nullptr ? 1.0f : 6.0f;
        // Set only while Iterate runs and cleared before saving, so RenderingPixelAngle falls back
        // outside rendering.
        rendering_output = OutLayers[i].get();
        OutLayers[i]->Iterate();
        rendering_output = nullptr;
        OutLayers[i]->SaveBitmap();
        OutLayers[i]->ReleaseImage();
    }
    // Restored so that progress reported after Execute fills a whole bar again.
    progress_part_ = 0;
    progress_parts_ = 1;
    return true;
}

float TOrvel::RenderingPixelAngle(const TVector3f& vector) const {
    if (rendering_output != nullptr) {
        return rendering_output->PixelAngle(vector);
    }
    // The fallback is 2π / equwidth: a width of 4096 gives about 0.00153 rad. When no width is
    // published, 0.001 is used.
    return equwidth > 0 ? static_cast<float>(2 * Pi / static_cast<double>(equwidth)) : 0.001f;
}

void TOrvel::ProgressCallback(float p) {
    p = BarProgress(p);
    // A 50-step bar. A dot is written only when the rounded value changes, so a large jump still
    // writes a single dot.
    const std::int32_t value = ProgressValue(p, 50.0f);
    if (value != prevprogress) {
        out_ << '.' << std::flush;
        prevprogress = value;
    }
}

void TMyOrvel::ProgressCallback(float p) {
    if (Quiet()) {
        return;
    }
    p = BarProgress(p);
    const std::int32_t value = ProgressValue(p, 63.0f);
    if (value == prevprogress) {
        return;
    }
    // A value of 0 that differs from the last one starts the bar on a fresh line, as when a new
    // bar begins after a full one.
    if (value == 0) {
        out_ << '\n';
    }
    prevprogress = value;
    out_ << '*' << std::flush;
}

void TOrvel::OutStr(const std::string& s) {
    // Every layer that reads a picture names it on this line, whatever its kind.
    constexpr std::string_view Loading = "  Loading bitmap ";
    // Recorded before the quiet and mute checks, so the record stays complete when nothing is
    // printed.
    if (record_ != nullptr && s.starts_with(Loading)) {
        record_->pictures_read.push_back(s.substr(Loading.size()));
    }
    // Every file is saved between a "Writing <file>" line and an "OK" line.
    constexpr std::string_view Writing = "Writing ";
    // The name on a "Writing" line is kept until an "OK" line. With a record, that "OK" adds the
    // name to files_written.
    if (s.starts_with(Writing)) {
        writing_ = s.substr(Writing.size());
    } else if (s == "OK" && !writing_.empty() && record_ != nullptr) {
        record_->files_written.push_back(writing_);
    }
    // Quiet is checked before muted, so quiet mode writes its one line per file even while a
    // TMuteEcho lives.
    if (quiet_) {
        QuietLine(s);
        return;
    }
    if (muted_) {
        return;
    }
    out_ << s << '\n';
}

void TOrvel::QuietLine(const std::string& s) {
    if (s != "OK" || writing_.empty()) {
        return;
    }
    std::string what;
    // A cube map written as one file, a layout other than separate faces or a container, is
    // summarised by its face size. Other outputs give width x height, unless the width is 0 or the
    // file is an .html page or .json.
    if (const auto* face = dynamic_cast<const TOutCubeFaceLayer*>(current_output_);
        face != nullptr && (face->Set().layout != TCubeLayout::clFaces ||
                            face->Set().container != TCubeContainer::ccNone)) {
        const std::string n = std::to_string(face->Set().size);
        what = "cube map of " + n + " x " + n + " faces, ";
    } else if (current_output_ != nullptr && current_output_->Image().Width > 0 &&
               !writing_.ends_with(".html") && !writing_.ends_with(".json")) {
        what = std::to_string(current_output_->Image().Width) + " x " +
               std::to_string(current_output_->Image().Height) + ", ";
    }
    // The extension is upper-cased, so "sky.png" gives "PNG". A name without a dot is used whole,
    // because npos + 1 wraps to 0.
    std::string format = writing_.substr(writing_.find_last_of('.') + 1);
    for (char& ch : format) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    const double now = SteadySeconds();
    char seconds[32];
    // Counts from the previous write, or from the start of Execute, to two decimals.
    std::snprintf(seconds, sizeof seconds, "%.2f", now - last_write_seconds_);
    last_write_seconds_ = now;
    out_ << "wrote " << writing_ << " (" << what << format << ", " << seconds << " s)\n";
    // Cleared so that a later "OK" without its own "Writing" line writes nothing.
    writing_.clear();
}

void TOrvel::EchoAssumed(std::string_view indent, std::string_view section, std::string_view key,
                         std::string_view assumed, TAbsentWording wording) {
    std::string line(indent);
    line += "[";
    line += section;
    line += "]:";
    line += key;
    switch (wording) {
        case TAbsentWording::IsNotSpecified:
            line += " is not specified, assuming ";
            break;
        case TAbsentWording::NotSpecified:
            line += " not specified, assuming ";
            break;
        case TAbsentWording::NotSpecifiedPeriod:
            line += " not specified. Assuming ";
            break;
    }
    line += assumed;
    OutStr(line);
}

std::optional<std::string> TOrvel::ReadSetting(std::string_view indent, const std::string& section,
                                               std::string_view key, std::string_view assumed,
                                               TAbsentWording wording) {
    // Trimmed first, so a value of only blanks is treated as absent and gets the assumed line.
    std::string text(TrimBlanks(ReadString(section, key, "")));
    if (text.empty()) {
        EchoAssumed(indent, section, key, assumed, wording);
        return std::nullopt;
    }
    return text;
}

void TOrvel::Die(const std::string& errormessage) const {
    // EOrvelDie's constructor shows control characters in the message as \xNN.
    throw EOrvelDie(errormessage);
}

void TOrvel::RefuseControlCharacters(const std::string& section, const std::string& ident,
                                     std::string_view text) const {
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 32 || byte == 127) {
            // A line number of 0 means none is known, and the message then leaves it out.
            const std::size_t line = LineOf(section, ident);
            Die("[" + Visible(section) + "]:" + ident +
                (line > 0 ? " (line " + std::to_string(line) + ")" : std::string()) +
                " holds a control character in " + '"' + Visible(text) + '"' +
                "! Names and file names must be printable.");
        }
    }
}

void TOrvel::RefuseOverwrites() const {
    struct TWritten {
        const TAbstractOutputLayer* output;
        std::string file;
        TFileIdentity identity;
    };
    std::vector<TWritten> written;
    written.reserve(OutLayers.size());
    for (const auto& output : OutLayers) {
        // The first file is the picture, and any later ones are its pages, compared with it here.
        const std::vector<std::string> files = output->WrittenFiles();
        // The picture and the page of one output that are one file (a page asked of an html
        // picture) would overwrite each other.
        for (std::size_t i = 1; i < files.size(); ++i) {
            if (IdentityOf(files[i]) == IdentityOf(files[0])) {
                Die("Output " + output->Name() + " would write " + '"' + files[i] + '"' +
                    " twice, as its picture and as its preview page! Choose another output " +
                    "format.");
            }
        }
        for (const std::string& file : files) {
            // Each identity is worked out once here and reused by every comparison below.
            written.push_back({output.get(), file, IdentityOf(file)});
        }
    }
    const TFileIdentity definition = IdentityOf(fname_);
    for (const TWritten& w : written) {
        const std::string file = '"' + w.file + '"';
        // Files not yet made skip the definition and input checks, but still take part in the
        // pairwise check below.
        if (!w.identity.exists) {
            continue;  // an input picture or the definition file exists: it cannot be this one
        }
        if (definition.exists && w.identity == definition) {
            Die("Output " + w.output->Name() + " would write " + file +
                ", which is the definition file! Choose another output name, folder or format.");
        }
        // Only registry entries that are bitmap layers name pictures. Each picture's identity is
        // worked out afresh for each written file.
        for (const auto& [key, layer] : List) {
            const auto* bitmap = dynamic_cast<const TAbstractBitmapLayer*>(layer.get());
            if (bitmap == nullptr) {
                continue;
            }
            for (const std::string& picture : bitmap->PictureFiles()) {
                if (IdentityOf(picture) == w.identity) {
                    Die("Output " + w.output->Name() + " would write " + file +
                        ", the picture that layer " + key +
                        " reads! Choose another output name, folder or format.");
                }
            }
        }
    }
    // Every pair is compared once: existing files by device and inode, files still to be made by
    // resolved path.
    for (std::size_t i = 0; i < written.size(); ++i) {
        for (std::size_t j = i + 1; j < written.size(); ++j) {
            // Listed twice: the same section, so the same pixels go to the same file.
            if (written[i].output->Name() == written[j].output->Name()) {
                continue;
            }
            if (written[i].identity == written[j].identity) {
                Die("Outputs " + written[i].output->Name() + " and " + written[j].output->Name() +
                    " would both write " + '"' + written[j].file + '"' +
                    "! Give them different names, folders or formats.");
            }
        }
    }
}

TAbstractLayer* TOrvel::FindLayer(std::string_view layer_name) const {
    // A linear search with an ASCII case-insensitive match. If two names differ only in case, the
    // earlier entry wins.
    for (const auto& [key, layer] : List) {
        if (SameTextAscii(key, layer_name)) {
            return layer.get();
        }
    }
    return nullptr;
}

}  // namespace orvel
