// Socket buffers: limits, the exact fit of a datagram, records and end of
// record, out-of-band order, dropping across records, control messages.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/resource.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "kern/init_sysctl_base.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

// The general kern nodes are not linked: their limit is defined here.
int sb_max = 262144;

namespace {

struct uidinfo ui;
struct socket so;

struct mbuf *
data(int len, int type = MT_DATA, bool hdr = false)
{
	struct mbuf *m = hdr ? m_gethdr(M_WAIT, type) : m_get(M_WAIT, type);
	if (len > MHLEN)
		m_clget(m, M_WAIT);
	m->m_len = len;
	memset(mtod(m, void *), 'x', (size_t)len);
	if (hdr)
		m->m_pkthdr.len = len;
	return m;
}

int
records(const struct sockbuf *sb)
{
	int n = 0;
	for (struct mbuf *m = sb->sb_mb; m != nullptr; m = m->m_nextpkt)
		n++;
	return n;
}

void
boot()
{
	proc_boot(false);
	mbinit();
	memset(&so, 0, sizeof(so));
	so.so_uidinfo = &ui;
}

} // namespace

KTEST(sockbuf, limits_and_reservations)
{
	boot();
	KT_EXPECT_EQ(sb_max_set(16383), EINVAL);
	KT_EXPECT_EQ(sb_max_set(262144), 0);
	KT_EXPECT_EQ(sb_max_adj, 233016ul);
	struct sockbuf *sb = &so.so_rcv;
	KT_EXPECT_EQ(sbreserve(sb, 0, &so), 0);
	KT_EXPECT_EQ(sbreserve(sb, 233017, &so), 0);
	KT_EXPECT_EQ(sbreserve(sb, 233016, &so), 1);
	KT_EXPECT_EQ(sb->sb_mbmax, 262144ul);
	KT_EXPECT_EQ(soreserve(&so, 1000, 8192), 0);
	// The send buffer keeps 512 bytes above its low-water mark.
	KT_EXPECT_EQ(so.so_snd.sb_hiwat, 4096ul + 512);
	KT_EXPECT_EQ(so.so_snd.sb_lowat, 4096);
	KT_EXPECT_EQ(so.so_rcv.sb_hiwat, 8192ul);
	KT_EXPECT_EQ(so.so_rcv.sb_lowat, 1);
	KT_EXPECT_EQ(ui.ui_sbsize, 4096l + 512 + 8192);
	sbrelease(&so.so_snd, &so);
	sbrelease(&so.so_rcv, &so);
	KT_EXPECT_EQ(ui.ui_sbsize, 0l);

	char payload[2048] = {};
	struct mbuf *c = sbcreatecontrol(payload, 2036, 1, 0xffff);
	KT_ASSERT(c != nullptr);
	KT_EXPECT_EQ(c->m_len, 2048);
	KT_EXPECT_EQ(mtod(c, struct cmsghdr *)->cmsg_len, 2048u);
	m_freem(c);
	KT_EXPECT(sbcreatecontrol(payload, 2037, 1, 0xffff) == nullptr);
	c = sbcreatecontrol(payload, 5, 2, 0xffff);
	KT_EXPECT_EQ(c->m_len, 20);
	KT_EXPECT_EQ(mtod(c, struct cmsghdr *)->cmsg_len, 17u);
	m_freem(c);
}

KTEST(sockbuf, records_fit_order_and_drop)
{
	boot();
	struct sockbuf *sb = &so.so_rcv;
	KT_ASSERT(sbreserve(sb, 2000, &so) == 1);
	uint8_t sa[16] = {16, AF_LOCAL};
	// Exactly the space: accepted; one byte more: refused, nothing changed.
	struct mbuf *m = data(1000 - 16, MT_DATA, true);
	sb->sb_hiwat = 1000;
	KT_EXPECT_EQ(sbappendaddr(sb, (struct sockaddr *)sa, m, nullptr), 1);
	KT_EXPECT_EQ(sb->sb_cc, 1000ul);
	KT_EXPECT_EQ(sbspace(sb), 0);
	sbflush(sb);
	m = data(1000 - 15, MT_DATA, true);
	KT_EXPECT_EQ(sbappendaddr(sb, (struct sockaddr *)sa, m, nullptr), 0);
	KT_EXPECT_EQ(sb->sb_cc, 0ul);
	KT_EXPECT(sb->sb_mb == nullptr);
	m_freem(m);

	// An end of record makes the next append a record of its own.
	sb->sb_hiwat = 2000;
	m = data(10);
	m->m_flags |= M_EOR;
	sbappend(sb, m);
	sbappend(sb, data(20));
	sbappend(sb, data(30));
	KT_EXPECT_EQ(records(sb), 2);
	KT_EXPECT_EQ(sb->sb_lastrecord->m_len, 50);	// compressed into one mbuf
	KT_EXPECT_EQ(sb->sb_cc, 60ul);
	sbflush(sb);

	// Out-of-band records keep their order ahead of ordinary data.
	sbappendrecord(sb, data(5));
	struct mbuf *o1 = data(1, MT_OOBDATA), *o2 = data(2, MT_OOBDATA);
	sbinsertoob(sb, o1);
	sbinsertoob(sb, o2);
	KT_ASSERT(records(sb) == 3);
	KT_EXPECT(sb->sb_mb == o1);
	KT_EXPECT(o1->m_nextpkt == o2);
	KT_EXPECT_EQ(sb->sb_lastrecord->m_len, 5);
	KT_EXPECT(sb->sb_mbtail == sb->sb_lastrecord);
	// Dropping across records.
	sbdrop(sb, 4);
	KT_EXPECT_EQ(records(sb), 1);
	KT_EXPECT_EQ(sb->sb_mb->m_len, 4);
	KT_EXPECT(sb->sb_lastrecord == sb->sb_mb);
	sbdroprecord(sb);
	KT_EXPECT(sb->sb_mb == nullptr && sb->sb_mbtail == nullptr);
	KT_EXPECT_EQ(sb->sb_cc, 0ul);
	KT_EXPECT_EQ(sb->sb_mbcnt, 0ul);
}
