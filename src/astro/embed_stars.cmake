# Turns data/stars/stars.tsv into a C++ source holding the catalogue, so that the program carries
# its stars wherever it is installed. Run as: cmake -DIN=<tsv> -DOUT=<cpp> -P embed_stars.cmake
file(READ ${IN} text)
# Drop the heading, give unknown colours a value no star has, and make each row an initialiser.
string(REGEX REPLACE "^#[^\n]*\n" "" text "${text}")
string(REGEX REPLACE "\t-\n" "\t99\n" text "${text}")
string(REGEX REPLACE "([^\t\n]+)\t([^\t\n]+)\t([^\t\n]+)\t([^\t\n]+)\t([^\t\n]+)\n"
       "{\\1, \\2, \\3, \\4, \\5},\n" text "${text}")
file(WRITE ${OUT}.tmp "// Made at build time from data/stars/stars.tsv by src/astro/embed_stars.cmake.
#include \"astro/star_catalog.h\"

namespace orvel {
namespace {
const TCatalogStar Stars[] = {
${text}};
}  // namespace

std::span<const TCatalogStar> StarCatalog() { return Stars; }

}  // namespace orvel
")
file(RENAME ${OUT}.tmp ${OUT})
