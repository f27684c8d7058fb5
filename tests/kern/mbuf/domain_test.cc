// Protocol domains: attachment order, protocol lookup with the raw
// wildcard, the generic socket-address ordering, and the drain of every
// protocol when the mbuf pools run short.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/socket.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

// Builds two protocol domains by hand and checks how the domain code attaches, searches, compares
// and drains them. proto fills the table entries, the test bodies set the families and table
// bounds, and domaininit then attaches both domains, so those fields have to be in place before
// that call. The hooks leave their traces in inits, drained and ndrained, which no test resets:
// the checks on them count from zero.
struct domain routedomain_t, inetdomain_t;

namespace {


int inits;
void count_init(void) { inits++; }

// The order in which the protocols' drain routines ran.
char drained[8];
int ndrained;
void drain_inet_stream(void) { drained[ndrained++] = 's'; }
void drain_inet_raw(void) { drained[ndrained++] = 'r'; }
void drain_route(void) { drained[ndrained++] = 'R'; }

// Filled by the test: zero-initialised records, every hook none.
struct protosw route_sw[1], inet_sw[4];

// Leaves pr_drain as it was, so a test assigns drain hooks separately. pr_init is written either
// way, so a reused entry does not keep an earlier count_init.
void
proto(struct protosw *pr, struct domain *dp, int type, int protocol, bool init)
{
	pr->pr_type = type;
	pr->pr_domain = dp;
	pr->pr_protocol = (short)protocol;
	pr->pr_flags = PR_ATOMIC;
	pr->pr_init = init ? count_init : nullptr;
}

} // namespace

// The routing domain comes first in this link set; it must attach last.
DOMAIN_DEFINE(routedomain_t);
DOMAIN_DEFINE(inetdomain_t);

KTEST(domain, attach_order_lookup_and_address_order)
{
	proc_boot(false);
	mbinit();
	proto(&route_sw[0], &routedomain_t, SOCK_RAW, 0, false);
	proto(&inet_sw[0], &inetdomain_t, SOCK_DGRAM, 17, true);
	proto(&inet_sw[1], &inetdomain_t, SOCK_STREAM, 6, true);
	proto(&inet_sw[2], &inetdomain_t, SOCK_RAW, 255, false);
	proto(&inet_sw[3], &inetdomain_t, SOCK_RAW, 0, false);
	routedomain_t.dom_family = AF_ROUTE;
	routedomain_t.dom_protosw = route_sw;
	// The end pointer is one past the last entry: one entry here, four for inet below.
	routedomain_t.dom_protoswNPROTOSW = route_sw + 1;
	inetdomain_t.dom_family = AF_INET;
	inetdomain_t.dom_protosw = inet_sw;
	inetdomain_t.dom_protoswNPROTOSW = inet_sw + 4;
	// Comparison covers 4 bytes from offset 4, the IPv4 address, and so skips the port.
	inetdomain_t.dom_sa_cmpofs = 4;
	inetdomain_t.dom_sa_cmplen = 4;
	domaininit(true);
	KT_EXPECT(STAILQ_FIRST(&domains) == &inetdomain_t);
	KT_EXPECT(STAILQ_NEXT(&inetdomain_t, dom_link) == &routedomain_t);
	KT_EXPECT_EQ(inits, 2);
	KT_EXPECT_EQ(max_linkhdr, 16);
	KT_EXPECT_EQ(max_datalen, MHLEN - 16);

	KT_EXPECT(pffindproto(AF_INET, 6, SOCK_STREAM) == &inet_sw[1]);
	// No entry has protocol 99, so the raw entry with protocol 0 answers, not the 255 one before
	// it. Datagram lookup, next, has no such fallback.
	KT_EXPECT(pffindproto(AF_INET, 99, SOCK_RAW) == &inet_sw[3]);
	KT_EXPECT(pffindproto(AF_INET, 99, SOCK_DGRAM) == nullptr);
	KT_EXPECT(pffindproto(0, 6, SOCK_STREAM) == nullptr);
	KT_EXPECT(pffindtype(AF_INET, SOCK_DGRAM) == &inet_sw[0]);
	KT_EXPECT(pffindtype(AF_INET, 0) == nullptr);
	KT_EXPECT(pffinddomain(AF_LOCAL) == nullptr);

	// Addresses differing only in the port bytes (2-3) compare equal.
	uint8_t a[16] = {16, AF_INET, 0, 80, 10, 0, 0, 1}, b[16] = {16, AF_INET, 0, 81, 10, 0, 0, 1};
	KT_EXPECT_EQ(sockaddr_cmp((struct sockaddr *)a, (struct sockaddr *)b), 0);
	b[7] = 2;
	KT_EXPECT_LT(sockaddr_cmp((struct sockaddr *)a, (struct sockaddr *)b), 0);
	// Families order first, whatever the contents.
	uint8_t r[16] = {16, AF_ROUTE, 0, 0, 0, 0, 0, 0};
	KT_EXPECT_GT(sockaddr_cmp((struct sockaddr *)r, (struct sockaddr *)a), 0);

	struct sockaddr *d = sockaddr_dup((struct sockaddr *)a, M_WAITOK);
	KT_EXPECT_EQ(memcmp(d, a, 16), 0);
	sockaddr_free(d);
	// A requested length of 0 still gives 2, the bytes of sa_len and sa_family themselves.
	struct sockaddr *s = sockaddr_alloc(AF_LOCAL, 0, M_WAITOK);
	KT_EXPECT_EQ(s->sa_len, 2);
	sockaddr_free(s);
}

KTEST(domain, mbuf_shortage_drains_every_protocol_in_domain_and_table_order)
{
	proc_boot(false);
	mbinit();
	proto(&route_sw[0], &routedomain_t, SOCK_RAW, 0, false);
	proto(&inet_sw[0], &inetdomain_t, SOCK_DGRAM, 17, false);
	proto(&inet_sw[1], &inetdomain_t, SOCK_STREAM, 6, false);
	proto(&inet_sw[2], &inetdomain_t, SOCK_RAW, 0, false);
	inet_sw[1].pr_drain = drain_inet_stream;
	inet_sw[2].pr_drain = drain_inet_raw;
	route_sw[0].pr_drain = drain_route;
	routedomain_t.dom_family = AF_ROUTE;
	routedomain_t.dom_protosw = route_sw;
	routedomain_t.dom_protoswNPROTOSW = route_sw + 1;
	inetdomain_t.dom_family = AF_INET;
	inetdomain_t.dom_protosw = inet_sw;
	inetdomain_t.dom_protoswNPROTOSW = inet_sw + 3;
	domaininit(true);
	const uint32_t before = mbstat.m_drain;
	m_reclaim(nullptr, 0);
	// Four table entries give three calls, as the datagram entry has no drain hook. Stream and raw
	// follow their table order; the routing domain, attached last, ends the string.
	KT_EXPECT_EQ(ndrained, 3);
	KT_EXPECT_EQ(memcmp(drained, "srR", 3), 0);
	// One reclaim counts once, however many protocols it drained.
	KT_EXPECT_EQ(mbstat.m_drain, before + 1);
}
