// The manual page lists every layer type the program knows, and nothing else: a kind registered
// in the factories without its entry in docs/orvelgen.1 (or an entry left for a kind that went)
// fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/factories.h"

namespace orvel {
namespace {

std::vector<std::string> SortedWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    std::sort(words.begin(), words.end());
    return words;
}

// The names the page's subsection `title` lists: each entry is ".TP" followed by ".B name".
// Empty when the subsection is missing.
std::vector<std::string> PageTypes(const std::string& page, const std::string& title) {
    std::vector<std::string> names;
    std::istringstream in(page);
    bool inside = false;
    bool after_tp = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(".SS ") || line.starts_with(".SH ")) {
            inside = line == ".SS " + title;
            after_tp = false;
            continue;
        }
        if (!inside) {
            continue;
        }
        if (after_tp && line.starts_with(".B ")) {
            names.push_back(line.substr(3));
        }
        after_tp = line == ".TP";
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ManualPage() {
    std::ifstream in(std::string(ORVEL_SOURCE_DIR) + "/docs/orvelgen.1", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ManualPage, ListsTheLayerTypesTheProgramKnows) {
    const std::string page = ManualPage();
    ASSERT_FALSE(page.empty()) << "docs/orvelgen.1 could not be read";
    EXPECT_EQ(PageTypes(page, "Input layer types"), SortedWords(InputLayerTypes()))
        << "docs/orvelgen.1, section \"Input layer types\"";
    EXPECT_EQ(PageTypes(page, "Output layer types"), SortedWords(OutputLayerTypes()))
        << "docs/orvelgen.1, section \"Output layer types\"";
}

}  // namespace
}  // namespace orvel
