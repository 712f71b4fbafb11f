// Adds the test CA to the Wine prefix's Root store so that WinHTTP accepts
// the test HTTPS server's certificate for localhost. Safe to run again.
#include "support/TestServers.h"

#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

int main()
{
    const std::wstring caPath = TestServersFolder() + L"\\certs\\ca.pem";
    std::string pem;
    if (!ReadFileBytes(caPath, pem)) {
        std::fprintf(stderr, "cannot read %ls\n", caPath.c_str());
        return 1;
    }
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &size, nullptr, nullptr)) {
        std::fprintf(stderr, "%ls is not a PEM certificate\n", caPath.c_str());
        return 1;
    }
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                &size, nullptr, nullptr)) {
        std::fprintf(stderr, "%ls is not a PEM certificate\n", caPath.c_str());
        return 1;
    }
    // An equal certificate already in the store counts as added.
    if (!::CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(), size)) {
        std::fprintf(stderr, "adding the test CA failed: error %lu\n", ::GetLastError());
        return 1;
    }
    std::printf("test CA trusted\n");
    return 0;
}
