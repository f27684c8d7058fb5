// Source-address selection, the address-selection policy table and the
// interface-address helpers at kernel level over two recording Ethernet
// interfaces A and B.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "sys/rndsink.h"
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "sys/msgbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/scope6_var.h"
#include "netinet6/nd6.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"

// Fills the buffer from a running byte that grows by 37 modulo 256, so the first bytes handed out
// are 0x7f and 0xa4. The static state carries over between calls: successive calls get different
// bytes, yet a run with the same calls repeats exactly. Returning len tells the caller that the
// whole request was met.
uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	static uint8_t b = 0x5a;
	for (uint32_t i = 0; i < len; i++)
		((uint8_t *)p)[i] = b += 37;
	return len;
}
void
rndsink_attach(struct rndsink *)
{
}
void
rndsink_detach(struct rndsink *)
{
}

void	soinit(void);
void	soinit1(void);

namespace {

// Both interfaces are attached once by boot() and shared by the cases after that. A case that
// changes flags, callbacks, type or MTU on one of them has to put the old value back, or later
// cases see it.
struct ethercom eca, ecb;
// The 0x02 in the first byte marks a locally administered unicast address. The two differ in the
// last byte alone, which keeps the interfaces distinct.
const uint8_t mac_a[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t mac_b[6] = {0x02, 0, 0, 0, 0, 0x0b};

// Transmission ends here: the send queue is emptied and each packet freed, so nothing piles up in
// if_snd however many packets the stack sends.
void
rec_start(struct ifnet *ifp)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&ifp->if_snd)) != nullptr)
		m_freem(m);
}
int
rec_init(struct ifnet *ifp)
{
	ifp->if_flags |= IFF_RUNNING;
	return 0;
}
// ENETRESET from ether_ioctl means that the multicast filter changed and the hardware needs
// reprogramming. There is no hardware here, so that counts as success, while other errors go back
// to the caller.
int
rec_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	const int error = ether_ioctl(ifp, cmd, data);
	return error == ENETRESET ? 0 : error;
}

// Collects the groups in order in w and remembers in gap how many came before "::". For
// "2001:db8::a" that gives n = 3 and gap = 2, so the first two groups stay in front and the third
// lands in word 7. A lone "::" leaves n at 0 and yields the zero address.
struct in6_addr
a6(const char *s)
{
	uint16_t w[8] = {};
	int n = 0, gap = -1;
	const char *p = s;
	// The bound on n keeps a text with too many groups from writing past w.
	while (*p != '\0' && n < 8) {
		if (p[0] == ':' && p[1] == ':') {
			gap = n;
			p += 2;
			continue;
		}
		if (*p == ':') {
			p++;
			continue;
		}
		unsigned v = 0;
		while (*p != '\0' && *p != ':') {
			const char c = *p++;
			// Letters are taken as lower-case hex digits. An upper-case zone letter would turn
			// into a wrong number, which is why addr_of() replaces it before calling here.
			v = v * 16 + (unsigned)(c <= '9' ? c - '0' : c - 'a' + 10);
		}
		w[n++] = (uint16_t)v;
	}
	int out[8] = {};
	if (gap < 0)
		for (int i = 0; i < n; i++)
			out[i] = w[i];
	else {
		for (int i = 0; i < gap; i++)
			out[i] = w[i];
		// Groups after the gap are right-aligned: group i of n goes to word 8 - (n - i), and the
		// words between keep their zero.
		for (int i = gap; i < n; i++)
			out[8 - (n - i)] = w[i];
	}
	struct in6_addr a = {};
	for (int i = 0; i < 8; i++)
		a.s6_addr16[i] = htons((uint16_t)out[i]);
	return a;
}

// Brings up one Ethernet interface. The callbacks are in place before if_attach makes the
// interface visible, and softnet_lock must already exist because it is taken around if_up. The
// name is given unit number 0.
struct ifnet *
attach(struct ethercom *ec, const char *name, const uint8_t *mac)
{
	struct ifnet *ifp = &ec->ec_if;
	if_initname(ifp, name, 0);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_start = rec_start;
	ifp->if_init = rec_init;
	ifp->if_ioctl = rec_ioctl;
	if_attach(ifp);
	ether_ifattach(ifp, mac);
	ifp->if_mtu = 1500;
	if_attachdomain();
	mutex_enter(softnet_lock);
	// Set by hand because rec_init is not called directly here; in6if_do_dad() is later expected
	// to refuse an interface without this flag.
	ifp->if_flags |= IFF_RUNNING;
	if_up(ifp);
	mutex_exit(softnet_lock);
	return ifp;
}

void
boot()
{
	// Each case calls boot(), but the kernel set-up and the attachment of the two static
	// interfaces must happen once. Later calls return here.
	static bool done;
	if (done)
		return;
	done = true;
	tmpfs_env_boot(0);
	// The callout set-up is skipped when this CPU already has its callout state.
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	mbinit();
	soinit();
	soinit1();
	// Has to come before attach(), which enters this lock.
	softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	bpf_setops();
	ifinit1();
	(void)&inet6domain;
	domaininit(true);
	ifinit();
	// A clock well above zero leaves room to date things back: the lifetime case below sets an
	// update time of 1000 - 100 = 900.
	time_second = 1000;
	time_uptime = 1000;
	loopattach(1);
	if_attachdomain();
	lo0ifp->if_flags |= IFF_UP | IFF_RUNNING;
	// Each case brings its own addresses, usable at once.
	ip6_auto_linklocal = 0;
	ip6_dad_count = 0;
	// Attached after the two settings above, so that they already hold when IPv6 first meets the
	// interfaces.
	attach(&eca, "tsa", mac_a);
	attach(&ecb, "tsb", mac_b);
}

// Letters other than A and B give a null pointer. The route table further down relies on this: an
// out of 0 means that no interface is expected.
struct ifnet *
ifp_of(char c)
{
	return c == 'A' ? &eca.ec_if : c == 'B' ? &ecb.ec_if : nullptr;
}

// "fe80:A::5" style: a zone letter in the second word stands for that
// interface's index.
struct in6_addr
addr_of(const char *s)
{
	char buf[64];
	strlcpy(buf, s, sizeof(buf));
	// The hex digits in these tests are lower case, so an upper-case A or B can only be a zone
	// letter. The search works on a copy because the letter is overwritten.
	char *z = strchr(buf, 'A') != nullptr ? strchr(buf, 'A') : strchr(buf, 'B');
	struct ifnet *zi = nullptr;
	if (z != nullptr) {
		zi = ifp_of(*z);
		*z = '0';
	}
	// With the letter replaced by 0, "fe80:A::5" parses as "fe80:0::5", and word 1 is then filled
	// with A's index in network order. A text without a letter comes back exactly as a6() reads
	// it.
	struct in6_addr a = a6(buf);
	if (zi != nullptr)
		a.s6_addr16[1] = htons((uint16_t)zi->if_index);
	return a;
}

// Removes the addresses of interfaces other than loopback. Loopback keeps its own, so cases may
// still count on ::1.
void
purge_ours()
{
	for (struct in6_ifaddr *ia = in6_ifaddr_list; ia != nullptr;) {
		// The successor is read first, because the purge takes ia off the list and its link must
		// not be followed afterwards.
		struct in6_ifaddr *next = ia->ia_next;
		if (ia->ia_ifa.ifa_ifp != lo0ifp)
			in6_purgeaddr(ia);
		ia = next;
	}
}

// A null prefix marks an unused slot. Slots left out of a table row are zero-filled and so skipped
// by the loop over them.
struct policy_spec {
	const char *prefix;
	int plen;
	int label;
};

// Builds a request record from text. The mask comes from the length, so 32 gives ffff:ffff::, and
// the use count starts at 0. The prefix itself is not masked here, which lets a case pass one with
// host bits set.
struct addrsel_policy
policy(const char *prefix, int plen, int label)
{
	struct addrsel_policy p = {};
	const struct in6_addr a = a6(prefix);
	struct in6_addr m;
	in6_prefixlen2mask(&m, plen);
	sockaddr_in6_init(&p.addr, &a, 0, 0, 0);
	sockaddr_in6_init(&p.addrmask, &m, 0, 0, 0);
	p.label = label;
	return p;
}

// One address to configure before the selection. As with policies, a null addr marks an unused
// slot; ifc is a letter for ifp_of().
struct addr_spec {
	char ifc;
	const char *addr;
	int plen;
	uint32_t flags;
	// Asks for the address to be aged after it is added, so that it counts as deprecated through
	// its times and not through the flag.
	bool deprecated_by_lifetime;
};

// One selection and its outcome. A null laddr stands for an unbound socket, and a null want means
// that the chosen address is not compared, as in the rows that expect an error.
struct src_case {
	const char *name;
	addr_spec addrs[4];
	policy_spec policies[3];
	const char *dst;
	char outif;
	const char *laddr;
	int error;
	const char *want;
};

} // namespace

// Each row configures addresses and policies from nothing, runs in6_selectsrc once and compares
// error, interface and address.
KTEST(in6_src, selection_rules_over_two_interfaces)
{
	boot();
	// Several rules appear twice with the addresses added in opposite order, so a winner cannot be
	// explained by its place in the list. In the rule 14 rows 2001:db8::a shares 124 bits with the
	// destination and 2001:db9::a 31. In the rule 6 row the destination has label 2; 2001:db8:2::a
	// shares that label but just 46 bits, and beats 2001:db8:1::a, which shares 124 bits but has
	// label 1.
	const src_case cases[] = {
	    {"bound socket keeps its address", {{'A', "2001:db8::a", 64, 0, false}}, {},
		"2001:db8::1", 'A', "2001:db8:9::9", 0, "2001:db8:9::9"},
	    {"link-local destination on A takes A's",
		{{'B', "fe80:B::b", 64, 0, false}, {'A', "fe80:A::a", 64, 0, false},
		    {'B', "2001:db8::b", 64, 0, false}},
		{}, "fe80:A::5", 'A', nullptr, 0, "fe80:A::a"},
	    {"link-local destination on A never takes B's",
		{{'B', "fe80:B::b", 64, 0, false}, {'B', "2001:db8::b", 64, 0, false}}, {},
		"fe80:A::5", 'A', nullptr, EADDRNOTAVAIL, nullptr},
	    {"rule 2: global over link-local (ll last)",
		{{'A', "2001:db8:1::a", 64, 0, false}, {'A', "fe80:A::a", 64, 0, false}}, {},
		"2001:db8:2::1", 'A', nullptr, 0, "2001:db8:1::a"},
	    {"rule 2: global over link-local (ll first)",
		{{'A', "fe80:A::a", 64, 0, false}, {'A', "2001:db8:1::a", 64, 0, false}}, {},
		"2001:db8:2::1", 'A', nullptr, 0, "2001:db8:1::a"},
	    {"rule 2: link-local for a link-local destination (global first)",
		{{'A', "2001:db8:1::a", 64, 0, false}, {'A', "fe80:A::a", 64, 0, false}}, {},
		"fe80:A::5", 'A', nullptr, 0, "fe80:A::a"},
	    {"rule 2: site-local for a site-local destination (global first)",
		{{'A', "2001:db8:1::a", 64, 0, false}, {'A', "fec0::a", 64, 0, false}}, {},
		"fec0::5", 'A', nullptr, 0, "fec0::a"},
	    {"rule 2: site-local for a site-local destination (site-local first)",
		{{'A', "fec0::a", 64, 0, false}, {'A', "2001:db8:1::a", 64, 0, false}}, {},
		"fec0::5", 'A', nullptr, 0, "fec0::a"},
	    {"rule 2: global, not link-local, for a site-local destination (ll first)",
		{{'A', "fe80:A::a", 64, 0, false}, {'A', "2001:db8:1::a", 64, 0, false}}, {},
		"fec0::5", 'A', nullptr, 0, "2001:db8:1::a"},
	    {"rule 2: global, not link-local, for a site-local destination (ll last)",
		{{'A', "2001:db8:1::a", 64, 0, false}, {'A', "fe80:A::a", 64, 0, false}}, {},
		"fec0::5", 'A', nullptr, 0, "2001:db8:1::a"},
	    {"rule 3: deprecated loses despite a longer prefix (flag)",
		{{'A', "2001:db8::a1", 64, IN6A_DEPRECATED, false}, {'A', "3ffe::a2", 64, 0, false}},
		{}, "2001:db8::1", 'A', nullptr, 0, "3ffe::a2"},
	    {"rule 3: deprecated loses despite a longer prefix (lifetime)",
		{{'A', "3ffe::a2", 64, 0, false}, {'A', "2001:db8::a1", 64, 0, true}}, {},
		"2001:db8::1", 'A', nullptr, 0, "3ffe::a2"},
	    {"rule 5: the outgoing interface's address",
		{{'B', "2001:db8::b", 64, 0, false}, {'A', "2001:db8:5::a", 64, 0, false}}, {},
		"2001:db8::1", 'A', nullptr, 0, "2001:db8:5::a"},
	    {"rule 14: longer common prefix (longer added first)",
		{{'A', "2001:db8::a", 64, 0, false}, {'A', "2001:db9::a", 64, 0, false}}, {},
		"2001:db8::1", 'A', nullptr, 0, "2001:db8::a"},
	    {"rule 14: longer common prefix (longer added last)",
		{{'A', "2001:db9::a", 64, 0, false}, {'A', "2001:db8::a", 64, 0, false}}, {},
		"2001:db8::1", 'A', nullptr, 0, "2001:db8::a"},
	    {"rule 1: a destination that is ours",
		{{'A', "2001:db8::a", 64, 0, false}, {'B', "2001:db8::b", 64, 0, false}}, {},
		"2001:db8::b", 'A', nullptr, 0, "2001:db8::b"},
	    {"no candidate", {{'B', "fe80:B::b", 64, 0, false}}, {}, "fe80:A::5", 'A', nullptr,
		EADDRNOTAVAIL, nullptr},
	    {"empty policy table: rule 6 never decides",
		{{'A', "2001:db8:2::a", 64, 0, false}, {'A', "2001:db8:1::a", 64, 0, false}}, {},
		"2001:db8:1::1", 'A', nullptr, 0, "2001:db8:1::a"},
	    {"rule 6: the destination's label over a longer prefix",
		{{'A', "2001:db8:2::a", 64, 0, false}, {'A', "2001:db8:1::a", 64, 0, false}},
		{{"2001:db8:1::a", 128, 1}, {"2001:db8::", 32, 2}}, "2001:db8:1::1", 'A', nullptr, 0,
		"2001:db8:2::a"},
	};
	for (const src_case &c : cases) {
		// Addresses and policies are global state, so both are cleared before each row, or the
		// previous row's candidates would compete in this one.
		purge_ours();
		addrsel_policy_init();
		for (const addr_spec &s : c.addrs) {
			if (s.addr == nullptr)
				continue;
			const struct in6_addr a = addr_of(s.addr);
			// A failed set-up would make the selection result meaningless, so this is asserted and
			// not merely expected.
			KT_ASSERT_EQ(in6_addr_add(ifp_of(s.ifc), &a, s.plen, s.flags), 0);
			if (s.deprecated_by_lifetime) {
				struct in6_ifaddr *ia = in6_ifawithaddr(&a);
				// A preferred lifetime of 10 seconds counted from 900 ended at 910, while the
				// clock reads 1000. The address is deprecated although its flag was not set.
				ia->ia6_lifetime.ia6t_pltime = 10;
				ia->ia6_updatetime = time_second - 100;
			}
		}
		for (const policy_spec &p : c.policies) {
			if (p.prefix == nullptr)
				continue;
			struct addrsel_policy pol = policy(p.prefix, p.plen, p.label);
			KT_ASSERT_EQ(in6_src_ioctl(IN6IOC_ADD_POLICY, &pol), 0);
		}
		struct sockaddr_in6 dst;
		const struct in6_addr d = addr_of(c.dst);
		sockaddr_in6_init(&dst, &d, 0, 0, 0);
		struct in6_pktinfo pi = {};
		// The packet information names the outgoing interface and leaves its address unspecified,
		// so the source is still left to the selection rules.
		pi.ipi6_ifindex = ifp_of(c.outif)->if_index;
		struct ip6_packet_opts opt;
		ip6_initpktopts(&opt);
		opt.ip6po_pktinfo = &pi;
		// The unspecified address stands for a socket that is not bound. A bound one gets its own
		// address back, even one that no interface holds, as the first row shows.
		struct in6_addr la = c.laddr != nullptr ? addr_of(c.laddr) : in6addr_any;
		struct in6_addr got = {};
		struct ifnet *out = nullptr;
		const int error = in6_selectsrc(&dst, &opt, &got, nullptr, &la, &out);
		const struct in6_addr w = c.want != nullptr ? addr_of(c.want) : in6addr_any;
		// The outgoing interface is checked in the failing rows too: it is expected to be reported
		// even when no source address is found.
		const bool ok = error == c.error && out == ifp_of(c.outif) &&
		    (c.want == nullptr || in6_equal(&got, &w));
		// The check below sees a single boolean, so the row's name is printed here to show which
		// case failed.
		if (!ok)
			printf("case failed: %s (error %d)\n", c.name, error);
		KT_EXPECT(ok);
	}
	purge_ours();
	addrsel_policy_init();
}

KTEST(in6_src, policy_requests_and_listing)
{
	boot();
	addrsel_policy_init();
	struct addrsel_policy p = policy("2001:db8::", 32, 3);
	KT_EXPECT_EQ(in6_src_ioctl(IN6IOC_ADD_POLICY, &p), 0);
	// The same prefix and mask a second time is a duplicate, not an update.
	KT_EXPECT_EQ(in6_src_ioctl(IN6IOC_ADD_POLICY, &p), EEXIST);
	struct addrsel_policy q = policy("3ffe::", 16, 4);
	KT_EXPECT_EQ(in6_src_ioctl(IN6IOC_DEL_POLICY, &q), ESRCH);
	// This label is what a lookup reports when nothing matches, so a policy may not carry it.
	struct addrsel_policy bad = policy("3ffe::", 16, ADDR_LABEL_NOTAPP);
	KT_EXPECT_EQ(in6_src_ioctl(IN6IOC_ADD_POLICY, &bad), EINVAL);
	bad = policy("3ffe::", 16, 4);
	// The second word reads 00ff, which leaves a hole of eight zero bits between two runs of ones.
	// A mask has to be contiguous.
	bad.addrmask.sin6_addr = a6("ffff:ff::");
	KT_EXPECT_EQ(in6_src_ioctl(IN6IOC_ADD_POLICY, &bad), EINVAL);
	// Here the very first bit is clear and ones follow, so this is no prefix mask either.
	bad.addrmask.sin6_addr = a6("7fff::");
	KT_EXPECT_EQ(in6_src_ioctl(IN6IOC_ADD_POLICY, &bad), EINVAL);
	KT_EXPECT_EQ(in6_src_ioctl(0x8048756e, &q), EOPNOTSUPP);
	// The prefix is stored masked, with no use count.
	q.addr.sin6_addr = a6("3ffe:1234::1");
	q.use = 99;
	KT_EXPECT_EQ(in6_src_ioctl(IN6IOC_ADD_POLICY, &q), 0);

	struct addrsel_policy out[2] = {};
	size_t len = 0;
	// A null output buffer asks for the size alone: two records of 72 bytes make 144.
	KT_EXPECT_EQ(in6_src_sysctl(nullptr, &len, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(len, 144u);
	// Room for one record out of two. The first is copied, the call fails with ENOMEM, and the
	// length still reports the full 144. The second slot keeps its label of 0, which shows that
	// nothing was written past the given size.
	len = 72;
	KT_EXPECT_EQ(in6_src_sysctl(out, &len, nullptr, 0, nullptr), ENOMEM);
	KT_EXPECT_EQ(len, 144u);
	KT_EXPECT_EQ(out[0].label, 3);
	KT_EXPECT_EQ(out[1].label, 0);
	len = sizeof(out);
	KT_EXPECT_EQ(in6_src_sysctl(out, &len, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(len, 144u);
	KT_EXPECT_EQ(out[1].label, 4);
	// Under a 16-bit mask 3ffe:1234::1 is stored as 3ffe::.
	const struct in6_addr masked = a6("3ffe::");
	KT_EXPECT(in6_equal(&out[1].addr.sin6_addr, &masked));
	KT_EXPECT_EQ(out[1].use, 0u);
	// Passing a new value is an attempt to write, and the listing is read-only.
	const int one = 1;
	KT_EXPECT_EQ(in6_src_sysctl(out, &len, &one, sizeof(one), nullptr), EPERM);
	KT_EXPECT_EQ(in6_src_sysctl(out, nullptr, nullptr, 0, nullptr), EINVAL);
	// The longest match labels a key and counts its use; none gives -1.
	const struct in6_addr k = a6("3ffe::5");
	KT_EXPECT_EQ(lookup_addrsel_policy(&k)->label, 4);
	// The count is 2 because the lookup on the line before already used this policy once.
	KT_EXPECT_EQ(lookup_addrsel_policy(&k)->use, 2u);
	// The table holds 2001:db8::/32 and 3ffe::/16, and neither covers 4000::1. The lookup still
	// returns a record, one with the reserved label, so its result can be read without a null
	// check.
	const struct in6_addr none = a6("4000::1");
	KT_EXPECT_EQ(lookup_addrsel_policy(&none)->label, ADDR_LABEL_NOTAPP);
	KT_EXPECT_EQ(in6_src_ioctl(IN6IOC_DEL_POLICY, &q), 0);
	KT_EXPECT_EQ(in6_src_ioctl(IN6IOC_DEL_POLICY, &q), ESRCH);
	addrsel_policy_init();
}

// Runs 3000 random add and delete requests, keeps its own count of the entries and compares that
// count with the size the table reports at the end.
KTEST(in6_src, bounded_fuzz_of_policy_records)
{
	boot();
	addrsel_policy_init();
	// The fixed seed makes each run produce the same requests, so a failure can be repeated.
	uint32_t r = 0x1234567;
	auto next = [&r]() {
		r = r * 1103515245u + 12345u;
		// The low bits of such a generator repeat after short periods, so they are shifted out
		// before the small remainders below are taken.
		return r >> 8;
	};
	int entries = 0;
	for (int i = 0; i < 3000; i++) {
		struct addrsel_policy p;
		uint8_t *b = (uint8_t *)&p;
		// The whole record is random at first, including the length and family fields of both
		// socket addresses.
		for (size_t j = 0; j < sizeof(p); j++)
			b[j] = (uint8_t)next();
		// Mostly well-formed masks over a few prefixes, so adds and
		// deletes meet.
		if (next() % 4 != 0) {
			// Three records in four get a mask of 0 to 128 bits and an address that is zero except
			// for a first byte of 0 to 3. With so few distinct prefixes, duplicates and successful
			// deletes become likely.
			in6_prefixlen2mask(&p.addrmask.sin6_addr, (int)(next() % 129));
			p.addr.sin6_addr = in6addr_any;
			p.addr.sin6_addr.s6_addr[0] = (uint8_t)(next() % 4);
		}
		if (next() % 8 == 0)
			p.label = ADDR_LABEL_NOTAPP;
		const u_long cmd = next() % 2 ? IN6IOC_ADD_POLICY : IN6IOC_DEL_POLICY;
		const int error = in6_src_ioctl(cmd, &p);
		// These four outcomes are the permitted ones; any other error ends the test.
		KT_ASSERT(error == 0 || error == EEXIST || error == ESRCH || error == EINVAL);
		// Only successful requests change the table, so the count moves only for them: up for an
		// add, down for a delete.
		if (error == 0)
			entries += cmd == IN6IOC_ADD_POLICY ? 1 : -1;
		const struct in6_addr k = p.addr.sin6_addr;
		KT_ASSERT(lookup_addrsel_policy(&k) != nullptr);
	}
	size_t len = 0;
	KT_EXPECT_EQ(in6_src_sysctl(nullptr, &len, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(len, (size_t)entries * sizeof(struct addrsel_policy));
	// Without this the size comparison could pass on an empty table and prove nothing.
	KT_EXPECT(entries > 0);
	addrsel_policy_init();
}

namespace {

int init_calls;
int
count_initaddr(struct ifnet *, struct ifaddr *, bool)
{
	init_calls++;
	return 0;
}

// Carries the address to look for into a table walk and the result out. It must be set up again
// before each walk, because the count is only ever added to.
struct route_seek {
	struct in6_addr key;
	int found;
	int flags;
};

// Counts the host routes whose key equals the wanted address in all 16 bytes, an embedded zone
// included. Returning 0 keeps the walk going after a match, so a count of 1 also proves that there
// is no duplicate. The flags are those of the last match.
int
seek_host_route(struct rtentry *rt, void *v)
{
	auto *r = (struct route_seek *)v;
	const struct sockaddr_in6 *k = (const struct sockaddr_in6 *)rt_getkey(rt);
	if (k->sin6_family == AF_INET6 && in6_equal(&k->sin6_addr, &r->key) &&
	    (rt->rt_flags & RTF_HOST)) {
		r->found++;
		r->flags = rt->rt_flags;
	}
	return 0;
}

alignas(8) char small_msgbuf[MSGBUF_HDRSIZE + 512];

} // namespace

KTEST(in6_ifaddr, own_address_host_route_lookups_and_masks)
{
	boot();
	purge_ours();
	struct ifnet *b = ifp_of('B');
	b->if_initaddr = count_initaddr;
	init_calls = 0;
	// The request is reused for the second address: mask and lifetimes stay and the address alone
	// is replaced.
	struct in6_addr_request r = {};
	const struct in6_addr a1 = a6("2001:db8:7::a"), a2 = a6("2001:db8:8::a");
	struct in6_addr m;
	in6_prefixlen2mask(&m, 64);
	sockaddr_in6_init(&r.ifra_addr, &a1, 0, 0, 0);
	sockaddr_in6_init(&r.ifra_prefixmask, &m, 0, 0, 0);
	r.ifra_lifetime.ia6t_vltime = r.ifra_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
	KT_ASSERT_EQ(in6_update_ifa(b, &r, nullptr, 0), 0);
	sockaddr_in6_init(&r.ifra_addr, &a2, 0, 0, 0);
	KT_ASSERT_EQ(in6_update_ifa(b, &r, nullptr, 0), 0);
	// Only the first address initialises the interface.
	KT_EXPECT_EQ(init_calls, 1);
	// The counter is unhooked so that addresses added to B by later steps or cases no longer reach
	// it.
	b->if_initaddr = nullptr;

	// Each own address has its /128 host route through the loopback
	// interface, in the table walk a routing-socket dump makes.
	struct in6_ifaddr *ia = in6ifa_ifpwithaddr(b, &a1);
	KT_ASSERT(ia != nullptr);
	// The lookup is tied to one interface, so A must not report an address that B holds.
	KT_EXPECT(in6ifa_ifpwithaddr(ifp_of('A'), &a1) == nullptr);
	struct route_seek seek = {a1, 0, 0};
	rt_walktree(AF_INET6, seek_host_route, &seek);
	KT_EXPECT_EQ(seek.found, 1);
	KT_EXPECT_EQ(seek.flags & 0x405, 0x405);
	struct sockaddr_in6 sa;
	sockaddr_in6_init(&sa, &a1, 0, 0, 0);
	// The route comes back with a reference, which rtfree gives up once the checks are done.
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&sa, 0);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT(rt->rt_ifp == lo0ifp);
	// The packet would leave through loopback, but the route belongs to the address on B. The two
	// facts are checked separately.
	KT_EXPECT(rt->rt_ifa == &ia->ia_ifa);
	rtfree(rt);

	// A second add of the route fails and says so.
	initmsgbuf(small_msgbuf, sizeof(small_msgbuf));
	KT_EXPECT_EQ(in6_ifloop_request(RTM_ADD, &ia->ia_ifa), EEXIST);
	KT_EXPECT(tsup_msgbuf_has("in6_ifloop_request: ADD operation failed for 2001:db8:7::a (errno=17)\n"));

	// Both configured addresses have a 64-bit prefix, so 2001:db8:7::99 and 2001:db8:8:0:1::1
	// count as local and 2001:db8:9::1 does not. febf::1 still has the ten leading bits of
	// fe80::/10, while fec0::1 is just past them.
	const struct { const char *addr; int want; } local[] = {
	    {"::1", 1}, {"fe80::9", 1}, {"febf::1", 1}, {"2001:db8:7::99", 1}, {"2001:db8:8:0:1::1", 1},
	    {"2001:db8:9::1", 0}, {"fec0::1", 0}, {"::", 0},
	};
	for (const auto &c : local) {
		const struct in6_addr x = a6(c.addr);
		if (in6_localaddr(&x) != c.want)
			printf("in6_localaddr %s\n", c.addr);
		KT_EXPECT_EQ(in6_localaddr(&x), c.want);
	}
	// The first mask is 16 + 8 = 24 bits long. The second has a hole and the third starts with a
	// zero bit, so neither has a length and both give -1.
	const struct in6_addr m24 = a6("ffff:ff00::"), mbad = a6("ffff:00ff::"), mbad2 = a6("7f00::");
	KT_EXPECT_EQ(in6_mask2len(&m24, nullptr), 24);
	KT_EXPECT_EQ(in6_mask2len(&mbad, nullptr), -1);
	KT_EXPECT_EQ(in6_mask2len(&mbad2, nullptr), -1);
	// The addresses differ in their third word, 0007 against 0008. Its upper 12 bits agree and the
	// next bit does not, so 32 + 12 = 44 bits are common. A length of 129 exceeds an address and
	// is answered with 0.
	KT_EXPECT_EQ(in6_are_prefix_equal(&a1, &a2, 44), 1);
	KT_EXPECT_EQ(in6_are_prefix_equal(&a1, &a2, 48), 0);
	KT_EXPECT_EQ(in6_are_prefix_equal(&a1, &a2, 129), 0);
	KT_EXPECT_EQ(in6_matchlen(&a1, &a2), 44);
	KT_EXPECT_EQ(in6_matchlen(&a1, &a1), 128);

	// The route leaves with its address; the other's stays.
	in6_purgeaddr(ia);
	// From here on ia must not be used. The searches go by the address values a1 and a2, which are
	// local copies.
	seek = {a1, 0, 0};
	rt_walktree(AF_INET6, seek_host_route, &seek);
	KT_EXPECT_EQ(seek.found, 0);
	seek = {a2, 0, 0};
	rt_walktree(AF_INET6, seek_host_route, &seek);
	KT_EXPECT_EQ(seek.found, 1);
	in6_purgeif(b);
	KT_EXPECT(in6_ifafirst(b) == nullptr);
	seek = {a2, 0, 0};
	rt_walktree(AF_INET6, seek_host_route, &seek);
	KT_EXPECT_EQ(seek.found, 0);

	KT_EXPECT(!in6if_do_dad(lo0ifp));
	KT_EXPECT(in6if_do_dad(b));
	// The type is saved because the next check changes it on the shared interface.
	const uint8_t type = b->if_type;
	b->if_type = 242;
	KT_EXPECT(!in6if_do_dad(b));
	b->if_type = type;
	b->if_flags &= ~IFF_RUNNING;
	KT_EXPECT(!in6if_do_dad(b));
	b->if_flags |= IFF_RUNNING;
	// The neighbour-discovery record's limit counts for the link MTU.
	nd6_ifinfo(b)->max_mtu = 9000;
	// Both limits are raised to 9000. The maximum is worked out when in6_setmaxmtu runs, so it is
	// called after each change.
	b->if_mtu = 9000;
	in6_setmaxmtu();
	KT_EXPECT_EQ(in6_maxmtu, 9000u);
	// Lowering the interface's own MTU is enough to bring the result back to 1500, although the
	// neighbour-discovery record still says 9000.
	b->if_mtu = 1500;
	in6_setmaxmtu();
	KT_EXPECT_EQ(in6_maxmtu, 1500u);
}

// A /128 address with a destination on a point-to-point link: the host
// route to the destination comes with it, follows a new destination and
// goes with the address.
KTEST(in6_ifaddr, point_to_point_destination_host_route)
{
	boot();
	purge_ours();
	struct ifnet *b = ifp_of('B');
	const int saved = b->if_flags;
	// B is turned into a point-to-point interface for this case; the saved flags are put back at
	// the end.
	b->if_flags = (b->if_flags & ~IFF_BROADCAST) | IFF_POINTOPOINT;
	const struct in6_addr ours = a6("2001:db8:60::1"), d1 = a6("2001:db8:60::2"),
	    d2 = a6("2001:db8:60::3");
	struct in6_addr m;
	in6_prefixlen2mask(&m, 128);
	struct in6_addr_request r = {};
	sockaddr_in6_init(&r.ifra_addr, &ours, 0, 0, 0);
	sockaddr_in6_init(&r.ifra_prefixmask, &m, 0, 0, 0);
	sockaddr_in6_init(&r.ifra_dstaddr, &d1, 0, 0, 0);
	r.ifra_lifetime.ia6t_vltime = r.ifra_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
	r.ifra_flags = IN6A_NODAD;
	// Walks the table with a fresh count each time and returns how many host routes lead to the
	// given address.
	auto host_routes = [](const struct in6_addr &to) {
		struct route_seek seek = {to, 0, 0};
		rt_walktree(AF_INET6, seek_host_route, &seek);
		return seek.found;
	};
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_update_ifa(b, &r, nullptr, 0), 0);
	struct in6_ifaddr *ia = in6ifa_ifpwithaddr(b, &ours);
	KT_EXPECT(ia != nullptr);
	// A missing address is handled by skipping the block, not by leaving the case, so the lock
	// below is still released and B's flags are still restored.
	if (ia != nullptr) {
		KT_EXPECT_EQ(host_routes(d1), 1);
		KT_EXPECT_EQ(ia->ia_ifa.ifa_flags & IFA_ROUTE, (uint32_t)IFA_ROUTE);
		// A new destination: the old host route goes, the new one comes.
		r.ifra_prefixmask.sin6_len = 0;
		// With the mask's length set to zero the request carries no mask, and passing ia makes it
		// an update of the existing address. The destination is what changes.
		sockaddr_in6_init(&r.ifra_dstaddr, &d2, 0, 0, 0);
		KT_EXPECT_EQ(in6_update_ifa(b, &r, ia, 0), 0);
		KT_EXPECT_EQ(host_routes(d1), 0);
		KT_EXPECT_EQ(host_routes(d2), 1);
		in6_purgeaddr(ia);
		KT_EXPECT_EQ(host_routes(d2), 0);
	}
	mutex_exit(softnet_lock);
	b->if_flags = saved;
}

KTEST(in6_ifaddr, mapped_address_conversions)
{
	boot();
	struct sockaddr_in sin = {};
	sin.sin_len = sizeof(sin);
	sin.sin_family = AF_INET;
	sin.sin_port = htons(80);
	sin.sin_addr.s_addr = htonl(0x0a000102);
	struct sockaddr_in6 sin6;
	// The structure is filled with a non-zero pattern first, so a field that the conversion
	// forgets to write shows up in the checks.
	memset(&sin6, 0xa5, sizeof(sin6));
	in6_sin_2_v4mapsin6(&sin, &sin6);
	const struct in6_addr want = a6("::ffff:a00:102");
	KT_EXPECT_EQ(sin6.sin6_len, 28);
	KT_EXPECT_EQ(sin6.sin6_family, AF_INET6);
	KT_EXPECT_EQ(sin6.sin6_port, htons(80));
	KT_EXPECT(in6_equal(&sin6.sin6_addr, &want));
	// No flow label and no zone on a mapped address.
	KT_EXPECT_EQ(sin6.sin6_flowinfo, 0u);
	KT_EXPECT_EQ(sin6.sin6_scope_id, 0u);
	struct sockaddr_in back;
	in6_sin6_2_sin(&back, &sin6);
	// The comparison covers the padding too. Since back is not initialised here, the conversion
	// has to clear it for the bytes to match.
	KT_EXPECT_EQ(memcmp(&back, &sin, sizeof(sin)), 0);
	// Allocated with the type used for socket addresses and large enough for the IPv6 form.
	struct sockaddr *sa = (struct sockaddr *)malloc(sizeof(struct sockaddr_in6), M_SOCKADDR,
	    M_WAITOK);
	memcpy(sa, &sin, sizeof(sin));
	// This direction takes the address of the pointer and may replace the block, so sa is read
	// again afterwards. The way back gets the pointer itself and has to work in place.
	in6_sin_2_v4mapsin6_in_sock(&sa);
	KT_EXPECT_EQ(memcmp(sa, &sin6, sizeof(sin6)), 0);
	in6_sin6_2_sin_in_sock(sa);
	KT_EXPECT_EQ(memcmp(sa, &sin, sizeof(sin)), 0);
	free(sa, M_SOCKADDR);
}

namespace {

// Refuses to add a multicast address and passes other requests on, so a group join fails at the
// interface while the rest of it keeps working.
int
refuse_groups(struct ifnet *ifp, u_long cmd, void *data)
{
	return cmd == SIOCADDMULTI ? ENOBUFS : rec_ioctl(ifp, cmd, data);
}

} // namespace

KTEST(in6_multi, groups_wait_on_the_kludge_record_without_addresses)
{
	boot();
	purge_ours();
	struct ifnet *b = ifp_of('B');
	struct in6_addr g = a6("ff02::1:2");
	// The zone is part of a group's address in the kernel, so the index is put in word 1 by hand;
	// the later lookups compare it as well.
	g.s6_addr16[1] = htons((uint16_t)b->if_index);
	// Preset to a value the join must overwrite, so the check for 0 below proves that it was set.
	int error = -1;
	struct in6_membership *imm = in6_joingroup(b, &g, &error, 0);
	KT_ASSERT(imm != nullptr);
	KT_EXPECT_EQ(error, 0);
	// Kept to check that the same group record lives on while it moves between an address and the
	// kludge record. It must not be used once the membership is given up.
	struct in6_multi *m = imm->in6m;
	KT_EXPECT(m->in6m_ia == nullptr);
	KT_EXPECT(in6_mkludge_holds(b, m));
	// The first address takes the group back, the last one's removal
	// parks it again.
	const struct in6_addr a = a6("2001:db8:6::b");
	KT_ASSERT_EQ(in6_addr_add(b, &a, 64, 0), 0);
	struct in6_ifaddr *ia = in6ifa_ifpwithaddr(b, &a);
	KT_EXPECT(m->in6m_ia == ia);
	KT_EXPECT(!in6_mkludge_holds(b, m));
	in6_purgeaddr(ia);
	KT_EXPECT(m->in6m_ia == nullptr);
	KT_EXPECT(in6_mkludge_holds(b, m));
	KT_EXPECT(in6_lookup_multi(&g, b) == m);
	KT_EXPECT_EQ(in6_leavegroup(imm), 0);
	KT_EXPECT(in6_lookup_multi(&g, b) == nullptr);

	// A join the interface refuses leaves nothing behind.
	b->if_ioctl = refuse_groups;
	error = 0;
	KT_EXPECT(in6_joingroup(b, &g, &error, 0) == nullptr);
	KT_EXPECT_EQ(error, 55);
	KT_EXPECT(in6_lookup_multi(&g, b) == nullptr);
	b->if_ioctl = rec_ioctl;
}

KTEST(scope6, per_interface_zone_lists)
{
	boot();
	struct ifnet *b = ifp_of('B');
	uint32_t z[16];
	// A non-zero fill, so each of the 16 entries has to be written by scope6_get to pass.
	memset(z, 0xee, sizeof(z));
	KT_ASSERT_EQ(scope6_get(b, z), 0);
	// By default the interface-local and link-local zones, entries 1 and 2, are the interface's
	// own index, and the other entries are 0.
	for (int i = 0; i < 16; i++)
		KT_EXPECT_EQ(z[i], i == 1 || i == 2 ? (uint32_t)b->if_index : 0u);
	uint32_t set[16] = {};
	// An interface-local zone can be nothing but the interface itself, so another index is
	// refused.
	set[IPV6_ADDR_SCOPE_INTFACELOCAL] = b->if_index + 1u;
	KT_EXPECT_EQ(scope6_set(b, set), EINVAL);
	set[IPV6_ADDR_SCOPE_INTFACELOCAL] = b->if_index;
	// The interface-local entry is now valid, so the refusal must come from the link-local one:
	// if_indexlim lies just outside the permitted indexes.
	set[IPV6_ADDR_SCOPE_LINKLOCAL] = (uint32_t)if_indexlim;
	KT_EXPECT_EQ(scope6_set(b, set), EINVAL);
	// A zero is accepted and leaves the link-local zone as it was, which is why the read-back
	// below still shows B's index.
	set[IPV6_ADDR_SCOPE_LINKLOCAL] = 0;
	set[IPV6_ADDR_SCOPE_SITELOCAL] = 7;
	KT_EXPECT_EQ(scope6_set(b, set), 0);
	KT_ASSERT_EQ(scope6_get(b, z), 0);
	KT_EXPECT_EQ(z[IPV6_ADDR_SCOPE_SITELOCAL], 7u);
	KT_EXPECT_EQ(z[IPV6_ADDR_SCOPE_LINKLOCAL], (uint32_t)b->if_index);
	// An interface IPv6 never attached to has no list.
	struct ifnet bare = {};
	KT_EXPECT_EQ(scope6_get(&bare, z), EINVAL);
	KT_EXPECT_EQ(scope6_set(&bare, set), EINVAL);

	struct in6_addr a = a6("fe80::1");
	// Only the low 16 bits fit in the address word, so 0x10003 is embedded as 3.
	KT_EXPECT_EQ(in6_setzoneid(&a, 0x10003), 0);
	const struct in6_addr want = a6("fe80:3::1");
	KT_EXPECT(in6_equal(&a, &want));
	struct in6_addr g = a6("2001:db8::1");
	const struct in6_addr g0 = g;
	KT_EXPECT_EQ(in6_setzoneid(&g, 3), 0);
	KT_EXPECT(in6_equal(&g, &g0));

	// A group's zone by its scope: interface-, link- and site-local ones
	// from the list; the others (organisation-local too) are unscoped.
	set[IPV6_ADDR_SCOPE_SITELOCAL] = 7;
	// Entry 8 is given a zone as well, yet ff08::1 is expected to report 0. This shows that the
	// list is not consulted for that scope. The list stays set on B after the case.
	set[8] = 9;
	KT_EXPECT_EQ(scope6_set(b, set), 0);
	static const struct {
		const char *group;
		uint32_t zone;	// ~0: the interface's index
	} groups[] = {{"ff01::1", ~0u}, {"ff02::1", ~0u}, {"ff03::1", 0}, {"ff04::1", 0},
	    {"ff05::1", 7}, {"ff07::1", 0}, {"ff08::1", 0}, {"ff09::1", 0}, {"ff0e::1", 0}};
	for (const auto &k : groups) {
		const struct in6_addr x = a6(k.group);
		// The index is known only at run time, so the table marks it with ~0 and it is filled in
		// here.
		const uint32_t want = k.zone == ~0u ? (uint32_t)b->if_index : k.zone;
		const uint32_t got = in6_addrscope_zone(&x, b);
		if (got != want) {
			ktest_fail_strings(__FILE__, __LINE__, "zone of group", k.group, "not as set");
			ktest_fail_values(__FILE__, __LINE__, "zone got, wanted", got, want);
		}
	}

	// Embedding: the socket address's zone, else one already in the
	// address, else (when asked) the scope's default; none at all is
	// refused only when a default was asked for; a zone naming no
	// interface is refused; unscoped addresses are left alone.
	static const struct {
		const char *addr;
		uint32_t scope_id;
		int defzone;
		int error;
		const char *want;	// the embedded address
		uint32_t scope_after;
	} embeds[] = {
		{"fe80::1", 1, 0, 0, "fe80:1::1", 0},
		{"fe80:1::1", 0, 0, 0, "fe80:1::1", 0},
		{"fe80:1::1", 0, 1, 0, "fe80:1::1", 0},
		{"fe80::1", 0, 0, 0, "fe80::1", 0},
		{"ff02::1", 1, 0, 0, "ff02:1::1", 0},
		{"2001:db8::1", 5, 0, 0, "2001:db8::1", 5},
		{"fe80::1", 200, 0, ENXIO, nullptr, 0},
		{"fe80:c8::1", 0, 0, ENXIO, nullptr, 0},
	};
	// In the two rows that expect ENXIO the zone is 200, once in the scope field and once embedded
	// as c8 in the address. The global address keeps its scope field of 5, whereas the zoned ones
	// end with 0.
	for (const auto &k : embeds) {
		struct sockaddr_in6 s6;
		const struct in6_addr x = a6(k.addr);
		sockaddr_in6_init(&s6, &x, 0, 0, k.scope_id);
		const int error = sa6_embedscope(&s6, k.defzone);
		bool ok = error == k.error;
		// After an error there is no expected address, so just the error code is compared.
		if (ok && k.want != nullptr) {
			const struct in6_addr w = a6(k.want);
			ok = in6_equal(&s6.sin6_addr, &w) && s6.sin6_scope_id == k.scope_after;
		}
		if (!ok) {
			ktest_fail_strings(__FILE__, __LINE__, "embedding", k.addr, "not as it should be");
			ktest_fail_values(__FILE__, __LINE__, "error, word 1", error,
			    ntohs(s6.sin6_addr.s6_addr16[1]));
		}
	}
	// The newest interface's index is a zone; one past it is none.
	struct sockaddr_in6 last;
	const struct in6_addr ll1 = a6("fe80::1");
	sockaddr_in6_init(&last, &ll1, 0, 0, (uint32_t)if_index);
	KT_EXPECT_EQ(sa6_embedscope(&last, 0), 0);
	KT_EXPECT_EQ(ntohs(last.sin6_addr.s6_addr16[1]), (uint16_t)if_index);
	sockaddr_in6_init(&last, &ll1, 0, 0, (uint32_t)if_index + 1);
	KT_EXPECT_EQ(sa6_embedscope(&last, 0), ENXIO);
}

KTEST(ip6_dstaddr, destination_record_and_interface_detach)
{
	boot();
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	KT_EXPECT(ip6_findaux(m) == nullptr);
	KT_EXPECT(ip6_getdstifaddr(m) == nullptr);
	struct ip6_dstaddr_tag *t = ip6_addaux(m);
	KT_ASSERT(t != nullptr);
	KT_EXPECT(in6_is_unspecified(&t->ip6a_src));
	KT_EXPECT_EQ(t->ip6a_flags, 0u);
	t->ip6a_src = a6("2001:db8::a");
	t->ip6a_flags = IN6A_ANYCAST;
	// A second add returns the same record untouched.
	KT_EXPECT(ip6_addaux(m) == t);
	// The record is read through the public accessor here, which must return what was stored
	// through the pointer.
	KT_EXPECT_EQ(ip6_getdstifaddr(m)->ip6a_flags, (uint32_t)IN6A_ANYCAST);
	ip6_delaux(m);
	KT_EXPECT(ip6_findaux(m) == nullptr);
	m_freem(m);

	KT_EXPECT_EQ(in6_if2idlen(ifp_of('A')), 64);
	// Static, because the kernel's message log keeps pointing at this buffer after the case
	// returns.
	alignas(8) static char mb[MSGBUF_HDRSIZE + 512];
	initmsgbuf(mb, sizeof(mb));
	// A bare structure that was never attached. Its type is not one the function knows, so it
	// falls back to 64 bits and says so in the log.
	struct ifnet odd = {};
	odd.if_type = 1;
	KT_EXPECT_EQ(in6_if2idlen(&odd), 64);
	KT_EXPECT(tsup_msgbuf_has("in6_if2idlen: unknown link type (1)\n"));

	// Detaching IPv6 takes every address with its host route away and
	// releases the parked groups.
	purge_ours();
	struct ifnet *b = ifp_of('B');
	const struct in6_addr a = a6("2001:db8:4::b"), ll = addr_of("fe80:B::b");
	KT_ASSERT_EQ(in6_addr_add(b, &a, 64, 0), 0);
	KT_ASSERT_EQ(in6_addr_add(b, &ll, 64, 0), 0);
	struct in6_addr g = a6("ff02::1:3");
	g.s6_addr16[1] = htons((uint16_t)b->if_index);
	int error;
	struct in6_membership *imm = in6_joingroup(b, &g, &error, 0);
	KT_ASSERT(imm != nullptr);
	// The membership is still held at this point. Purging must detach the group without freeing
	// it, because imm is read below and given up afterwards.
	in6_purgeif(b);
	KT_EXPECT(in6_ifafirst(b) == nullptr);
	struct route_seek seek = {a, 0, 0};
	rt_walktree(AF_INET6, seek_host_route, &seek);
	KT_EXPECT_EQ(seek.found, 0);
	// The group holds no address and the released record no group.
	KT_EXPECT(imm->in6m->in6m_ia == nullptr);
	KT_EXPECT(!in6_mkludge_holds(b, imm->in6m));
	KT_EXPECT_EQ(in6_leavegroup(imm), 0);
	KT_EXPECT(in6_lookup_multi(&g, b) == nullptr);
	purge_ours();
}

KTEST(scope6, zones_come_from_the_interface_list_and_recover_checked)
{
	boot();
	struct ifnet *a = ifp_of('A'), *b = ifp_of('B');
	uint32_t saved[16];
	// B's list is saved and put back after the table, since the zones set here would change how
	// link-local addresses on B behave in later cases.
	KT_ASSERT_EQ(scope6_get(b, saved), 0);
	uint32_t set[16] = {};
	// B's link-local zone is set to A's index on purpose: had the code used B's own index instead
	// of the list, the fe80::1 and ff02::1 rows would fail. The interface-local entry stays 0 and
	// reads as B's index.
	set[IPV6_ADDR_SCOPE_LINKLOCAL] = a->if_index;
	set[IPV6_ADDR_SCOPE_SITELOCAL] = 7;
	KT_ASSERT_EQ(scope6_set(b, set), 0);
	// The reported zone and the embedded one differ by scope. Site-local addresses report 7 but
	// embed nothing, and for unscoped ones word 1 is ordinary address data, such as 0db8, that
	// must survive.
	const struct {
		const char *addr;
		uint32_t zone;		// reported
		uint16_t embedded;	// bytes 2-3 afterwards
	} cases[] = {
	    {"fe80::1", a->if_index, (uint16_t)a->if_index},
	    {"ff02::1", a->if_index, (uint16_t)a->if_index},
	    {"ff01::1", b->if_index, (uint16_t)b->if_index},
	    {"fec0::1", 7, 0},
	    {"ff05::1", 7, 0},
	    {"2001:db8::1", 0, 0x0db8},
	    {"ff00:1234::1", 0, 0x1234},
	    {"ff08:1234::1", 0, 0x1234},
	    {"ff0e:1234::1", 0, 0x1234},
	};
	for (const auto &c : cases) {
		struct in6_addr x = a6(c.addr);
		// A value that no row expects, so a zone left unwritten is noticed.
		uint32_t zone = 99;
		KT_EXPECT_EQ(in6_setscope(&x, b, &zone), 0);
		KT_EXPECT_EQ(zone, c.zone);
		KT_EXPECT_EQ(ntohs(x.s6_addr16[1]), c.embedded);
		KT_EXPECT_EQ(in6_addrscope_zone(&x, b), c.zone);
	}
	KT_ASSERT_EQ(scope6_set(b, saved), 0);
	// Clearing reports whether a zone was there.
	struct in6_addr ll = a6("fe80::1");
	KT_ASSERT_EQ(in6_setscope(&ll, b, nullptr), 0);
	KT_EXPECT_EQ(in6_clearscope(&ll), 1);
	KT_EXPECT_EQ(in6_clearscope(&ll), 0);
	// Back to the external form: the zone must name an interface; a scope
	// field already set is reported and overwritten.
	alignas(8) static char mb[MSGBUF_HDRSIZE + 512];
	memset(mb, 0, sizeof(mb));
	initmsgbuf(mb, sizeof(mb));
	struct sockaddr_in6 s;
	struct in6_addr e = a6("fe80::1");
	// No interface has index 200, so the address cannot be turned into its external form.
	e.s6_addr16[1] = htons(200);
	sockaddr_in6_init(&s, &e, 0, 0, 0);
	KT_EXPECT_EQ(sa6_recoverscope(&s), ENXIO);
	e.s6_addr16[1] = htons((uint16_t)b->if_index);
	sockaddr_in6_init(&s, &e, 0, 0, 0);
	// Provokes the complaint: the zone is embedded and the scope field is filled too. The embedded
	// one wins, and the old value 5 appears in the message after the percent sign.
	s.sin6_scope_id = 5;
	KT_EXPECT_EQ(sa6_recoverscope(&s), 0);
	KT_EXPECT_EQ(s.sin6_scope_id, (uint32_t)b->if_index);
	KT_EXPECT_EQ(s.sin6_addr.s6_addr16[1], 0);
	char want[80];
	snprintf(want, sizeof(want), "sa6_recoverscope: assumption failure (non 0 ID): fe80:%x::1%%5\n",
	    b->if_index);
	KT_EXPECT(tsup_msgbuf_has(want));
}

namespace {

// Gives the interface a link-local address unless it has one, since earlier cases may have purged
// it. Automatic assignment is switched on for this one call and off again, because other cases
// rely on interfaces that start without addresses.
struct ifnet *
with_linklocal(char c)
{
	struct ifnet *ifp = ifp_of(c);
	if (in6ifa_ifpforlinklocal(ifp, 0) == nullptr) {
		ip6_auto_linklocal = 1;
		KT_EXPECT_EQ(in6_ifattach(ifp, nullptr), 0);
		ip6_auto_linklocal = 0;
	}
	return ifp;
}

} // namespace

KTEST(in6_ifattach, the_linklocal_prefix_is_known_and_on_link)
{
	boot();
	struct ifnet *a = with_linklocal('A');
	const struct in6_addr p = addr_of("fe80:A::");
	struct nd_prefix_spec spec = {a, p, 64, 0, 0, 0};
	struct nd_prefix *pr = nd6_prefix_lookup(&spec);
	KT_ASSERT(pr != nullptr);
	KT_EXPECT(pr->onlink);
	KT_EXPECT_EQ(pr->raflags, 0x3u);
	KT_EXPECT_EQ(pr->vltime, ND6_INFINITE_LIFETIME);
	KT_EXPECT_EQ(pr->pltime, ND6_INFINITE_LIFETIME);
	// No router announced this prefix; it comes from the attachment itself.
	KT_EXPECT(pr->advrtrs == nullptr);
	// Its route covers the zone's /64 and leaves by the interface; the
	// other zone's link-local addresses are not covered.
	struct sockaddr_in6 d;
	const struct in6_addr n = addr_of("fe80:A::77");
	sockaddr_in6_init(&d, &n, 0, 0, 0);
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&d, 0);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT(rt->rt_ifp == a);
	// Neither a host route nor one through a gateway: neighbours under this prefix are reached
	// directly.
	KT_EXPECT_EQ(rt->rt_flags & (RTF_HOST | RTF_GATEWAY), 0);
	rtfree(rt);
	const struct in6_addr nb = addr_of("fe80:B::77");
	sockaddr_in6_init(&d, &nb, 0, 0, 0);
	rt = rtalloc1((const struct sockaddr *)&d, 0);
	// Either no route or one by another interface will do, because B need not have a link-local
	// address when this case runs.
	KT_EXPECT(rt == nullptr || rt->rt_ifp != a);
	if (rt != nullptr)
		rtfree(rt);
	// A second attachment finds the address and adds no second prefix.
	KT_EXPECT_EQ(in6_ifattach(a, nullptr), 0);
	// Each matching prefix adds 1 to the count, so a duplicate from the second attachment would
	// give 2.
	int n_ll = 0;
	for (const struct nd_prefix *q = nd_prefix_list; q != nullptr; q = q->next)
		n_ll += q->ifp == a && in6_is_linklocal(&q->prefix);
	KT_EXPECT_EQ(n_ll, 1);
}

KTEST(in6_selectroute, interfaces_come_from_routes)
{
	boot();
	struct ifnet *a = with_linklocal('A'), *b = with_linklocal('B');
	const struct in6_addr own_a = in6ifa_ifpforlinklocal(a, 0)->ia_addr.sin6_addr;
	char own_a_text[48];
	// The text includes A's index in its second group, so a6() reads it back as the same zoned
	// address. It is copied to a local buffer because the table keeps a pointer to it.
	strlcpy(own_a_text, ip6_sprintf(&own_a), sizeof(own_a_text));
	struct ip6_mcast_opts mo_b = {};
	mo_b.im6o_multicast_ifp = b;
	enum { NONE, ROUTE, ROUTE_LO };
	// A failing row can still expect an interface and a route: when the named interface is not the
	// one the route uses, the call returns EHOSTUNREACH but reports A and the route it found. Own
	// addresses are the exception to that mismatch, since their routes leave by loopback.
	const struct {
		const char *name;
		const char *dst;	// a zone letter stands for that interface's index
		char named;		// packet information's interface, '9' a missing one
		bool mopts_b;		// multicast options naming B
		bool want_route;	// a route result is asked for
		int error;
		char out;		// 'A', 'B', 'L' (loopback) or 0
		int route;		// none, one leaving by out, one leaving by lo0
	} cases[] = {
	    {"link-local neighbour by the zone's prefix route", "fe80:A::5", 0, false, true, 0, 'A',
		ROUTE},
	    {"link-local neighbour of the other zone", "fe80:B::5", 0, false, true, 0, 'B', ROUTE},
	    {"zoned group by its zone's route", "ff02:A::1", 0, false, true, 0, 'A', ROUTE},
	    {"interface-local group by its zone's route", "ff01:B::1", 0, false, true, 0, 'B', ROUTE},
	    {"multicast options name the interface", "ff02:A::1", 0, true, true, 0, 'B', NONE},
	    {"packet information names it for a group", "ff02:A::1", 'B', false, true, 0, 'B', NONE},
	    {"packet information without a route wanted", "fe80:A::5", 'B', false, false, 0, 'B',
		NONE},
	    {"named interface the route uses", "fe80:A::5", 'A', false, true, 0, 'A', ROUTE},
	    {"named interface the route does not use", "fe80:A::5", 'B', false, true, EHOSTUNREACH,
		'A', ROUTE},
	    {"named interface gone: the route must still be its", "fe80:A::5", '9', false, true,
		EHOSTUNREACH, 'A', ROUTE},
	    {"an own address loops back", own_a_text, 0, false, true, 0, 'L', ROUTE_LO},
	    {"named interface, own address: loopback passes", own_a_text, 'B', false, true, 0, 'L',
		ROUTE_LO},
	    {"unzoned interface-local group stays on the node", "ff01::1", 0, false, true, 0, 'L',
		NONE},
	    {"no route", "2001:db8:77::1", 0, false, true, EHOSTUNREACH, 0, NONE},
	    {"unzoned link-local group has no route", "ff02::1", 0, false, true, EHOSTUNREACH, 0,
		NONE},
	};
	for (const auto &c : cases) {
		const struct in6_addr d = addr_of(c.dst);
		struct sockaddr_in6 dst;
		sockaddr_in6_init(&dst, &d, 0, 0, 0);
		struct in6_pktinfo pi = {};
		struct ip6_packet_opts opt;
		ip6_initpktopts(&opt);
		if (c.named != 0) {
			// Index 99 names no interface, which differs from naming none at all: the route's
			// interface must still match the request.
			pi.ipi6_ifindex = c.named == '9' ? 99 : ifp_of(c.named)->if_index;
			opt.ip6po_pktinfo = &pi;
		}
		struct route_cache ro;
		// The cache must start out empty, or its old contents would be taken for a route.
		memset(&ro, 0, sizeof(ro));
		struct ifnet *out = nullptr;
		struct rtentry *rt = nullptr;
		mutex_enter(softnet_lock);
		// Groups pass 0 as the last argument and other destinations 1. Where the row wants no
		// route, a null pointer is passed and rt keeps its initial null.
		const int error = in6_selectroute(&dst, &opt, c.mopts_b ? &mo_b : nullptr, &ro, &out,
		    c.want_route ? &rt : nullptr, in6_is_multicast(&d) ? 0 : 1);
		const struct ifnet *want = c.out == 'L' ? lo0ifp : ifp_of(c.out);
		bool ok = error == c.error && out == want;
		// For an own address both ends are checked: the route leaves by loopback while its address
		// belongs to A.
		if (c.route == NONE)
			ok = ok && rt == nullptr;
		else if (c.route == ROUTE)
			ok = ok && rt != nullptr && rt->rt_ifp == want;
		else
			ok = ok && rt != nullptr && rt->rt_ifp == lo0ifp && rt->rt_ifa != nullptr &&
			    rt->rt_ifa->ifa_ifp == a;
		// Released after the comparisons above, because rt refers to a route that the cache holds,
		// and inside the same locked section.
		rtcache_free(&ro);
		mutex_exit(softnet_lock);
		if (!ok)
			printf("case failed: %s (error %d)\n", c.name, error);
		KT_EXPECT(ok);
	}
	// A next hop off the link fails whatever the destination's route.
	struct sockaddr_in6 nh, dst;
	// Nothing here has a route to 2001:db8:99::1, whereas the destination alone would be reachable
	// through A's link-local prefix. The failure therefore comes from the next hop.
	const struct in6_addr far = a6("2001:db8:99::1"), d = addr_of("fe80:A::5");
	sockaddr_in6_init(&nh, &far, 0, 0, 0);
	sockaddr_in6_init(&dst, &d, 0, 0, 0);
	struct ip6_packet_opts opt;
	ip6_initpktopts(&opt);
	opt.ip6po_nexthop = (struct sockaddr *)&nh;
	struct route_cache ro;
	memset(&ro, 0, sizeof(ro));
	struct ifnet *out = nullptr;
	struct rtentry *rt = nullptr;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_selectroute(&dst, &opt, nullptr, &ro, &out, &rt, 1), EHOSTUNREACH);
	rtcache_free(&ro);
	// The next hop has a route cache of its own inside the options, so it is released in addition
	// to the destination's.
	rtcache_free(&opt.ip6po_nextroute);
	mutex_exit(softnet_lock);
}
