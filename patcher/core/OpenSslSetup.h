// How the program starts OpenSSL: with no configuration file.
#pragma once

// Initialises libcrypto and libssl before anything else touches them, and
// tells OpenSSL not to read a configuration file. The patcher runs as
// administrator, and a configuration file can name a provider or engine
// library that OpenSSL loads by full path: the folders OpenSSL would read it
// from are not ones an administrator's program may trust. OpenSSL runs its
// initialisation once per process, so the "no configuration" choice made
// here also holds for every later caller (Qt's TLS among them) that asks for
// the default. Returns false when OpenSSL could not be initialised.
bool initOpenSslWithoutConfiguration();
