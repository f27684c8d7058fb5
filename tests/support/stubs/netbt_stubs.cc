// The Bluetooth protocols above HCI for the stack's own tests, which run
// the units, links and raw sockets without them: no socket of theirs can
// be made, so no packet ever reaches these.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "netbt/l2cap.h"
#include "netbt/rfcomm.h"
#include "netbt/sco.h"
#include "sys/socketvar.h"

__attribute__((weak)) void
l2cap_init(void)
{
}

__attribute__((weak)) int
l2cap_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
    struct lwp *)
{
	return EPROTONOSUPPORT;
}

__attribute__((weak)) int
l2cap_ctloutput(int, struct socket *, struct sockopt *)
{
	return ENOPROTOOPT;
}

__attribute__((weak)) void
rfcomm_init(void)
{
}

__attribute__((weak)) int
rfcomm_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
    struct lwp *)
{
	return EPROTONOSUPPORT;
}

__attribute__((weak)) int
rfcomm_ctloutput(int, struct socket *, struct sockopt *)
{
	return ENOPROTOOPT;
}

__attribute__((weak)) int
sco_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
    struct lwp *)
{
	return EPROTONOSUPPORT;
}

__attribute__((weak)) int
sco_ctloutput(int, struct socket *, struct sockopt *)
{
	return ENOPROTOOPT;
}

// The socket options the hub's peer drivers set on their channels, for the
// device-table tests that take the device without the socket layer.
__attribute__((weak)) void
sockopt_init(struct sockopt *, int, int, size_t)
{
}

__attribute__((weak)) void
sockopt_destroy(struct sockopt *)
{
}

__attribute__((weak)) int
sockopt_setint(struct sockopt *, int)
{
	return 0;
}

// The SCO audio device reads its link's packet size through one.
__attribute__((weak)) int
sockopt_get(const struct sockopt *, void *, size_t)
{
	return EINVAL;
}
