// The net.key tree as sysctl readers see it: settings, the 530 counters,
// and the dumps with their read protocol.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/sysctl.h"
#include "sys/mbuf.h"
#include "sys/kmem.h"
#include "sys/time.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "netinet/in.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/keysock.h"
#include "netipsec/key_debug.h"
#include "netipsec/keydb.h"
#include "kern/subr_prf.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

// Hooks the SA to this transform and reports success. No key schedule is built, so SAs can be
// added without a cipher behind them.
int
test_init(struct secasvar *sav, const struct xformsw *xsp)
{
	sav->tdb_xform = xsp;
	return 0;
}

// Returns success at once: test_init allocates nothing for the SA, so there is nothing to release.
int
test_zeroize(struct secasvar *)
{
	return 0;
}

// Handed to xform_register by address at each boot, so it has to outlive boot() and cannot be a
// local there. The entries left null are not needed here: the tests add and list SAs but send no
// packet through the transform.
struct xformsw test_esp = {XF_ESP, XFT_CONF, "test ESP", test_init, test_zeroize, nullptr, nullptr,
    nullptr};

// Puts the net.key prefix in front of tail and passes the rest on, so {13, SADB_SATYPE_ESP} with n
// = 2 becomes a name of four components. The array has room for n up to 6. Leaving out nw and
// newlen makes the call a plain read.
int
key_sysctl(const int *tail, u_int n, void *old, size_t *oldlen, const void *nw = nullptr,
    size_t newlen = 0)
{
	int name[8] = {CTL_NET, 29};
	for (u_int i = 0; i < n; i++)
		name[2 + i] = tail[i];
	return old_sysctl(name, 2 + n, old, oldlen, const_cast<void *>(nw), newlen, nullptr);
}

// The order matters: the key environment comes up first, then the ESP transform is registered, so
// that it is in place before a test adds an SA. The caller gets the open key socket and hands it
// to key_env_close when done.
struct socket *
boot(void)
{
	key_env_boot();
	xform_register(&test_esp);
	struct socket *so = nullptr;
	KT_EXPECT_EQ(key_env_open(&so), 0);
	return so;
}

// Sends one ESP request and takes its reply. GETSPI carries just the two addresses and ignores
// spi; ADD also carries an SA and an encryption key. The send result and the reply's errno are
// both checked, because PF_KEY reports a refused request in the reply message.
void
add(struct socket *so, uint8_t type, uint32_t spi)
{
	struct keymsg k;
	km_hdr(&k, type, SADB_SATYPE_ESP, 0, 1);
	if (type == SADB_ADD) {
		// The SA has to be the first extension: the cast below finds it at byte 16, straight after
		// the 16-byte sadb_msg, to fill in the encryption algorithm. Adding another extension
		// before it would make that store land in the wrong one.
		km_sa(&k, spi);
		((struct sadb_sa *)(k.b + 16))->sadb_sa_encrypt = 12;
	}
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, 0x0a000001, 32);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, 0x0a000002, 32);
	if (type == SADB_ADD) {
		// 24 bytes are the 8-byte key header plus 16 bytes of key, which gives length 3 in units
		// of 8 and 128 bits.
		uint8_t key[24] = {};
		((struct sadb_key *)key)->sadb_key_len = 3;
		((struct sadb_key *)key)->sadb_key_exttype = SADB_EXT_KEY_ENCRYPT;
		((struct sadb_key *)key)->sadb_key_bits = 128;
		km_raw(&k, key, sizeof(key));
	}
	KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
	struct keyreply r;
	KT_EXPECT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
}

} // namespace

// Reads each numbered setting at its initial value, then writes one and watches the timer obey it.
// The reads come first because number 6, written later, is among the initial values checked.
KTEST(keysysctl, settings_read_and_written)
{
	struct socket *so = boot();
	struct case_ {
		int num;
		int initial;
	};
	const case_ cases[] = {{1, 0}, {2, 1000}, {3, 256}, {4, 0x0fffffff}, {5, 60}, {6, 30},
	    {7, 10}, {8, 20}, {9, 256}, {10, 0}, {11, 128}, {12, 0}};
	for (const case_ &c : cases) {
		// No row expects -1, so a read that returns 0 without storing anything still fails the
		// comparison.
		int v = -1;
		size_t len = sizeof(v);
		KT_EXPECT_EQ(key_sysctl(&c.num, 1, &v, &len), 0);
		KT_EXPECT_EQ(v, c.initial);
	}
	// larval_lifetime 5: a GETSPI's SA is gone after 5 seconds.
	const int larval = 6, five = 5;
	// With a null old pointer and a zero length the call only writes.
	size_t len = 0;
	KT_EXPECT_EQ(key_sysctl(&larval, 1, nullptr, &len, &five, sizeof(five)), 0);
	KT_EXPECT_EQ(key_larval_lifetime, 5);
	// GETSPI leaves a larval SA behind, one with an SPI but no keys yet, and that is the state the
	// lifetime applies to.
	add(so, SADB_GETSPI, 0);
	// The clock is moved by hand before each run of the handler. The SA must still be listed at
	// 1005 and be gone at 1006, which pins the expiry to a single second.
	time_uptime = 1005;
	key_timehandler(nullptr);
	KT_EXPECT(!LIST_EMPTY(&LIST_FIRST(&sahtree)->sa_lists[SADB_SASTATE_LARVAL]));
	time_uptime = 1006;
	key_timehandler(nullptr);
	// This goes through LIST_FIRST(&sahtree) again, so it relies on the SA's head staying in the
	// tree after its larval list has emptied.
	KT_EXPECT(LIST_EMPTY(&LIST_FIRST(&sahtree)->sa_lists[SADB_SASTATE_LARVAL]));
	key_env_close(so);
}

// Debug 0x14 dumps each written message by extension; a key's bytes are
// never shown, only a bit count its bytes cannot hold.
KTEST(keysysctl, debug_0x14_dumps_messages_without_key_bytes)
{
	struct socket *so = boot();
	struct keymsg k;
	km_hdr(&k, SADB_ADD, SADB_SATYPE_ESP, 0, 1);
	km_sa(&k, 0x1000);
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, 0x0a000001, 32);
	// The prefix differs from the source's 32, so the expected text with prefixlen=24 can match
	// the destination alone.
	km_addr4(&k, SADB_EXT_ADDRESS_DST, 0x0a000002, 24);
	struct case_ {
		uint16_t type, bits;
	};
	// Both keys carry 16 bytes. 128 bits fit them exactly, while 256 bits would need 32 bytes and
	// bring out the length mismatch line with bit:256 len:16.
	const case_ keys[] = {{SADB_EXT_KEY_AUTH, 128}, {SADB_EXT_KEY_ENCRYPT, 256}};
	for (const case_ &c : keys) {
		uint8_t key[24];
		// Starts at 8 to leave the key header to the assignments below. Even bytes are 5a and odd
		// ones a5, so any two neighbouring key bytes starting at an even offset would appear in a
		// hex dump as 5aa5, the text searched for at the end.
		for (int i = 8; i < 24; i++)
			key[i] = i % 2 ? 0xa5 : 0x5a;
		((struct sadb_key *)key)->sadb_key_len = 3;
		((struct sadb_key *)key)->sadb_key_exttype = c.type;
		((struct sadb_key *)key)->sadb_key_bits = c.bits;
		((struct sadb_key *)key)->sadb_key_reserved = 0;
		km_raw(&k, key, sizeof(key));
	}
	// 16 for the header, 16 for the SA, 24 for each address and 24 for each key make 128 bytes,
	// the len=16 that the first expected line shows in units of 8.
	const size_t len = km_finish(&k);
	const int level = 0x14, zero = 0, debug = 1;
	size_t none = 0;
	KT_EXPECT_EQ(key_sysctl(&debug, 1, nullptr, &none, &level, sizeof(level)), 0);
	// Capturing redirects v_putc, so the old routine is kept and put back straight after the send.
	// Otherwise the test's own messages would go into the capture too.
	void (*saved)(int) = v_putc;
	ktest_console_capture();
	KT_EXPECT_EQ(key_env_send(so, k.b, len), 0);
	v_putc = saved;
	KT_EXPECT_EQ(key_sysctl(&debug, 1, nullptr, &none, &zero, sizeof(zero)), 0);
	struct keyreply r;
	// Only the arrival of a reply is checked, not its errno, since the second key states more bits
	// than it holds. The dump is what matters here.
	KT_EXPECT(key_env_reply(so, &r));
	const char *said = ktest_console_captured();
	// Each entry is searched for on its own, so their order in the output is not checked. The SPI
	// 0x1000 is expected in decimal, as 4096.
	const char *lines[] = {
	    "sadb_msg{ version=2 type=3 errno=0 satype=3\n  len=16 reserved=0 seq=0 pid=1\n",
	    "sadb_ext{ len=2 type=1 }\nsadb_sa{ spi=4096 replay=0 state=0\n"
	    "  auth=0 encrypt=0 flags=0x00000000 }\n",
	    "sadb_address{ proto=255 prefixlen=24 reserved=0x0000 }\n"
	    "sockaddr{ len=16 family=2 port=0\n0a000002\n  }\n",
	    "sadb_key{ bits=128 reserved=0\n  key= }\n",
	    "sadb_key{ bits=256 reserved=0\n"
	    "kdebug_sadb_key: key length mismatch, bit:256 len:16.\n  key= }\n",
	};
	for (const char *l : lines) {
		KT_EXPECT(strstr(said, l) != nullptr);
		// The failed expectation does not tell which text was looked for, so the missing one is
		// printed as well.
		if (strstr(said, l) == nullptr)
			printf("missing: %s", l);
	}
	KT_EXPECT(strstr(said, "5aa5") == nullptr);
	// The buffer dump of the message written: its bytes up to the first
	// key's (version 2, ADD, ESP; then the SA extension), none of the keys.
	KT_EXPECT(strstr(said, "  m_data:\n 02030003 10000000 00000000 01000000 02000100 00001000") !=
	    nullptr);

	// 240 bytes arrive in two buffers: the dump still reads the key
	// extension that starts beyond the first.
	km_hdr(&k, SADB_ADD, SADB_SATYPE_ESP, 0, 1);
	km_sa(&k, 0x1001);
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, 0x0a000001, 32);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, 0x0a000002, 32);
	uint8_t big[136] = {}, small[24] = {};
	((struct sadb_key *)big)->sadb_key_len = 17;
	((struct sadb_key *)big)->sadb_key_exttype = SADB_EXT_KEY_AUTH;
	((struct sadb_key *)big)->sadb_key_bits = 1024;
	((struct sadb_key *)small)->sadb_key_len = 3;
	((struct sadb_key *)small)->sadb_key_exttype = SADB_EXT_KEY_ENCRYPT;
	((struct sadb_key *)small)->sadb_key_bits = 120;
	km_raw(&k, big, sizeof(big));
	km_raw(&k, small, sizeof(small));
	// 16 + 16 + 24 + 24 + 136 + 24 = 240, with the small key starting at byte 216. The large key's
	// 136 bytes are its 8-byte header and 1024 bits; the small one's 120 bits are 15 bytes, held
	// in 16.
	KT_ASSERT_EQ(km_finish(&k), 240u);
	KT_EXPECT_EQ(key_sysctl(&debug, 1, nullptr, &none, &level, sizeof(level)), 0);
	// A second capture for the second message. Its bits=120 appears nowhere in the first, so a
	// match cannot come from the earlier output.
	ktest_console_capture();
	KT_EXPECT_EQ(key_env_send(so, k.b, 240), 0);
	v_putc = saved;
	KT_EXPECT_EQ(key_sysctl(&debug, 1, nullptr, &none, &zero, sizeof(zero)), 0);
	KT_EXPECT(key_env_reply(so, &r));
	KT_EXPECT(strstr(ktest_console_captured(),
		      "sadb_ext{ len=3 type=9 }\nsadb_key{ bits=120 reserved=0\n  key= }\n") != nullptr);
	key_env_close(so);
}

// Finds the counters' node by asking net.key for its children, checks the node's size, then sends
// one bad message and looks for it in the counts.
KTEST(keysysctl, stats_hold_530_counters)
{
	struct socket *so = boot();
	// The stats node's number is assigned: find it by its size.
	const int name[] = {CTL_NET, 29};
	struct sysctlnode nodes[32];
	size_t len = sizeof(nodes);
	// CTL_QUERY as the last component asks for the children of the node named before it. The
	// request is itself a sysctlnode, zeroed except for the version that its flags must carry.
	int q[3] = {CTL_NET, 29, CTL_QUERY};
	struct sysctlnode qnode;
	memset(&qnode, 0, sizeof(qnode));
	qnode.sysctl_flags = SYSCTL_VERSION;
	KT_ASSERT_EQ(old_sysctl(q, 3, nodes, &len, &qnode, sizeof(qnode), nullptr), 0);
	(void)name;
	int stats = -1;
	// The query leaves in len the bytes it returned, so the division gives the number of nodes
	// filled in and the unused rest of the array is not looked at.
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++)
		if (strcmp(nodes[i].sysctl_name, "stats") == 0)
			stats = nodes[i].sysctl_num;
	KT_ASSERT(stats >= 0);
	// One slot more than there are counters: a node that held more than PFKEY_NSTATS would show in
	// the returned length.
	uint64_t st[PFKEY_NSTATS + 1];
	len = sizeof(st);
	KT_EXPECT_EQ(key_sysctl(&stats, 1, st, &len), 0);
	KT_EXPECT_EQ(len, (size_t)PFKEY_NSTATS * 8);
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDDUMP, 0);
	// 15 bytes are one short of a sadb_msg, so the message is refused with EINVAL. It still counts
	// in the total as well as in the too-short counter, and being the first message since boot it
	// makes both 1.
	KT_EXPECT_EQ(key_env_send(so, k.b, 15), EINVAL);
	len = sizeof(st);
	KT_EXPECT_EQ(key_sysctl(&stats, 1, st, &len), 0);
	KT_EXPECT_EQ(st[PFKEY_STAT_OUT_TOOSHORT], 1u);
	KT_EXPECT_EQ(st[PFKEY_STAT_OUT_TOTAL], 1u);
	key_env_close(so);
}

// Walks a dump through its cases in turn: nothing to list, a size query, a buffer too small, one
// of exactly the right size and one with room to spare. Bad names and writes follow.
KTEST(keysysctl, dumps_follow_the_read_protocol)
{
	struct socket *so = boot();
	const int dumpsa_esp[2] = {13, SADB_SATYPE_ESP};
	uint8_t buf[1024];
	size_t len = sizeof(buf);
	// An empty dump is reported as ENOENT rather than as success with length 0.
	KT_EXPECT_EQ(key_sysctl(dumpsa_esp, 2, buf, &len), ENOENT);
	add(so, SADB_ADD, 0x1000);
	add(so, SADB_ADD, 0x1001);
	// A null buffer asks for the size alone. The result is used below as the exact size, which
	// holds as long as no SA is added or removed in between.
	len = 0;
	KT_EXPECT_EQ(key_sysctl(dumpsa_esp, 2, nullptr, &len), 0);
	const size_t full = len;
	KT_EXPECT(full > 0);
	KT_EXPECT_EQ(full % 8, 0u);
	// 20 bytes hold the 16-byte header of the first message but not the whole of it. The call
	// fails with ENOMEM and yet fills what fits, so the header can be examined. Of two SAs the
	// first carries sequence 1.
	len = 20;
	KT_EXPECT_EQ(key_sysctl(dumpsa_esp, 2, buf, &len), ENOMEM);
	struct sadb_msg first;
	memcpy(&first, buf, sizeof(first));
	KT_EXPECT_EQ(first.sadb_msg_type, SADB_DUMP);
	KT_EXPECT_EQ(first.sadb_msg_seq, 1u);
	// Room for exactly the dump is enough; one byte less is not.
	len = full - 1;
	KT_EXPECT_EQ(key_sysctl(dumpsa_esp, 2, buf, &len), ENOMEM);
	len = full;
	KT_EXPECT_EQ(key_sysctl(dumpsa_esp, 2, buf, &len), 0);
	KT_EXPECT_EQ(len, full);
	len = sizeof(buf);
	KT_EXPECT_EQ(key_sysctl(dumpsa_esp, 2, buf, &len), 0);
	KT_EXPECT_EQ(len, full);
	memcpy(&first, buf, sizeof(first));
	// The two SAs were added with the same extensions and differ only in SPI, so their messages
	// are equally long and twice the first one's length is the whole dump.
	KT_EXPECT_EQ((size_t)first.sadb_msg_len * 8 * 2, full);
	// AH has none; an unmappable satype is refused; a write is refused.
	const int dumpsa_ah[2] = {13, SADB_SATYPE_AH}, dumpsa_bad[2] = {13, 4};
	len = sizeof(buf);
	KT_EXPECT_EQ(key_sysctl(dumpsa_ah, 2, buf, &len), ENOENT);
	KT_EXPECT_EQ(key_sysctl(dumpsa_bad, 2, buf, &len), EINVAL);
	// With n = 1 the satype is left off the name, and a dump of SAs needs it.
	KT_EXPECT_EQ(key_sysctl(dumpsa_esp, 1, buf, &len), EINVAL);
	int one = 1;
	KT_EXPECT_EQ(key_sysctl(dumpsa_esp, 2, nullptr, nullptr, &one, sizeof(one)), EPERM);

	// The same array serves both lengths: {14} is the complete name of the policy dump, and {14,
	// 1} has a component too many.
	const int dumpsp[2] = {14, 1};
	len = sizeof(buf);
	KT_EXPECT_EQ(key_sysctl(dumpsp, 1, buf, &len), ENOENT);
	KT_EXPECT_EQ(key_sysctl(dumpsp, 2, buf, &len), EINVAL);
	KT_EXPECT_EQ(key_sysctl(dumpsp, 1, nullptr, nullptr, &one, sizeof(one)), EPERM);
	key_env_close(so);
}

namespace {

// Takes the full name, unlike key_sysctl. A null old skips the read and a null nw the write, and
// either one present is a single int.
int
inet_sysctl(const int *mib, u_int n, int *old, const int *nw)
{
	size_t len = sizeof(int);
	return old_sysctl(const_cast<int *>(mib), n, old, old != nullptr ? &len : nullptr,
	    const_cast<int *>(nw), nw != nullptr ? sizeof(int) : 0, nullptr);
}

// The number of the child named nm under mib (a query of the parent).
int
child(const int *mib, u_int n, const char *nm)
{
	// Room for a parent name of up to 7 components, as CTL_QUERY takes one more.
	int q[8];
	for (u_int i = 0; i < n; i++)
		q[i] = mib[i];
	q[n] = CTL_QUERY;
	struct sysctlnode nodes[40];
	size_t len = sizeof(nodes);
	struct sysctlnode qnode;
	memset(&qnode, 0, sizeof(qnode));
	qnode.sysctl_flags = SYSCTL_VERSION;
	if (old_sysctl(q, n + 1, nodes, &len, &qnode, sizeof(qnode), nullptr) != 0)
		return -1;
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++)
		if (strcmp(nodes[i].sysctl_name, nm) == 0)
			return nodes[i].sysctl_num;
	// -1 stands for a missing name as well as for a failed query. Callers check the number before
	// building a name from it.
	return -1;
}

} // namespace

// Writes good and bad values to the checked settings, then shows that they take effect on a packet
// and that the esp and esp6 names reach the same variables.
KTEST(keysysctl, ipsec_defaults_are_checked_when_written)
{
	struct socket *so = boot();
	const int inet[2] = {CTL_NET, 2};
	const int ipsec = child(inet, 2, "ipsec");
	KT_ASSERT(ipsec > 0);
	struct case_ {
		const char *what;
		int node, value, error;
	};
	// The rows run in order and build on each other: esp_trans_deflev refuses 3 and 0, keeping its
	// earlier value each time, then accepts 2, which the checks after the loop rely on.
	const case_ cases[] = {
	    {"def_policy 2", 2, 2, EINVAL},
	    {"def_policy 1", 2, 1, 0},
	    {"esp_trans_deflev 3", 3, 3, EINVAL},
	    {"esp_trans_deflev 0", 3, 0, EINVAL},
	    {"esp_trans_deflev 2", 3, 2, 0},
	    {"ah_net_deflev 1", 6, 1, 0},
	    {"debug 5", 12, 5, 0},
	};
	for (const case_ &c : cases) {
		const int mib[4] = {CTL_NET, 2, ipsec, c.node};
		int before = -1;
		KT_EXPECT_EQ(inet_sysctl(mib, 4, &before, nullptr), 0);
		// Taken just before the write, so that a change in it can be put down to this write alone.
		const uint32_t gen = ipsec_spdgen;
		KT_EXPECT_EQ(inet_sysctl(mib, 4, nullptr, &c.value), c.error);
		int after = -1;
		KT_EXPECT_EQ(inet_sysctl(mib, 4, &after, nullptr), 0);
		KT_EXPECT_EQ(after, c.error ? before : c.value);
		// Accepted writes of the checked nodes make the socket caches stale.
		if (c.node <= 6)
			KT_EXPECT_EQ(ipsec_spdgen != gen, c.error == 0);
	}
	KT_EXPECT_EQ(ip4_esp_trans_deflev, 2);
	KT_EXPECT_EQ(ipsec_debug, 5);
	// This is a global that would otherwise keep its level for the tests that follow.
	ipsec_debug = 0;
	// The same variable under net.inet.esp.
	const int esp_trans[4] = {CTL_NET, 2, 50, 3};
	int v = -1;
	KT_EXPECT_EQ(inet_sysctl(esp_trans, 4, &v, nullptr), 0);
	KT_EXPECT_EQ(v, 2);

	// def_policy 0: outbound packets without a policy are discarded.
	const int defpol[4] = {CTL_NET, 2, ipsec, 2};
	const int zero = 0;
	KT_EXPECT_EQ(inet_sysctl(defpol, 4, nullptr, &zero), 0);
	KT_EXPECT_EQ(ip4_def_policy.policy, IPSEC_POLICY_DISCARD);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 28);
	p[0] = 0x45;
	p[9] = IPPROTO_UDP;
	p[15] = 1;
	p[19] = 2;
	m->m_len = m->m_pkthdr.len = 28;
	int error = 0;
	// The discard shows in two ways, a null policy and a negated errno. error starts at 0, so a
	// null return that left it alone would be noticed.
	KT_EXPECT(ipsec4_checkpolicy(m, IPSEC_DIR_OUTBOUND, 0, &error, nullptr) == nullptr);
	KT_EXPECT_EQ(error, -EINVAL);
	m_freem(m);

	// net.inet6.esp6 reaches the ipsec6 nodes.
	const int six_esp[4] = {CTL_NET, 24, 50, 3}, six[4] = {CTL_NET, 24, 51, 3};
	const int two = 2;
	// Written under 50 and read back under 51, which shows that both names lead to one variable.
	// The refused 3 below shows that the range check applies through the esp6 name too.
	KT_EXPECT_EQ(inet_sysctl(six_esp, 4, nullptr, &two), 0);
	KT_EXPECT_EQ(ip6_esp_trans_deflev, 2);
	v = -1;
	KT_EXPECT_EQ(inet_sysctl(six, 4, &v, nullptr), 0);
	KT_EXPECT_EQ(v, 2);
	const int three = 3;
	KT_EXPECT_EQ(inet_sysctl(six_esp, 4, nullptr, &three), EINVAL);
	// Its ecn and debug nodes by their numbers, debug the same variable
	// as under net.inet.ipsec.
	const int six_ecn[4] = {CTL_NET, 24, 50, 11}, six_debug[4] = {CTL_NET, 24, 50, 12};
	const int one = 1, seven = 7;
	KT_EXPECT_EQ(inet_sysctl(six_ecn, 4, nullptr, &one), 0);
	KT_EXPECT_EQ(ip6_ipsec_ecn, 1);
	KT_EXPECT_EQ(inet_sysctl(six_debug, 4, nullptr, &seven), 0);
	KT_EXPECT_EQ(ipsec_debug, 7);
	ipsec_debug = 0;
	ip6_ipsec_ecn = 0;
	key_env_close(so);
}

namespace {

// What a dump routine printed.
template <typename F>
const char *
dumped(F f)
{
	// v_putc is put back before returning, so only what f prints is caught. The returned text
	// belongs to the capture and is not copied, so callers finish with it before they call dumped
	// again.
	void (*saved)(int) = v_putc;
	ktest_console_capture();
	f();
	v_putc = saved;
	return ktest_console_captured();
}

// Builds 10.0.0.last with port 0. The whole union is zeroed because the dumps print all 16 bytes:
// for last = 1 they read 10020000 0a000001 and eight zero bytes, where 10 is the length and 02 the
// family.
union sockaddr_union
sin4(uint8_t last)
{
	union sockaddr_union u;
	memset(&u, 0, sizeof(u));
	u.sin.sin_len = sizeof(u.sin);
	u.sin.sin_family = AF_INET;
	u.sin.sin_addr.s_addr = htonl(0x0a000000u | last);
	return u;
}

}  // namespace

// The hex dump puts a space before each group of four bytes and a newline between rows of 32, with
// none at the end: 34 bytes give one full row and then 2021. The byte dump prints its input as
// characters, and a null buffer prints nothing.
KTEST(key_debug, hex_and_byte_dumps)
{
	uint8_t b[40];
	for (int i = 0; i < 40; i++)
		b[i] = (uint8_t)i;
	KT_EXPECT_STREQ(dumped([&] { ipsec_hexdump(b, 6); }), " 00010203 0405");
	KT_EXPECT_STREQ(dumped([&] { ipsec_hexdump(b, 34); }),
	    " 00010203 04050607 08090a0b 0c0d0e0f 10111213 14151617 18191a1b 1c1d1e1f\n 2021");
	KT_EXPECT_STREQ(dumped([] { ipsec_bindump("sa:1", 4); }), "sa:1");
	KT_EXPECT_STREQ(dumped([] { kdebug_mbufhdr(nullptr); }), "");
}

// Every buffer of a chain: its header, then its bytes as the hex dump has
// them.
KTEST(key_debug, buffer_chains_dump_their_bytes)
{
	key_env_boot();
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
	KT_ASSERT(m != nullptr && n != nullptr);
	// 36 bytes make one full row of 32 and a second of 4, so the row break is covered.
	for (int i = 0; i < 36; i++)
		mtod(m, uint8_t *)[i] = (uint8_t)i;
	m->m_len = 36;
	mtod(n, uint8_t *)[0] = 0xfe;
	n->m_len = 1;
	m->m_next = n;
	// The packet length covers the chain, 36 + 1, while each m_len covers its own buffer.
	m->m_pkthdr.len = 37;
	// Any kernel address does: only the pointer is printed.
	struct ifnet *ifp = (struct ifnet *)kmem_zalloc(64, KM_SLEEP);
	m->m_pkthdr.rcvif = ifp;
	char want[512];
	// The pointers go through the same %p as in the dump, so their form need not be known. The
	// second buffer came from m_get and has no packet header, hence no m_pkthdr line for it.
	snprintf(want, sizeof(want),
	    "mbuf(%p){ m_next:%p m_nextpkt:%p m_data:%p m_len:36 m_type:0x%02x m_flags:0x%02x }\n"
	    "  m_pkthdr{ len:37 rcvif:%p }\n  m_data:\n"
	    " 00010203 04050607 08090a0b 0c0d0e0f 10111213 14151617 18191a1b 1c1d1e1f\n"
	    " 20212223\n"
	    "mbuf(%p){ m_next:%p m_nextpkt:%p m_data:%p m_len:1 m_type:0x%02x m_flags:0x%02x }\n"
	    "  m_data:\n fe\n",
	    (void *)m, (void *)n, (void *)nullptr, mtod(m, void *), m->m_type, m->m_flags,
	    (void *)ifp, (void *)n, (void *)nullptr, (void *)nullptr, mtod(n, void *), n->m_type,
	    n->m_flags);
	KT_EXPECT_STREQ(dumped([&] { kdebug_mbuf(m); }), want);
	// The interface is only a block of zeroed memory, so the packet lets go of it before being
	// freed, and the block is freed last.
	m->m_pkthdr.rcvif = nullptr;
	m_freem(m);
	kmem_free(ifp, 64);
}

// Builds each structure on the stack and compares its dump. The later ones reuse the earlier: the
// SA and the request both carry saidx, so the index text is written once.
KTEST(key_debug, policies_indexes_and_sas)
{
	struct secpolicy sp;
	memset(&sp, 0, sizeof(sp));
	sp.refcnt = 2;
	sp.state = IPSEC_SPSTATE_ALIVE;
	// The selector's addresses go out as the bytes they are.
	sp.index.dir = IPSEC_DIR_OUTBOUND;
	sp.index.prefs = 32;
	sp.index.prefd = 24;
	sp.index.ul_proto = IPPROTO_TCP;
	sp.index.src = sin4(1);
	sp.index.dst = sin4(2);
	const char *head = "secpolicy{ refcnt=2 state=1 policy=%u\n"
			   "secpolicyindex{ dir=2 prefs=32 prefd=24 ul_proto=6\n"
			   " 10020000 0a000001 00000000 00000000\n"
			   " 10020000 0a000002 00000000 00000000}\n%s";
	// The known policies end with their type and a closing brace. 9 is none of them, so its dump
	// breaks off with the complaint and the brace is not printed.
	const struct {
		u_int policy;
		const char *tail;
	} cases[] = {
		{IPSEC_POLICY_DISCARD, "  type=discard }\n"},
		{IPSEC_POLICY_NONE, "  type=none }\n"},
		{IPSEC_POLICY_ENTRUST, "  type=entrust }\n"},
		{IPSEC_POLICY_BYPASS, "  type=bypass }\n"},
		{9, "kdebug_secpolicy: Invalid policy found. 9\n"},
	};
	for (const auto &c : cases) {
		sp.policy = c.policy;
		char want[512];
		snprintf(want, sizeof(want), head, c.policy, c.tail);
		KT_EXPECT_STREQ(dumped([&] { kdebug_secpolicy(&sp); }), want);
	}

	struct secasindex saidx;
	memset(&saidx, 0, sizeof(saidx));
	saidx.src = sin4(1);
	saidx.dst = sin4(2);
	saidx.proto = IPPROTO_ESP;
	saidx.mode = IPSEC_MODE_TRANSPORT;
	const char *index = "secasindex{ mode=1 proto=50\n 10020000 0a000001 00000000 00000000\n"
			    " 10020000 0a000002 00000000 00000000\n";
	KT_EXPECT_STREQ(dumped([&] { kdebug_secasindex(&saidx); }), index);

	struct secashead sah;
	memset(&sah, 0, sizeof(sah));
	sah.saidx = saidx;
	// 0x81 is 10000001 in binary, the way the bitmap is shown.
	uint8_t bits[1] = {0x81};
	struct secreplay rpl = {5, 1, 7, 6, bits, 0};
	struct secasvar sav;
	memset(&sav, 0, sizeof(sav));
	sav.refcnt = 1;
	sav.state = SADB_SASTATE_MATURE;
	sav.enc_alg = 12;
	// Kept in network order as in a real SA; the dump converts it and shows 4096.
	sav.spi = htonl(0x1000);
	// The SA has no index of its own: its dump takes the addresses, mode and protocol from the
	// head, so this pointer must be set.
	sav.sah = &sah;
	sav.replay = &rpl;
	char want[512];
	snprintf(want, sizeof(want),
	    "secas{%s  refcnt=1 state=1 auth=0 enc=12\n  spi=4096 flags=0\n"
	    " secreplay{ count=5 wsize=1 seq=7 lastseq=6\n   bitmap { 10000001 }\n",
	    index);
	KT_EXPECT_STREQ(dumped([&] { kdebug_secasv(&sav); }), want);

	struct ipsecrequest isr;
	memset(&isr, 0, sizeof(isr));
	isr.saidx = saidx;
	isr.level = IPSEC_LEVEL_REQUIRE;
	sp.policy = IPSEC_POLICY_IPSEC;
	// Only a policy of type IPSEC lists its requests. The zeroed request has no successor, so the
	// list ends after one.
	sp.requests = &isr;
	const char *got = dumped([&] { kdebug_secpolicy(&sp); });
	snprintf(want, sizeof(want), "}\n  level=2\n%s  }\n", index);
	KT_EXPECT(strstr(got, want) != nullptr);
}

// The overhead's data trace names the policy it was computed from.
KTEST(key_debug, the_overhead_trace_dumps_its_policy)
{
	// ipsec_hdrsiz gives 0 for a bypass policy, so the return value says little and the trace is
	// what is tested. It must appear with the data debug bit set and vanish at level 0.
	struct secpolicy sp;
	memset(&sp, 0, sizeof(sp));
	sp.refcnt = 1;
	sp.policy = IPSEC_POLICY_BYPASS;
	const int level = key_debug_level;
	key_debug_level = KEYDEBUG_IPSEC_DATA;
	const char *got = dumped([&] { KT_EXPECT_EQ(ipsec_hdrsiz(&sp), 0u); });
	key_debug_level = level;
	const char *head = "ipsec_hdrsiz: using SP\nsecpolicy{ refcnt=1 state=0 policy=4\n";
	KT_EXPECT(strncmp(got, head, strlen(head)) == 0);
	KT_EXPECT(strstr(got, "  type=bypass }\n") != nullptr);
	key_debug_level = 0;
	KT_EXPECT_STREQ(dumped([&] { (void)ipsec_hdrsiz(&sp); }), "");
	key_debug_level = level;
}

// A supported-algorithms extension lists just the algorithms its length
// holds, an empty one none.
KTEST(key_debug, supported_algorithms_as_far_as_their_extension_goes)
{
	// An array of uint64_t, so that the bytes are aligned for the cast to sadb_msg. Its 48 bytes
	// are the message length of 6: 16 for the header, 24 for the first extension and 8 for the
	// second.
	uint64_t buf[6];
	uint8_t *b = (uint8_t *)buf;
	memset(buf, 0, sizeof(buf));
	struct sadb_msg msg = {};
	msg.sadb_msg_version = PF_KEY_V2;
	msg.sadb_msg_type = SADB_REGISTER;
	msg.sadb_msg_satype = SADB_SATYPE_ESP;
	msg.sadb_msg_len = 6;
	memcpy(b, &msg, sizeof(msg));
	// Length 3 is the 8-byte header and two algorithms of 8 bytes each. The second extension has
	// length 1, its header alone, and so must print an empty list.
	const struct sadb_supported sup = {3, SADB_EXT_SUPPORTED_AUTH, 0};
	memcpy(b + 16, &sup, sizeof(sup));
	const struct sadb_alg algs[2] = {{2, 0, 128, 128, 0}, {3, 0, 160, 160, 0}};
	memcpy(b + 24, algs, sizeof(algs));
	const struct sadb_supported bare = {1, SADB_EXT_SUPPORTED_ENCRYPT, 0};
	memcpy(b + 40, &bare, sizeof(bare));
	char want[512];
	snprintf(want, sizeof(want),
	    "sadb_msg{ version=%u type=%u errno=0 satype=%u\n  len=6 reserved=0 seq=0 pid=0\n"
	    "sadb_ext{ len=3 type=%u }\nsadb_sup{\n  { id=2 ivlen=0 min=128 max=128 }\n"
	    "  { id=3 ivlen=0 min=160 max=160 }\n}\nsadb_ext{ len=1 type=%u }\nsadb_sup{\n}\n",
	    PF_KEY_V2, SADB_REGISTER, SADB_SATYPE_ESP, SADB_EXT_SUPPORTED_AUTH,
	    SADB_EXT_SUPPORTED_ENCRYPT);
	KT_EXPECT_STREQ(dumped([&] { kdebug_sadb((const struct sadb_msg *)buf); }), want);
}

// Every setting node under net.inet.ipsec, esp and ah and net.inet6.ipsec6
// (and its esp6, ipcomp6 and ah6 names): found by its name under its
// number, and read by that number it shows its own variable.
KTEST(keysysctl, each_ipsec_setting_by_name_number_and_variable)
{
	struct socket *so = boot();
	const int inet[2] = {CTL_NET, 2}, inet6[2] = {CTL_NET, 24};
	const int ipsec = child(inet, 2, "ipsec"), ipsec6 = child(inet6, 2, "ipsec6");
	const int ah6 = child(inet6, 2, "ah6");
	// These two numbers are looked up and then used, whereas the other parents are expected at
	// fixed numbers.
	KT_ASSERT(ipsec > 0 && ah6 > 0);
	KT_EXPECT_EQ(ipsec6, 51);
	KT_EXPECT_EQ(child(inet, 2, "esp"), 50);
	KT_EXPECT_EQ(child(inet, 2, "ah"), 51);
	KT_EXPECT_EQ(child(inet, 2, "ipcomp"), 108);
	KT_EXPECT_EQ(child(inet, 2, "ipip"), 4);
	KT_EXPECT_EQ(child(inet6, 2, "esp6"), 50);
	KT_EXPECT_EQ(child(inet6, 2, "ipcomp6"), 108);
	struct {
		int top, parent;
		const char *name;
		int num;
		int *var;
	} nodes[] = {
	    {2, ipsec, "esp_trans_deflev", 3, &ip4_esp_trans_deflev},
	    {2, ipsec, "esp_net_deflev", 4, &ip4_esp_net_deflev},
	    {2, ipsec, "ah_trans_deflev", 5, &ip4_ah_trans_deflev},
	    {2, ipsec, "ah_net_deflev", 6, &ip4_ah_net_deflev},
	    {2, ipsec, "ah_cleartos", 8, &ip4_ah_cleartos},
	    {2, ipsec, "ah_offsetmask", 9, &ip4_ah_offsetmask},
	    {2, ipsec, "dfbit", 10, &ip4_ipsec_dfbit},
	    {2, ipsec, "ecn", 11, &ip4_ipsec_ecn},
	    {2, ipsec, "debug", 12, &ipsec_debug},
	    {2, 50, "trans_deflev", 3, &ip4_esp_trans_deflev},
	    {2, 50, "net_deflev", 4, &ip4_esp_net_deflev},
	    {2, 51, "cleartos", 8, &ip4_ah_cleartos},
	    {2, 51, "offsetmask", 9, &ip4_ah_offsetmask},
	    {2, 51, "trans_deflev", 5, &ip4_ah_trans_deflev},
	    {2, 51, "net_deflev", 6, &ip4_ah_net_deflev},
	    {24, ipsec6, "esp_trans_deflev", 3, &ip6_esp_trans_deflev},
	    {24, ipsec6, "esp_net_deflev", 4, &ip6_esp_net_deflev},
	    {24, ipsec6, "ah_trans_deflev", 5, &ip6_ah_trans_deflev},
	    {24, ipsec6, "ah_net_deflev", 6, &ip6_ah_net_deflev},
	    {24, ipsec6, "ecn", 11, &ip6_ipsec_ecn},
	    {24, ipsec6, "debug", 12, &ipsec_debug},
	    {24, 50, "esp_net_deflev", 4, &ip6_esp_net_deflev},
	    {24, 108, "ah_net_deflev", 6, &ip6_ah_net_deflev},
	    {24, ah6, "ah_trans_deflev", 5, &ip6_ah_trans_deflev},
	};
	// All values are saved before the first store, because some variables appear in several rows,
	// ipsec_debug in two of them. Saving inside the next loop would record an earlier row's test
	// value and restore that.
	int saved[sizeof(nodes) / sizeof(nodes[0])];
	for (size_t i = 0; i < sizeof(nodes) / sizeof(nodes[0]); i++)
		saved[i] = *nodes[i].var;
	for (size_t i = 0; i < sizeof(nodes) / sizeof(nodes[0]); i++) {
		const auto &n = nodes[i];
		const int parent[3] = {CTL_NET, n.top, n.parent};
		// The value is stored straight into the variable, past the range checks a sysctl write
		// would meet. It differs by row, so a node tied to the wrong variable shows: the debug row
		// under ipsec reads 7008, the one under ipsec6 7020.
		KT_EXPECT_EQ(child(parent, 3, n.name), n.num);
		*n.var = 7000 + (int)i;
		const int mib[4] = {CTL_NET, n.top, n.parent, n.num};
		int v = -1;
		KT_EXPECT_EQ(inet_sysctl(mib, 4, &v, nullptr), 0);
		KT_EXPECT_EQ(v, 7000 + (int)i);
		// The comparison with an empty string is meant to fail: it puts the name of the wrong node
		// in the report.
		if (v != 7000 + (int)i)
			KT_EXPECT_STREQ(n.name, "");
	}
	for (size_t i = 0; i < sizeof(nodes) / sizeof(nodes[0]); i++)
		*nodes[i].var = saved[i];
	key_env_close(so);
}

// An address extension's sockaddr is dumped only when the extension holds
// all of it: 16 bytes for IPv4, 28 for IPv6, its first two for another
// family.
KTEST(key_debug, address_extensions_dump_the_sockaddr_they_hold)
{
	// The length includes the 8-byte address header. 3 units leave 16 bytes, just enough for IPv4,
	// and 2 leave 8. For IPv6, 5 units leave 32 bytes for its 28, while 4 leave 24, too few.
	const struct {
		uint8_t units;		// the extension's length in 8 bytes
		uint8_t family, salen;
		bool shown;
	} cases[] = {
	    {3, AF_INET, 16, true}, {2, AF_INET, 16, false}, {1, AF_INET, 16, false},
	    {5, AF_INET6, 28, true}, {4, AF_INET6, 28, false}, {2, 7, 8, true},
	};
	for (const auto &c : cases) {
		static uint8_t b[64];
		memset(b, 0, sizeof(b));
		b[0] = PF_KEY_V2;
		b[1] = SADB_X_SPDADD;
		const uint16_t mlen = (uint16_t)(2 + c.units);
		memcpy(b + 4, &mlen, 2);
		const uint16_t elen = c.units, etype = SADB_EXT_ADDRESS_SRC;
		memcpy(b + 16, &elen, 2);
		memcpy(b + 18, &etype, 2);
		b[20] = 17;
		b[21] = 24;
		// The sockaddr is filled in even where the extension is too short for it, so a dump that
		// read past the extension's end would find a plausible one and print it.
		b[24] = c.salen;
		b[25] = c.family;
		b[26] = 0x01, b[27] = 0xf4;	// port 500
		// The address follows the port in an IPv4 sockaddr, at offset 4, but comes after the flow
		// information in an IPv6 one, at offset 8. With the sockaddr at byte 24 these are bytes 28
		// and 32.
		if (c.family == AF_INET) {
			b[28] = 10, b[31] = 1;
		} else if (c.family == AF_INET6) {
			b[32] = 0xfd, b[47] = 2;
		}
		const char *out = dumped([&] { kdebug_sadb((const struct sadb_msg *)b); });
		KT_EXPECT(strstr(out, "sadb_address{ proto=17 prefixlen=24 reserved=0x0000 }\n") != nullptr);
		const char *want = c.family == AF_INET
		    ? "sockaddr{ len=16 family=2 port=500\n0a000001\n  }\n"
		    : c.family == AF_INET6
		    ? "sockaddr{ len=28 family=24 port=500\n  flowinfo=0x00000000, scope_id=0x00000000\n"
		      "fd000000000000000000000000000002\n  }\n"
		    : "sockaddr{ len=8 family=7\n  }\n";
		// The first check wants the complete text or not. The second makes sure that a sockaddr
		// that does not fit is left out entirely, not printed in part.
		KT_EXPECT_EQ(strstr(out, want) != nullptr, c.shown);
		KT_EXPECT_EQ(strstr(out, "sockaddr{") != nullptr, c.shown);
	}
}

// A policy request's tunnel ends: each dumped when the request holds all
// of it, the second in exactly the room left after the first.
KTEST(key_debug, request_ends_dump_when_the_request_holds_them)
{
	// rlen counts the request's 8-byte header and the bytes for both ends. 8 + 55 leaves the
	// second IPv6 end 27 of its 28 bytes, and 8 + 17 leaves the second IPv4 end a single byte;
	// both stop at one. With 8 + 15 even the first does not fit.
	const struct {
		uint8_t family, salen;
		int rlen;
		int shown;	// sockaddrs dumped
	} cases[] = {
	    {AF_INET6, 28, 8 + 56, 2}, {AF_INET6, 28, 8 + 55, 1}, {AF_INET, 16, 8 + 32, 2},
	    {AF_INET, 16, 8 + 17, 1}, {AF_INET, 16, 8 + 16, 1}, {AF_INET, 16, 8 + 15, 0},
	};
	for (const auto &c : cases) {
		static uint8_t b[128];
		memset(b, 0, sizeof(b));
		// The 16-byte policy header and the request, rounded up to units of 8. For rlen 63 that is
		// 10 units, 80 bytes, one more than is used, so the limit the dump has to keep is the
		// request's own length and not the extension's.
		const int plen = (16 + c.rlen + 7) / 8;
		b[0] = PF_KEY_V2;
		b[1] = SADB_X_SPDADD;
		const uint16_t mlen = (uint16_t)(2 + plen);
		memcpy(b + 4, &mlen, 2);
		uint8_t *x = b + 16;
		const uint16_t xlen = (uint16_t)plen, xtype = SADB_X_EXT_POLICY,
			       ptype = IPSEC_POLICY_IPSEC;
		memcpy(x, &xlen, 2);
		memcpy(x + 2, &xtype, 2);
		memcpy(x + 4, &ptype, 2);
		x[6] = IPSEC_DIR_OUTBOUND;
		uint8_t *r = x + 16;
		const uint16_t rl = (uint16_t)c.rlen, proto = IPPROTO_ESP;
		memcpy(r, &rl, 2);
		memcpy(r + 2, &proto, 2);
		r[4] = IPSEC_MODE_TUNNEL;
		r[5] = IPSEC_LEVEL_REQUIRE;
		for (int end = 0; end < 2; end++) {
			uint8_t *sa = r + 8 + end * c.salen;
			// Length and family are written only where both bytes lie inside the request. With
			// rlen 25 the second end would start at byte 24 and need byte 25, so it is left out.
			if (sa + 2 > r + c.rlen)
				break;
			sa[0] = c.salen;
			sa[1] = c.family;
		}
		const char *out = dumped([&] { kdebug_sadb((const struct sadb_msg *)b); });
		int n = 0;
		// Stepping one past each match makes the next search find the following sockaddr instead
		// of the same one.
		for (const char *p = out; (p = strstr(p, "sockaddr{")) != nullptr; p++)
			n++;
		KT_EXPECT_EQ(n, c.shown);
		// The request's own line is printed however few of its ends fit.
		KT_EXPECT(strstr(out, " { len=") != nullptr);
	}
}

// Identities (with and without their string), a proposal's combinations
// and an SA2 extension dumped field by field; one shorter than its fixed
// part is passed over.
KTEST(key_debug, identities_proposals_and_sa2_field_by_field)
{
	static uint8_t b[256];
	memset(b, 0, sizeof(b));
	// n is the offset of the next extension, starting after the 16-byte message header and moved
	// on by each extension's full length.
	size_t n = 16;
	auto u16 = [&](size_t at, uint16_t v) { memcpy(b + at, &v, 2); };
	auto u32 = [&](size_t at, uint32_t v) { memcpy(b + at, &v, 4); };
	auto u64 = [&](size_t at, uint64_t v) { memcpy(b + at, &v, 8); };
	b[0] = PF_KEY_V2;
	b[1] = SADB_ACQUIRE;
	// Identity, source: type 2, id 77, four string bytes (padded to 8).
	u16(n, 3), u16(n + 2, SADB_EXT_IDENTITY_SRC), u16(n + 4, 2), u64(n + 8, 77);
	// The extension's length counts whole units, so the dump cannot tell the padding from the
	// string and prints all 8 bytes, deadbeef00000000.
	b[n + 16] = 0xde, b[n + 17] = 0xad, b[n + 18] = 0xbe, b[n + 19] = 0xef;
	n += 24;
	// Identity, destination: no string.
	u16(n, 2), u16(n + 2, SADB_EXT_IDENTITY_DST), u16(n + 4, 3), u64(n + 8, 5);
	n += 16;
	// A cut identity: one unit, shorter than its 16 bytes.
	u16(n, 1), u16(n + 2, SADB_EXT_IDENTITY_SRC), u16(n + 4, 9);
	n += 8;
	// SA2: mode 2, reserved 1 and 2, sequence 9, request id 1234.
	u16(n, 2), u16(n + 2, SADB_X_EXT_SA2);
	b[n + 4] = 2, b[n + 5] = 1, u16(n + 6, 2), u32(n + 8, 9), u32(n + 12, 1234);
	n += 16;
	// A proposal of one combination.
	u16(n, 10), u16(n + 2, SADB_EXT_PROPOSAL);
	b[n + 4] = 32;
	// The proposal's 10 units are its 8-byte header and one combination of 72 bytes, which starts
	// here.
	const size_t c = n + 8;
	// Nearly all the fields get different values, so that two of them swapped in the dump would
	// not go unnoticed.
	b[c] = 3, b[c + 1] = 12, u16(c + 2, 0x0102), u16(c + 4, 160), u16(c + 6, 161),
	    u16(c + 8, 128), u16(c + 10, 256), u32(c + 12, 0xa5), u32(c + 16, 4), u32(c + 20, 5),
	    u64(c + 24, 6), u64(c + 32, 7), u64(c + 40, 8), u64(c + 48, 9), u64(c + 56, 10),
	    u64(c + 64, 11);
	n += 80;
	// The message length can be set only now that n is final: 16 + 24 + 16 + 8 + 16 + 80 = 160
	// bytes, or 20 units.
	u16(4, (uint16_t)(n / 8));
	const char *out = dumped([&] { kdebug_sadb((const struct sadb_msg *)b); });
	const char *const want[] = {
	    "sadb_ident_src{ type=2 id=77 str=\"deadbeef00000000\" }\n",
	    "sadb_ident_dst{ type=3 id=5 }\n",
	    "sadb_x_sa2{ mode=2 reqid=1234\n  reserved1=1 reserved2=2 sequence=9 }\n",
	    "sadb_prop{ replay=32\nsadb_comb{ auth=3 encrypt=12 flags=0x0102 reserved=0x000000a5\n"
	    "  auth_minbits=160 auth_maxbits=161 encrypt_minbits=128 encrypt_maxbits=256\n"
	    "  soft_alloc=4 hard_alloc=5 soft_bytes=6 hard_bytes=7\n"
	    "  soft_addtime=8 hard_addtime=9 soft_usetime=10 hard_usetime=11\n}\n",
	};
	for (const char *w : want)
		if (strstr(out, w) == nullptr)
			ktest_fail_values(__FILE__, __LINE__, w, 0, 1);
	// 9 is the type given to the cut identity and to nothing else in the message, so its absence
	// shows that the extension was passed over, while the texts found above show that the dump
	// went on after it.
	KT_EXPECT(strstr(out, "type=9") == nullptr);
}
