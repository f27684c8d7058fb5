// A key daemon's view of family-29 sockets on the booted board: /sbin/init
// of an FFS root writes key-management messages laid out byte by byte,
// prints every reply it reads ("reply: type T errno E len L") and one
// "name: answer" line per case, and halts.
#include "key_msg.h"

enum { GETSPI = 1, ADD = 3, EXPIRE = 8, REGISTER = 7, PROMISC = 11, SPDUPDATE = 13,
	SPDADD = 14, SPDGET = 16, SPDDUMP = 18, SPDFLUSH = 19, SPDDELETE2 = 22 };

static uint8_t rbuf[4096];

// One queued reply, printed; its length or the receive error.
static int
reply(int s)
{
	int r = sk_recvfrom(s, rbuf, sizeof(rbuf), MSG_DONTWAIT, 0, 0);
	if (r < 16)
		return r < 0 ? r : -22;
	out_str("reply: type ");
	out_dec(rbuf[1]);
	out_str(" errno ");
	out_dec(rbuf[2]);
	out_str(" len ");
	out_dec(get16(rbuf + 4));
	out_nl();
	out_flush();
	return r;
}

// The error a message earns: the send call's, else the reply's errno.
static int
ask(int s)
{
	uint32_t len = finish();
	int r = sk_sendto(s, msg, len, 0, 0, 0);
	if (r < 0)
		return r;
	r = reply(s);
	if (r < 0)
		return r;
	return -rbuf[2];
}

static int
nothing_queued(int s)
{
	return sk_recvfrom(s, rbuf, sizeof(rbuf), MSG_DONTWAIT, 0, 0) == -35;
}

// The policy extension of the last reply: its id (offset 8) at ext+8.
static uint32_t
reply_policy_id(int r)
{
	for (int off = 16; off + 16 <= r;) {
		uint16_t len = get16(rbuf + off), type = get16(rbuf + off + 2);
		if (len == 0)
			break;
		if (type == 18)
			return get32(rbuf + off + 8);
		off += len * 8;
	}
	return 0;
}

// The number of a child node found by name (a query of the parent).
static int
child_num(const int *mib, uint32_t n, const char *name)
{
	static uint8_t nodes[96 * 32];
	static uint8_t qnode[96];
	int q[8];
	for (uint32_t i = 0; i < n; i++)
		q[i] = mib[i];
	q[n] = -2;
	memset(qnode, 0, sizeof(qnode));
	qnode[3] = 0x01;
	uint32_t len = sizeof(nodes);
	if (sk_sysctl(q, n + 1, nodes, &len, qnode, sizeof(qnode)) < 0)
		return -1;
	for (uint32_t off = 0; off + 96 <= len; off += 96) {
		const char *nm = (const char *)nodes + off + 8;
		uint32_t k = 0;
		while (name[k] && nm[k] == name[k])
			k++;
		if (name[k] == 0 && nm[k] == 0)
			return *(const int *)(nodes + off + 4);
	}
	return -1;
}

// net.key.stats: 530 64-bit counters; a case reads the low word of the
// one it moves, before and after.
enum { OUT_INVLEN = 258, OUT_TOOSHORT = 261, OUT_DUPEXT = 263 };
static uint8_t stats[530 * 8];

static uint32_t
counter(int i)
{
	static int node = -2;
	const int key[2] = {4, 29};
	if (node == -2)
		node = child_num(key, 2, "stats");
	int mib[3] = {4, 29, node};
	uint32_t len = sizeof(stats);
	if (node < 0 || sk_sysctl(mib, 3, stats, &len, 0, 0) < 0 || len != sizeof(stats))
		return 0xffffffffu;
	return get32(stats + i * 8);
}

// A policy add under a key debug level.
static void
debug_case(int s, int level)
{
	int mib[3] = {4, 29, 1}, zero = 0;
	sk_sysctl(mib, 3, 0, 0, &level, sizeof(level));
	hdr(SPDADD, 0, 9);
	addr4(5, 0x0a000050 + (uint32_t)level, 32);
	addr4(6, 0x0a000051, 32);
	policy(1, 2);
	ask(s);
	sk_sysctl(mib, 3, 0, 0, &zero, sizeof(zero));
}

static void
parse_cases(int s)
{
	hdr(5, 3, 0);
	uint32_t c = counter(OUT_TOOSHORT);
	int r = sk_sendto(s, msg, 15, 0, 0, 0);
	linen("15 bytes", r);
	linen("15 bytes out_tooshort", (int)(counter(OUT_TOOSHORT) - c));
	hdr(5, 3, 0);
	sa_ext(0x1000);
	finish();
	put16(4, 2);
	c = counter(OUT_INVLEN);
	linen("24 bytes with len 2", sk_sendto(s, msg, 24, 0, 0, 0));
	linen("24 bytes with len 2 out_invlen", (int)(counter(OUT_INVLEN) - c));
	hdr(5, 3, 0);
	sa_ext(0x1000);
	put16(n, 2);
	put16(n + 2, 19);
	n += 8;
	linen("extension short of its len", sk_sendto(s, msg, finish(), 0, 0, 0));
	linen("no reply", nothing_queued(s));
	hdr(5, 3, 0);
	sa_ext(0x1000);
	sa_ext(0x1001);
	c = counter(OUT_DUPEXT);
	linen("two SA extensions", sk_sendto(s, msg, finish(), 0, 0, 0));
	linen("two SA extensions out_dupext", (int)(counter(OUT_DUPEXT) - c));
	linen("no reply to them", nothing_queued(s));

	hdr(SPDADD, 0, 1);
	addr4(5, 0x0a000001, 33);
	addr4(6, 0x0a000002, 32);
	policy(1, 2);
	linen("prefix 33", ask(s));
	hdr(SPDADD, 0, 1);
	addr4(5, 0x0a000001, 0);
	addr4(6, 0x0a000002, 0);
	policy(1, 2);
	linen("prefix 0", ask(s));
	// With the IPsec debug switch on, the refusal is also logged.
	const int inet[2] = {4, 2};
	int ipsec_node[4] = {4, 2, child_num(inet, 2, "ipsec"), 12};
	int on = 1, off = 0;
	sk_sysctl(ipsec_node, 4, 0, 0, &on, sizeof(on));
	hdr(SPDADD, 0, 1);
	addr4(5, 0x0a000001, 32);
	addr6(6, 128);
	policy(1, 2);
	linen("mixed families", ask(s));
	sk_sysctl(ipsec_node, 4, 0, 0, &off, sizeof(off));
	hdr(ADD, 1, 0);
	linen("add with satype 1", ask(s));
	hdr(EXPIRE, 2, 0);
	linen("expire from a user", ask(s));

	// A unique request with a daemon id out of range gets the kernel's.
	hdr(SPDADD, 0, 2);
	addr4(5, 0x0a000003, 32);
	addr4(6, 0x0a000004, 32);
	policy(2, 2);
	request(50, 1, 3, 0x4000);
	r = sk_sendto(s, msg, finish(), 0, 0, 0);
	r = reply(s);
	uint32_t id = reply_policy_id(r);
	hdr(SPDGET, 0, 3);
	policy(0, 2);
	put32(n - 8, id);
	sk_sendto(s, msg, finish(), 0, 0, 0);
	r = reply(s);
	// Header, two IPv4 addresses, the policy header, then the request.
	linen("unique reqid 0x4000 becomes", r >= 88 ? get16(rbuf + 16 + 24 + 24 + 16 + 6) : r);
}

static void
spd_cases(int s)
{
	hdr(SPDFLUSH, 0, 0);
	linen("spdflush", ask(s));
	int ids[2];
	for (int i = 0; i < 2; i++) {
		hdr(SPDADD, 0, 0);
		addr4(5, 0x0a000010 + i, 32);
		addr4(6, 0x0a000020, 32);
		policy(2, 2);
		request(50, 1, 2, 0);
		sk_sendto(s, msg, finish(), 0, 0, 0);
		ids[i] = (int)reply_policy_id(reply(s));
	}
	linen("first id", ids[0] - ids[0] + 1);
	linen("ids apart by", ids[1] - ids[0]);
	hdr(SPDADD, 0, 0);
	addr4(5, 0x0a000010, 32);
	addr4(6, 0x0a000020, 32);
	policy(2, 2);
	request(50, 1, 2, 0);
	linen("spdadd twice", ask(s));
	msg[1] = SPDUPDATE;
	int r = sk_sendto(s, msg, finish(), 0, 0, 0);
	r = reply(s);
	const int updated = (int)reply_policy_id(r);
	linen("spdupdate takes a new id", updated - ids[1]);
	for (int dir = 0; dir <= 3; dir += 3) {
		hdr(SPDADD, 0, 0);
		addr4(5, 0x0a000030, 32);
		addr4(6, 0x0a000020, 32);
		policy(1, dir);
		linen(dir == 0 ? "direction 0" : "direction 3", ask(s));
	}
	hdr(SPDADD, 0, 0);
	addr4(5, 0x0a000030, 32);
	addr4(6, 0x0a000020, 32);
	policy(2, 2);
	linen("ipsec without a request", ask(s));
	hdr(SPDADD, 0, 0);
	addr4(5, 0x0a000030, 32);
	addr4(6, 0x0a000020, 32);
	policy(4, 2);
	linen("bypass", ask(s));
	hdr(20, 0, 0);
	addr4(5, 0x0a000030, 32);
	addr4(6, 0x0a000020, 32);
	policy(2, 2);
	linen("setidx without a request", ask(s));
	// The update replaced the first policy.
	hdr(SPDDELETE2, 0, 0);
	policy(0, 2);
	put32(n - 8, (uint32_t)ids[0]);
	linen("spddelete2 of the replaced id", ask(s));
	hdr(SPDGET, 0, 0);
	policy(0, 2);
	put32(n - 8, (uint32_t)ids[0]);
	linen("spdget of the replaced id", ask(s));
	hdr(SPDFLUSH, 0, 0);
	policy(0, 2);
	linen("spdflush with an extension", ask(s));

	// Three policies: the dump counts down to 0, digits gathered first.
	hdr(SPDDUMP, 0, 0);
	sk_sendto(s, msg, finish(), 0, 0, 0);
	char seqs[16];
	int ns = 0;
	for (int i = 0; i < 4 && reply(s) > 0; i++) {
		seqs[ns++] = ' ';
		seqs[ns++] = (char)('0' + get32(rbuf + 8) % 10);
	}
	seqs[ns] = 0;
	line("spddump sequences", ns > 0 ? seqs + 1 : "none");
	hdr(SPDDELETE2, 0, 0);
	policy(0, 2);
	put32(n - 8, (uint32_t)updated);
	linen("spddelete2", ask(s));
	hdr(SPDGET, 0, 0);
	policy(0, 2);
	put32(n - 8, (uint32_t)updated);
	linen("spdget after delete", ask(s));
	hdr(SPDFLUSH, 0, 0);
	ask(s);
	hdr(SPDDUMP, 0, 0);
	linen("spddump empty", ask(s));
}

static void
socket_cases(int s)
{
	int l = sk_socket(PF_KEY, SOCK_RAW, PF_KEY_V2);
	hdr(PROMISC, 1, 0);
	linen("promisc with satype 1", ask(l));
	// The switch reached the socket twice: wrapped (read above) and plain.
	while (reply(l) > 0)
		continue;
	// The promiscuous socket's own broadcast: wrapped, then plain.
	hdr(SPDFLUSH, 0, 0);
	sk_sendto(l, msg, finish(), 0, 0, 0);
	int copies = 0, wrapped = 0;
	while (reply(l) > 0) {
		copies++;
		if (rbuf[1] == PROMISC && rbuf[16 + 1] == SPDFLUSH && get16(rbuf + 4) == 4)
			wrapped++;
	}
	linen("promiscuous sender copies", copies);
	linen("wrapped copies", wrapped);
	while (reply(s) > 0)
		continue;
	hdr(PROMISC, 2, 0);
	linen("promisc with satype 2", ask(s));

	sk_close(l);
	int d = sk_socket(PF_KEY, SOCK_RAW, PF_KEY_V2);
	hdr(REGISTER, 3, 0);
	linen("register esp", ask(d));
	hdr(REGISTER, 3, 0);
	linen("register esp again", ask(d));
	hdr(REGISTER, 0, 0);
	linen("register satype 0", ask(s));
	// The registered socket hears that answer too.
	linen("registered socket heard it", reply(d) > 0 && rbuf[1] == REGISTER);
	sk_close(d);

	// The counters, found by name under net.key.
	const int key[2] = {4, 29};
	int stats = child_num(key, 2, "stats"), r;
	uint32_t slen = 0;
	int mib[3] = {4, 29, stats};
	r = stats < 0 ? -2 : sk_sysctl(mib, 3, 0, &slen, 0, 0);
	linen("stats counters", r < 0 ? r : (int)(slen / 8));
	int dumpsp[4] = {4, 29, 14, 1};
	uint32_t dl = sizeof(rbuf);
	linen("dumpsp with a component", sk_sysctl(dumpsp, 4, rbuf, &dl, 0, 0));
	int v = 1;
	linen("dumpsp written", sk_sysctl(dumpsp, 3, 0, 0, &v, sizeof(v)));
	int dumpsa[4] = {4, 29, 13, 3};
	dl = sizeof(rbuf);
	linen("dumpsa esp without SAs", sk_sysctl(dumpsa, 4, rbuf, &dl, 0, 0));
	int larval[3] = {4, 29, 6};
	uint32_t ll = sizeof(v);
	r = sk_sysctl(larval, 3, &v, &ll, 0, 0);
	linen("larval_lifetime", r < 0 ? r : v);
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(PF_KEY, SOCK_RAW, PF_KEY_V2);
	linen("key socket", s < 0 ? s : 0);
	parse_cases(s);
	spd_cases(s);
	socket_cases(s);
	debug_case(s, 0x41);
	debug_case(s, 0x40);
	int pid = sk_fork();
	if (pid == 0) {
		sk_setuid(100);
		int u = sk_socket(PF_KEY, SOCK_RAW, PF_KEY_V2);
		linen("key socket as user", u < 0 ? u : 0);
		sk_exit(0);
	}
	int st;
	sk_wait4(pid, &st, 0, 0);
	out_str("key: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
