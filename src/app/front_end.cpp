#include "app/front_end.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>
#include <string_view>
#include <typeinfo>

#include "app/factories.h"
#include "app/orvel.h"
#include "imagefile/image_data.h"
#include "imagefile/library_versions.h"
#include "math/fpenv.h"
#include "text/text.h"

namespace orvel {

namespace {

const char* const Dashes = "ERROR ---------------------------------";

std::string BaseName(std::string_view path) {
    const std::size_t pos = path.find_last_of("/\\");
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

// "void orvel::TAbstractOutputLayer::Iterate()" -> "tabstractoutputlayer::iterate": the
// qualified name without return type, parameters and our namespace, in lower case.
std::string FunctionName(std::string_view signature) {
    std::size_t end = signature.find('(');
    if (end == std::string_view::npos) {
        end = signature.size();
    }
    std::string_view head = signature.substr(0, end);
    if (const std::size_t space = head.find_last_of(' '); space != std::string_view::npos) {
        head = head.substr(space + 1);
    }
    if (head.substr(0, 7) == "orvel::") {
        head = head.substr(7);
    }
    return LowerAscii(head);
}

std::string TypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

void Report(std::ostream& out, const std::string& message) {
    out << '\n' << Dashes << '\n' << message << '\n';
}

void Usage(std::ostream& out) {
    out << "Usage: >orvelgen <file name>\n";
}

void Help(std::ostream& out) {
    Usage(out);
    out << "Renders the outputs of one sky definition file and saves them as pictures.\n"
           "\n"
           "  <file name>    the sky definition (an INI file) to render\n"
           "  -h, --help     print this help and exit\n"
           "  --version      print the version and the codec libraries, and exit\n"
           "\n"
           "Every setting is echoed on standard output as it is read, with a progress bar per\n"
           "output. Exit code 0: every output was written; 1: a definition or file error ended\n"
           "the run (the report follows an ERROR line).\n"
           "\n"
           "A definition whose estimated work exceeds 10^12 texel samples is refused before it\n"
           "renders unless [project] allow_long_runs=1.\n"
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
    out << "orvelgen " << ORVEL_VERSION << '\n';
    for (const auto& [library, version] : CodecLibraryVersions()) {
        out << "  " << library << ' ' << version << '\n';
    }
}

bool IsFile(const char* path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

int RunOrvelgen(int argc, const char* const* argv, std::ostream& out) {
    if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0') {
        out << "FILE NAME NOT SPECIFIED!\n";
        Usage(out);
        return 1;
    }
    // Options are recognised only where no file of that name exists, so a definition file
    // named like an option still renders.
    const std::string_view first = argv[1];
    if (first.starts_with('-') && !IsFile(argv[1])) {
        if (first == "-h" || first == "--help") {
            Help(out);
            return 0;
        }
        if (first == "--version") {
            Version(out);
            return 0;
        }
        out << "Unknown option \"" << first << "\"\n";
        Usage(out);
        return 1;
    }
    try {
        TMyOrvel project(argv[1], out);
        if (!project.Execute()) {
            out << "FAILED.\n";
        }
        out.flush();
        return 0;
    } catch (const EOrvelDie& e) {
        Report(out, e.what());
    } catch (const EOrvelFault& e) {
        Report(out, e.what());
        out << e.type << " at " << BaseName(e.location.file_name()) << ':' << e.location.line()
            << " (" << FunctionName(e.location.function_name()) << ")\n";
    } catch (const std::bad_alloc& e) {
        // Where the code knows what it was loading or creating, the message says so.
        const auto* named = dynamic_cast<const EOutOfMemory*>(&e);
        Report(out, named != nullptr ? named->what() : "Out of memory");
        out << "EOutOfMemory at 00000000\n";
    } catch (const std::exception& e) {
        // Errors of the platform (files, the image library) carry no source location: the
        // report names their type and falls back to an address.
        Report(out, e.what());
        char address[16];
        std::snprintf(
            address, sizeof address, "%08X",
            static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&typeid(e)) & 0xFFFFFFFFu));
        out << TypeName(typeid(e)) << " at " << address << '\n';
    }
    out.flush();
    return 1;
}

}  // namespace orvel
