// Small helpers of the framework tests: hex text, the splitmix64 stream
// the vector generators use, and a plain AES-CBC to compare with.
#ifndef _TESTS_OPENCRYPTO_OC_UTIL_H_
#define _TESTS_OPENCRYPTO_OC_UTIL_H_

#include "sys/types.h"
#include "opencrypto/xform.h"

struct oc_stream {
	uint64_t s;
	uint64_t next();
	void	bytes(uint8_t *, unsigned);
};

int	oc_hex(const char *, uint8_t *);
bool	oc_eqhex(const uint8_t *, const char *);
void	oc_aes_cbc(const uint8_t *key, int klen, uint8_t *iv, const uint8_t *in, uint8_t *out,
	    int len);
const struct auth_hash *oc_auth_hash(int alg);

#endif
