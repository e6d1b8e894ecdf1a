#include "app/orvel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <thread>

#include "bitmap/bitmap_layer.h"
#include "math/fpenv.h"
#include "output/encoding_settings.h"
#include "output/output_layer.h"
#include "text/text.h"
#include "threads/thread_pool.h"

namespace orvel {

bool IsRelativePath(std::string_view path) {
    return path.empty() || path[0] == '.';
}

std::string ExtractFileDir(std::string_view path) {
    const std::size_t pos = path.find_last_of("/\\:");
    return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

namespace {
constexpr char PathDelimiter = '/';

bool EndsWithDelimiter(std::string_view s) {
    return !s.empty() && (s.back() == '/' || s.back() == '\\');
}

// Which file a path names: an existing file by its device and inode, so that links, "./" and
// folder aliases all meet; a file still to be made by its folder's resolved path and its name.
struct TFileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;

    bool operator==(const TFileIdentity& other) const {
        return exists == other.exists &&
               (exists ? device == other.device && inode == other.inode : path == other.path);
    }
};

TFileIdentity IdentityOf(const std::string& file) {
    TFileIdentity identity;
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
        identity.exists = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        return identity;
    }
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(
        std::filesystem::absolute(std::filesystem::path(file), error), error);
    identity.path = error ? file : resolved.string();
    return identity;
}

// A name as the user can read it: control characters as \xNN.
std::string Visible(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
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

// p scaled and rounded to the nearest integer, halves to even, as the progress bars count.
std::int32_t ProgressValue(float p, float scale) {
    return static_cast<std::int32_t>(std::nearbyint(p * scale));
}
}  // namespace

TOrvel::TOrvel(const std::string& fname, std::ostream& out)
    : TIniFile((out << "Loading sky definition " << fname << '\n', fname)),
      out_(out),
      fname_(fname) {
    Build(true);
}

TOrvel::TOrvel(TTextInit init, const std::string& fname, std::ostream& out)
    : TIniFile(TTextTag{}, (out << "Loading sky definition " << fname << '\n', init.text)),
      out_(out),
      fname_(fname) {
    Build(init.build_outputs);
}

TOrvel::~TOrvel() = default;

std::unique_ptr<TOrvel> TOrvel::FromText(std::string_view text, std::ostream& out,
                                         bool build_outputs, const std::string& fname) {
    return std::unique_ptr<TOrvel>(new TOrvel(TTextInit{text, build_outputs}, fname, out));
}

std::string ResolveDirectorySetting(std::string_view value, std::string_view definition_file) {
    std::string path;
    if (value.empty()) {
        path = ExtractFileDir(definition_file);
    } else if (IsRelativePath(value)) {
        std::string dir = ExtractFileDir(definition_file);
        if (!dir.empty() && !EndsWithDelimiter(dir)) {
            dir.push_back(PathDelimiter);
        }
        path = dir + std::string(value);
    } else {
        path = std::string(value);
    }
    if (!path.empty() && !EndsWithDelimiter(path)) {
        path.push_back(PathDelimiter);
    }
    return path;
}

std::string ImageFormatSetting(std::string_view value) {
    if (const std::size_t dot = value.find('.'); dot != std::string_view::npos) {
        value = value.substr(dot + 1);
    }
    return std::string(TrimBlanks(LowerAscii(value)));
}

std::string TOrvel::ResolveDirectory(const std::string& value, const char* key,
                                     bool notify_relative) {
    if (value.empty()) {
        OutStr(std::string("[project]:") + key + " is not specified!");
    } else if (IsRelativePath(value) && notify_relative) {
        OutStr(std::string("[project]:") + key + " is declared as relative");
    }
    return ResolveDirectorySetting(value, fname_);
}

void TOrvel::Build(bool build_outputs) {
    is_debug = ReadBool("project", "debug", false);
    if (is_debug) {
        OutStr(
            "DEBUGGING MODE: any exceptions during bitmap generation would be screened and shown "
            "as magenta pixels!");
    }
    RefuseControlCharacters("project", "input_path", ReadString("project", "input_path", ""));
    RefuseControlCharacters("project", "output_path", ReadString("project", "output_path", ""));
    inpath = ResolveDirectory(ReadString("project", "input_path", ""), "input_path", true);
    OutStr("Input path is " + inpath);
    outpath = ResolveDirectory(ReadString("project", "output_path", ""), "output_path", false);
    OutStr("Output path is " + outpath);

    outext = ImageFormatSetting(ReadString("project", "output_image_format", ""));
    if (outext.empty()) {
        EchoAssumed("", "project", "output_image_format", "tga");
        outext = "tga";
    }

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

    ReadThreads();
    // The calling thread always takes part in the work it hands out: it is the last of them.
    pool_ = std::make_unique<TThreadPool>(threads - 1);

    if (!build_outputs) {
        return;
    }
    OutLayers.clear();
    OutStr("Creating output layers");
    ParseLayerDefinition("project", "output", true);
    RefuseOverwrites();
}

std::string AntialiasLine(std::int32_t n) {
    if (n < 2) {
        return "No antialiasing";
    }
    return "Antialiasing " + std::to_string(n) + " x " + std::to_string(n) + " samples per pixel";
}

std::int32_t TOrvel::ReadAntialias(const std::string& section) const {
    constexpr std::int32_t MaxAntialias = 8;
    const std::string text = ReadString(section, "antialias", "");
    std::int32_t n = 0;
    if (!ParseIntegerText(text, n) || n < 0 || n > MaxAntialias) {
        Die("[" + section + "]:antialias has invalid value " + text +
            "! Valid values are whole numbers from 0 to " + std::to_string(MaxAntialias) + ".");
    }
    return n;
}

void TOrvel::ReadThreads() {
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
    const std::size_t n = OutLayers.size();
    for (std::size_t i = 0; i < n; ++i) {
        OutStr("Generating output bitmap " + std::to_string(i + 1) + "/" + std::to_string(n) +
               " ...");
        OutLayers[i]->Iterate();
        OutLayers[i]->SaveBitmap();
        OutLayers[i]->ReleaseImage();
    }
    return true;
}

void TOrvel::ProgressCallback(float p) {
    const std::int32_t value = ProgressValue(p, 50.0f);
    if (value != prevprogress) {
        out_ << '.' << std::flush;
        prevprogress = value;
    }
}

void TMyOrvel::ProgressCallback(float p) {
    const std::int32_t value = ProgressValue(p, 63.0f);
    if (value == prevprogress) {
        return;
    }
    if (value == 0) {
        out_ << '\n';
    }
    prevprogress = value;
    out_ << '*' << std::flush;
}

void TOrvel::OutStr(const std::string& s) {
    out_ << s << '\n';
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
    std::string text(TrimBlanks(ReadString(section, key, "")));
    if (text.empty()) {
        EchoAssumed(indent, section, key, assumed, wording);
        return std::nullopt;
    }
    return text;
}

void TOrvel::Die(const std::string& errormessage) const {
    throw EOrvelDie(errormessage);
}

void TOrvel::RefuseControlCharacters(const std::string& section, const std::string& ident,
                                     std::string_view text) const {
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 32 || byte == 127) {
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
        TFileIdentity identity;
    };
    std::vector<TWritten> written;
    written.reserve(OutLayers.size());
    for (const auto& output : OutLayers) {
        written.push_back({output.get(), IdentityOf(output->FileName())});
    }
    const TFileIdentity definition = IdentityOf(fname_);
    for (const TWritten& w : written) {
        const std::string file = '"' + w.output->FileName() + '"';
        if (!w.identity.exists) {
            continue;  // an input picture or the definition file exists: it cannot be this one
        }
        if (definition.exists && w.identity == definition) {
            Die("Output " + w.output->Name() + " would write " + file +
                ", which is the definition file! Choose another output name, folder or format.");
        }
        for (const auto& [key, layer] : List) {
            const auto* bitmap = dynamic_cast<const TAbstractBitmapLayer*>(layer.get());
            if (bitmap != nullptr && !bitmap->PictureFile().empty() &&
                IdentityOf(bitmap->PictureFile()) == w.identity) {
                Die("Output " + w.output->Name() + " would write " + file +
                    ", the picture that layer " + key +
                    " reads! Choose another output name, folder or format.");
            }
        }
    }
    for (std::size_t i = 0; i < written.size(); ++i) {
        for (std::size_t j = i + 1; j < written.size(); ++j) {
            // Listed twice: the same section, so the same pixels go to the same file.
            if (written[i].output->Name() == written[j].output->Name()) {
                continue;
            }
            if (written[i].identity == written[j].identity) {
                Die("Outputs " + written[i].output->Name() + " and " + written[j].output->Name() +
                    " would both write " + '"' + written[j].output->FileName() + '"' +
                    "! Give them different names, folders or formats.");
            }
        }
    }
}

TAbstractLayer* TOrvel::FindLayer(std::string_view layer_name) const {
    for (const auto& [key, layer] : List) {
        if (SameTextAscii(key, layer_name)) {
            return layer.get();
        }
    }
    return nullptr;
}

}  // namespace orvel
