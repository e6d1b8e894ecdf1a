#include "output/written_files.h"

#include "output/output_layer.h"

namespace orvel {

std::string PreviewPageName(const std::string& picture) {
    // Only a dot in the file's own name starts its extension, not one in a folder's name.
    const std::size_t slash = picture.find_last_of('/');
    const std::size_t dot = picture.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return picture + ".html";
    }
    return picture.substr(0, dot) + ".html";
}

std::vector<std::string> TAbstractOutputLayer::WrittenFiles() const {
    std::vector<std::string> files{filename};
    if (preview) {
        files.push_back(PreviewPageName(filename));
    }
    return files;
}

}  // namespace orvel
