// "key=value" lines in UTF-8 (a value's line breaks and percent signs
// escaped, so it may hold any text): how the helper programs of the launch
// tests (the game stand-in, the launcher probe) tell the tests what they saw.
#pragma once

#include <string>
#include <utility>
#include <vector>

class RecordWriter {
public:
    void add(const std::string& key, const std::wstring& value);
    // Written under a temporary name and renamed, so whoever polls for the
    // file never reads half of it.
    bool writeTo(const std::wstring& path) const;

private:
    std::string text_;
};

struct Record {
    std::vector<std::pair<std::string, std::wstring>> entries;

    // The first value of key, or empty.
    std::wstring value(const std::string& key) const;
    std::vector<std::wstring> values(const std::string& key) const;
};

bool ReadRecord(const std::wstring& path, Record& record);
// Polls until the file exists and reads it; false after timeoutMs.
bool WaitForRecord(const std::wstring& path, Record& record, unsigned timeoutMs);
