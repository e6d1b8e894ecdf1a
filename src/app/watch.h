// Watch mode: render, then wait; when a definition or a picture it reads changes, render
// again. Look-around pages written while watching reload themselves when they are rewritten.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/orvel.h"

namespace orvel {

// Renders one definition, reporting its errors itself; true when it succeeded.
using TRenderDefinition = std::function<bool(const std::string& file, TRunRecord& record)>;

// Renders `files` and then renders them again whenever one of them or a picture they read
// changes, until SIGINT, SIGTERM or SIGHUP; returns 0 then. A failed render is reported and
// watching goes on. `poll_ms` is how often the files are looked at.
int WatchDefinitions(const std::vector<std::string>& files, const TRenderDefinition& render,
                     std::ostream& out, int poll_ms = 100);

// The page with a script that reloads it once `stamp_file` (the page's name with ".watch.js"
// in place of ".html") says another render than `stamp` has written it.
std::string PageWithReload(const std::string& html, const std::string& stamp_file,
                           const std::string& stamp);

}  // namespace orvel
