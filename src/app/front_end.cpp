/*
 * Runs the console program: the command line is parsed into files and options, help, version or
 * usage text answers the requests that need no rendering, and each named definition is then
 * rendered through RenderReported, either once in the given order or under WatchDefinitions.
 * RenderReported is the one place that turns an exception into a printed report: the dashed ERROR
 * line, the message, and a line naming where or what failed. Outside watch mode the exit code is 0
 * only when every definition rendered without error, and a failure still lets the following files
 * render.
 */
#include "app/front_end.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <ostream>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "app/batch.h"
#include "app/command_line.h"
#include "app/factories.h"
#include "app/orvel.h"
#include "app/watch.h"
#include "imagefile/compressed_cube.h"
#include "imagefile/image_data.h"
#include "imagefile/library_versions.h"
#include "math/fpenv.h"
#include "output/engine_presets.h"
#include "output/pixel_encoding.h"
#include "text/text.h"

namespace orvel {

namespace {

// The values of `engine` and `compression`, blank-separated, in the order their error messages
// list them.
std::string EnginePresetNames() {
    // Each name after the first gets one blank before it, so the list has no leading or trailing
    // blank; an empty EnginePresets gives an empty string.
    std::string names;
    for (const TEnginePreset& preset : EnginePresets) {
        names += (names.empty() ? "" : " ") + std::string(preset.name);
    }
    return names;
}

// Built the same way from CompressionNames, in their stored order.
std::string CompressionKeyNames() {
    std::string names;
    for (const char* name : CompressionNames) {
        names += (names.empty() ? "" : " ") + std::string(name);
    }
    return names;
}

// Heads every error report on a line of its own.
const char* const Dashes = "ERROR ---------------------------------";

// Keeps what follows the last slash or backslash, so a source path of either style prints as a
// bare file name, e.g. "src/app/ini_file.cpp" gives "ini_file.cpp"; a path with neither is
// returned whole.
std::string BaseName(std::string_view path) {
    const std::size_t pos = path.find_last_of("/\\");
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

// "void orvel::TAbstractOutputLayer::Iterate()" -> "tabstractoutputlayer::iterate": the
// qualified name without return type, parameters and our namespace, in lower case.
std::string FunctionName(std::string_view signature) {
    // Without a '(' the whole signature counts as the head.
    std::size_t end = signature.find('(');
    if (end == std::string_view::npos) {
        end = signature.size();
    }
    std::string_view head = signature.substr(0, end);
    // The last blank before the parameters separates the return type; a head with no blank is kept
    // unchanged.
    if (const std::size_t space = head.find_last_of(' '); space != std::string_view::npos) {
        head = head.substr(space + 1);
    }
    // Only one leading "orvel::" is removed; nested namespaces below it stay, e.g. "orvel::a::F"
    // gives "a::f".
    if (head.substr(0, 7) == "orvel::") {
        head = head.substr(7);
    }
    return LowerAscii(head);
}

// abi::__cxa_demangle returns a malloc'd readable name and sets status to 0 on success, so the
// unique_ptr releases it with std::free; on failure the raw name from type_info is printed
// instead.
std::string TypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

// Messages of the image library quote bytes of the file (a header line, say).
void Report(std::ostream& out, const std::string& message) {
    // The leading newline puts the dashes on a line of their own even when the output before them
    // did not end its line.
    out << '\n' << Dashes << '\n' << ShowControlCharacters(message) << '\n';
}

void Usage(std::ostream& out) {
    out << "Usage: >orvelgen <file name>\n";
}

void Help(std::ostream& out) {
    Usage(out);
    // The lists of tone curves, engine presets, compression names and layer types come from the
    // same lists the code reads, so this text needs no change when a name is added.
    out << "Renders the outputs of one sky definition file and saves them as pictures.\n"
           "\n"
           "  <file name>    the sky definition (an INI file) to render\n"
           "  -h, --help     print this help and exit\n"
           "  --version      print the version and the codec libraries, and exit\n"
           "  -D, --define section.key=value\n"
           "                 set or replace one key before the definition is read (repeatable)\n"
           "  -q, --quiet    print only errors and one line per file written\n"
           "  --watch        render, then render again whenever the definition or a picture it\n"
           "                 reads changes, until Ctrl-C\n"
           "\n"
           "Several file names render one definition after another; the exit code is 0 only if\n"
           "every one succeeded. [project]:frames = N renders a sequence of N frames, in which\n"
           "values written \"from .. to\" change from frame to frame.\n"
           "\n"
           "Every setting is echoed on standard output as it is read, with a progress bar per\n"
           "output. Exit code 0: every output was written; 1: a definition or file error ended\n"
           "the run (the report follows an ERROR line).\n"
           "\n"
           "A definition whose estimated work exceeds 10^12 texel samples is refused before it\n"
           "renders unless [project] allow_long_runs=1.\n"
           "\n"
           "Pictures for a screen, on any output or as defaults in [project]:\n"
           "  exposure = stops (-24 to 24) or auto\n"
           "  tonemap  = "
        << ToneCurveNames()
        << " (integer files only)\n"
           "  transfer = linear srgb (integer files only)\n"
           "\n"
           "Files an engine loads as shipped, on cube_map outputs:\n"
           "  engine      = "
        << EnginePresetNames()
        << "\n"
           "  compression = "
        << CompressionKeyNames()
        << " (dds and ktx2 files)\n"
           "  sphere_map outputs take compression and mipmaps=1 in dds and ktx2 files too\n"
           "\n"
           "Input layer types:  "
        << InputLayerTypes()
        << "\n"
           "Output layer types: "
        << OutputLayerTypes()
        << "\n"
           "\n"
           "The definition file is described in full in docs/definition.md, and in brief in the\n"
           "manual page orvelgen(1).\n";
}

void Version(std::ostream& out) {
    // Each codec library follows on its own indented line.
    out << "orvelgen " << ORVEL_VERSION << '\n';
    for (const auto& [library, version] : CodecLibraryVersions()) {
        out << "  " << library << ' ' << version << '\n';
    }
}

// Renders one definition and reports any error that ends it; true when it succeeded.
bool RenderReported(const std::string& file, const TRunOptions& options, std::ostream& out,
                    TRunRecord& record) {
    // The first matching handler wins, so std::exception must stay after std::bad_alloc, which
    // derives from it, or every out-of-memory error would lose its own report.
    try {
        const bool done = RenderDefinition(file, options, out, record);
        // Output is flushed on success too, so one definition's output is complete before the next
        // one's starts.
        out.flush();
        return done;
    } catch (const EOrvelDie& e) {
        // An EOrvelDie report is the message alone, with no location line.
        Report(out, e.what());
    } catch (const EOrvelFault& e) {
        Report(out, e.what());
        // The fault's type string and source location follow the message, the path cut to its base
        // name and the signature reduced by FunctionName.
        out << e.type << " at " << BaseName(e.location.file_name()) << ':' << e.location.line()
            << " (" << FunctionName(e.location.function_name()) << ")\n";
    } catch (const std::bad_alloc& e) {
        // Where the code knows what it was loading or creating, the message says so.
        const auto* named = dynamic_cast<const EOutOfMemory*>(&e);
        // A plain std::bad_alloc, as operator new throws it, gets a generic message; the fixed
        // address keeps the line in the same "type at address" form as the others.
        Report(out, named != nullptr ? named->what() : "Out of memory");
        out << "EOutOfMemory at 00000000\n";
    } catch (const std::exception& e) {
        // Errors of the platform (files, the image library) carry no source location: the
        // report names their type and falls back to an address.
        Report(out, e.what());
        // %08X zero-pads the low 32 bits of the type_info's address to eight hex digits, e.g. an
        // address ending in 0x1A2B30 prints 001A2B30; sixteen bytes hold those digits and the
        // terminator.
        char address[16];
        std::snprintf(
            address, sizeof address, "%08X",
            static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&typeid(e)) & 0xFFFFFFFFu));
        out << TypeName(typeid(e)) << " at " << address << '\n';
    }
    // Reached only after a handler ran: the report is flushed and the definition counts as failed.
    out.flush();
    return false;
}

}  // namespace

int RunOrvelgen(int argc, const char* const* argv, std::ostream& out) {
    // An empty first argument is treated like none, before any option parsing.
    if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0') {
        out << "FILE NAME NOT SPECIFIED!\n";
        Usage(out);
        return 1;
    }
    TCommandLine command;
    // Help and Version are honoured before the file list is checked, so `--help` alone ends with
    // exit code 0.
    const TCommandLine::TResult parsed = ParseCommandLine(argc, argv, command, out);
    if (parsed == TCommandLine::TResult::Help) {
        Help(out);
        return 0;
    }
    if (parsed == TCommandLine::TResult::Version) {
        Version(out);
        return 0;
    }
    if (parsed == TCommandLine::TResult::Refused) {
        Usage(out);
        return 1;
    }
    // Options alone, e.g. `-q`, leave the file list empty and get the same message as no
    // arguments.
    if (command.files.empty()) {
        out << "FILE NAME NOT SPECIFIED!\n";
        Usage(out);
        return 1;
    }
    // Binds the shared options and output so that the watch loop and the plain loop render a file
    // the same way.
    const auto render = [&](const std::string& file, TRunRecord& record) {
        return RenderReported(file, command.options, out, record);
    };
    if (command.watch) {
        return WatchDefinitions(command.files, render, out);
    }
    bool all = true;
    // Each definition gets a fresh TRunRecord; the numbered header appears only when more than one
    // file is given.
    const std::size_t n = command.files.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (n > 1) {
            out << "Definition " << i + 1 << " of " << n << ": " << command.files[i] << '\n';
        }
        TRunRecord record;
        // render is called before `&& all`, so an earlier failure does not stop later files from
        // rendering; `all` only remembers that one failed.
        all = render(command.files[i], record) && all;
    }
    return all ? 0 : 1;
}

}  // namespace orvel
