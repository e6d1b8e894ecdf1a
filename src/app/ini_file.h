// The definition reader: loads a definition file once into sections of key/value entries and
// serves every setting through four typed reads. The file is never read again or written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvel {

// The largest definition file read, 64 MiB: far beyond any real sky, and checked before the
// file is read, so that a huge or endless file cannot take the machine's memory.
inline constexpr std::int64_t MaxDefinitionBytes = std::int64_t{64} << 20;

class TIniFile {
public:
    // A file that does not exist gives an empty definition; one that exists but cannot be read,
    // is not a regular file or holds more than MaxDefinitionBytes raises an error that names it.
    explicit TIniFile(const std::string& file_name);
    virtual ~TIniFile() = default;
    // Copied for each frame of a sequence and moved into the project that renders it: the
    // virtual destructor would otherwise leave only the copy.
    TIniFile(const TIniFile&) = default;
    TIniFile(TIniFile&&) = default;
    TIniFile& operator=(const TIniFile&) = default;
    TIniFile& operator=(TIniFile&&) = default;

    std::string ReadString(std::string_view Section, std::string_view Ident,
                           std::string_view Default) const;
    std::int32_t ReadInteger(std::string_view Section, std::string_view Ident,
                             std::int32_t Default) const;
    bool ReadBool(std::string_view Section, std::string_view Ident, bool Default) const;
    double ReadFloat(std::string_view Section, std::string_view Ident, double Default) const;
    // The line (counted from 1) that holds the entry ReadString reads; 0 when there is none.
    std::size_t LineOf(std::string_view Section, std::string_view Ident) const;

    // Sets [Section]:Ident as if the file held Value there: the entry ReadString reads is
    // replaced, or the key is added to the first section of that name, or a new section is
    // added at the end. The entry has no line (LineOf gives 0).
    void SetString(std::string_view Section, std::string_view Ident, std::string_view Value);
    // Calls `visit` with every entry of every section in file order; it may change the value,
    // and returns true when it did. An entry whose value was changed reads as a whole number
    // rounded to the nearest, so that a value computed for a key that takes whole numbers still
    // reads through ReadInteger.
    using TEntryVisitor = std::function<bool(const std::string& section, const std::string& key,
                                             std::size_t line, std::string& value)>;
    void RewriteValues(const TEntryVisitor& visit);

protected:
    struct TTextTag {};
    // The definition given as the file's bytes, for tests and fuzzing.
    TIniFile(TTextTag, std::string_view bytes);

private:
    struct TEntry {
        std::string key, value;
        std::size_t line = 0;   // 1 for the file's first line
        bool computed = false;  // rewritten by RewriteValues
    };
    struct TSection {
        std::string name;
        std::vector<TEntry> entries;
    };
    void Parse(std::string_view bytes);
    const TEntry* Find(std::string_view Section, std::string_view Ident) const;

    std::vector<TSection> sections_;
    // Lower-cased name -> index of the first section of that name: a definition with very many
    // sections is looked up in constant time, not by scanning them for every read.
    std::unordered_map<std::string, std::size_t> first_section_;
};

}  // namespace orvel
