// OpenSSL's start without a configuration file (see the header).
#include "core/OpenSslSetup.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

bool initOpenSslWithoutConfiguration()
{
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1
           && OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
}
