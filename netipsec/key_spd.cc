// Policy messages: add, update and set-index, delete by selector or id,
// get, dump and flush. A refused message leaves the database as it was.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/intr.h"
#include "sys/syslog.h"
#include "sys/time.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "netipsec/key.h"
#include "netipsec/keysock.h"
#include "lib/libkern/libkern.h"
#include "netinet/ip_flow.h"

// Only gateway kernels have the IPv4 flow cache.
#pragma weak ipflow_invalidate_all

#define ipseclog(...)                                                        \
	do {                                                                 \
		if (ipsec_debug)                                             \
			log(LOG_DEBUG, __VA_ARGS__);                         \
	} while (0)

namespace {

uint32_t key_policy_id;

// The first candidate id no live policy carries; 0 when none is free.
uint32_t
key_getnewspid(void)
{
	for (u_int count = key_spi_trycnt; count > 0; count--) {
		key_policy_id = key_policy_id == 0xffffffff ? 1 : key_policy_id + 1;
		struct secpolicy *sp = key_getspbyid(key_policy_id);
		if (sp == nullptr)
			return key_policy_id;
		KEY_FREESP(&sp);
	}
	ipseclog("key_getnewspid: to allocate policy id is failed.\n");
	return 0;
}

void
key_msg2spidx(const struct sadb_msghdr *mhp, struct secpolicyindex *spidx)
{
	const struct sadb_address *src = (const struct sadb_address *)mhp->ext[SADB_EXT_ADDRESS_SRC];
	const struct sadb_address *dst = (const struct sadb_address *)mhp->ext[SADB_EXT_ADDRESS_DST];
	const struct sadb_x_policy *xpl = (const struct sadb_x_policy *)mhp->ext[SADB_X_EXT_POLICY];
	const struct sockaddr *ssa = (const struct sockaddr *)(src + 1);
	const struct sockaddr *dsa = (const struct sockaddr *)(dst + 1);
	memset(spidx, 0, sizeof(*spidx));
	spidx->dir = xpl->sadb_x_policy_dir;
	memcpy(&spidx->src, ssa, MIN((size_t)ssa->sa_len, sizeof(spidx->src)));
	memcpy(&spidx->dst, dsa, MIN((size_t)dsa->sa_len, sizeof(spidx->dst)));
	spidx->prefs = src->sadb_address_prefixlen;
	spidx->prefd = dst->sadb_address_prefixlen;
	spidx->ul_proto = src->sadb_address_proto;
}

bool
has_selector(const struct sadb_msghdr *mhp)
{
	return mhp->ext[SADB_EXT_ADDRESS_SRC] != nullptr && mhp->ext[SADB_EXT_ADDRESS_DST] != nullptr &&
	    mhp->ext[SADB_X_EXT_POLICY] != nullptr &&
	    mhp->extlen[SADB_EXT_ADDRESS_SRC] >= (int)sizeof(struct sadb_address) &&
	    mhp->extlen[SADB_EXT_ADDRESS_DST] >= (int)sizeof(struct sadb_address) &&
	    mhp->extlen[SADB_X_EXT_POLICY] >= (int)sizeof(struct sadb_x_policy);
}

void
spd_changed(void)
{
	ipsec_invalpcbcacheall();
}

} // namespace

int
key_spdadd(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	const uint8_t type = mhp->msg->sadb_msg_type;
	if (!has_selector(mhp) ||
	    (mhp->ext[SADB_EXT_LIFETIME_HARD] != nullptr &&
		mhp->extlen[SADB_EXT_LIFETIME_HARD] < (int)sizeof(struct sadb_lifetime))) {
		ipseclog("key_spdadd: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	const struct sadb_x_policy *xpl0 = (const struct sadb_x_policy *)mhp->ext[SADB_X_EXT_POLICY];
	const struct sadb_lifetime *lft =
	    (const struct sadb_lifetime *)mhp->ext[SADB_EXT_LIFETIME_HARD];
	struct secpolicyindex spidx;
	key_msg2spidx(mhp, &spidx);

	switch (xpl0->sadb_x_policy_dir) {
	case IPSEC_DIR_INBOUND:
	case IPSEC_DIR_OUTBOUND:
		break;
	default:
		ipseclog("key_spdadd: Invalid SP direction.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (xpl0->sadb_x_policy_type == IPSEC_POLICY_ENTRUST ||
	    xpl0->sadb_x_policy_type == IPSEC_POLICY_BYPASS) {
		ipseclog("key_spdadd: Invalid policy type.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (type != SADB_X_SPDSETIDX && xpl0->sadb_x_policy_type == IPSEC_POLICY_IPSEC &&
	    mhp->extlen[SADB_X_EXT_POLICY] <= (int)sizeof(*xpl0)) {
		ipseclog("key_spdadd: some policy requests part required.\n");
		return key_senderror(so, m, EINVAL);
	}

	struct secpolicy *old = key_getsp(&spidx);
	if (old != nullptr && type != SADB_X_SPDUPDATE) {
		KEY_FREESP(&old);
		ipseclog("key_spdadd: a SP entry exists already.\n");
		return key_senderror(so, m, EEXIST);
	}

	// The new policy is made whole before an old one goes, so a refused
	// update leaves the selector's traffic under the old policy.
	int error;
	struct secpolicy *newsp = key_msg2sp(xpl0, (size_t)mhp->extlen[SADB_X_EXT_POLICY], &error);
	if (newsp == nullptr)
		goto refuse;
	newsp->id = key_getnewspid();
	if (newsp->id == 0) {
		KEY_FREESP(&newsp);
		error = ENOBUFS;
		goto refuse;
	}
	newsp->index = spidx;
	if (spidx.src.sa.sa_family != spidx.dst.sa.sa_family ||
	    spidx.src.sa.sa_len != spidx.dst.sa.sa_len) {
		KEY_FREESP(&newsp);
		error = EINVAL;
		goto refuse;
	}
	if (old != nullptr)
		key_sp_kill(&old);
	newsp->created = newsp->last_used = (uint64_t)time_uptime;
	newsp->lifetime = lft != nullptr ? lft->sadb_lifetime_addtime : 0;
	newsp->valid_time = lft != nullptr ? lft->sadb_lifetime_usetime : 0;
	newsp->state = IPSEC_SPSTATE_ALIVE;
	newsp->onlist = true;
	TAILQ_INSERT_TAIL(&sptree[newsp->index.dir], newsp, link);
	// Flows cached before the policy would pass it by.
	if (ipflow_invalidate_all != nullptr)
		(void)ipflow_invalidate_all(0);

	if (type == SADB_X_SPDUPDATE) {
		struct spd_acquire_entry *acq;
		LIST_FOREACH(acq, &spacqtree, link)
		{
			if (key_cmpspidx_exactly(&spidx, &acq->index)) {
				acq->created = (uint64_t)time_uptime;
				acq->count = 0;
				break;
			}
		}
	}
	spd_changed();

	{
		const uint32_t id = newsp->id;
		struct mbuf *n;
		if (lft != nullptr)
			n = key_gather_mbuf(m, mhp, 2, 5, SADB_EXT_RESERVED, SADB_X_EXT_POLICY,
			    SADB_EXT_LIFETIME_HARD, SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST);
		else
			n = key_gather_mbuf(m, mhp, 2, 4, SADB_EXT_RESERVED, SADB_X_EXT_POLICY,
			    SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST);
		if (n == nullptr)
			return key_senderror(so, m, ENOBUFS);
		const int need = (int)(sizeof(struct sadb_msg) + sizeof(struct sadb_x_policy));
		if (n->m_len < need) {
			n = m_pullup(n, need);
			if (n == nullptr)
				return key_senderror(so, m, ENOBUFS);
		}
		struct sadb_msg *newmsg = mtod(n, struct sadb_msg *);
		newmsg->sadb_msg_errno = 0;
		key_setmsglen(n);
		struct sadb_x_policy *xpl = (struct sadb_x_policy *)(newmsg + 1);
		if (xpl->sadb_x_policy_exttype != SADB_X_EXT_POLICY) {
			m_freem(n);
			return key_senderror(so, m, EINVAL);
		}
		xpl->sadb_x_policy_id = id;
		m_freem(m);
		return key_sendup_mbuf(so, n, KEY_SENDUP_ALL);
	}
refuse:
	if (old != nullptr)
		KEY_FREESP(&old);
	return key_senderror(so, m, error);
}

int
key_spddelete(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	if (!has_selector(mhp)) {
		ipseclog("key_spddelete: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	struct secpolicyindex spidx;
	key_msg2spidx(mhp, &spidx);
	if (spidx.dir != IPSEC_DIR_INBOUND && spidx.dir != IPSEC_DIR_OUTBOUND) {
		ipseclog("key_spddelete: Invalid SP direction.\n");
		return key_senderror(so, m, EINVAL);
	}
	struct secpolicy *sp = key_getsp(&spidx);
	if (sp == nullptr) {
		ipseclog("key_spddelete: no SP found.\n");
		return key_senderror(so, m, EINVAL);
	}
	((struct sadb_x_policy *)mhp->ext[SADB_X_EXT_POLICY])->sadb_x_policy_id = sp->id;
	key_sp_kill(&sp);
	spd_changed();

	struct mbuf *n = key_gather_mbuf(m, mhp, 1, 4, SADB_EXT_RESERVED, SADB_X_EXT_POLICY,
	    SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST);
	if (n == nullptr)
		return key_senderror(so, m, ENOBUFS);
	mtod(n, struct sadb_msg *)->sadb_msg_errno = 0;
	key_setmsglen(n);
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ALL);
}

int
key_spddelete2(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	if (mhp->ext[SADB_X_EXT_POLICY] == nullptr ||
	    mhp->extlen[SADB_X_EXT_POLICY] < (int)sizeof(struct sadb_x_policy)) {
		ipseclog("key_spddelete2: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	const uint32_t id =
	    ((const struct sadb_x_policy *)mhp->ext[SADB_X_EXT_POLICY])->sadb_x_policy_id;
	struct secpolicy *sp = key_getspbyid(id);
	if (sp == nullptr) {
		ipseclog("key_spddelete2: no SP found id:%u.\n", id);
		return key_senderror(so, m, EINVAL);
	}
	key_sp_kill(&sp);
	spd_changed();

	struct mbuf *n = key_gather_mbuf(m, mhp, 1, 2, SADB_EXT_RESERVED, SADB_X_EXT_POLICY);
	if (n == nullptr)
		return key_senderror(so, m, ENOBUFS);
	mtod(n, struct sadb_msg *)->sadb_msg_errno = 0;
	key_setmsglen(n);
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ALL);
}

struct mbuf *
key_setdumpsp(struct secpolicy *sp, uint8_t type, uint32_t seq, uint32_t pid)
{
	struct mbuf *result = key_setsadbmsg(type, SADB_SATYPE_UNSPEC, seq, pid, (uint16_t)sp->refcnt);
	if (result == nullptr)
		return nullptr;
	struct mbuf *parts[3] = {
	    key_setsadbaddr(SADB_EXT_ADDRESS_SRC, &sp->index.src.sa, sp->index.prefs,
		sp->index.ul_proto),
	    key_setsadbaddr(SADB_EXT_ADDRESS_DST, &sp->index.dst.sa, sp->index.prefd,
		sp->index.ul_proto),
	    key_sp2msg(sp),
	};
	bool ok = true;
	for (struct mbuf *p : parts) {
		if (p == nullptr)
			ok = false;
		else
			m_cat(result, p);
	}
	if (!ok) {
		m_freem(result);
		return nullptr;
	}
	result->m_pkthdr.len = m_length(result);
	key_setmsglen(result);
	return result;
}

int
key_spdget(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	if (mhp->ext[SADB_X_EXT_POLICY] == nullptr ||
	    mhp->extlen[SADB_X_EXT_POLICY] < (int)sizeof(struct sadb_x_policy)) {
		ipseclog("key_spdget: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	const uint32_t id =
	    ((const struct sadb_x_policy *)mhp->ext[SADB_X_EXT_POLICY])->sadb_x_policy_id;
	struct secpolicy *sp = key_getspbyid(id);
	if (sp == nullptr) {
		ipseclog("key_spdget: no SP found id:%u.\n", id);
		return key_senderror(so, m, ENOENT);
	}
	struct mbuf *n = key_setdumpsp(sp, SADB_X_SPDGET, mhp->msg->sadb_msg_seq,
	    mhp->msg->sadb_msg_pid);
	KEY_FREESP(&sp);
	if (n == nullptr)
		return key_senderror(so, m, ENOBUFS);
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ONE);
}

int
key_spddump(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	if (sbspace(&so->so_rcv) <= 0) {
		m_freem(m);
		return ENOBUFS;
	}
	const int s = splsoftnet();
	u_int cnt = 0;
	for (u_int dir = 0; dir < IPSEC_DIR_MAX; dir++) {
		struct secpolicy *sp;
		TAILQ_FOREACH(sp, &sptree[dir], link)
			cnt++;
	}
	if (cnt == 0) {
		splx(s);
		return key_senderror(so, m, ENOENT);
	}
	struct mbuf *chain = nullptr, *last = nullptr;
	uint64_t bytes = 0;
	for (u_int dir = 0; dir < IPSEC_DIR_MAX; dir++) {
		struct secpolicy *sp;
		TAILQ_FOREACH(sp, &sptree[dir], link)
		{
			--cnt;
			struct mbuf *n = key_setdumpsp(sp, SADB_X_SPDDUMP, cnt, mhp->msg->sadb_msg_pid);
			if (n == nullptr) {
				while (chain != nullptr) {
					struct mbuf *next = chain->m_nextpkt;
					chain->m_nextpkt = nullptr;
					m_freem(chain);
					chain = next;
				}
				splx(s);
				return key_senderror(so, m, ENOENT);
			}
			bytes += (uint64_t)n->m_pkthdr.len;
			if (last == nullptr)
				chain = n;
			else
				last->m_nextpkt = n;
			last = n;
		}
	}
	splx(s);
	pfkeystat_inc(PFKEY_STAT_IN_TOTAL);
	pfkeystat_add(PFKEY_STAT_IN_BYTES, bytes);
	const int error = key_sendup_chain(so, chain);
	if (error) {
		m_freem(m);
		return error;
	}
	m_freem(m);
	return 0;
}

int
key_spdflush(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	if (m->m_pkthdr.len != (int)sizeof(struct sadb_msg))
		return key_senderror(so, m, EINVAL);
	(void)mhp;
	for (u_int dir = 0; dir < IPSEC_DIR_MAX; dir++) {
		struct secpolicy *sp, *next;
		for (sp = TAILQ_FIRST(&sptree[dir]); sp != nullptr; sp = next) {
			next = TAILQ_NEXT(sp, link);
			if (sp->state == IPSEC_SPSTATE_DEAD)
				continue;
			sp->state = IPSEC_SPSTATE_DEAD;
			key_sp_unlink(sp);
		}
	}
	spd_changed();
	if (m->m_len < (int)sizeof(struct sadb_msg)) {
		ipseclog("key_spdflush: No more memory.\n");
		return key_senderror(so, m, ENOBUFS);
	}
	if (m->m_next != nullptr) {
		m_freem(m->m_next);
		m->m_next = nullptr;
	}
	m->m_pkthdr.len = m->m_len = sizeof(struct sadb_msg);
	struct sadb_msg *newmsg = mtod(m, struct sadb_msg *);
	newmsg->sadb_msg_errno = 0;
	newmsg->sadb_msg_len = PFKEY_UNIT64_OF(m->m_pkthdr.len);
	return key_sendup_mbuf(so, m, KEY_SENDUP_ALL);
}
