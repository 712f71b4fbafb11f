// Headless driver of the signed-index benchmark: what a run with keys adds to
// a run without, done the way the patcher does it on the files of the current
// directory. The signature of patchindex.txt is checked against the public
// key given, the index is read, and each of the three lists is digested in
// the 64 KiB pieces in which a body arrives and compared with its indexed
// size and SHA-256. Prints "verified" or why not.
#include "common/Minisign.h"
#include "lists/PatchIndex.h"
#include "lists/Sha256File.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string readAll(const char* name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PUBLIC_KEY_LINE\n", argv[0]);
        return 2;
    }
    const auto keys = parseMinisignPublicKeyList(argv[1]);
    if (!keys || keys->empty()) {
        std::fprintf(stderr, "not a public key: %s\n", argv[1]);
        return 2;
    }
    const std::string index = readAll("patchindex.txt");
    const MinisignVerdict verdict = verifyMinisignSignature(index, readAll("patchindex.txt.minisig"), *keys);
    if (!verdict.valid()) {
        std::printf("refused: %s\n", verdict.detail.c_str());
        return 1;
    }
    const PatchIndexReading reading = readPatchIndex(index);
    if (!reading.index) {
        std::printf("refused: %s\n", reading.error.c_str());
        return 1;
    }
    std::vector<char> piece(64 * 1024);
    for (std::size_t i = 0; i < patchIndexListNames.size(); ++i) {
        std::ifstream in(std::string(patchIndexListNames[i]), std::ios::binary);
        Sha256Stream digest;
        std::int64_t size = 0;
        while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0) {
            digest.update(piece.data(), std::size_t(in.gcount()));
            size += in.gcount();
        }
        if (size != reading.index->lists[i].size || digest.finishHex() != reading.index->lists[i].sha256) {
            std::printf("refused: %s does not match the index\n", std::string(patchIndexListNames[i]).c_str());
            return 1;
        }
    }
    std::printf("verified\n");
    return 0;
}
