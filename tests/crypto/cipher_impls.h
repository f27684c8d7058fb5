// Each cipher and mode behind one signature, for the table-driven tests.
#ifndef _TESTS_CRYPTO_CIPHER_IMPLS_H_
#define _TESTS_CRYPTO_CIPHER_IMPLS_H_

#include "sys/types.h"

// iv is updated as the cipher's own routines leave it.
typedef void (*cipher_fn)(const uint8_t *key, unsigned klen, uint8_t *iv, const uint8_t *in,
    uint8_t *out, unsigned len, bool enc);

cipher_fn cipher_impl(const char *name, const char *mode);

#endif
