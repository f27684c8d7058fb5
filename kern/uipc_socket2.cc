// Socket buffers: limits and reservations, appending records (with
// compression of small mbufs), out-of-band insertion, dropping, and
// control messages.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "kern/init_sysctl_base.h"
#include "lib/libkern/libkern.h"

// Keeps the byte and storage accounts of a socket's buffers while records come and go. A buffer is
// a list of records joined by m_nextpkt, each a chain joined by m_next: sb_mb is the first record,
// sb_lastrecord the last, and sb_mbtail the last mbuf of that last record. Stream and plain record
// appends end in sbcompress, while address and control appends charge their chains as they stand.
// Removal gives the charge back through sbfree, and sbflush empties a buffer by repeated sbdrop.
u_long sb_max_adj = (u_long)((uint64_t)262144 * MCLBYTES / (MSIZE + MCLBYTES));
// The kern.sbmax setting lives with the base sysctl tree; images and tests
// that leave that tree out (a driver test linking the network stack) keep
// this default.
__attribute__((weak)) int sb_max = 262144;
// The loan threshold of sosend; the send low-water mark follows it.
int sock_loan_thresh = 4096;

// SB_NOTIFY is set by sbwait before it sleeps; when none of the four flags is set, sorwakeup and
// sowwakeup skip the work of sowakeup.
bool
sb_notify(const struct sockbuf *sb)
{
	return (sb->sb_flags & (SB_NOTIFY | SB_ASYNC | SB_UPCALL | SB_KNOTE)) != 0;
}

// Keeps two counts: sb_cc for data bytes and sb_mbcnt for the memory behind them. Ten bytes in
// external storage of 2048 add 10 to the first and MSIZE + 2048 to the second.
void
sballoc(struct sockbuf *sb, struct mbuf *m)
{
	sb->sb_cc += (u_long)m->m_len;
	sb->sb_mbcnt += MSIZE;
	if (m->m_flags & M_EXT)
		sb->sb_mbcnt += m->m_ext.ext_size;
}

// Must see the same m_len and ext_size that were charged. Code that trims a queued mbuf therefore
// lowers sb_cc by the same amount itself, as sbdrop does.
void
sbfree(struct sockbuf *sb, struct mbuf *m)
{
	sb->sb_cc -= (u_long)m->m_len;
	sb->sb_mbcnt -= MSIZE;
	if (m->m_flags & M_EXT)
		sb->sb_mbcnt -= m->m_ext.ext_size;
}

int
sb_max_set(u_long new_sbmax)
{
	if (new_sbmax < 16 * 1024)
		return EINVAL;
	int s = splsoftnet();
	sb_max = (int)new_sbmax;
	// Scales the limit by the share of data in an mbuf with a full cluster. The product is formed
	// in 64 bits because it could overflow a 32-bit u_long.
	sb_max_adj = (u_long)((uint64_t)new_sbmax * MCLBYTES / (MSIZE + MCLBYTES));
	splx(s);
	return 0;
}

// Returns 1 on success and 0 on failure, the reverse of soreserve, which returns an errno.
int
sbreserve(struct sockbuf *sb, u_long cc, struct socket *so)
{
	if (cc == 0 || cc > sb_max_adj)
		return 0;
	rlim_t maxcc = RLIM_INFINITY;
	struct lwp *l = curlwp;
	if (l != nullptr && l->l_proc != nullptr && l->l_proc->p_limit != nullptr)
		maxcc = l->l_proc->p_limit->pl_rlimit[RLIMIT_SBSIZE].rlim_cur;
	// chgsbsize gets the address of sb_hiwat, so the low-water mark can be clipped to the new high
	// mark only after this call.
	if (!chgsbsize(so->so_uidinfo, &sb->sb_hiwat, cc, maxcc))
		return 0;
	// Storage may reach twice the data limit but not pass sb_max: with sb_max at 262144, a cc of
	// 8192 gives 16384 and a cc of 150000 gives 262144.
	sb->sb_mbmax = MIN(cc * 2, (u_long)sb_max);
	if (sb->sb_lowat > (long)sb->sb_hiwat)
		sb->sb_lowat = (long)sb->sb_hiwat;
	return 1;
}

void
sbrelease(struct sockbuf *sb, struct socket *so)
{
	// sbflush asserts that SB_LOCK is clear, so a caller must have dropped the buffer lock before
	// releasing.
	sbflush(sb);
	(void)chgsbsize(so->so_uidinfo, &sb->sb_hiwat, 0, RLIM_INFINITY);
	sb->sb_mbmax = 0;
}

int
soreserve(struct socket *so, u_long sndcc, u_long rcvcc)
{
	u_long lowat = (u_long)MAX(sock_loan_thresh, MCLBYTES);
	// Keeps the send buffer's high mark above its low mark. With lowat at 4096, a request for 2048
	// bytes is raised to 4608.
	u_long hiwat = lowat + 512;
	if (!sbreserve(&so->so_snd, MAX(sndcc, hiwat), so))
		return ENOBUFS;
	if (!sbreserve(&so->so_rcv, rcvcc, so)) {
		// The reservation is all or nothing: without this the send side would stay charged to the
		// user after a failure.
		sbrelease(&so->so_snd, so);
		return ENOBUFS;
	}
	if (so->so_rcv.sb_lowat == 0)
		so->so_rcv.sb_lowat = 1;
	if (so->so_snd.sb_lowat == 0)
		so->so_snd.sb_lowat = (long)lowat;
	if (so->so_snd.sb_lowat > (long)so->so_snd.sb_hiwat)
		so->so_snd.sb_lowat = (long)so->so_snd.sb_hiwat;
	return 0;
}

// Appends chain m after mbuf n, or as the buffer's first chain when n is null. Each mbuf is freed
// if empty, copied into n if small, or else linked; M_EOR is collected on the way and put on the
// last mbuf kept.
void
sbcompress(struct sockbuf *sb, struct mbuf *m, struct mbuf *n)
{
	bool eor = false;
	while (m != nullptr) {
		eor |= (m->m_flags & M_EOR) != 0;
		struct mbuf *next = m->m_next;
		// Once an end of record has been seen, an empty mbuf may go only if a neighbour of the
		// same type, the next one or else n, can carry the mark in its place.
		if (m->m_len == 0 &&
		    (!eor || ((next != nullptr || n != nullptr) &&
		        (next != nullptr ? next : n)->m_type == m->m_type))) {
			// sbappend points sb_lastrecord at the chain before compressing it, so freeing the
			// chain's head must move the pointer on.
			if (sb->sb_lastrecord == m)
				sb->sb_lastrecord = next;
			m = m_free(m);
			continue;
		}
		// Data never merges past an end of record or into another type. With MCLBYTES at 2048, up
		// to 512 bytes are copied; only sb_cc grows, as n's storage is already charged.
		if (n != nullptr && (n->m_flags & M_EOR) == 0 && m->m_len <= MCLBYTES / 4 &&
		    m->m_len <= M_TRAILINGSPACE(n) && n->m_type == m->m_type) {
			memcpy(mtod(n, char *) + n->m_len, mtod(m, char *), (size_t)m->m_len);
			n->m_len += m->m_len;
			sb->sb_cc += (u_long)m->m_len;
			m = m_free(m);
			continue;
		}
		if (n != nullptr)
			n->m_next = m;
		else
			sb->sb_mb = m;
		sb->sb_mbtail = m;
		sballoc(sb, m);
		n = m;
		// A mark left in the middle of the chain would end the record early; eor remembers it for
		// the last mbuf.
		m->m_flags &= ~M_EOR;
		m = m->m_next;
		n->m_next = nullptr;
	}
	if (eor) {
		if (n != nullptr)
			n->m_flags |= M_EOR;
		else
			printf("semi-panic: sbcompress\n");
	}
}

void
sbappend(struct sockbuf *sb, struct mbuf *m)
{
	if (m == nullptr)
		return;
	struct mbuf *n = sb->sb_lastrecord;
	if (n != nullptr) {
		// The last record ends with an end of record: start a new one.
		while (n->m_next != nullptr)
			n = n->m_next;
		if (n->m_flags & M_EOR) {
			sbappendrecord(sb, m);
			return;
		}
		sbcompress(sb, m, n);
		return;
	}
	// Set before compression so that sbcompress can advance it past empty mbufs. If nothing was
	// kept, sb_mb is still null and the pointer must be null too.
	sb->sb_lastrecord = m;
	sbcompress(sb, m, nullptr);
	if (sb->sb_mb == nullptr)
		sb->sb_lastrecord = nullptr;
}

// Needs a buffer that holds at most one record. That lets it append at sb_mbtail directly, where
// sbappend walks the last record to find its end.
void
sbappendstream(struct sockbuf *sb, struct mbuf *m)
{
	KASSERT(m->m_nextpkt == nullptr);
	KASSERT(sb->sb_mb == sb->sb_lastrecord);
	sbcompress(sb, m, sb->sb_mbtail);
	sb->sb_lastrecord = sb->sb_mb;
}

namespace {

// Links m0 as a record after prev (at the head when none), and compresses
// the rest of its chain after it.
void
sbinsert_record(struct sockbuf *sb, struct mbuf *m0, struct mbuf **link, bool last)
{
	// The first mbuf is charged and linked as it is, even when empty; only those behind it are
	// compressed.
	sballoc(sb, m0);
	m0->m_nextpkt = *link;
	*link = m0;
	if (last)
		sb->sb_lastrecord = m0;
	struct mbuf *m = m0->m_next;
	m0->m_next = nullptr;
	// With M_EOR still on m0, sbcompress would refuse to merge into it, so the mark travels with
	// the rest of the chain.
	if (m != nullptr && (m0->m_flags & M_EOR)) {
		m0->m_flags &= ~M_EOR;
		m->m_flags |= M_EOR;
	}
	if (m == nullptr || last)
		sb->sb_mbtail = last ? m0 : sb->sb_mbtail;
	sbcompress(sb, m, m0);
	if (!last) {
		// sbcompress moved the tail: put it back at the real end.
		struct mbuf *t = sb->sb_lastrecord;
		if (t != nullptr) {
			while (t->m_next != nullptr)
				t = t->m_next;
			sb->sb_mbtail = t;
		}
	}
}

} // namespace

void
sbappendrecord(struct sockbuf *sb, struct mbuf *m0)
{
	if (m0 == nullptr)
		return;
	struct mbuf *m = sb->sb_lastrecord;
	if (m == nullptr) {
		struct mbuf *head = nullptr;
		sbinsert_record(sb, m0, &head, true);
		sb->sb_mb = head;
	} else {
		// Mbuf links are not host pointers, so the helper works on a local copy that is stored
		// back afterwards.
		struct mbuf *link = m->m_nextpkt;
		sbinsert_record(sb, m0, &link, true);
		m->m_nextpkt = link;
	}
}

void
sbinsertoob(struct sockbuf *sb, struct mbuf *m0)
{
	if (m0 == nullptr)
		return;
	struct mbuf *prev = nullptr, *rec;
	// Skips records whose first mbuf after any control is out-of-band data. With O1, O2, D1
	// queued, a new O3 goes in between O2 and D1, so urgent records keep their arrival order.
	for (rec = sb->sb_mb; rec != nullptr; prev = rec, rec = rec->m_nextpkt) {
		struct mbuf *m = rec;
		while (m != nullptr && m->m_type == MT_CONTROL)
			m = m->m_next;
		if (m == nullptr || m->m_type != MT_OOBDATA)
			break;
	}
	bool last = rec == nullptr;
	struct mbuf *link = rec;
	sbinsert_record(sb, m0, &link, last);
	if (prev == nullptr)
		sb->sb_mb = link;
	else
		prev->m_nextpkt = link;
}

// Returns 1 when the record is queued. Every step that can fail comes before the chains are
// joined, so after a 0 the caller still holds m0 and control unchanged.
int
sbappendaddr(struct sockbuf *sb, const struct sockaddr *asa, struct mbuf *m0,
    struct mbuf *control)
{
	if (m0 != nullptr && (m0->m_flags & M_PKTHDR) == 0)
		panic("sbappendaddr");
	long space = asa->sa_len;
	if (m0 != nullptr)
		space += m0->m_pkthdr.len;
	struct mbuf *n = nullptr, *nlast = nullptr;
	for (struct mbuf *c = control; c != nullptr; c = c->m_next) {
		space += c->m_len;
		if (c->m_next == nullptr)
			nlast = c;
	}
	if (space > sbspace(sb))
		return 0;
	struct mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	if (m == nullptr)
		return 0;
	if (asa->sa_len > MLEN) {
		void *buf = malloc(asa->sa_len, M_SOCKADDR, M_NOWAIT);
		if (buf == nullptr) {
			m_free(m);
			return 0;
		}
		m_extadd(m, buf, asa->sa_len, nullptr, nullptr);
		m->m_ext_storage.ext_type = M_SOCKADDR;
	}
	m->m_len = asa->sa_len;
	memcpy(mtod(m, void *), asa, asa->sa_len);
	if (nlast != nullptr)
		nlast->m_next = m0;
	else
		control = m0;
	m->m_next = control;
	for (n = m; n != nullptr; n = n->m_next) {
		sballoc(sb, n);
		nlast = n;
	}
	if (sb->sb_lastrecord != nullptr)
		sb->sb_lastrecord->m_nextpkt = m;
	else
		sb->sb_mb = m;
	sb->sb_lastrecord = m;
	sb->sb_mbtail = nlast;
	return 1;
}

// Puts a copy of the same address before each packet of an m_nextpkt list. The finished records
// join the buffer in one step at the end.
int
sbappendaddrchain(struct sockbuf *sb, const struct sockaddr *asa, struct mbuf *m0)
{
	if (m0 != nullptr && (m0->m_flags & M_PKTHDR) == 0)
		panic("sbappendaddrchain");
	struct mbuf *first = nullptr, *last = nullptr;
	for (struct mbuf *m = m0; m != nullptr;) {
		struct mbuf *next = m->m_nextpkt;
		m->m_nextpkt = nullptr;
		struct mbuf *a = m_gethdr(M_DONTWAIT, MT_SONAME);
		if (a == nullptr) {
			// Undo: the data packets stay the caller's.
			for (struct mbuf *r = first; r != nullptr;) {
				struct mbuf *rn = r->m_nextpkt;
				for (struct mbuf *x = r; x != nullptr; x = x->m_next)
					sbfree(sb, x);
				r->m_next = nullptr;
				m_free(r);
				r = rn;
			}
			return 0;
		}
		a->m_len = asa->sa_len;
		memcpy(mtod(a, void *), asa, asa->sa_len);
		a->m_pkthdr.len = asa->sa_len + m->m_pkthdr.len;
		a->m_next = m;
		for (struct mbuf *x = a; x != nullptr; x = x->m_next) {
			sballoc(sb, x);
			sb->sb_mbtail = x;
		}
		if (last != nullptr)
			last->m_nextpkt = a;
		else
			first = a;
		last = a;
		m = next;
	}
	if (first == nullptr)
		return 1;
	if (sb->sb_lastrecord != nullptr)
		sb->sb_lastrecord->m_nextpkt = first;
	else
		sb->sb_mb = first;
	sb->sb_lastrecord = last;
	return 1;
}

int
sbappendcontrol(struct sockbuf *sb, struct mbuf *m0, struct mbuf *control)
{
	if (control == nullptr)
		panic("sbappendcontrol");
	long space = 0;
	struct mbuf *mlast = nullptr;
	for (struct mbuf *m = control;; m = m->m_next) {
		space += m->m_len;
		if (m->m_next == nullptr) {
			mlast = m;
			break;
		}
	}
	mlast->m_next = m0;
	for (struct mbuf *m = m0; m != nullptr; m = m->m_next)
		space += m->m_len;
	if (space > sbspace(sb)) {
		// Parts the two chains again, so that after a 0 the caller holds them as it passed them.
		mlast->m_next = nullptr;
		return 0;
	}
	struct mbuf *n = nullptr;
	for (struct mbuf *m = control; m != nullptr; m = m->m_next) {
		sballoc(sb, m);
		n = m;
	}
	if (sb->sb_lastrecord != nullptr)
		sb->sb_lastrecord->m_nextpkt = control;
	else
		sb->sb_mb = control;
	sb->sb_lastrecord = control;
	sb->sb_mbtail = n;
	return 1;
}

struct mbuf *
sbcreatecontrol(void *p, int size, int type, int level)
{
	// CMSG_SPACE counts the padding after the data, CMSG_LEN does not. m_len takes the first, so a
	// following message stays aligned, and cmsg_len the second.
	int space = (int)CMSG_SPACE((u_int)size);
	if (space > MCLBYTES) {
		printf("sbcreatecontrol: message too large %d\n", space);
		return nullptr;
	}
	struct mbuf *m = m_get(M_DONTWAIT, MT_CONTROL);
	if (m == nullptr)
		return nullptr;
	if (space > MLEN && m_clget(m, M_DONTWAIT) == nullptr) {
		m_free(m);
		return nullptr;
	}
	struct cmsghdr *cp = mtod(m, struct cmsghdr *);
	cp->cmsg_len = (uint32_t)CMSG_LEN((u_int)size);
	cp->cmsg_level = level;
	cp->cmsg_type = type;
	memcpy(cp + 1, p, (size_t)size);
	m->m_len = space;
	return m;
}

// Removes len bytes from the front, across records if need be; asking for more than is queued
// panics. Dropping 150 bytes from mbufs of 100 and 200 frees the first and trims the second to
// 150.
void
sbdrop(struct sockbuf *sb, int len)
{
	struct mbuf *m = sb->sb_mb;
	struct mbuf *next = m != nullptr ? (struct mbuf *)m->m_nextpkt : nullptr;
	while (len > 0) {
		if (m == nullptr) {
			if (next == nullptr)
				panic("sbdrop");
			m = next;
			next = m->m_nextpkt;
			continue;
		}
		if (m->m_len > len) {
			m->m_len -= len;
			m->m_data = (char *)m->m_data + len;
			sb->sb_cc -= (u_long)len;
			break;
		}
		len -= m->m_len;
		sbfree(sb, m);
		m = m_free(m);
	}
	// Empty mbufs hold storage but no bytes. Freeing them here lets sbflush get sb_mbcnt to zero
	// after sb_cc has reached it.
	while (m != nullptr && m->m_len == 0) {
		sbfree(sb, m);
		m = m_free(m);
	}
	if (m != nullptr) {
		sb->sb_mb = m;
		// The link to the next record sits on a record's first mbuf, which may just have been
		// freed, so the new first one must take it over.
		m->m_nextpkt = next;
	} else {
		sb->sb_mb = next;
	}
	m = sb->sb_mb;
	if (m == nullptr) {
		sb->sb_mbtail = nullptr;
		sb->sb_lastrecord = nullptr;
	} else if (m->m_nextpkt == nullptr) {
		sb->sb_lastrecord = m;
	}
}

void
sbdroprecord(struct sockbuf *sb)
{
	struct mbuf *m = sb->sb_mb;
	if (m != nullptr) {
		sb->sb_mb = m->m_nextpkt;
		do {
			sbfree(sb, m);
			m = m_free(m);
		} while (m != nullptr);
	}
	if (sb->sb_mb == nullptr) {
		sb->sb_mbtail = nullptr;
		sb->sb_lastrecord = nullptr;
	}
}

void
sbflush(struct sockbuf *sb)
{
	KASSERT((sb->sb_flags & SB_LOCK) == 0);
	// Loops on sb_mbcnt because records of empty mbufs can remain with sb_cc at 0; each sbdrop of
	// 0 bytes then clears more of them.
	while (sb->sb_mbcnt != 0) {
		const u_long before = sb->sb_mbcnt;
		sbdrop(sb, (int)sb->sb_cc);
		// Counts that no longer match the chain (a buffer freed while
		// queued) would spin here for ever.
		if (sb->sb_mbcnt == before)
			panic("sbflush: cc %lu mbcnt %lu", (u_long)sb->sb_cc, (u_long)sb->sb_mbcnt);
	}
	KASSERT(sb->sb_cc == 0 && sb->sb_mb == nullptr && sb->sb_mbcnt == 0);
}
