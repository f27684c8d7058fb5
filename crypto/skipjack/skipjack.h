// Skipjack: 64-bit blocks, 80-bit keys, 32 rounds of rules A and B.
#ifndef _CRYPTO_SKIPJACK_SKIPJACK_H_
#define _CRYPTO_SKIPJACK_SKIPJACK_H_

#include "sys/types.h"

extern const uint8_t ftable[256];

// key_tables: ten pointers, each to 256 bytes of F(v ^ key[k]).
void	subkey_table_gen(const uint8_t *key, uint8_t **key_tables);
void	skipjack_forwards(const uint8_t *plain, uint8_t *cipher, uint8_t **key_tables);
void	skipjack_backwards(const uint8_t *cipher, uint8_t *plain, uint8_t **key_tables);

#endif
