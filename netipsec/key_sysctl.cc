// The net.key tree: the engine's settings, its counters and the SA and
// policy databases as concatenated messages.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/sysctl.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "netipsec/key.h"
#include "netipsec/keysock.h"
#include "lib/libkern/libkern.h"

int key_int_random = 60;

namespace {

enum { NET = 4, KEY = 29, DUMPSA = 13, DUMPSP = 14 };

int
sysctl_net_key_stats(SYSCTLFN_ARGS)
{
	uint64_t st[PFKEY_NSTATS];
	pfkeystat_get(st);
	struct sysctlnode node = *rnode;
	node.sysctl_data = st;
	node.sysctl_size = sizeof(st);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

// Copies the chain's messages out back to back, as the sysctl read
// protocol has it.
int
copy_chain(struct mbuf *chain, struct lwp *l, void *oldp, size_t *oldlenp)
{
	size_t total = 0;
	for (struct mbuf *n = chain; n != nullptr; n = n->m_nextpkt)
		total += (size_t)n->m_pkthdr.len;
	if (oldp == nullptr) {
		key_freechain(chain);
		*oldlenp = total;
		return 0;
	}
	const size_t room = *oldlenp;
	int error = 0;
	size_t off = 0;
	uint8_t buf[256];
	for (struct mbuf *n = chain; n != nullptr && error == 0 && off < room; n = n->m_nextpkt) {
		for (int done = 0; done < n->m_pkthdr.len && off < room && error == 0;) {
			const int len = (int)MIN(MIN(sizeof(buf), (size_t)(n->m_pkthdr.len - done)),
			    room - off);
			m_copydata(n, done, len, buf);
			error = sysctl_copyout(l, buf, (char *)oldp + off, (size_t)len);
			done += len;
			off += (size_t)len;
		}
	}
	key_freechain(chain);
	if (error)
		return error;
	*oldlenp = off;
	return total > room ? ENOMEM : 0;
}

bool
privileged(struct lwp *l)
{
	if (l == nullptr)
		return true;
	return kauth_authorize_network(l->l_cred, KAUTH_NETWORK_SOCKET, 23, (void *)(intptr_t)AF_KEY,
		   (void *)(intptr_t)SOCK_RAW, (void *)(intptr_t)PF_KEY_V2) == 0;
}

uint32_t
caller_pid(struct lwp *l)
{
	return l != nullptr && l->l_proc != nullptr ? (uint32_t)l->l_proc->p_pid : 0;
}

int
sysctl_net_key_dumpsa(SYSCTLFN_ARGS)
{
	if (newp != nullptr)
		return EPERM;
	if (namelen != 1)
		return EINVAL;
	if (!privileged(l))
		return EPERM;
	const u_int proto = key_satype2proto((uint8_t)(name[0] & 0xff));
	if (proto == 0)
		return EINVAL;
	const int s = splsoftnet();
	int error;
	struct mbuf *chain = key_dump_chain(proto, caller_pid(l), &error);
	splx(s);
	if (chain == nullptr)
		return error == ENOENT ? ENOENT : ENOBUFS;
	return copy_chain(chain, l, oldp, oldlenp);
}

int
sysctl_net_key_dumpsp(SYSCTLFN_ARGS)
{
	if (newp != nullptr)
		return EPERM;
	if (namelen != 0)
		return EINVAL;
	const int s = splsoftnet();
	u_int cnt = 0;
	for (u_int dir = 0; dir < IPSEC_DIR_MAX; dir++) {
		struct secpolicy *sp;
		TAILQ_FOREACH(sp, &sptree[dir], link)
			cnt++;
	}
	if (cnt == 0) {
		splx(s);
		return ENOENT;
	}
	struct mbuf *chain = nullptr, *last = nullptr;
	for (u_int dir = 0; dir < IPSEC_DIR_MAX; dir++) {
		struct secpolicy *sp;
		TAILQ_FOREACH(sp, &sptree[dir], link)
		{
			struct mbuf *n = key_setdumpsp(sp, SADB_X_SPDDUMP, --cnt, caller_pid(l));
			if (n == nullptr) {
				key_freechain(chain);
				splx(s);
				return ENOBUFS;
			}
			if (last == nullptr)
				chain = n;
			else
				last->m_nextpkt = n;
			last = n;
		}
	}
	splx(s);
	return copy_chain(chain, l, oldp, oldlenp);
}

} // namespace

void
sysctl_net_keyv2_setup(void)
{
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, NET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "key", nullptr,
	    nullptr, 0, nullptr, 0, NET, KEY, CTL_EOL);
	struct setting {
		const char *name;
		int num;
		void *var;
	};
	const setting settings[] = {
	    {"debug", 1, &key_debug_level},
	    {"spi_try", 2, &key_spi_trycnt},
	    {"spi_min_value", 3, &key_spi_minval},
	    {"spi_max_value", 4, &key_spi_maxval},
	    {"random_int", 5, &key_int_random},
	    {"larval_lifetime", 6, &key_larval_lifetime},
	    {"blockacq_count", 7, &key_blockacq_count},
	    {"blockacq_lifetime", 8, &key_blockacq_lifetime},
	    {"esp_keymin", 9, &ipsec_esp_keymin},
	    {"esp_auth", 10, &ipsec_esp_auth},
	    {"ah_keymin", 11, &ipsec_ah_keymin},
	    {"prefered_oldsa", 12, &key_prefered_oldsa},
	};
	const int rw = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;
	for (const setting &s : settings)
		sysctl_createv(nullptr, 0, nullptr, nullptr, rw, CTLTYPE_INT, s.name, nullptr, nullptr, 0,
		    s.var, 0, NET, KEY, s.num, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    nullptr, sysctl_net_key_stats, 0, nullptr, 0, NET, KEY, CTL_CREATE, CTL_EOL);
}

void
sysctl_net_key_compat_setup(void)
{
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "dumpsa",
	    nullptr, sysctl_net_key_dumpsa, 0, nullptr, 0, NET, KEY, DUMPSA, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "dumpsp",
	    nullptr, sysctl_net_key_dumpsp, 0, nullptr, 0, NET, KEY, DUMPSP, CTL_EOL);
}

SYSCTL_SETUP(key_sysctl_setup, "net.key")
{
	(void)clog;
	sysctl_net_keyv2_setup();
	sysctl_net_key_compat_setup();
}
