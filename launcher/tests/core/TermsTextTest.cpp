// The terms text has a fixed form that the terms dialog and its readers rely on.
#include "core/TermsText.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> SplitBlocks(const std::wstring& text)
{
    const std::wstring separator = L"\r\n\r\n";
    std::vector<std::wstring> blocks;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        blocks.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos)
            return blocks;
        start = end + separator.size();
    }
}

}  // namespace

TEST(TermsText, IsPlainAsciiWithCrLfLineEndsOnly)
{
    const std::wstring text = kTermsText;
    ASSERT_EQ(text.size(), 2780u);
    EXPECT_EQ(std::wcslen(kTermsText), 2780u);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\r') {
            ASSERT_LT(i + 1, text.size());
            EXPECT_EQ(text[i + 1], L'\n') << "CR without LF at " << i;
        } else if (c == L'\n') {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(text[i - 1], L'\r') << "bare LF at " << i;
        } else {
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "character " << static_cast<unsigned>(c) << " at " << i;
        }
    }
}

TEST(TermsText, HasFifteenBlocksInTheAgreedOrder)
{
    const std::vector<std::wstring> blocks = SplitBlocks(kTermsText);
    ASSERT_EQ(blocks.size(), 15u);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // One empty line between blocks: no block is empty or starts or ends
        // with a line break of its own (which would make two empty lines).
        EXPECT_FALSE(blocks[i].empty()) << "block " << i;
        EXPECT_NE(blocks[i].front(), L'\r') << "block " << i;
        EXPECT_NE(blocks[i].back(), L'\n') << "block " << i;
        EXPECT_NE(blocks[i].front(), L' ') << "block " << i;
    }
    // The text box opens at the title line.
    EXPECT_EQ(blocks[0].find(L"\r\n"), std::wstring::npos);
    EXPECT_NE(blocks[0].find(L"KORVANE"), std::wstring::npos);
    EXPECT_NE(blocks[1].find(L"Licensee"), std::wstring::npos);
    EXPECT_NE(blocks[1].find(L"Licensor"), std::wstring::npos);
    EXPECT_EQ(blocks[3].find(L"\r\n"), std::wstring::npos) << "the lead-in is one line";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const bool isClause = blocks[i].rfind(L"- ", 0) == 0;
        EXPECT_EQ(isClause, i >= 4 && i <= 13) << "block " << i;
    }
}
