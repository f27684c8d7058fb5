#ifndef _NETIPSEC_XFORM_H_
#define _NETIPSEC_XFORM_H_

// The transform registry: each transform registers one switch entry at
// attachment, and key management binds an SA to the entry of its type.

#include "sys/types.h"
#include "sys/malloc.h"
#include "netipsec/keydb.h"

struct mbuf;
struct m_tag;

enum : uint16_t { XF_IP4 = 1, XF_AH = 2, XF_ESP = 3, XF_TCPSIGNATURE = 5, XF_IPCOMP = 6 };
enum : uint16_t { XFT_AUTH = 0x0001, XFT_CONF = 0x0100, XFT_COMP = 0x1000 };

struct xformsw {
	uint16_t xf_type;
	uint16_t xf_flags;
	const char *xf_name;
	int	(*xf_init)(struct secasvar *, const struct xformsw *);
	int	(*xf_zeroize)(struct secasvar *);
	int	(*xf_input)(struct mbuf *, struct secasvar *, int, int);
	int	(*xf_output)(struct mbuf *, struct ipsecrequest *, struct mbuf **, int, int);
	struct xformsw *xf_next;
};

void	xform_register(struct xformsw *);
// 0 at once when the SA is bound already; EINVAL without a transform of
// the type.
int	xform_init(struct secasvar *, int);
// Forgets every registration (for tests that register their own).
void	xform_reset(void);

// What a crypto request's completion needs to find its SA again and
// finish the packet; never a reference to the SA itself. A transform's
// saved bytes may follow it in the same allocation.
struct tdb_crypto {
	struct ipsecrequest *tc_isr;	// output only
	uint32_t tc_spi;		// network order
	union sockaddr_union tc_dst;
	uint8_t tc_proto;
	uint8_t tc_nxt;			// AH input: next header as received
	int tc_protoff;
	int tc_skip;
	struct m_tag *tc_ptr;		// input: the crypto-done tag trusted
};

// Transform records come from the crypto service's "xform" type.
MALLOC_DECLARE(M_XDATA);
extern const uint8_t ipseczeroes[256];
// Hardware flags of the transforms' crypto sessions.
extern int crypto_support;

// A chain whose external storage is all writable, or none (chain freed).
struct mbuf *m_clone(struct mbuf *);
// A contiguous gap of hlen (< 200) bytes at skip: the mbuf holding it,
// its offset there in *off; none when skip is beyond the chain or memory
// ran out (the caller frees the chain).
struct mbuf *m_makespace(struct mbuf *, int, int, int *);
// n bytes appended: their address, or none with the packet freed.
void	*m_pad(struct mbuf *, int);
// 0, or EINVAL when skip is beyond the chain.
int	m_striphdr(struct mbuf *, int, int);
void	m_checkalignment(const char *, struct mbuf *, int, int);

// IP-in-IP.
enum : int {
	IPIP_STAT_IPACKETS = 0,
	IPIP_STAT_OPACKETS = 1,
	IPIP_STAT_HDROPS = 2,
	IPIP_STAT_QFULL = 3,
	IPIP_STAT_IBYTES = 4,
	IPIP_STAT_OBYTES = 5,
	IPIP_STAT_SPOOF = 7,
	IPIP_STAT_FAMILY = 8,
	IPIP_STAT_NOEP = 9,
	IPIP_NSTATS = 10,
};
uint64_t ipipstat_get(int);
// 2: tunnelled packets may carry one of our own addresses as source.
extern int ipip_allow;
// The packet wrapped in an outer header toward the request's SA's
// tunnel ends: 0 with it in *mp, or an error with *mp empty.
int	ipip_output(struct mbuf *, struct ipsecrequest *, struct mbuf **, int, int);
// 1 for packets AH or ESP input authenticated or decrypted.
int	ipe4_encapcheck(struct mbuf *, int, int, void *);
void	_ipip_input(struct mbuf *, int);
void	ip4_input(struct mbuf *, ...);
void	ip4_input6(struct mbuf *, ...);

// The transforms' counters, and the switches that turn a protocol off.
enum : int {
	AH_STAT_HDROPS = 0, AH_STAT_NOPF = 1, AH_STAT_NOTDB = 2, AH_STAT_BADKCR = 3,
	AH_STAT_BADAUTH = 4, AH_STAT_NOXFORM = 5, AH_STAT_WRAP = 7, AH_STAT_REPLAY = 8,
	AH_STAT_BADAUTHL = 9, AH_STAT_INPUT = 10, AH_STAT_OUTPUT = 11, AH_STAT_IBYTES = 13,
	AH_STAT_OBYTES = 14, AH_STAT_TOOBIG = 15, AH_STAT_PDROPS = 16, AH_STAT_CRYPTO = 17,
	AH_STAT_HIST = 19, AH_NSTATS = 35,
};
enum : int {
	ESP_STAT_HDROPS = 0, ESP_STAT_NOPF = 1, ESP_STAT_NOTDB = 2, ESP_STAT_BADKCR = 3,
	ESP_STAT_NOXFORM = 5, ESP_STAT_BADILEN = 6, ESP_STAT_WRAP = 7, ESP_STAT_BADENC = 8,
	ESP_STAT_BADAUTH = 9, ESP_STAT_REPLAY = 10, ESP_STAT_INPUT = 11, ESP_STAT_OUTPUT = 12,
	ESP_STAT_IBYTES = 14, ESP_STAT_OBYTES = 15, ESP_STAT_TOOBIG = 16, ESP_STAT_PDROPS = 17,
	ESP_STAT_CRYPTO = 18, ESP_STAT_HIST = 20, ESP_NSTATS = 276,
};
enum : int {
	IPCOMP_STAT_HDROPS = 0, IPCOMP_STAT_NOPF = 1, IPCOMP_STAT_NOTDB = 2,
	IPCOMP_STAT_BADKCR = 3, IPCOMP_STAT_NOXFORM = 5, IPCOMP_STAT_WRAP = 6,
	IPCOMP_STAT_INPUT = 7, IPCOMP_STAT_OUTPUT = 8, IPCOMP_STAT_IBYTES = 10,
	IPCOMP_STAT_OBYTES = 11, IPCOMP_STAT_TOOBIG = 12, IPCOMP_STAT_MINLEN = 13,
	IPCOMP_STAT_USELESS = 14, IPCOMP_STAT_PDROPS = 15, IPCOMP_STAT_CRYPTO = 16,
	IPCOMP_STAT_HIST = 17, IPCOMP_NSTATS = 25,
};
void	ahstat_inc(int, uint64_t = 1);
void	espstat_inc(int, uint64_t = 1);
void	ipcompstat_inc(int, uint64_t = 1);
uint64_t ahstat_get(int);
uint64_t espstat_get(int);
uint64_t ipcompstat_get(int);
extern int esp_enable, ah_enable, ipcomp_enable;

// The key bytes and sizes of a key extension.
inline uint8_t *
_KEYBUF(const struct sadb_key *k)
{
	return (uint8_t *)(uintptr_t)k + 8;
}
inline int
_KEYBITS(const struct sadb_key *k)
{
	return ((const uint16_t *)k)[2];
}
inline int
_KEYLEN(const struct sadb_key *k)
{
	return _KEYBITS(k) / 8;
}

// PF_KEY algorithm numbers.
enum : int {
	SADB_AALG_MD5HMAC = 2, SADB_AALG_SHA1HMAC = 3, SADB_X_AALG_SHA2_256 = 5,
	SADB_X_AALG_SHA2_384 = 6, SADB_X_AALG_SHA2_512 = 7, SADB_X_AALG_RIPEMD160HMAC = 8,
	SADB_X_AALG_AES_XCBC_MAC = 9, SADB_X_AALG_AES128GMAC = 11, SADB_X_AALG_AES192GMAC = 12,
	SADB_X_AALG_AES256GMAC = 13,
};
enum : int {
	SADB_EALG_DESCBC = 2, SADB_EALG_3DESCBC = 3, SADB_X_EALG_CAST128CBC = 6,
	SADB_X_EALG_BLOWFISHCBC = 7, SADB_EALG_NULL = 11, SADB_X_EALG_AES = 12,
	SADB_X_EALG_AESCTR = 13, SADB_X_EALG_AESGCM16 = 20, SADB_X_EALG_CAMELLIACBC = 22,
	SADB_X_EALG_AESGMAC = 23, SADB_X_EALG_SKIPJACK = 250,
};
enum : int { SADB_X_CALG_DEFLATE = 2 };
// The algorithms AH and ESP accept, by PF_KEY number; none for others.
struct auth_hash;
struct enc_xform;
struct comp_algo;
struct cryptoini;
const struct auth_hash *ah_algorithm_lookup(int);
const struct enc_xform *esp_algorithm_lookup(int);
const struct comp_algo *ipcomp_algorithm_lookup(int);
// AH's checks and bindings, shared with ESP: 0 or EINVAL.
int	ah_init0(struct secasvar *, const struct xformsw *, struct cryptoini *);
int	ah_zeroize(struct secasvar *);
extern int esp_max_ivlen;

#endif
