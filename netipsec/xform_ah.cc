// AH: the authentication algorithms (shared with ESP), the header size,
// the mutable fields of IPv4 and IPv6 headers, and the transform itself.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "machine/intr.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/xform.h"
#include "opencrypto/cryptodev.h"
#include "opencrypto/xform.h"
#include "lib/libkern/libkern.h"

namespace {

constexpr int AH_HMAC_INITIV = 16;

bool
old_style(const struct secasvar *sav)
{
	return (sav->flags & SADB_X_EXT_OLD) != 0;
}


} // namespace

const struct auth_hash *
ah_algorithm_lookup(int alg)
{
	switch (alg) {
	case SADB_AALG_MD5HMAC:
		return &auth_hash_hmac_md5_96;
	case SADB_AALG_SHA1HMAC:
		return &auth_hash_hmac_sha1_96;
	case SADB_X_AALG_SHA2_256:
		return &auth_hash_hmac_sha2_256;
	case SADB_X_AALG_SHA2_384:
		return &auth_hash_hmac_sha2_384;
	case SADB_X_AALG_SHA2_512:
		return &auth_hash_hmac_sha2_512;
	case SADB_X_AALG_RIPEMD160HMAC:
		return &auth_hash_hmac_ripemd_160_96;
	case SADB_X_AALG_AES_XCBC_MAC:
		return &auth_hash_aes_xcbc_mac_96;
	default:
		return nullptr;
	}
}

size_t
ah_hdrsiz(const struct secasvar *sav)
{
	if (sav == nullptr)
		return 8 + 4 + AH_HMAC_INITIV;
	if (old_style(sav))
		return 8 + AH_HMAC_INITIV;
	KASSERT(sav->tdb_authalgxform != nullptr);
	return roundup(sav->tdb_authalgxform->authsize, 4) + 12;
}

int
ah_init0(struct secasvar *sav, const struct xformsw *xsp, struct cryptoini *cria)
{
	const struct auth_hash *thash = ah_algorithm_lookup(sav->auth_alg);
	if (thash == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_init: unsupported authentication algorithm %u\n", sav->auth_alg);
		return EINVAL;
	}
	// The replay state goes with the header form that carries a sequence.
	if (old_style(sav) == (sav->replay != nullptr)) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_init: replay state block inconsistency, %s algorithm %s replay state\n",
			    old_style(sav) ? "old" : "new", sav->replay == nullptr ? "without" : "with");
		return EINVAL;
	}
	if (sav->key_auth == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_init: no authentication key for %s algorithm\n", thash->name);
		return EINVAL;
	}
	const int keylen = _KEYLEN(sav->key_auth);
	if (thash->keysize != 0 && keylen != thash->keysize) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ah_init: invalid keylength %d, algorithm %s requires keysize %d\n",
			    keylen, thash->name, thash->keysize);
		return EINVAL;
	}
	sav->tdb_xform = xsp;
	sav->tdb_authalgxform = thash;
	memset(cria, 0, sizeof(*cria));
	cria->cri_alg = thash->type;
	cria->cri_klen = _KEYBITS(sav->key_auth);
	cria->cri_key = _KEYBUF(sav->key_auth);
	return 0;
}

int
ah_zeroize(struct secasvar *sav)
{
	if (sav->key_auth != nullptr)
		memset(_KEYBUF(sav->key_auth), 0, (size_t)_KEYLEN(sav->key_auth));
	const int error = crypto_freesession(sav->crypto_sid);
	sav->crypto_sid = 0;
	sav->tdb_authalgxform = nullptr;
	sav->tdb_xform = nullptr;
	return error;
}
