/*
 * Reads a definition into memory and answers lookups on it. The constructor checks the file's kind
 * and size, reads its bytes while guarding against growth, and hands them to Parse, which turns
 * UTF-16 text into UTF-8, drops a UTF-8 mark and splits lines into sections of trimmed key/value
 * entries tagged with their line numbers. Every read goes through Find, which resolves a section
 * name case-insensitively to its first occurrence through first_section_ and then scans that
 * section's keys. SetString and RewriteValues change entries in place, and ReadInteger relies on
 * the computed flag RewriteValues sets.
 */
#include "app/ini_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "math/fpenv.h"
#include "text/text.h"

namespace orvel {

namespace {

// Encodes one code point as one to four bytes by range, e.g. U+00E9 gives 0xC3 0xA9; callers pass
// at most U+10FFFF, the largest value a surrogate pair decodes to.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 text becomes UTF-8; a lone surrogate or an odd last byte becomes U+FFFD, so any byte
// sequence decodes.
std::string DecodeUtf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    // Reads the 16-bit unit starting at byte i in the chosen byte order; callers keep i + 1 inside
    // the input.
    const auto unit = [&](std::size_t i) -> std::uint32_t {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (b0 << 8u | b1) : (b1 << 8u | b0);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        std::uint32_t u = unit(i);
        // A high surrogate followed by a low one forms one code point, e.g. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and i then skips both units.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            const std::uint32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A high surrogate with no low one after it, or a low one alone, becomes U+FFFD.
        if (u >= 0xD800 && u < 0xE000) {
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    // One byte left after the last whole unit means the input had an odd length.
    if (i < bytes.size()) {
        AppendUtf8(out, 0xFFFD);
    }
    return out;
}

}  // namespace

TIniFile::TIniFile(const std::string& file_name) {
    struct stat st {};
    // Any stat failure, not only a missing file, leaves the definition empty.
    if (::stat(file_name.c_str(), &st) != 0) {
        return;  // no such file: an empty definition, no message
    }
    if (S_ISDIR(st.st_mode)) {
        throw EOrvelFault("EInOutError", "Cannot read the definition file \"" + file_name +
                                             "\": it is a directory");
    }
    // Opening a FIFO or a device would wait for a writer or read for ever.
    if (!S_ISREG(st.st_mode)) {
        throw EOrvelFault("EInOutError", "Cannot read the definition file \"" + file_name +
                                             "\": it is not a regular file");
    }
    if (st.st_size > MaxDefinitionBytes) {
        throw EOrvelFault("EInOutError", "Cannot read the definition file \"" + file_name +
                                             "\": it is larger than 64 MiB");
    }
    std::ifstream in(file_name, std::ios::binary);
    if (!in) {
        throw EOrvelFault("EInOutError", "Cannot open the definition file \"" + file_name +
                                             "\": " + std::strerror(errno));
    }
    // Read up to one byte past the limit: a file that grew since it was measured is refused too.
    std::string content(static_cast<std::size_t>(st.st_size) + 1, '\0');
    // Asking for one byte more than stat reported lets a file that grew show up as a full read
    // instead of stopping at the old size.
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    if (in.bad()) {
        throw EOrvelFault("EInOutError", "Cannot read the definition file \"" + file_name + "\"");
    }
    // gcount gives the bytes actually read, so a file that shrank since stat is cut to its real
    // length rather than keeping trailing zeros.
    content.resize(static_cast<std::size_t>(in.gcount()));
    // While the stream still yields data and the limit is not passed, the rest is read in 4 KiB
    // pieces, so at most one piece beyond the limit is held; e.g. a file grown from 10 to 20 bytes
    // is read whole and accepted.
    while (content.size() <= static_cast<std::size_t>(MaxDefinitionBytes) && in) {
        char more[4096];
        in.read(more, sizeof more);
        content.append(more, static_cast<std::size_t>(in.gcount()));
    }
    if (content.size() > static_cast<std::size_t>(MaxDefinitionBytes)) {
        throw EOrvelFault("EInOutError", "Cannot read the definition file \"" + file_name +
                                             "\": it is larger than 64 MiB");
    }
    Parse(content);
}

TIniFile::TIniFile(TTextTag, std::string_view bytes) {
    Parse(bytes);
}

void TIniFile::Parse(std::string_view bytes) {
    std::string decoded;
    std::string_view text = bytes;
    // A little- or big-endian UTF-16 mark switches to decoding into `decoded`, which `text` then
    // views and so must outlive it; a UTF-8 mark is only skipped.
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        decoded = DecodeUtf16(bytes.substr(2), false);
        text = decoded;
    } else if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
        decoded = DecodeUtf16(bytes.substr(2), true);
        text = decoded;
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        text = bytes.substr(3);
    }
    std::size_t pos = 0;
    std::size_t line_number = 0;
    while (pos < text.size()) {
        ++line_number;
        // A line ends at CR, LF or CRLF; CRLF counts as one break so line numbers match what an
        // editor shows.
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = TrimBlanks(text.substr(pos, end - pos));
        pos = end;
        if (pos < text.size()) {
            pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
        }
        // Blank and ';' lines are skipped but still counted in line_number.
        if (line.empty() || line[0] == ';') {
            continue;
        }
        // The name between the brackets is kept untrimmed, e.g. "[ sky ]" names " sky ", which a
        // lookup of "sky" does not match.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            sections_.push_back({std::string(line.substr(1, line.size() - 2)), {}});
            // try_emplace keeps the index of the first section of each lower-cased name; a later
            // duplicate is still stored and visited by RewriteValues but never reached by Find.
            first_section_.try_emplace(LowerAscii(sections_.back().name), sections_.size() - 1);
            continue;
        }
        const std::size_t eq = line.find('=');
        // Lines without '=' and entries before the first section are dropped.
        if (eq == std::string_view::npos || sections_.empty()) {
            continue;
        }
        // Only the first '=' splits, so a value may itself contain '='.
        sections_.back().entries.push_back({std::string(TrimBlanks(line.substr(0, eq))),
                                            std::string(TrimBlanks(line.substr(eq + 1))),
                                            line_number});
    }
}

const TIniFile::TEntry* TIniFile::Find(std::string_view Section, std::string_view Ident) const {
    // This makes a section written as "[]" and any empty key unreadable, even though Parse stores
    // them.
    if (Section.empty() || Section[0] == ';' || Ident.empty() || Ident[0] == ';') {
        return nullptr;
    }
    const auto found = first_section_.find(LowerAscii(Section));
    if (found == first_section_.end()) {
        return nullptr;
    }
    // Only the first section of a name can be read.
    for (const TEntry& entry : sections_[found->second].entries) {
        // Within the section the first key matching without regard to ASCII case wins; a repeated
        // key later in the section is not read.
        if (SameTextAscii(entry.key, Ident)) {
            return &entry;
        }
    }
    return nullptr;
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Ident,
                                 std::string_view Default) const {
    const TEntry* entry = Find(Section, Ident);
    if (entry == nullptr) {
        return std::string(Default);
    }
    const std::string& v = entry->value;
    // One pair of matching quotes is removed, e.g. 'sky' reads as sky, while 'sky" keeps both
    // marks.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

std::size_t TIniFile::LineOf(std::string_view Section, std::string_view Ident) const {
    const TEntry* entry = Find(Section, Ident);
    return entry == nullptr ? 0 : entry->line;
}

std::int32_t TIniFile::ReadInteger(std::string_view Section, std::string_view Ident,
                                   std::int32_t Default) const {
    std::int32_t value;
    const std::string text = ReadString(Section, Ident, "");
    // Text that is a whole number is taken as is; otherwise only a rewritten entry may still be
    // read as a real number.
    if (ParseIntegerText(text, value)) {
        return value;
    }
    // A computed step between two whole numbers may fall between them.
    const TEntry* entry = Find(Section, Ident);
    double real;
    // The magnitude bound keeps the rounded value within int32 before the cast; lround rounds
    // halves away from zero, so a computed 2.5 gives 3 and -2.5 gives -3, and any other text gives
    // Default.
    if (entry != nullptr && entry->computed && ParseFloatText(text, real) && std::isfinite(real) &&
        std::fabs(real) < 2147483647.0) {
        return static_cast<std::int32_t>(std::lround(real));
    }
    return Default;
}

void TIniFile::SetString(std::string_view Section, std::string_view Ident, std::string_view Value) {
    if (const TEntry* found = Find(Section, Ident); found != nullptr) {
        // Find returns a const pointer, but the entry belongs to sections_ of this non-const
        // object, so it is changed in place.
        TEntry& entry = const_cast<TEntry&>(*found);
        entry.value = std::string(Value);
        entry.line = 0;
        entry.computed = false;
        return;
    }
    // A new section keeps Section's spelling, while first_section_ maps its lower-cased form so
    // later reads in any case find it.
    const auto section = first_section_.find(LowerAscii(Section));
    std::size_t index = 0;
    if (section != first_section_.end()) {
        index = section->second;
    } else {
        sections_.push_back({std::string(Section), {}});
        index = sections_.size() - 1;
        first_section_.emplace(LowerAscii(Section), index);
    }
    sections_[index].entries.push_back({std::string(Ident), std::string(Value), 0});
}

void TIniFile::RewriteValues(const TEntryVisitor& visit) {
    for (TSection& section : sections_) {
        for (TEntry& entry : section.entries) {
            // The computed flag is set only when the visitor reports a change; SetString clears it
            // again.
            if (visit(section.name, entry.key, entry.line, entry.value)) {
                entry.computed = true;
            }
        }
    }
}

bool TIniFile::ReadBool(std::string_view Section, std::string_view Ident, bool Default) const {
    const std::string value = ReadString(Section, Ident, "");
    // Only a leading '1' reads as true: "0", "yes" or "true" all read false, and an empty or
    // missing value gives Default.
    return value.empty() ? Default : value[0] == '1';
}

double TIniFile::ReadFloat(std::string_view Section, std::string_view Ident, double Default) const {
    double value;
    // A missing key or text that ParseFloatText rejects gives Default.
    return ParseFloatText(ReadString(Section, Ident, ""), value) ? value : Default;
}

}  // namespace orvel
