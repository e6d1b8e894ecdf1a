// The definition reader fuzz target: the text is parsed as a definition, its [project] settings
// are resolved as a run would (outputs are not built: they would read picture files), every
// entry is read back through the four typed reads, and the number parsers see the raw text.
// Definition errors (EOrvelDie) and floating-point faults (EOrvelFault) are answers the run
// reports; anything else that escapes is a finding. The same text is also read as frame 1 of a
// sequence of 3, with every "from .. to" value worked out, and the time parser sees it raw.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "app/ini_file.h"
#include "app/orvel.h"
#include "app/sequence.h"
#include "math/fpenv.h"
#include "text/text.h"

namespace {

using namespace orvel;

class TFuzzIni : public TIniFile {
public:
    explicit TFuzzIni(std::string_view text) : TIniFile(TTextTag{}, text) {}
};

// Section and key names seen in the text, as a reader would ask for them.
void ReadBackEverything(const TFuzzIni& ini, std::string_view text) {
    std::string section;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = TrimBlanks(text.substr(at, end - at));
        at = end + 1;
        if (line.size() >= 2 && line.front() == '[') {
            section = std::string(line.substr(1, line.find(']') - 1));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = TrimBlanks(line.substr(0, equals));
        (void)ini.ReadString(section, key, "");
        (void)ini.ReadInteger(section, key, 0);
        (void)ini.ReadBool(section, key, false);
        (void)ini.ReadFloat(section, key, 0.0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::int32_t integer = 0;
    double number = 0;
    (void)ParseIntegerText(text, integer);
    (void)ParseFloatText(text, number);
    (void)ParseIsoTime(text);
    const TFuzzIni ini(text);
    ReadBackEverything(ini, text);
    try {
        TFuzzIni frame = ini;
        ResolveFrame(frame, 1, 3);
        ReadBackEverything(frame, text);
    } catch (const EOrvelDie&) {
    }
    std::ostringstream out;
    try {
        (void)TOrvel::FromText(text, out, false);
    } catch (const EOrvelDie&) {
    } catch (const EOrvelFault&) {
    }
    return 0;
}
