// The first call into OpenSSL of a program that runs elevated.
#pragma once

// Initialises libcrypto without reading any configuration file: a path that
// OpenSSL compiled in or takes from the environment could name a place an
// ordinary user can write, and its contents would steer the program's
// cryptography. Call before anything else uses OpenSSL; false when the
// library could not be initialised (nothing can then be verified).
bool startCryptoWithoutConfiguration();
