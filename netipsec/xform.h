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

#endif
