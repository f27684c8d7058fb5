#ifndef _NETIPSEC_XFORM_H_
#define _NETIPSEC_XFORM_H_

// The transform registry: each transform registers one switch entry at
// attachment, and key management binds an SA to the entry of its type.

#include "sys/types.h"

struct mbuf;
struct secasvar;
struct ipsecrequest;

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

#endif
