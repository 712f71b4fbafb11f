// OpenSSL's explicit initialisation, with its configuration loading off.
#include "common/CryptoStartup.h"

#include <openssl/crypto.h>

bool startCryptoWithoutConfiguration()
{
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
}
