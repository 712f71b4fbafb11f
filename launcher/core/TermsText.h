// The anti-cheat end-user terms, shown unchanged in the launcher's terms dialog.
#pragma once

// 2,780 characters of plain ASCII with CR LF line ends: 15 blocks (title,
// parties, agreement by use, lead-in, ten "- " clauses, closing paragraph)
// separated by one empty line.
extern const wchar_t kTermsText[];
