// Reading and writing of the helper programs' record files.
#include "RecordFile.h"

#include "support/TestServers.h"

#include <windows.h>

namespace {

std::string Utf8(const std::wstring& text)
{
    // The first call measures, the second fills. The explicit length keeps embedded nulls and adds
    // no terminator; empty text gives size 0 and an empty result.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(size, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                          nullptr);
    return bytes;
}

std::wstring Wide(const std::string& bytes)
{
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(size, L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
    return text;
}

// A value holds any character: the line breaks that end an entry, and the
// percent sign that starts an escape, are written as %0A, %0D and %25.
std::string Escaped(const std::string& value)
{
    std::string escaped;
    // Going byte by byte is fine in UTF-8, where bytes of multi-byte characters are never below
    // 0x80. "50%" plus a line feed becomes "50%25%0A".
    for (const char c : value) {
        if (c == '%')
            escaped += "%25";
        else if (c == '\n')
            escaped += "%0A";
        else if (c == '\r')
            escaped += "%0D";
        else
            escaped += c;
    }
    return escaped;
}

std::string Unescaped(const std::string& value)
{
    std::string plain;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Needs two characters after the percent sign; a shorter tail is copied as it is. They
        // must be hexadecimal, as Escaped writes them, because std::stoi throws when it finds no
        // digit.
        if (value[i] == '%' && i + 2 < value.size()) {
            plain += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            // Moves past the escape, so a decoded percent sign is not read again: "%250A" gives
            // the text "%0A", not a line feed.
            i += 2;
        } else {
            plain += value[i];
        }
    }
    return plain;
}

}  // namespace

void RecordWriter::add(const std::string& key, const std::wstring& value)
{
    // The key is not escaped, so it must hold no equals sign or line break. Adding a key again
    // keeps both entries, in order.
    text_ += key + "=" + Escaped(Utf8(value)) + "\n";
}

bool RecordWriter::writeTo(const std::wstring& path) const
{
    const std::wstring partial = path + L".partial";
    // The temporary file lies in the same folder, so the rename stays on one volume. False if
    // either step fails.
    return WriteFileBytes(partial, text_) && ::MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::wstring Record::value(const std::string& key) const
{
    for (const auto& [k, v] : entries) {
        if (k == key)
            return v;
    }
    // A key with an empty value looks the same as a missing one; values() tells them apart.
    return {};
}

std::vector<std::wstring> Record::values(const std::string& key) const
{
    std::vector<std::wstring> found;
    for (const auto& [k, v] : entries) {
        if (k == key)
            found.push_back(v);
    }
    return found;
}

bool ReadRecord(const std::wstring& path, Record& record)
{
    std::string text;
    if (!ReadFileBytes(path, text))
        return false;
    // Cleared only once the file was read, so a failed read leaves the caller's record untouched.
    record.entries.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        const auto equals = line.find('=');
        // Splits at the first equals sign, so "arg=a=b" gives the value "a=b". Lines without one
        // are skipped.
        if (equals != std::string::npos)
            record.entries.emplace_back(line.substr(0, equals), Wide(Unescaped(line.substr(equals + 1))));
        start = end + 1;
    }
    // An empty file also succeeds, with no entries, so it can serve as a bare signal.
    return true;
}

bool WaitForRecord(const std::wstring& path, Record& record, unsigned timeoutMs)
{
    // Tries at least once: a timeout of 100 reads at about 0, 50 and 100 ms. Only the sleeps are
    // counted, so slow reads lengthen the wait.
    for (unsigned waited = 0; waited <= timeoutMs; waited += 50) {
        if (ReadRecord(path, record))
            return true;
        ::Sleep(50);
    }
    return false;
}
