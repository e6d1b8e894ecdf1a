/*
 * Walks argv once, sorting each argument into a definition file, a flag or an override. Help,
 * Version and Refused return as soon as they are met, so arguments after them are not read; files
 * and options gathered before them stay in `command`. Only a full pass returns Run.
 */
#include "app/command_line.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>

#include "app/overrides.h"

namespace orvel {

namespace {

// The error_code overload reports a failure as a false answer instead of throwing, so an
// unreadable path is taken as no file.
bool IsFile(const char* path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

TCommandLine::TResult ParseCommandLine(int argc, const char* const* argv, TCommandLine& command,
                                       std::ostream& out) {
    using TResult = TCommandLine::TResult;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) {
            continue;
        }
        const std::string_view arg = argv[i];
        if (!arg.starts_with('-') || IsFile(argv[i])) {
            command.files.emplace_back(arg);
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            // Help wins over anything later on the line, even an unknown option.
            return TResult::Help;
        }
        if (arg == "--version") {
            return TResult::Version;
        }
        if (arg == "-q" || arg == "--quiet") {
            command.options.quiet = true;
            continue;
        }
        if (arg == "--watch") {
            command.watch = true;
            continue;
        }
        // -D section.key=value, -Dsection.key=value, --define section.key=value and
        // --define=section.key=value.
        std::optional<std::string_view> definition;
        std::string_view option = arg;
        if (arg == "-D" || arg == "--define") {
            // A "-D" or "--define" as the last argument has no value to take.
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                out << "Option " << arg << " needs section.key=value\n";
                return TResult::Refused;
            }
            // The next argument is consumed as the value even when it starts with "-".
            definition = argv[++i];
        } else if (arg.starts_with("--define=")) {
            // The message names just the option, not the text glued to it.
            option = "--define";
            definition = arg.substr(9);
        } else if (arg.starts_with("-D")) {
            option = "-D";
            definition = arg.substr(2);
        }
        if (!definition) {
            out << "Unknown option \"" << arg << "\"\n";
            return TResult::Refused;
        }
        const std::optional<TOverride> parsed = ParseOverride(*definition);
        if (!parsed) {
            out << "Option " << option << " needs section.key=value, not \"" << *definition
                << "\"\n";
            return TResult::Refused;
        }
        // Overrides are kept in command-line order.
        command.options.overrides.push_back(*parsed);
    }
    return TResult::Run;
}

}  // namespace orvel
