// The anti-cheat end-user terms that the launcher's terms dialog shows: the
// maker's own wording, plain ASCII with CR LF line ends, one block per line.
#include "core/TermsText.h"

// Blocks are separated by one empty line; the edit control wraps long lines.
#define TERMS_BREAK L"\r\n\r\n"

// Holds the whole terms text as one null-terminated wide string, which the compiler joins from
// adjacent literals. Nothing is inserted between two literals, so the space between words must
// stand at the end of one piece or the start of the next, as in "anti-cheat" followed by "
// software". TERMS_BREAK goes between blocks only, so the text neither starts nor ends with an
// empty line. The header declares the array without a length, so code that includes it cannot use
// sizeof and has to rely on the terminating null. Adding or removing a block also changes the
// counts stated there.
const wchar_t kTermsText[] =
    L"KORVANE ANTI-CHEAT END-USER LICENSE AGREEMENT"
    TERMS_BREAK
    L"This agreement is made between you, the person who installs or runs the Korvane anti-cheat"
    L" software (the \"Licensee\"), and the maker of the Korvane anti-cheat software (the "
    L"\"Licensor\"). Please read it carefully before you continue."
    TERMS_BREAK
    L"By installing, enabling or using the Korvane software in any way, you agree to be bound by"
    L" every term of this agreement. If you do not agree, press \"Cancel\" and do not install, "
    L"enable or use the software."
    TERMS_BREAK
    L"The following terms apply whenever you use this software:"
    TERMS_BREAK
    L"- LICENSE: The Licensor grants you a personal, revocable, non-exclusive and "
    L"non-transferable license to use the software solely for non-commercial play of the games "
    L"that are protected by it."
    TERMS_BREAK
    L"- NO WARRANTY: The software is provided \"as is\", without warranty of any kind, express or "
    L"implied. The Licensor is not liable for any damage, data loss or interruption of play "
    L"arising from its use."
    TERMS_BREAK
    L"- RESTRICTIONS: You may not reverse engineer, decompile, disassemble, modify, rent, lend, "
    L"sell or redistribute the software or any part of it, nor help or allow others to do so."
    TERMS_BREAK
    L"- UPDATES: The software may download and install updates of itself and of its components "
    L"automatically and without notice to you. Those updates form part of the software under "
    L"this agreement."
    TERMS_BREAK
    L"- SCANNING: While a protected game runs, the software scans your computer's memory, "
    L"running processes, the game files and relevant system files in order to detect cheats and "
    L"unauthorized changes."
    TERMS_BREAK
    L"- DATA COLLECTED: The software may report and store your network (IP) address, your game "
    L"account name and nickname, hardware and system identifiers, and details of any cheat or "
    L"tampering it finds."
    TERMS_BREAK
    L"- PRIVACY: Collected data is used only to detect cheating, enforce fair play and improve "
    L"the software. It is never sold, and it is handled with care in line with the applicable "
    L"privacy laws."
    TERMS_BREAK
    L"- STORAGE AND SHARING: Collected data is stored on servers run by or for the Licensor, "
    L"which may lie outside your country, and may be shared with the operators of the protected "
    L"game for enforcement."
    TERMS_BREAK
    L"- ACKNOWLEDGEMENT: You understand that this operation is intrusive by nature and that it "
    L"is needed to keep cheaters out of online play. You accept it as the condition for playing "
    L"protected games."
    TERMS_BREAK
    L"- TERMINATION: The Licensor may terminate this license at any time, with or without cause."
    L" Upon termination you must stop using the software and remove it, with all copies, from "
    L"your computer."
    TERMS_BREAK
    L"This agreement is the entire agreement between you and the Licensor regarding the software"
    L" and is governed by the laws of the place where the Licensor has its seat. If any part of "
    L"it is held invalid, the rest remains in effect. Press \"I Accept\" to agree and continue.";

#undef TERMS_BREAK
