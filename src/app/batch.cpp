/*
 * Reads one definition file, applies the command-line overrides to it, then renders it either once
 * or, when it declares frames, once per frame. RenderProject wraps one render: it builds a
 * TMyOrvel from the setup, runs Execute and prints FAILED when that returns false. The frames of a
 * sequence share one TRunRecord and one picture cache.
 */
#include "app/batch.h"

#include <memory>
#include <ostream>
#include <utility>

#include "app/ini_file.h"
#include "app/orvel.h"
#include "app/sequence.h"

namespace orvel {

namespace {

bool RenderProject(TIniFile definition, const std::string& file, std::ostream& out, TRunSetup setup,
                   TRunRecord& record) {
    // Every render, each frame included, writes into the caller's one record.
    setup.record = &record;
    TMyOrvel project(std::move(definition), file, out, std::move(setup));
    const bool done = project.Execute();
    if (!done) {
        out << "FAILED.\n";
    }
    return done;
}

}  // namespace

bool RenderDefinition(const std::string& file, const TRunOptions& options, std::ostream& out,
                      TRunRecord& record) {
    if (!options.quiet) {
        out << "Loading sky definition " << file << '\n';
    }
    TIniFile definition(file);
    for (const std::string& line : ApplyOverrides(definition, options.overrides)) {
        if (!options.quiet) {
            out << line << '\n';
        }
    }
    const std::int32_t frames = ReadFrameCount(definition);
    if (frames == 0) {
        ResolveFrame(definition, 0, 0);  // refuses a sequence without frames
        TRunSetup setup;
        setup.quiet = options.quiet;
        return RenderProject(std::move(definition), file, out, std::move(setup), record);
    }
    if (!options.quiet) {
        out << "Sequence of " << frames << " frames\n";
    }
    // The frames share the decoded pictures: each is read once, by the first frame.
    const auto pictures = std::make_shared<TPictureCache>();
    bool done = true;
    for (std::int32_t k = 0; k < frames; ++k) {
        if (!options.quiet) {
            out << "Frame " << k << " of " << frames << '\n';
        }
        // A fresh copy each time, so each frame is resolved from the unresolved definition.
        TIniFile frame = definition;
        ResolveFrame(frame, k, frames);
        TRunSetup setup;
        setup.file_suffix = FrameSuffix(k, frames);
        setup.pictures = pictures;
        setup.quiet = options.quiet;
        // The render comes before `&& done`, so one failed frame still lets every later frame
        // render.
        done = RenderProject(std::move(frame), file, out, std::move(setup), record) && done;
    }
    return done;
}

}  // namespace orvel
