// The layer's sysctl tree as a program reads it: the node list's records
// and sizes, the per-interface inactivity values in seconds, the rate
// control's tunables, and the interface's nodes going with it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/sysctl.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net80211/wlan_env.h"
#include "net80211/ieee80211_rssadapt.h"

namespace {

// One record for each radio a test can have attached at the same time. Every attach clears the
// record it is given, so the tests can share these two.
struct test_radio tr0, tr1;

// The number path of net.<names...>; its length, or -1.
int
mib_of(const char *const *names, int n, int *name)
{
	// The path grows one level per pass. The slot after the known prefix holds CTL_QUERY, the
	// kernel answers with that level's children, and the matching child's number then overwrites
	// the slot. For "link", "ieee80211", "nodes" three passes give a length of 4, CTL_NET
	// included.
	name[0] = CTL_NET;
	int len = 1;
	for (int i = 0; i < n; i++) {
		// Static storage keeps this large array off the stack. Its contents matter only within one
		// pass, because every query refills it and sets sz anew.
		static struct sysctlnode nodes[64];
		size_t sz = sizeof(nodes);
		name[len] = CTL_QUERY;
		struct sysctlnode q;
		memset(&q, 0, sizeof(q));
		// The query node must carry the sysctl version the caller was built for; the other fields
		// stay zero.
		q.sysctl_flags = SYSCTL_VERSION;
		if (old_sysctl(name, (u_int)len + 1, nodes, &sz, &q, sizeof(q), nullptr) != 0)
			return -1;
		size_t j;
		for (j = 0; j < sz / sizeof(nodes[0]); j++)
			if (strcmp(nodes[j].sysctl_name, names[i]) == 0)
				break;
		if (j == sz / sizeof(nodes[0]))
			return -1;
		name[len++] = nodes[j].sysctl_num;
	}
	return len;
}

// Reads, writes or does both, depending on which pointers are non-null. ENOENT comes from here
// when the path does not resolve, so a caller sees a vanished node as an error code rather than a
// failed lookup.
int
rw_int(const char *const *names, int n, int *old, const int *nw)
{
	int name[CTL_MAXNAME];
	int len = mib_of(names, n, name);
	if (len < 0)
		return ENOENT;
	size_t olen = sizeof(int);
	return old_sysctl(name, (u_int)len, old, old != nullptr ? &olen : nullptr,
	    const_cast<int *>(nw), nw != nullptr ? sizeof(int) : 0, nullptr);
}

// Appends six numbers to the path of the nodes entry. As the tests use them, the first is an
// interface index with 0 for all interfaces, the next three must be zero, the fifth is the element
// size and the last the number of elements wanted. len is in and out, so callers set it before
// each call.
int
node_list(const int (&args)[6], void *buf, size_t *len)
{
	static const char *const path[] = { "link", "ieee80211", "nodes" };
	int name[CTL_MAXNAME];
	int n = mib_of(path, 3, name);
	if (n < 0)
		return ENOENT;
	for (int i = 0; i < 6; i++)
		name[n + i] = args[i];
	return old_sysctl(name, (u_int)n + 6, buf, len, nullptr, 0, nullptr);
}

// Puts count nodes in the station table, with addresses and association IDs numbered from first.
// The inactivity count of 3 and channel 6 are what the list test looks for later, as 45 seconds,
// 2437 MHz and index 6.
void
add_stations(struct ieee80211com *ic, int first, int count)
{
	uint8_t mac[6];
	for (int i = 0; i < count; i++) {
		test_mac(mac, first + i);
		struct ieee80211_node *ni = ieee80211_dup_bss(&ic->ic_sta, mac);
		ni->ni_associd = (uint16_t)(0xc000 | (first + i));
		ni->ni_inact = 3;
		ni->ni_chan = &ic->ic_channels[6];
	}
}

uint8_t buf[4096];

} // namespace

KTEST(ieee80211_sysctl, node_list_checks_its_name_and_pads_each_element)
{
	struct ieee80211com *ic0 = test_radio_attach(&tr0, 0, IEEE80211_C_HOSTAP, 0);
	struct ieee80211com *ic1 = test_radio_attach(&tr1, 1, IEEE80211_C_HOSTAP, 0);
	add_stations(ic0, 1, 3);
	add_stations(ic1, 10, 1);
	const int ix0 = (int)ic0->ic_ifp->if_index;
	size_t len = sizeof(buf);
	// Each row breaks one rule: a zero element size, a non-zero value in each of the three middle
	// numbers, and a negative count.
	const int bad[][6] = {
		{ ix0, 0, 0, 0, 0, 10 },
		{ ix0, 1, 0, 0, 200, 10 },
		{ ix0, 0, 1, 0, 200, 10 },
		{ ix0, 0, 0, 1, 200, 10 },
		{ ix0, 0, 0, 0, 200, -1 },
	};
	for (const auto &b : bad) {
		len = sizeof(buf);
		KT_EXPECT_EQ(node_list(b, buf, &len), EINVAL);
	}

	// Three stations, then the scan table's BSS node.
	memset(buf, 0xee, sizeof(buf));
	len = sizeof(buf);
	KT_ASSERT_EQ(node_list({ ix0, 0, 0, 0, 200, 0x7fffffff }, buf, &len), 0);
	// The element size asked for sets the stride, so four nodes take 800 bytes although a record
	// is shorter than 200.
	KT_EXPECT_EQ(len, 4u * 200);
	int stations = 0;
	for (int i = 0; i < 4; i++) {
		// Fields are copied out by byte offset, which pins the record layout programs depend on
		// and avoids unaligned reads.
		const uint8_t *r = buf + 200 * i;
		uint16_t ifindex;
		uint32_t flags, inact;
		memcpy(&ifindex, r, 2);
		memcpy(&flags, r + 16, 4);
		memcpy(&inact, r + 64, 4);
		KT_EXPECT_EQ(ifindex, ix0);
		// 0x2 marks a node from the station table. The BSS node carries 0x1 for being the BSS and
		// 0x4 for the scan table that holds it.
		if (flags == 0x2) {
			stations++;
			KT_EXPECT_EQ(r[2], 0x02);
			// Three inactivity ticks of 15 seconds each.
			KT_EXPECT_EQ(inact, 45u);
			uint16_t freq, chanidx;
			memcpy(&freq, r + 20, 2);
			memcpy(&chanidx, r + 24, 2);
			KT_EXPECT_EQ(freq, 2437);
			KT_EXPECT_EQ(chanidx, 6);
		} else {
			KT_EXPECT_EQ(flags, 0x4u | 0x1u);
			KT_EXPECT(memcmp(r + 2, ic0->ic_myaddr, 6) == 0);
		}
		// The record ends at byte 107, which must have been written. Bytes 108 to 199 are the gap
		// up to the requested size and keep the caller's fill.
		KT_EXPECT_EQ(r[107] == 0xee, false);
		for (int j = 108; j < 200; j++)
			KT_EXPECT_EQ(r[j], 0xee);
	}
	KT_EXPECT_EQ(stations, 3);

	// One element asked for: one copied, every node counted.
	memset(buf, 0xee, sizeof(buf));
	len = sizeof(buf);
	KT_ASSERT_EQ(node_list({ ix0, 0, 0, 0, 200, 1 }, buf, &len), 0);
	KT_EXPECT_EQ(len, 4u * 200);
	// The second element's first byte still has the fill, so the copy stopped after one element
	// while the length reports all four.
	KT_EXPECT_EQ(buf[200], 0xee);
	KT_EXPECT(buf[0] != 0xee);

	// The smallest element and no element at all: the name's lowest
	// values are taken.
	memset(buf, 0xee, sizeof(buf));
	len = sizeof(buf);
	// With one-byte elements only the first byte of each record arrives, four bytes in all. On a
	// little-endian machine that byte is the low half of the interface index, hence the mask
	// below.
	KT_ASSERT_EQ(node_list({ ix0, 0, 0, 0, 1, 0x7fffffff }, buf, &len), 0);
	KT_EXPECT_EQ(len, 4u);
	KT_EXPECT_EQ(buf[4], 0xee);
	uint16_t first;
	memcpy(&first, buf, 2);
	KT_EXPECT_EQ(first & 0xff, ix0 & 0xff);
	memset(buf, 0xee, sizeof(buf));
	len = sizeof(buf);
	KT_ASSERT_EQ(node_list({ ix0, 0, 0, 0, 200, 0 }, buf, &len), 0);
	KT_EXPECT_EQ(buf[0], 0xee);
	KT_EXPECT_EQ(len, 4u * 200);

	// A size query over both interfaces leaves five elements of room each.
	len = 0;
	// With no buffer the call reports the room needed. The first radio has three stations and a
	// BSS node, the second one station and a BSS node, so 6 * 120 + 10 * 120 = 1920 bytes.
	KT_ASSERT_EQ(node_list({ 0, 0, 0, 0, 120, 0x7fffffff }, nullptr, &len), 0);
	KT_EXPECT_EQ(len, (4u + 2u) * 120 + 2u * 5 * 120);
}

KTEST(ieee80211_sysctl, inactivity_values_are_seconds_in_timer_units)
{
	struct ieee80211com *ic = test_radio_attach(&tr0, 0, 0, 0);
	char vap[8];
	// The node is named after the number attach gave this interface, so the path is built at run
	// time.
	snprintf(vap, sizeof(vap), "vap%d", ic->ic_vap);
	const char *const run[] = { "link", "ieee80211", vap, "inact_run" };
	int v = 0;
	KT_EXPECT_EQ(rw_int(run, 4, &v, nullptr), 0);
	KT_EXPECT_EQ(v, IEEE80211_INACT_RUN * 15);
	// A write is divided by 15 and truncated: 100 seconds become 6 ticks, and reading back gives
	// 90, not 100.
	const int nw = 100;
	KT_EXPECT_EQ(rw_int(run, 4, nullptr, &nw), 0);
	KT_EXPECT_EQ(ic->ic_inact_run, 6);
	KT_EXPECT_EQ(rw_int(run, 4, &v, nullptr), 0);
	KT_EXPECT_EQ(v, 90);

	// This value is a plain count, stored without the scaling by 15.
	const char *const bmiss[] = { "link", "ieee80211", vap, "bmiss_max" };
	const int five = 5;
	KT_EXPECT_EQ(rw_int(bmiss, 4, nullptr, &five), 0);
	KT_EXPECT_EQ(ic->ic_bmiss_max, 5u);

	// The parent's name.
	int name[CTL_MAXNAME];
	const char *const parent[] = { "link", "ieee80211", vap, "parent" };
	int n = mib_of(parent, 4, name);
	KT_ASSERT(n > 0);
	char pname[16];
	size_t plen = sizeof(pname);
	KT_EXPECT_EQ(old_sysctl(name, (u_int)n, pname, &plen, nullptr, 0, nullptr), 0);
	KT_EXPECT_STREQ(pname, "tw0");

	// The interface's nodes leave with it.
	ieee80211_ifdetach(ic);
	KT_EXPECT_EQ(rw_int(run, 4, &v, nullptr), ENOENT);
	const char *const debug[] = { "link", "ieee80211", "debug" };
	KT_EXPECT_EQ(rw_int(debug, 3, &v, nullptr), 0);
}

KTEST(ieee80211_sysctl, rate_control_tunables_refuse_bad_weights)
{
	(void)test_radio_attach(&tr0, 0, 0, 0);
	const char *const path[] = { "link", "ieee80211", "rssadapt", "expavgctl" };
	int name[CTL_MAXNAME];
	int n = mib_of(path, 4, name);
	KT_ASSERT(n > 0);
	struct ieee80211_rssadapt_expavgctl rc;
	size_t len = sizeof(rc);
	KT_EXPECT_EQ(old_sysctl(name, (u_int)n, &rc, &len, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(rc.rc_decay_denom, 16);
	KT_EXPECT_EQ(rc.rc_decay_old, 15);
	// The old weight may not exceed the denominator, and the denominator may not be zero. 31 of 32
	// meets both rules and is the only row stored, so the checks after the loop expect it.
	struct {
		int32_t decay_denom, decay_old;
		int want;
	} const cases[] = { { 16, 17, EINVAL }, { 0, 0, EINVAL }, { 32, 31, 0 } };
	for (const auto &c : cases) {
		// Starting from the live values leaves the two weights as the only difference, so a
		// refusal can come from nothing else.
		struct ieee80211_rssadapt_expavgctl nw = master_expavgctl;
		nw.rc_decay_denom = c.decay_denom;
		nw.rc_decay_old = c.decay_old;
		KT_EXPECT_EQ(old_sysctl(name, (u_int)n, nullptr, nullptr, &nw, sizeof(nw), nullptr),
		    c.want);
	}
	KT_EXPECT_EQ(master_expavgctl.rc_decay_denom, 32);
	KT_EXPECT_EQ(master_expavgctl.rc_decay_old, 31);

	const char *const debug[] = { "link", "ieee80211", "rssadapt", "debug" };
	const int three = 3, two = 2;
	// 2 is accepted and 3 is refused; the accepted value lands in the layer's global.
	KT_EXPECT_EQ(rw_int(debug, 4, nullptr, &three), EINVAL);
	KT_EXPECT_EQ(rw_int(debug, 4, nullptr, &two), 0);
	KT_EXPECT_EQ(ieee80211_rssadapt_debug, 2);
}

// A BSS node in neither table is listed all the same, once, flagged as
// the BSS alone.
KTEST(ieee80211_sysctl, node_list_adds_a_bss_node_no_table_holds)
{
	struct ieee80211com *ic = test_radio_attach(&tr0, 0, IEEE80211_C_HOSTAP, 0);
	add_stations(ic, 1, 2);
	// Emptying the scan table takes the BSS node out of it while ic_bss still points to one. The
	// list then has to add that node itself, giving two stations plus one, 600 bytes.
	ieee80211_node_table_reset(&ic->ic_scan);
	KT_ASSERT(ic->ic_bss != nullptr);
	KT_EXPECT(TAILQ_EMPTY(&ic->ic_scan.nt_node));
	const int ix = (int)ic->ic_ifp->if_index;
	memset(buf, 0xee, sizeof(buf));
	size_t len = sizeof(buf);
	KT_ASSERT_EQ(node_list({ ix, 0, 0, 0, 200, 0x7fffffff }, buf, &len), 0);
	KT_EXPECT_EQ(len, 3u * 200);
	int bss = 0, stations = 0;
	for (int i = 0; i < 3; i++) {
		const uint8_t *r = buf + 200 * i;
		uint32_t flags;
		memcpy(&flags, r + 16, 4);
		// The scan table bit 0x4 is absent here, unlike in the first list test, because no table
		// holds the node.
		if (flags == 0x1u) {
			bss++;
			KT_EXPECT(memcmp(r + 2, ic->ic_myaddr, 6) == 0);
		} else {
			KT_EXPECT_EQ(flags, 0x2u);
			stations++;
		}
	}
	KT_EXPECT_EQ(bss, 1);
	KT_EXPECT_EQ(stations, 2);
}
