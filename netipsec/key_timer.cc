// The once-a-second key timer: policy and SA lifetimes, larval SAs that
// never matured, dead heads, and the acquire entries that throttle asks
// for SAs; and the SA and policy asks themselves.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/intr.h"
#include "sys/mutex.h"
#include "sys/callout.h"
#include "sys/syslog.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "netipsec/key.h"
#include "netipsec/keysock.h"
#include "netipsec/ipsec.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"

// Once a second key_timehandler takes softnet_lock and ages policies, SAs and throttle entries
// against a single uptime reading. Expired policies and SAs past a soft limit can produce notices,
// built as a header mbuf with parts joined behind it and passed to send_registered. On the asking
// side, key_checkrequest looks for a usable SA and falls back to key_acquire, which records the
// ask in acqtree so that repeats are counted instead of sent. A daemon's header-only reply comes
// through key_acquire2 to key_acquire_refresh and restarts that entry. key_timer_start sets up
// acqtree and the callout, so it must run first.
MALLOC_DECLARE(M_SECA);

// The do/while wrapper makes this a single statement, which key_acquire2 relies on where the macro
// stands unbraced between if and else. The arguments are not evaluated while ipsec_debug is zero.
#define ipseclog(...)                                                        \
	do {                                                                 \
		if (ipsec_debug)                                             \
			log(LOG_DEBUG, __VA_ARGS__);                         \
	} while (0)

// Compared with > against a count that starts at 0, so a setting of 10 holds back eleven repeats
// and lets the twelfth go out as a message.
int key_blockacq_count = 10;
// Seconds since the entry was made or refreshed. At 20 an entry survives age 20 and is dropped at
// age 21.
int key_blockacq_lifetime = 20;
// In bits. A cipher whose longest key is below this is not proposed, and a lower minimum is raised
// to it.
int ipsec_esp_keymin = 256;
// Zero proposes ciphers alone; nonzero pairs them with the algorithms from ah_list.
int ipsec_esp_auth = 0;
int ipsec_ah_keymin = 128;
struct acq_head acqtree;

namespace {

callout_t key_timer;
uint32_t acq_seq;

// Records hold uptime, while notices carry wall time. The difference between the two clocks is the
// boot time: with time_second 5000 and time_uptime 200, an uptime of 150 becomes 4950.
uint64_t
wallclock(uint64_t uptime)
{
	return uptime + (uint64_t)(time_second - time_uptime);
}

// Packs both records back to back in one mbuf, 2 * 32 bytes. Null means no mbuf was available, and
// the callers then drop the whole message.
struct mbuf *
lifetime_pair(const struct sadb_lifetime &a, const struct sadb_lifetime &b)
{
	struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->m_len = 2 * sizeof(struct sadb_lifetime);
	memcpy(mtod(m, char *), &a, sizeof(a));
	memcpy(mtod(m, char *) + sizeof(a), &b, sizeof(b));
	return m;
}

// Consumes result on every path. m_cat leaves the packet header's length alone, so the total is
// counted here, after the last part is joined and before the message length is set. With no socket
// given, key_sendup_mbuf sends copies to registered listeners and frees the original.
int
send_registered(struct mbuf *result)
{
	if ((result->m_flags & M_PKTHDR) == 0) {
		m_freem(result);
		return EINVAL;
	}
	result->m_pkthdr.len = m_length(result);
	key_setmsglen(result);
	return key_sendup_mbuf(nullptr, result, KEY_SENDUP_REGISTERED);
}

// The SA's expiry notice to the registered daemons.
int
key_expire(struct secasvar *sav)
{
	if (sav == nullptr)
		panic("key_expire: NULL pointer is passed");
	if (sav->sah == nullptr)
		panic("key_expire: Why was SA index in SA NULL");
	const uint8_t satype = key_proto2satype(sav->sah->saidx.proto);
	if (satype == 0)
		panic("key_expire: invalid proto is passed");
	const int s = splsoftnet();
	struct mbuf *result = key_setsadbmsg(SADB_EXPIRE, satype, sav->seq, 0, (uint16_t)sav->refcnt);
	int error = ENOBUFS;
	if (result != nullptr) {
		struct mbuf *parts[5];
		parts[0] = key_setsadbsa(sav);
		parts[1] = key_setsadbxsa2(sav->sah->saidx.mode,
		    sav->replay != nullptr ? sav->replay->count : 0, sav->sah->saidx.reqid);
		struct sadb_lifetime cur;
		memset(&cur, 0, sizeof(cur));
		cur.sadb_lifetime_len = PFKEY_UNIT64_OF(sizeof(cur));
		cur.sadb_lifetime_exttype = SADB_EXT_LIFETIME_CURRENT;
		// The counters are copied as they stand, but the two times are uptime and need converting.
		// Without a current record the notice carries zeros.
		if (sav->lifetime_current != nullptr) {
			cur.sadb_lifetime_allocations = sav->lifetime_current->sadb_lifetime_allocations;
			cur.sadb_lifetime_bytes = sav->lifetime_current->sadb_lifetime_bytes;
			cur.sadb_lifetime_addtime = wallclock(sav->lifetime_current->sadb_lifetime_addtime);
			cur.sadb_lifetime_usetime = wallclock(sav->lifetime_current->sadb_lifetime_usetime);
		}
		struct sadb_lifetime soft;
		memset(&soft, 0, sizeof(soft));
		if (sav->lifetime_soft != nullptr)
			soft = *sav->lifetime_soft;
		parts[2] = lifetime_pair(cur, soft);
		parts[3] = key_setsadbaddr(SADB_EXT_ADDRESS_SRC, &sav->sah->saidx.src.sa, 255,
		    IPSEC_ULPROTO_ANY);
		parts[4] = key_setsadbaddr(SADB_EXT_ADDRESS_DST, &sav->sah->saidx.dst.sa, 255,
		    IPSEC_ULPROTO_ANY);
		bool ok = true;
		// Parts that exist are joined even after another has failed. They then belong to result,
		// and the one m_freem below releases them all.
		for (struct mbuf *p : parts) {
			if (p == nullptr)
				ok = false;
			else
				m_cat(result, p);
		}
		if (ok)
			error = send_registered(result);
		else
			m_freem(result);
	}
	splx(s);
	return error;
}

// Returns ENOBUFS when the header or a part cannot be allocated, with everything built so far
// released. timer_policies ignores the result: the policy is already marked dead, so a lost notice
// is not repeated.
int
key_sendspdexpire(struct secpolicy *sp)
{
	const int s = splsoftnet();
	int error = ENOBUFS;
	struct mbuf *result = key_setsadbmsg(SADB_X_SPDEXPIRE, 0, 0, 0, 0);
	if (result != nullptr) {
		struct sadb_lifetime cur, hard;
		memset(&cur, 0, sizeof(cur));
		memset(&hard, 0, sizeof(hard));
		cur.sadb_lifetime_len = hard.sadb_lifetime_len = PFKEY_UNIT64_OF(sizeof(cur));
		cur.sadb_lifetime_exttype = SADB_EXT_LIFETIME_CURRENT;
		cur.sadb_lifetime_addtime = wallclock(sp->created);
		cur.sadb_lifetime_usetime = wallclock(sp->last_used);
		hard.sadb_lifetime_exttype = SADB_EXT_LIFETIME_HARD;
		// These two are spans in seconds, not points in time, so they go out without wallclock.
		hard.sadb_lifetime_addtime = sp->lifetime;
		hard.sadb_lifetime_usetime = sp->valid_time;
		struct mbuf *parts[4] = {
		    lifetime_pair(cur, hard),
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
		if (ok)
			error = send_registered(result);
		else
			m_freem(result);
	}
	splx(s);
	return error;
}

// A limit of 0 means no limit, and the limit itself is still within bounds: created at 100 with
// limit 60, a record passes at 160 and is over at 161. The subtraction is unsigned, so since must
// not lie after now, or the age would wrap to a huge value.
bool
past(uint64_t now, uint64_t since, uint64_t limit)
{
	return limit != 0 && now - since > limit;
}

// Zero again means unlimited, and a count equal to the limit is not yet over it.
bool
bytes_over(const struct sadb_lifetime *limit, const struct sadb_lifetime *cur)
{
	return limit->sadb_lifetime_bytes != 0 &&
	    limit->sadb_lifetime_bytes < cur->sadb_lifetime_bytes;
}

// A policy leaves in two ticks: one marks it dead and sends the notice, the next unlinks it.
// IPSEC_DIR_MAX is 3, so direction 0 is walked along with inbound and outbound.
void
timer_policies(uint64_t now)
{
	for (u_int dir = 0; dir < IPSEC_DIR_MAX; dir++) {
		struct secpolicy *sp, *next;
		for (sp = TAILQ_FIRST(&sptree[dir]); sp != nullptr; sp = next) {
			// Read before key_sp_unlink, after which sp must not be followed.
			next = TAILQ_NEXT(sp, link);
			if (sp->state == IPSEC_SPSTATE_DEAD) {
				key_sp_unlink(sp);
				continue;
			}
			if (past(now, sp->created, sp->lifetime) ||
			    past(now, sp->last_used, sp->valid_time)) {
				// The state is set first so that the next tick takes the unlink branch and does
				// not announce the policy again.
				sp->state = IPSEC_SPSTATE_DEAD;
				(void)key_sendspdexpire(sp);
			}
		}
	}
}

// A mature or dying SA past its hard limit dies without a message.
bool
hard_expired(struct secasvar *sav, uint64_t now)
{
	// Without both records there is nothing to compare, so such an SA does not expire here. Age
	// runs from sav->created, bytes from the current record.
	if (sav->lifetime_hard == nullptr || sav->lifetime_current == nullptr)
		return false;
	return past(now, sav->created, sav->lifetime_hard->sadb_lifetime_addtime) ||
	    bytes_over(sav->lifetime_hard, sav->lifetime_current);
}

// Under each live head the lists are walked in the order larval, mature, dying, dead. Loops that
// can delete or move an SA fetch its successor first, since the SA in hand may leave its list or
// be freed.
void
timer_sas(uint64_t now)
{
	struct secashead *sah, *nexthead;
	for (sah = LIST_FIRST(&sahtree); sah != nullptr; sah = nexthead) {
		nexthead = LIST_NEXT(sah, link);
		if (sah->state == SADB_SASTATE_DEAD) {
			// A dead head stays until all four of its lists are empty, because an SA points back
			// to its head through sah and key_expire reads the index there.
			bool empty = true;
			for (auto &l : sah->sa_lists)
				if (!LIST_EMPTY(&l))
					empty = false;
			if (empty) {
				LIST_REMOVE(sah, link);
				kern_free(sah, M_SECA);
			}
			continue;
		}
		struct secasvar *sav, *next;
		for (sav = LIST_FIRST(&sah->sa_lists[SADB_SASTATE_LARVAL]); sav != nullptr; sav = next) {
			next = LIST_NEXT(sav, link);
			// Unlike in past, zero is no exemption here: with key_larval_lifetime 0 a larval SA
			// goes once it is a second old.
			if (now - sav->created > (uint64_t)key_larval_lifetime)
				KEY_FREESAV(&sav);
		}
		for (sav = LIST_FIRST(&sah->sa_lists[SADB_SASTATE_MATURE]); sav != nullptr; sav = next) {
			next = LIST_NEXT(sav, link);
			if (sav->lifetime_soft == nullptr && sav->lifetime_hard == nullptr)
				continue;
			if (sav->lifetime_current == nullptr) {
				ipseclog("key_timehandler: There is no CURRENT time, why?\n");
				continue;
			}
			// Hard limits hold for mature SAs too, soft lifetime or not.
			if (hard_expired(sav, now)) {
				key_sa_delete(sav);
				continue;
			}
			if (sav->lifetime_soft == nullptr)
				continue;
			if (past(now, sav->created, sav->lifetime_soft->sadb_lifetime_addtime)) {
				// Past its soft age but never used: the SA is deleted outright, with no notice
				// that would prompt a daemon to replace it.
				if (sav->lifetime_current->sadb_lifetime_usetime == 0) {
					key_sa_delete(sav);
					continue;
				}
				// The state changes before the notice goes out, so later ticks find the SA among
				// the dying and the soft limit is announced once.
				key_sa_chgstate(sav, SADB_SASTATE_DYING);
				(void)key_expire(sav);
			} else if (bytes_over(sav->lifetime_soft, sav->lifetime_current)) {
				key_sa_chgstate(sav, SADB_SASTATE_DYING);
				(void)key_expire(sav);
			}
		}
		for (sav = LIST_FIRST(&sah->sa_lists[SADB_SASTATE_DYING]); sav != nullptr; sav = next) {
			next = LIST_NEXT(sav, link);
			if (sav->lifetime_hard == nullptr)
				continue;
			if (sav->lifetime_current == nullptr) {
				ipseclog("key_timehandler: There is no CURRENT time, why?\n");
				continue;
			}
			if (hard_expired(sav, now))
				key_sa_delete(sav);
		}
		LIST_FOREACH(sav, &sah->sa_lists[SADB_SASTATE_DEAD], link)
		{
			if (sav->state != SADB_SASTATE_DEAD)
				ipseclog("key_timehandler: invalid sav->state (queue: %d SA: %d): kill it "
					 "anyway\n",
				    SADB_SASTATE_DEAD, sav->state);
		}
	}
}

// Dropping an entry ends its throttling: the next ask for the same index makes a new entry and
// sends at once. Repeats that are held back do not extend an entry's life, as only the count
// changes.
void
timer_acquires(uint64_t now)
{
	struct acquire_entry *acq, *nextacq;
	for (acq = LIST_FIRST(&acqtree); acq != nullptr; acq = nextacq) {
		nextacq = LIST_NEXT(acq, link);
		if (now - acq->created > (uint64_t)key_blockacq_lifetime) {
			LIST_REMOVE(acq, link);
			kern_free(acq, M_SECA);
		}
	}
	struct spd_acquire_entry *spacq, *nextsp;
	for (spacq = LIST_FIRST(&spacqtree); spacq != nullptr; spacq = nextsp) {
		nextsp = LIST_NEXT(spacq, link);
		if (now - spacq->created > (uint64_t)key_blockacq_lifetime) {
			LIST_REMOVE(spacq, link);
			kern_free(spacq, M_SECA);
		}
	}
}

// Appends one proposal combination per usable algorithm to *p.
void
put_comb(char **p, uint8_t auth, uint16_t amin, uint16_t amax, uint8_t enc, uint16_t emin,
    uint16_t emax)
{
	// Writes one record and moves *p past it without checking for room, so callers test p <= end
	// first. Limits not set below, such as the byte limits, stay zero.
	struct sadb_comb c;
	memset(&c, 0, sizeof(c));
	c.sadb_comb_auth = auth;
	c.sadb_comb_auth_minbits = amin;
	c.sadb_comb_auth_maxbits = amax;
	c.sadb_comb_encrypt = enc;
	c.sadb_comb_encrypt_minbits = emin;
	c.sadb_comb_encrypt_maxbits = emax;
	c.sadb_comb_soft_allocations = c.sadb_comb_hard_allocations = 1;
	c.sadb_comb_hard_addtime = 86400;
	// Four fifths of the hard limit, 69120 seconds. Multiplying first matters, since 80 / 100
	// alone would be 0 in integers.
	c.sadb_comb_soft_addtime = 86400 * 80 / 100;
	c.sadb_comb_soft_usetime = 28800;
	memcpy(*p, &c, sizeof(c));
	*p += sizeof(c);
}

// The usable AH algorithms, highest number first.
int
ah_list(const struct sadb_alg **out, int max)
{
	// The outer loop over ids fixes the order of the result, whatever the order of the table. The
	// entries of out point into that table; nothing is copied.
	const struct sadb_alg *algs;
	const int n = key_alg_list(SADB_EXT_SUPPORTED_AUTH, &algs);
	int k = 0;
	const int ids[] = {7, 6, 5, 3, 2};
	for (int id : ids)
		for (int i = 0; i < n && k < max; i++)
			if (algs[i].sadb_alg_id == id && algs[i].sadb_alg_minbits >= ipsec_ah_keymin)
				out[k++] = &algs[i];
	return k;
}

struct mbuf *
key_getprop(const struct secasindex *saidx)
{
	const struct sadb_alg *ah[8];
	const int nah = ah_list(ah, 8);
	// Sized so that the property header and the combinations together fit one cluster; end is the
	// last position where a whole combination still fits. With 2048-byte clusters, 2040 bytes hold
	// 28 records of 72: the 28th starts at 1944, below end at 1968, and a 29th at 2016 would not
	// fit.
	char buf[MCLBYTES - sizeof(struct sadb_prop)];
	char *p = buf;
	const char *end = buf + sizeof(buf) - sizeof(struct sadb_comb);
	if (saidx->proto == IPSEC_PROTO_AH) {
		for (int i = 0; i < nah && p <= end; i++)
			put_comb(&p, ah[i]->sadb_alg_id, ah[i]->sadb_alg_minbits, ah[i]->sadb_alg_maxbits,
			    0, 0, 0);
	} else if (saidx->proto == IPSEC_PROTO_ESP) {
		const struct sadb_alg *enc;
		const int nenc = key_alg_list(SADB_EXT_SUPPORTED_ENCRYPT, &enc);
		// Ids outside and the table inside give ciphers in rising id order, however the table is
		// sorted.
		for (int id = 1; id <= 250; id++)
			for (int i = 0; i < nenc; i++) {
				const struct sadb_alg &e = enc[i];
				if (e.sadb_alg_id != id || e.sadb_alg_maxbits < ipsec_esp_keymin)
					continue;
				// With ipsec_esp_keymin 256, a cipher taking 128 to 256 bits is offered as 256 to
				// 256, and one that stops at 192 was skipped above.
				const uint16_t emin = (uint16_t)MAX((int)e.sadb_alg_minbits, ipsec_esp_keymin);
				if (ipsec_esp_auth == 0) {
					if (p <= end)
						put_comb(&p, 0, 0, 0, e.sadb_alg_id, emin, e.sadb_alg_maxbits);
					continue;
				}
				for (int j = 0; j < nah && p <= end; j++)
					put_comb(&p, ah[j]->sadb_alg_id, ah[j]->sadb_alg_minbits,
					    ah[j]->sadb_alg_maxbits, e.sadb_alg_id, emin, e.sadb_alg_maxbits);
			}
	} else if (saidx->proto == IPSEC_PROTO_IPCOMP) {
		// Compression has no keys: the algorithm alone, highest first.
		for (int id = 4; id >= 1 && p <= end; id--)
			if (ipcomp_algorithm_lookup(id) != nullptr)
				put_comb(&p, 0, 0, 0, (uint8_t)id, 0, 0);
	}
	// Null covers both an empty offer and a lack of mbufs. key_acquire accepts either and sends
	// its message without a proposal.
	if (p == buf)
		return nullptr;
	const int len = (int)sizeof(struct sadb_prop) + (int)(p - buf);
	struct mbuf *m = key_alloc_mbuf(len);
	if (m == nullptr)
		return nullptr;
	struct sadb_prop prop;
	memset(&prop, 0, sizeof(prop));
	// Counted in 8-byte units and covering header and records: two combinations give 8 + 144 = 152
	// bytes, or 19 units.
	prop.sadb_prop_len = PFKEY_UNIT64_OF(len);
	prop.sadb_prop_exttype = SADB_EXT_PROPOSAL;
	prop.sadb_prop_replay = 32;
	m_copyback(m, 0, sizeof(prop), &prop);
	m_copyback(m, sizeof(prop), (int)(p - buf), buf);
	// The extension is joined behind a message that has its own packet header, so it must not be
	// marked as the start of a packet.
	m->m_flags &= ~M_PKTHDR;
	return m;
}

} // namespace

void
key_timehandler(void *)
{
	const int s = splsoftnet();
	mutex_enter(softnet_lock);
	const uint64_t now = (uint64_t)time_uptime;
	timer_policies(now);
	timer_sas(now);
	timer_acquires(now);
	// A callout fires once per reset, so the handler rearms itself. Without this line aging would
	// stop after one pass.
	callout_reset(&key_timer, hz, key_timehandler, nullptr);
	mutex_exit(softnet_lock);
	splx(s);
}

void
key_timer_start(void)
{
	// Meant to run once: a second call would empty acqtree without freeing its entries.
	LIST_INIT(&acqtree);
	callout_init(&key_timer, 0);
	callout_reset(&key_timer, hz, key_timehandler, nullptr);
}

void
key_acquire_refresh(uint32_t seq)
{
	// key_acquire never hands out 0, so no entry can match it.
	if (seq == 0)
		return;
	struct acquire_entry *acq;
	LIST_FOREACH(acq, &acqtree, link)
	{
		if (acq->seq == seq) {
			// Restarting age and count together keeps the entry for another key_blockacq_lifetime
			// seconds and holds back the next asks, so the daemon that just answered is not asked
			// again at once.
			acq->created = (uint64_t)time_uptime;
			acq->count = 0;
			return;
		}
	}
}

// Returning 0 means the ask was sent or held back, not that an SA exists. The entry is listed
// before the message is built, so after a failed allocation the following asks are still
// throttled.
int
key_acquire(const struct secasindex *saidx, struct secpolicy *sp)
{
	const uint8_t satype = key_proto2satype(saidx->proto);
	KASSERT(satype != 0);
	struct acquire_entry *acq;
	LIST_FOREACH(acq, &acqtree, link)
		if (key_cmpsaidx(saidx, &acq->saidx, CMP_EXACTLY))
			break;
	uint32_t seq;
	if (acq != nullptr) {
		if (acq->count > key_blockacq_count) {
			acq->count = 0;
		} else {
			acq->count++;
			return 0;
		}
		// A repeated message reuses the entry's number, so a reply to either one finds the same
		// entry.
		seq = acq->seq;
	} else {
		acq = (struct acquire_entry *)kern_malloc(sizeof(*acq), M_SECA, M_NOWAIT | M_ZERO);
		if (acq == nullptr) {
			ipseclog("key_newacq: No more memory.\n");
			return ENOBUFS;
		}
		acq->saidx = *saidx;
		// Wraps from 0xffffffff to 1, because 0 stands for no sequence number in
		// key_acquire_refresh.
		acq_seq = acq_seq == 0xffffffff ? 1 : acq_seq + 1;
		acq->seq = acq_seq;
		acq->created = (uint64_t)time_uptime;
		acq->count = 0;
		LIST_INSERT_HEAD(&acqtree, acq, link);
		seq = acq->seq;
	}

	struct mbuf *result = key_setsadbmsg(SADB_ACQUIRE, satype, seq, 0, 0);
	if (result == nullptr)
		return ENOBUFS;
	struct mbuf *parts[3] = {
	    key_setsadbaddr(SADB_EXT_ADDRESS_SRC, &saidx->src.sa, 255, IPSEC_ULPROTO_ANY),
	    key_setsadbaddr(SADB_EXT_ADDRESS_DST, &saidx->dst.sa, 255, IPSEC_ULPROTO_ANY),
	    nullptr,
	};
	if (sp != nullptr) {
		parts[2] = m_get(M_DONTWAIT, MT_DATA);
		if (parts[2] != nullptr) {
			parts[2]->m_len = sizeof(struct sadb_x_policy);
			struct sadb_x_policy *xpl = mtod(parts[2], struct sadb_x_policy *);
			memset(xpl, 0, sizeof(*xpl));
			xpl->sadb_x_policy_len = PFKEY_UNIT64_OF(sizeof(*xpl));
			xpl->sadb_x_policy_exttype = SADB_X_EXT_POLICY;
			xpl->sadb_x_policy_type = (uint16_t)sp->policy;
			xpl->sadb_x_policy_dir = sp->index.dir;
			xpl->sadb_x_policy_id = sp->id;
		}
	}
	// A missing policy part is a failure only if a policy was given. The parts that exist are
	// still joined first, so that freeing result frees them.
	bool ok = parts[0] != nullptr && parts[1] != nullptr && (sp == nullptr || parts[2] != nullptr);
	for (struct mbuf *p : parts)
		if (p != nullptr)
			m_cat(result, p);
	if (!ok) {
		m_freem(result);
		return ENOBUFS;
	}
	struct mbuf *prop = key_getprop(saidx);
	if (prop != nullptr)
		m_cat(result, prop);
	return send_registered(result);
}

// For an IPsec policy that has no transform requests yet; other callers panic. Repeats are counted
// as in key_acquire, but entries are matched by selector and carry no sequence number, so a
// daemon's reply does not refresh them.
int
key_spdacquire(struct secpolicy *sp)
{
	if (sp == nullptr)
		panic("key_spdacquire: NULL pointer is passed");
	if (sp->requests != nullptr)
		panic("key_spdacquire: called but there is request");
	if (sp->policy != IPSEC_POLICY_IPSEC)
		panic("key_spdacquire: policy mismathed. IPsec is expected");
	struct spd_acquire_entry *e;
	LIST_FOREACH(e, &spacqtree, link)
		if (key_cmpspidx_exactly(&sp->index, &e->index))
			break;
	if (e != nullptr) {
		if (e->count > key_blockacq_count)
			e->count = 0;
		else {
			e->count++;
			return 0;
		}
	} else {
		e = (struct spd_acquire_entry *)kern_malloc(sizeof(*e), M_SECA, M_NOWAIT | M_ZERO);
		if (e == nullptr) {
			ipseclog("key_newspacq: No more memory.\n");
			return ENOBUFS;
		}
		e->index = sp->index;
		e->created = (uint64_t)time_uptime;
		e->count = 0;
		LIST_INSERT_HEAD(&spacqtree, e, link);
	}
	struct mbuf *result = key_setsadbmsg(SADB_X_SPDACQUIRE, 0, 0, 0, 0);
	if (result == nullptr)
		return ENOBUFS;
	return send_registered(result);
}

int
key_acquire2(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	// A bare 16-byte header, 2 units long, is a daemon's answer to an earlier ask. It is consumed
	// here without a reply; longer messages ask for a new SA.
	if (mhp->msg->sadb_msg_len == PFKEY_UNIT64_OF(sizeof(struct sadb_msg))) {
		if (mhp->msg->sadb_msg_seq == 0)
			ipseclog("key_acquire2: must specify sequence number.\n");
		else
			key_acquire_refresh(mhp->msg->sadb_msg_seq);
		m_freem(m);
		return 0;
	}
	const u_int proto = key_satype2proto(mhp->msg->sadb_msg_satype);
	if (proto == 0) {
		ipseclog("key_acquire2: invalid satype is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	const int need[] = {SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST, SADB_EXT_PROPOSAL};
	for (int t : need)
		if (mhp->ext[t] == nullptr || mhp->extlen[t] < 8) {
			ipseclog("key_acquire2: invalid message is passed.\n");
			return key_senderror(so, m, EINVAL);
		}
	struct secasindex saidx;
	// The + 2 steps over the 8-byte address header, two 4-byte extension units, to the socket
	// address behind it.
	if (key_setsecasidx((uint16_t)proto, IPSEC_MODE_ANY, 0,
		(const struct sockaddr *)(mhp->ext[SADB_EXT_ADDRESS_SRC] + 2),
		(const struct sockaddr *)(mhp->ext[SADB_EXT_ADDRESS_DST] + 2), &saidx) != 0)
		return key_senderror(so, m, EINVAL);
	if (key_sa_natt_ports(&saidx, mhp) != 0)
		return key_senderror(so, m, EINVAL);
	struct secashead *sah;
	LIST_FOREACH(sah, &sahtree, link)
	{
		// A dead head only waits for its lists to empty, so it must not block a new ask with
		// EEXIST.
		if (sah->state == SADB_SASTATE_DEAD)
			continue;
		if (key_cmpsaidx(&sah->saidx, &saidx, CMP_MODE_REQID)) {
			ipseclog("key_acquire2: a SA exists already.\n");
			return key_senderror(so, m, EEXIST);
		}
	}
	const int error = key_acquire(&saidx, nullptr);
	if (error)
		return key_senderror(so, m, error);
	return key_sendup_mbuf(so, m, KEY_SENDUP_REGISTERED);
}

// A return of 0 does not promise an SA: at levels other than IPSEC_LEVEL_REQUIRE it can come with
// isr->sav null after an ask, so callers must test the pointer.
int
key_checkrequest(struct ipsecrequest *isr, const struct secasindex *saidx)
{
	KASSERT(saidx->mode == IPSEC_MODE_TRANSPORT || saidx->mode == IPSEC_MODE_TUNNEL);
	const u_int level = ipsec_get_reqlevel(isr);
	// The SA kept from the last call is given up and chosen anew. If no head matches below, the
	// later test reads what this leaves in isr->sav, so the pointer has to be null afterwards.
	if (isr->sav != nullptr)
		KEY_FREESAV(&isr->sav);

	struct secashead *sah;
	LIST_FOREACH(sah, &sahtree, link)
	{
		if (sah->state == SADB_SASTATE_DEAD)
			continue;
		if (key_cmpsaidx(&sah->saidx, saidx, CMP_MODE_REQID))
			break;
	}
	if (sah != nullptr)
		isr->sav = key_do_allocsa_policy(sah);
	if (isr->sav != nullptr) {
		if (isr->sav->state == SADB_SASTATE_MATURE || isr->sav->state == SADB_SASTATE_DYING)
			return 0;
		return EINVAL;
	}
	const int error = key_acquire(saidx, isr->sp);
	if (error != 0) {
		ipseclog("key_checkrequest: error %d returned from key_acquire.\n", error);
		return error;
	}
	// The ask has only gone out or been held back, so a request that requires an SA fails for now
	// and succeeds on a later call once one is in place.
	return level == IPSEC_LEVEL_REQUIRE ? ENOENT : 0;
}
