// IPv4 over lo0 as a program sees it: /sbin/init of an FFS root. It gives
// lo0 127.0.0.1/8, runs the cases, one "name: answer" line each, and halts.
#include "inet_util.h"

static int
ipsysctl_set(int node, int v)
{
	const int mib[4] = {4, 2, 0, node};
	return sk_sysctl(mib, 4, 0, 0, &v, sizeof(v));
}

// A receive timeout of one second: replies are made by the soft interrupt.
static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};
// Larger than the 65535 bytes an IPv4 datagram can hold, so the buffers are not what limits the
// size cases. The contents survive from one case to the next.
static uint8_t buf[70000];
static uint8_t rbuf[70000];

// Gives the port in host order, or the negative error of the call, so linen can print either one.
// A socket that has not been bound yet reads as 0.
static int
localport(int s)
{
	struct sin a;
	uint32_t len = sizeof(a);
	int r = sk_getsockname(s, &a, &len);
	return r < 0 ? r : hs(a.port);
}

// The sockets opened here stay open on return. Each datagram that reaches rx has to be read before
// the next check on it, since rx hands them out in order of arrival.
static void
udp_cases(void)
{
	const uint32_t LO = 0x7f000001;
	int rx = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin a = mk(LO, 5000);
	linen("udp bind", sk_bind(rx, &a, sizeof(a)));
	int tx = sk_socket(AF_INET, SOCK_DGRAM, 0);
	// tx was not bound, so this send is what gives it a local port; localport can report one only
	// afterwards.
	int r = sk_sendto(tx, "hello", 5, 0, &a, sizeof(a));
	linen("udp sendto", r);
	linen("anonymous port", localport(tx));
	int tx2 = sk_socket(AF_INET, SOCK_DGRAM, 0);
	// Queued behind "hello" in rx. The second receive below takes this one byte out, so that the
	// connected send's "abc" is next in line.
	sk_sendto(tx2, "x", 1, 0, &a, sizeof(a));
	linen("second anonymous port", localport(tx2));
	struct sin from;
	uint32_t flen = sizeof(from);
	memset(&from, 0, sizeof(from));
	r = sk_recvfrom(rx, rbuf, sizeof(rbuf), 0, &from, &flen);
	linen("udp recv", r);
	line("udp data", r == 5 && memcmp(rbuf, "hello", 5) == 0 ? "hello" : "bad");
	// The first anonymous port is expected to be 65535, the top of the range, which holds only
	// while no earlier case has taken one.
	line("udp from", from.addr == hl(LO) && hs(from.port) == 65535 ? "127.0.0.1:65535" : "bad");
	r = sk_recvfrom(rx, rbuf, sizeof(rbuf), 0, 0, 0);
	linen("udp second recv", r);

	// Connected sockets.
	linen("udp connect", sk_connect(tx, &a, sizeof(a)));
	linen("udp connected send", sk_sendto(tx, "abc", 3, 0, 0, 0));
	linen("udp connected recv", sk_recvfrom(rx, rbuf, sizeof(rbuf), 0, 0, 0));
	// The same destination as the connected one, but given explicitly. If this were accepted, its
	// 3 bytes would sit in rx ahead of the 40000 byte datagram read later.
	linen("udp sendto while connected", sk_sendto(tx, "abc", 3, 0, &a, sizeof(a)));
	int lone = sk_socket(AF_INET, SOCK_DGRAM, 0);
	linen("udp send unconnected", sk_sendto(lone, "abc", 3, 0, 0, 0));

	// Binding rules.
	int dup = sk_socket(AF_INET, SOCK_DGRAM, 0);
	// A bind that fails leaves dup unbound, so the same socket serves for the next two attempts.
	linen("udp bind in use", sk_bind(dup, &a, sizeof(a)));
	struct sin other = mk(0x0a000001, 5001);
	linen("udp bind foreign address", sk_bind(dup, &other, sizeof(other)));
	struct sin low = mk(LO, 80);
	// Port 80 is below 1024, and this process still runs as root. The child in main tries port 81
	// without that privilege.
	linen("udp bind reserved as root", sk_bind(dup, &low, sizeof(low)));
	int one = 1;
	int p1 = sk_socket(AF_INET, SOCK_DGRAM, 0), p2 = sk_socket(AF_INET, SOCK_DGRAM, 0);
	// Both sockets set the option before either one binds; the second bind depends on the first
	// holder having it too.
	sk_setsockopt(p1, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
	sk_setsockopt(p2, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
	struct sin rp = mk(LO, 6000);
	sk_bind(p1, &rp, sizeof(rp));
	linen("udp reuseport second bind", sk_bind(p2, &rp, sizeof(rp)));

	// Port unreachable comes back as an error on the connected socket.
	int cr = sk_socket(AF_INET, SOCK_DGRAM, 0);
	// Without the timeout, a missing ICMP error would leave the receive below waiting forever.
	sk_setsockopt(cr, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	struct sin closed = mk(LO, 5999);
	sk_connect(cr, &closed, sizeof(closed));
	// The send itself can succeed. The refusal arrives afterwards as an ICMP message, and the next
	// call on the connected socket reports it.
	sk_sendto(cr, "q", 1, 0, 0, 0);
	linen("udp closed port", sk_recvfrom(cr, rbuf, sizeof(rbuf), 0, 0, 0));

	// Size limits and fragmentation over lo0.
	int big = 70000;
	sk_setsockopt(tx2, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
	// One byte too many: 65535 less 20 for the IP header and 8 for the UDP header leaves 65507.
	// The send buffer was raised to 70000 first so that it is not the limit being met.
	linen("udp 65508 bytes", sk_sendto(tx2, buf, 65508, 0, &a, sizeof(a)));
	sk_setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
	// The pattern makes a misplaced or missing fragment show in the comparison: byte 1 is 7, byte
	// 36 is 252 and byte 37 wraps to 3.
	for (int i = 0; i < 40000; i++)
		buf[i] = (uint8_t)(i * 7);
	linen("udp 40000 bytes sent", sk_sendto(tx2, buf, 40000, 0, &a, sizeof(a)));
	// If one fragment is lost, the datagram is never completed, and the timeout turns that into an
	// error instead of a hang.
	sk_setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	r = sk_recvfrom(rx, rbuf, sizeof(rbuf), 0, 0, 0);
	linen("udp 40000 bytes received", r);
	line("udp 40000 bytes intact", r == 40000 && memcmp(rbuf, buf, 40000) == 0 ? "1" : "0");

	// Memberships: twenty per socket.
	struct { uint32_t group, ifaddr; } mreq;
	int m = sk_socket(AF_INET, SOCK_DGRAM, 0), mr = 0;
	for (int i = 0; i < 21; i++) {
		mreq.group = hl(0xe0010100u + (uint32_t)i);
		mreq.ifaddr = hl(LO);
		mr = sk_setsockopt(m, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq));
		if (i == 19)
			linen("membership 20", mr);
	}
	linen("membership 21", mr);
}

// A range of two ports: the third request finds it taken; a connect whose
// late binding fails leaves the socket without a foreign end. The ranges
// stay ordered, the anonymous one above the reserved ports and the low one
// within 600..1023.
static void
port_cases(void)
{
	const uint32_t LO = 0x7f000001;
	// Each entry breaks one bound or would make a range's minimum meet its maximum. The groups
	// below count on these values being refused, as an accepted one would shift the ranges they
	// use.
	static const struct { const char *name; int node, v; } bad[] = {
		{"anonportmin 1023", 10, 1023}, {"anonportmin 65536", 10, 65536},
		{"anonportmin at the maximum", 10, 65535}, {"anonportmax below 1024", 11, 1000},
		{"lowportmin 599", 16, 599}, {"lowportmax 1024", 17, 1024},
		{"lowportmin at the maximum", 16, 1023},
	};
	for (unsigned i = 0; i < sizeof(bad) / sizeof(bad[0]); i++)
		linen(bad[i].name, ipsysctl_set(bad[i].node, bad[i].v));
	// The minimum goes up first, so the next call tries a maximum equal to it. 60001 then leaves
	// exactly the ports 60000 and 60001.
	linen("anonportmin 60000", ipsysctl_set(10, 60000));
	linen("anonportmax 60000", ipsysctl_set(11, 60000));
	linen("anonportmax 60001", ipsysctl_set(11, 60001));
	// Port 0 asks the kernel to choose from the range.
	struct sin any = mk(LO, 0), dst = mk(LO, 5000);
	int s0 = sk_socket(AF_INET, SOCK_DGRAM, 0);
	int s1 = sk_socket(AF_INET, SOCK_DGRAM, 0), s2 = sk_socket(AF_INET, SOCK_DGRAM, 0);
	int s3 = sk_socket(AF_INET, SOCK_DGRAM, 0);
	sk_bind(s0, &any, sizeof(any));
	linen("first port", localport(s0));
	sk_bind(s1, &any, sizeof(any));
	linen("only port", localport(s1));
	linen("range taken", sk_bind(s2, &any, sizeof(any)));
	// s0 and s1 hold both ports, so the local binding that connect needs cannot be made.
	linen("connect range taken", sk_connect(s3, &dst, sizeof(dst)));
	// Widening the range lets s3 get a port now, so what is left to test is its foreign end.
	ipsysctl_set(11, 65535);
	// An explicit destination is the probe: a socket still marked as connected would refuse it, as
	// tx does in udp_cases.
	linen("sendto after failed connect", sk_sendto(s3, "z", 1, 0, &dst, sizeof(dst)));
	// sysctl_cases checks its random ports against 49152 to 65535, so the minimum must be back by
	// then.
	ipsysctl_set(10, 49152);
	sk_close(s0);
	sk_close(s1);
	sk_close(s2);
	sk_close(s3);
}

// Must run after udp_cases and raw_cases. Their 40000 byte datagram and 4000 byte echo are what
// should have raised the fragment and reassembly counters.
static void
stats_cases(void)
{
	static uint64_t st[30];
	const int mib[4] = {4, 2, 0, 24};
	// Goes in as the room in st, 240 bytes, and comes back as the size of the record, which is
	// printed.
	uint32_t len = sizeof(st);
	int r = sk_sysctl(mib, 4, st, &len, 0, 0);
	linen("ip stats", r < 0 ? r : (int)len);
	// Thresholds are printed instead of the counts, so the output stays the same when earlier
	// cases add or drop a few packets.
	line("ip stats delivered", st[14] > 10 ? "many" : "few");
	line("ip stats reassembled", st[17] >= 1 ? "1+" : "0");
	line("ip stats fragmented", st[18] >= 1 ? "1+" : "0");
}

// The 8 byte ICMP header is built by hand in buf, with the payload right after it. Since k is the
// sequence number and also shifts the payload pattern, a late reply to an earlier size cannot pass
// for the current one.
static void
raw_cases(void)
{
	const uint32_t LO = 0x7f000001;
	int s = sk_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	linen("raw icmp socket", s < 0 ? s : 0);
	int rb = 70000;
	sk_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rb, sizeof(rb));
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	struct sin a = mk(LO, 0);
	static const int sizes[] = {1, 56, 1472, 4000};
	for (unsigned k = 0; k < sizeof(sizes) / sizeof(sizes[0]); k++) {
		const int n = sizes[k];
		uint8_t *p = buf;
		// Clears the checksum field too, which must be zero while the checksum is computed.
		memset(p, 0, 8);
		p[0] = 8;
		p[4] = 0x12;
		p[5] = 0x34;
		p[7] = (uint8_t)k;
		for (int i = 0; i < n; i++)
			p[8 + i] = (uint8_t)(i + k);
		uint16_t c = cksum(p, 8 + n);
		p[2] = (uint8_t)(c >> 8);
		p[3] = (uint8_t)c;
		int r = sk_sendto(s, p, (uint32_t)(8 + n), 0, &a, sizeof(a));
		int got = -1;
		// The socket may also receive other ICMP messages, so up to four are looked at before
		// giving up. got stays -1 when none of them matches.
		for (int tries = 0; tries < 4 && r >= 0; tries++) {
			int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, 0, 0);
			if (g < 0)
				break;
			// A raw socket delivers the IP header as well. Its low four bits count 32-bit words:
			// 0x45 gives 5 * 4 = 20 bytes to skip.
			const int ihl = (rbuf[0] & 15) * 4;
			const uint8_t *q = rbuf + ihl;
			if (q[0] == 0 && q[4] == 0x12 && q[5] == 0x34 && q[7] == k) {
				// For the 56 byte echo, g is 84, and 84 - 20 - 8 gives back 56.
				got = g - ihl - 8;
				// Summing a message together with its own checksum gives 0 when it is undamaged.
				// -2 tells a damaged reply from a missing one.
				if (cksum(q, g - ihl) != 0 || memcmp(q + 8, p + 8, (uint32_t)n) != 0)
					got = -2;
				break;
			}
		}
		out_str("echo ");
		out_dec(n);
		out_str(": ");
		out_dec(r < 0 ? r : got);
		out_nl();
		out_flush();
	}
	// A port unreachable quotes the header and the first 8 bytes.
	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin closed = mk(LO, 5998);
	sk_sendto(u, buf, 100, 0, &closed, sizeof(closed));
	int quoted = -1;
	for (int tries = 0; tries < 4; tries++) {
		int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, 0, 0);
		if (g < 0)
			break;
		const int ihl = (rbuf[0] & 15) * 4;
		// Type 3 with code 3 is a port unreachable. What follows its 8 byte header is the quoted
		// part of the datagram, 20 + 8 = 28 bytes with a plain IP header.
		if (rbuf[ihl] == 3 && rbuf[ihl + 1] == 3) {
			quoted = g - ihl - 8;
			break;
		}
	}
	linen("port unreachable quotes", quoted);
	sk_close(u);
	// A header of our own whose length field disagrees with the datagram.
	int h = sk_socket(AF_INET, SOCK_RAW, 253);
	int one = 1;
	sk_setsockopt(h, IPPROTO_IP, IP_HDRINCL, &one, sizeof(one));
	uint8_t *ip = buf;
	// Zeroes the identification at bytes 4 and 5, which the last line of this function reads back.
	memset(ip, 0, 68);
	ip[0] = 0x45;
	ip[2] = 0;
	ip[3] = 60;
	ip[8] = 64;
	// The same protocol number as the socket h, so that the looped back datagram is delivered to
	// h.
	ip[9] = 253;
	// mk already stored the address in network order, so its bytes can be copied as they are.
	// Source and destination are both 127.0.0.1.
	memcpy(ip + 12, &a.addr, 4);
	memcpy(ip + 16, &a.addr, 4);
	linen("hdrincl length mismatch", sk_sendto(h, ip, 68, 0, &a, sizeof(a)));
	// Now the length field agrees with the 68 bytes handed over, and nothing else has changed
	// since the refused attempt.
	ip[3] = 68;
	linen("hdrincl", sk_sendto(h, ip, 68, 0, &a, sizeof(a)));
	sk_setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	int rr = sk_recvfrom(h, rbuf, sizeof(rbuf), 0, 0, 0);
	linen("hdrincl received", rr);
	linen("hdrincl id kept", rr >= 20 ? (rbuf[4] << 8 | rbuf[5]) : -1);
}

static int
inet_set(int proto, int node, int v)
{
	const int mib[4] = {4, 2, proto, node};
	return sk_sysctl(mib, 4, 0, 0, &v, sizeof(v));
}

// Errors and values share the return, so this suits only settings that are not negative. v starts
// at -1 so that a call which wrote nothing does not look like a setting of 0.
static int
inet_get(int proto, int node)
{
	const int mib[4] = {4, 2, proto, node};
	int v = -1;
	uint32_t len = sizeof(v);
	int r = sk_sysctl(mib, 4, &v, &len, 0, 0);
	return r < 0 ? r : v;
}

// A port unreachable about a UDP datagram of n bytes: the bytes quoted.
static int
unreach_quote(int raw, int n)
{
	// A fresh socket for each call, left unconnected, so the error is seen on raw only. raw needs
	// a receive timeout, because the loop ends early on a failed receive.
	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin closed = mk(0x7f000001, 5997);
	sk_sendto(u, buf, (uint32_t)n, 0, &closed, sizeof(closed));
	int quoted = -1;
	for (int tries = 0; tries < 4; tries++) {
		int g = sk_recvfrom(raw, rbuf, sizeof(rbuf), 0, 0, 0);
		if (g < 0)
			break;
		const int ihl = (rbuf[0] & 15) * 4;
		if (rbuf[ihl] == 3 && rbuf[ihl + 1] == 3) {
			quoted = g - ihl - 8;
			break;
		}
	}
	sk_close(u);
	return quoted;
}

// The ICMP, UDP and port-selection sysctl trees.
static void
sysctl_cases(void)
{
	linen("icmp returndatabytes", inet_get(1, 3));
	linen("icmp returndatabytes 7", inet_set(1, 3, 7));
	linen("icmp returndatabytes 513", inet_set(1, 3, 513));
	linen("icmp redirtimeout -1", inet_set(1, 6, -1));
	linen("icmp redirtimeout 0", inet_set(1, 6, 0));
	linen("icmp redirtimeout 600", inet_set(1, 6, 600));
	linen("ip mtudisctimeout -1", inet_set(0, 12, -1));
	int s = sk_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	// Both datagrams below are longer than the limit set for them, 200 against 100 and 400 against
	// 300, so the setting decides how much is quoted and not the datagram.
	inet_set(1, 3, 100);
	linen("quoted with 100", unreach_quote(s, 200));
	inet_set(1, 3, 300);
	linen("quoted with 300", unreach_quote(s, 400));
	inet_set(1, 3, 8);
	sk_close(s);
	static uint64_t st[96];
	const int im[4] = {4, 2, 1, 7};
	uint32_t len = sizeof(st);
	int r = sk_sysctl(im, 4, st, &len, 0, 0);
	linen("icmp stats", r < 0 ? r : (int)len);
	// udp_cases and raw_cases each provoked one and unreach_quote two more, which makes four. The
	// echo replies counted below are the four sizes sent by raw_cases.
	line("icmp stats port unreachables sent", st[16 + 3] >= 3 ? "3+" : "few");
	line("icmp stats echo replies sent", st[16 + 0] >= 4 ? "4+" : "few");
	linen("udp checksum", inet_get(17, 1));
	linen("udp sendspace", inet_get(17, 2));
	linen("udp recvspace", inet_get(17, 3));
	const int um[4] = {4, 2, 17, 5};
	// The previous call replaced len with the size it returned, so it must be set to the full room
	// again before each read.
	len = sizeof(st);
	r = sk_sysctl(um, 4, st, &len, 0, 0);
	linen("udp stats", r < 0 ? r : (int)len);
	const int udp[3] = {4, 2, 17};
	int rfc[5] = {4, 2, 17, sysctl_child_num(udp, 3, "rfc6056"), 0};
	line("rfc6056 node", rfc[3] > 0 ? "found" : "missing");
	// Children are looked up by name because their numbers are not fixed here. The first four
	// components of rfc must be filled in before this call.
	rfc[4] = sysctl_child_num(rfc, 4, "available");
	static char names[128];
	len = sizeof(names);
	r = sk_sysctl(rfc, 5, names, &len, 0, 0);
	line("rfc6056 available", r < 0 ? errname(r) : names);
	rfc[4] = sysctl_child_num(rfc, 4, "selected");
	// The length includes the terminating zero: ten letters and one more make 11. The other
	// selections count the same way.
	linen("rfc6056 select doublehash", sk_sysctl(rfc, 5, 0, 0, "doublehash", 11));
	len = sizeof(names);
	r = sk_sysctl(rfc, 5, names, &len, 0, 0);
	line("rfc6056 selected", r < 0 ? errname(r) : names);
	linen("rfc6056 select nonesuch", sk_sysctl(rfc, 5, 0, 0, "nonesuch", 9));
	// Random picks stay in the range and differ from the sequential ones.
	linen("rfc6056 select random_pick", sk_sysctl(rfc, 5, 0, 0, "random_pick", 12));
	int inrange = 0;
	for (int i = 0; i < 8; i++) {
		int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
		struct sin any = mk(0x7f000001, 0);
		sk_bind(u, &any, sizeof(any));
		int p = localport(u);
		// Adds 1 for a port inside the range. A negative error from localport fails the test and
		// adds nothing, so 8 means that all eight binds worked.
		inrange += p >= 49152 && p <= 65535;
		sk_close(u);
	}
	linen("random_pick ports in range", inrange);
	// Puts the sequential algorithm back as the default for the cases that follow.
	sk_sysctl(rfc, 5, 0, 0, "qor", 4);
}

// Does no bounds check: d must have room for both strings and the final zero.
static void
join(char *d, const char *a, const char *b)
{
	while (*a)
		*d++ = *a++;
	while (*b)
		*d++ = *b++;
	*d = 0;
}

// A pcblist node measured and read: 640 bytes more per PCB opened (the
// measure adds room for 20); with a buffer, records of the family and
// socket type.
static void
pcblist_case(const char *what, int proto, int type, int nsock)
{
	const int parent[3] = {4, 2, proto};
	// Four more components: two unused, the element size and count.
	int mib[8] = {4, 2, proto, sysctl_child_num(parent, 3, "pcblist"), 0, 0, 640, 64};
	// One buffer for all the labels. That works because linen has printed a label before the next
	// join overwrites it. The longest suffix has 28 characters, so what may have up to 35.
	static char label[64];
	uint32_t before = 0, after = 0;
	// With no buffer the call only reports the size needed. It has to come before the sockets are
	// opened, as the growth is taken from the difference: three sockets at 640 bytes each give
	// 1920.
	int r = sk_sysctl(mib, 8, 0, &before, 0, 0);
	// Room for four, so nsock must not exceed that.
	int socks[4];
	for (int i = 0; i < nsock; i++)
		socks[i] = sk_socket(AF_INET, type, type == SOCK_RAW ? 253 : 0);
	if (r == 0)
		r = sk_sysctl(mib, 8, 0, &after, 0, 0);
	join(label, what, " pcblist measure grows by");
	linen(label, r < 0 ? r : (int)(after - before));
	join(label, what, " pcblist measure slack");
	linen(label, r < 0 ? r : before >= 20 * 640 ? 1 : 0);
	static uint8_t recs[640 * 64];
	uint32_t len = sizeof(recs);
	r = sk_sysctl(mib, 8, recs, &len, 0, 0);
	int ok = 0, n = 0;
	// Stops at the last whole record that fits in len. ok counts the matching records and n all of
	// them.
	for (uint32_t off = 0; r == 0 && off + 640 <= len; off += 640, n++) {
		// ki_family at 24, ki_type at 28 (after three 64-bit addresses).
		ok += *(const uint32_t *)(recs + off + 24) == 2 &&
		    *(const int32_t *)(recs + off + 28) == type;
	}
	join(label, what, " pcblist records of the type");
	// At least nsock and not exactly that many, because sockets left open by earlier groups are
	// listed as well. ok == n demands that no record of another family or type slipped in.
	linen(label, r < 0 ? r : ok >= nsock && ok == n ? 1 : 0);
	// An element size smaller than the 640 byte record, to see how the node answers it.
	mib[6] = 100;
	join(label, what, " pcblist element 100");
	linen(label, sk_sysctl(mib, 8, recs, &len, 0, 0));
	for (int i = 0; i < nsock; i++)
		sk_close(socks[i]);
}

// Addresses by prefix on lo0: added, found by prefix and as the first,
// deleted, and the malformed requests refused.
struct laddrreq {
	// Passed to the kernel as it stands, so the layout is fixed: 16 + 8 + 128 + 128 = 280 bytes.
	// The unions keep 128 bytes for an address whatever its family.
	char name[16];
	uint32_t flags, prefixlen;
	union { struct sin sin; uint8_t space[128]; } addr, dst;
};

static int
lifaddr(int s, uint32_t cmd, uint32_t a, uint32_t plen, uint32_t flags, struct laddrreq *r)
{
	// Wipes the previous answer, so a caller has to read what it needs from r before the next
	// call.
	memset(r, 0, sizeof(*r));
	memcpy(r->name, "lo0", 4);
	r->flags = flags;
	r->prefixlen = plen;
	// With a == 0 the address stays entirely zero, family included, which is how the caller asks
	// for the first address.
	if (a != 0)
		r->addr.sin = mk(a, 0);
	return sk_ioctl(s, cmd, r);
}

static void
lifaddr_cases(int s)
{
	static struct laddrreq r;
	enum { ADD = 0x8118691c, GET = 0xc118691d, DEL = 0x8118691e, PREFIX = 0x8000 };
	linen("lifaddr add 10.1.2.3/24", lifaddr(s, ADD, 0x0a010203, 24, 0, &r));
	int g = lifaddr(s, GET, 0x0a010200, 24, PREFIX, &r);
	// A successful call that returns some other address prints 0, because errname gives "0" for
	// results that are not errors.
	line("lifaddr get 10.1.2.0/24", g == 0 && r.addr.sin.addr == hl(0x0a010203) ? "10.1.2.3" : errname(g));
	linen("lifaddr get prefix length", g == 0 ? (int)r.prefixlen : g);
	g = lifaddr(s, GET, 0, 0, 0, &r);
	line("lifaddr get first", g == 0 && r.addr.sin.addr == hl(0x7f000001) ? "127.0.0.1" : errname(g));
	linen("lifaddr get host bits under prefix", lifaddr(s, GET, 0x0a010203, 24, PREFIX, &r));
	linen("lifaddr add with prefix flag", lifaddr(s, ADD, 0x0a010204, 24, PREFIX, &r));
	linen("lifaddr add prefix 33", lifaddr(s, ADD, 0x0a010204, 33, 0, &r));
	linen("lifaddr delete 10.1.2.3", lifaddr(s, DEL, 0x0a010203, 0, 0, &r));
	linen("lifaddr delete again", lifaddr(s, DEL, 0x0a010203, 0, 0, &r));
	linen("lifaddr get 10.1.2.0/24 gone", lifaddr(s, GET, 0x0a010200, 24, PREFIX, &r));
}

// A socket's own port-selection algorithm, and the other UDP-level options.
static void
pcb_cases(void)
{
	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	int v = 0;
	linen("udp algo 0", sk_setsockopt(u, 17, 200, &v, 4));
	v = 6;
	linen("udp algo 6", sk_setsockopt(u, 17, 200, &v, 4));
	v = 0xffff;
	linen("udp algo default", sk_setsockopt(u, 17, 200, &v, 4));
	v = 1;
	linen("udp encap", sk_setsockopt(u, 17, 100, &v, 4));
	linen("udp option 7", sk_setsockopt(u, 17, 7, &v, 4));
	uint32_t len = 4;
	linen("udp get algo", sk_getsockopt(u, 17, 200, &v, &len));
	sk_close(u);
	// Under a random default, sockets that chose the sequential
	// algorithm get consecutive ports.
	const int udp[3] = {4, 2, 17};
	int rfc[5] = {4, 2, 17, sysctl_child_num(udp, 3, "rfc6056"), 0};
	rfc[4] = sysctl_child_num(rfc, 4, "selected");
	// The default is made random on purpose: consecutive ports can then be put down to the
	// algorithm each socket chose, not to the default.
	sk_sysctl(rfc, 5, 0, 0, "random_pick", 12);
	int a = sk_socket(AF_INET, SOCK_DGRAM, 0), b = sk_socket(AF_INET, SOCK_DGRAM, 0);
	v = 0;
	sk_setsockopt(a, 17, 200, &v, 4);
	sk_setsockopt(b, 17, 200, &v, 4);
	struct sin any = mk(0x7f000001, 0);
	sk_bind(a, &any, sizeof(any));
	sk_bind(b, &any, sizeof(any));
	// The sequential algorithm counts downwards, so the second socket is expected one below the
	// first, for example 65000 and then 64999.
	line("own qor under a random default", localport(b) == localport(a) - 1 ? "consecutive" : "not");
	sk_close(a);
	sk_close(b);
	sk_sysctl(rfc, 5, 0, 0, "qor", 4);
	pcblist_case("udp", 17, SOCK_DGRAM, 3);
	pcblist_case("raw", 255, SOCK_RAW, 1);
	linen("ip gifttl", inet_get(0, 15));
	linen("ip forwsrcrt", inet_get(0, 5));
	linen("ip forwsrcrt 0 as root", inet_set(0, 5, 0));
	linen("ip forwsrcrt now", inet_get(0, 5));
	// Set back to 1 so that the child in main, which tries the same change as an ordinary user,
	// starts from the usual value.
	inet_set(0, 5, 1);
}

// Multicast state naming an interface that is destroyed: the socket
// forgets it, memberships elsewhere stay.
static void
purgeif_cases(void)
{
	enum { SIOCIFCREATE = 0x8090697a, SIOCIFDESTROY = 0x80906979, IP_MULTICAST_IF = 9,
		IP_DROP_MEMBERSHIP = 13, AF_INET6 = 24, IPPROTO_IPV6 = 41, IPV6_MULTICAST_IF = 9,
		IPV6_JOIN_GROUP = 12, IPV6_LEAVE_GROUP = 13 };
	const uint32_t LO = 0x7f000001, TAP = 0x0a090001;
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, "tap0", 5);
	linen("tap0 create", sk_ioctl(s, SIOCIFCREATE, &ifr));
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "tap0", 5);
	ar.addr = mk(TAP, 0);
	ar.mask = mk(0xffffff00, 0);
	ar.mask.family = 0;
	// Eight bytes reach just to the end of the address: length, family, port and 4 address bytes.
	ar.mask.len = 8;
	linen("tap0 address", sk_ioctl(s, 0x8040691a, &ar));
	// lo0's address comes first but has no broadcast and faces nobody.
	int bc = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin lb = mk(0xffffffff, 7001), got_a;
	linen("connect to the limited broadcast", sk_connect(bc, &lb, sizeof(lb)));
	uint32_t alen = sizeof(got_a);
	int ar0 = sk_getpeername(bc, &got_a, &alen);
	line("limited broadcast peer",
	    ar0 != 0 ? errname(ar0) : got_a.addr == hl(0x0a0900ff) ? "10.9.0.255" : "other");
	int far = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin unrouted = mk(0xc0000201, 7001);
	ar0 = sk_connect(far, &unrouted, sizeof(unrouted));
	// getpeername may have changed alen, so the full size is set again.
	alen = sizeof(got_a);
	if (ar0 == 0)
		ar0 = sk_getsockname(far, &got_a, &alen);
	line("source toward an unrouted destination",
	    ar0 != 0 ? errname(ar0) : got_a.addr == hl(TAP) ? "10.9.0.1" : "other");
	sk_close(bc);
	sk_close(far);
	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	uint32_t ifa = hl(TAP);
	linen("multicast if tap0", sk_setsockopt(u, IPPROTO_IP, IP_MULTICAST_IF, &ifa, 4));
	// The tap0 membership is joined between two on lo0, so its removal has to close a gap in the
	// middle without losing either neighbour.
	struct { uint32_t group, ifaddr; } mreq[3] = {
		{hl(0xef020202), hl(LO)}, {hl(0xef010101), hl(TAP)}, {hl(0xef030303), hl(LO)}};
	for (int i = 0; i < 3; i++)
		if (sk_setsockopt(u, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq[i], 8) != 0)
			linen("join failed", i);
	// The newest interface has the highest index: the last one that is not ENXIO.
	int u6 = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	// Stays 0 if no index from 1 to 31 is accepted. The probing itself sets the option, and the
	// call after the loop repeats it to print the answer.
	uint32_t tapidx = 0;
	for (uint32_t i = 1; i < 32; i++)
		if (sk_setsockopt(u6, IPPROTO_IPV6, IPV6_MULTICAST_IF, &i, 4) != -6)
			tapidx = i;
	linen("ipv6 multicast if tap0", sk_setsockopt(u6, IPPROTO_IPV6, IPV6_MULTICAST_IF, &tapidx, 4));
	struct { uint8_t group[16]; uint32_t ifindex; } m6;
	memset(&m6, 0, sizeof(m6));
	m6.group[0] = 0xff;
	m6.group[1] = 0x05;
	m6.group[15] = 3;
	m6.ifindex = tapidx;
	linen("ipv6 join on tap0", sk_setsockopt(u6, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m6, sizeof(m6)));
	linen("tap0 destroy", sk_ioctl(s, SIOCIFDESTROY, &ifr));

	// u still had tap0 as its multicast interface when tap0 went away, so this send would meet any
	// reference left behind.
	struct sin grp = mk(0xef010101, 7000);
	linen("send to the group after destroy", sk_sendto(u, "m", 1, 0, &grp, sizeof(grp)));
	linen("drop on destroyed tap0", sk_setsockopt(u, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq[1], 8));
	// A zero interface address leaves the group as the only key, which tells a membership that is
	// gone from one whose address no longer resolves.
	mreq[1].ifaddr = 0;
	linen("drop by group alone", sk_setsockopt(u, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq[1], 8));
	linen("drop on lo0 kept", sk_setsockopt(u, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq[2], 8));
	linen("drop on lo0 kept too", sk_setsockopt(u, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq[0], 8));
	// Starts at 1 so that a 0 read back must have been written by the call.
	uint32_t got = 1, len = 4;
	int r = sk_getsockopt(u, IPPROTO_IP, IP_MULTICAST_IF, &got, &len);
	line("multicast if after destroy", r != 0 ? errname(r) : got == 0 ? "INADDR_ANY" : "stale");
	got = 1;
	len = 4;
	r = sk_getsockopt(u6, IPPROTO_IPV6, IPV6_MULTICAST_IF, &got, &len);
	linen("ipv6 multicast if after destroy", r != 0 ? r : (int)got);
	m6.ifindex = 0;
	linen("ipv6 leave after destroy", sk_setsockopt(u6, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &m6, sizeof(m6)));
	// An IPv6 socket address written out by hand: 1 + 1 + 2 + 4 + 16 + 4 = 28 bytes, the value put
	// in len. scope stays 0, so the address names no interface.
	struct { uint8_t len, family; uint16_t port; uint32_t flow; uint8_t addr[16]; uint32_t scope; } g6;
	memset(&g6, 0, sizeof(g6));
	g6.len = 28;
	g6.family = AF_INET6;
	g6.port = hs(7000);
	memcpy(g6.addr, m6.group, 16);
	linen("ipv6 send to the group after destroy", sk_sendto(u6, "m", 1, 0, &g6, sizeof(g6)));
	linen("close", sk_close(u));
	linen("ipv6 close", sk_close(u6));
	sk_close(s);
}

int
main(void)
{
	// Only descriptor 0 is accepted, as the copies to 1 and 2 are made from it.
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	linen("socket", s < 0 ? s : 0);
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "lo0", 4);
	ar.addr = mk(0x7f000001, 0);
	ar.mask = mk(0xff000000, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	linen("aifaddr", sk_ioctl(s, 0x8040691a, &ar));
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, "lo0", 4);
	int r = sk_ioctl(s, 0xc0906921, &ifr);
	line("gifaddr", r == 0 && ifr.u.sin.addr == hl(0x7f000001) ? "127.0.0.1" : errname(r));
	// Cleared again so that the address from the previous request cannot be taken for the netmask.
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, "lo0", 4);
	r = sk_ioctl(s, 0xc0906925, &ifr);
	line("gifnetmask", r == 0 && ifr.u.sin.addr == hl(0xff000000) ? "255.0.0.0" : errname(r));
	linen("unknown request", sk_ioctl(s, 0xc0906999, &ifr) == -25 ? 25 : -1);
	lifaddr_cases(s);
	udp_cases();
	raw_cases();
	port_cases();
	stats_cases();
	sysctl_cases();
	pcb_cases();
	purgeif_cases();
	// An ordinary user may neither bind a reserved port nor open a raw socket.
	int pid = sk_fork();
	if (pid == 0) {
		// Done in a child because root cannot be regained afterwards, and the parent still needs
		// it for the halt.
		sk_setuid(100);
		int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
		struct sin low = mk(0x7f000001, 81), high = mk(0x7f000001, 5081);
		linen("udp bind reserved as user", sk_bind(u, &low, sizeof(low)));
		linen("udp bind unreserved as user", sk_bind(u, &high, sizeof(high)));
		int rs = sk_socket(AF_INET, SOCK_RAW, 1);
		linen("raw socket as user", rs < 0 ? rs : 0);
		linen("ip forwsrcrt as user", inet_set(0, 5, 0));
		sk_exit(0);
	}
	int st;
	// Waits so that the child's lines come out before the closing one and before the machine
	// halts.
	sk_wait4(pid, &st, 0, 0);
	out_str("inet: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
