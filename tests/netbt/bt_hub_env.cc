// What the tests of the hub's peer drivers share.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mbuf.h"
#include "netbt/l2cap.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/netbt/bt_hub_env.h"

// Hands peer dictionaries to the hub's ioctl as a user process would, and keeps one L2CAP listener
// whose newconn callback returns null, so it never takes a channel.
extern const struct cdevsw bthub_cdevsw;

namespace {

void nop(void *) {}
void nop_err(void *, int) {}
void *
no_newconn(void *, struct sockaddr_bt *, struct sockaddr_bt *)
{
	return nullptr;
}
void nop_input(void *, struct mbuf *m) { m_freem(m); }
const struct bt_proto_ops idle_ops = {nop, nop, nop_err, no_newconn, nop_err, nop_err, nop_input};
struct l2cap_channel *idle_listener;

} // namespace

int
bt_hub_ioctl(u_long cmd, const char *plist)
{
	size_t len = strlen(plist);
	// The NUL is copied too, but the length in the reference leaves it out.
	memcpy(ukva(UBUF), plist, len + 1);
	struct prop_xml_ref ref = {UBUF, (uint32_t)len};
	return (*bthub_cdevsw.d_ioctl)(0, cmd, &ref, 0, curlwp);
}

void
bt_listen_idle(void)
{
	mutex_enter(bt_lock);
	// The static handle doubles as callback argument; nothing here detaches it.
	KASSERT(l2cap_attach(&idle_listener, &idle_ops, &idle_listener) == 0);
	mutex_exit(bt_lock);
	KASSERT(l2cap_listen(idle_listener) == 0);
}
