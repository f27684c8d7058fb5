// ESP between the board and a host peer over mvgbe0's TAP: /sbin/init of
// an FFS root. It gives mvgbe0 10.77.0.2/24, adds one ESP SA each way
// (AES-CBC with HMAC-SHA1) through a key socket, puts a policy requiring
// ESP on its UDP socket at port 7000 in both directions, and echoes what
// arrives there until "quit"; then the same over IPv6 between
// 2001:db8:1::2 and the host's 2001:db8:1::1; last, AH (HMAC-SHA1) in
// transport mode on a second IPv4 socket at port 7001, and ESP in tunnel
// mode between the same two ends on a third at port 7002, the same tunnel
// for a host behind the host (the host a gateway) at port 7004, AH over
// ESP at port 7005, the gateway's tunnel over IPv6 at port 7006, AH over
// ESP over IPv6 at port 7007; then
// every cipher and MAC in turn at port 7003.
#include "key_msg.h"

enum { ADD = 3, FLUSH = 9, SATYPE_AH = 2, SATYPE_ESP = 3, PROTO_AH = 51, EXT_KEY_AUTH = 8, EXT_KEY_ENCRYPT = 9, AALG_SHA1HMAC = 3,
	EALG_AESCBC = 12, IP_IPSEC_POLICY = 22, POLICY_IPSEC = 2, PROTO_ESP = 50,
	MODE_TRANSPORT = 1, MODE_TUNNEL = 2, LEVEL_REQUIRE = 2, LEVEL_UNIQUE = 3, TUNNEL_REQID = 7, IPPROTO_IPV6 = 41, IPV6_IPSEC_POLICY = 28 };

struct sin6 { uint8_t len, family; uint16_t port; uint32_t flow; uint8_t addr[16]; uint32_t scope; };
struct in6_lifetime { int64_t expire, preferred; uint32_t vltime, pltime; };
struct in6_aliasreq { char name[16]; struct sin6 addr, dst, mask; uint32_t flags;
	struct in6_lifetime lt; };

// The compiler's division helpers name this for a division by zero.
int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};
static uint8_t rbuf[9000];
static const uint32_t HOST = 0x0a4d0001, ME = 0x0a4d0002;

// The host peer keys its side alike.
static const uint8_t enc_in[16] = "board-in-aeskey";
static const uint8_t auth_in[20] = "board-in-hmac-sha1!";
static const uint8_t enc_out[16] = "board-outaeskey";
static const uint8_t auth_out[20] = "board-outhmacsha1!!";

// [2001:db8:1::last]:port
static struct sin6
global(uint8_t last, uint16_t port)
{
	struct sin6 a;
	memset(&a, 0, sizeof(a));
	a.len = 28;
	a.family = AF_INET6;
	a.port = hs(port);
	a.addr[0] = 0x20;
	a.addr[1] = 0x01;
	a.addr[2] = 0x0d;
	a.addr[3] = 0xb8;
	a.addr[5] = 1;
	a.addr[15] = last;
	return a;
}

static void
addr_ext6(int exttype, uint8_t last)
{
	close_policy();
	put16(n, 5);
	put16(n + 2, (uint16_t)exttype);
	msg[n + 4] = 255;
	msg[n + 5] = 128;
	struct sin6 a = global(last, 0);
	memcpy(msg + n + 8, &a, sizeof(a));
	n += 40;
}

static void
key_ext(int exttype, const uint8_t *k, uint32_t bytes)
{
	const uint32_t padded = (bytes + 7) & ~7u;
	put16(n, (uint16_t)((8 + padded) / 8));
	put16(n + 2, (uint16_t)exttype);
	put16(n + 4, (uint16_t)(bytes * 8));
	memcpy(msg + n + 8, k, bytes);
	n += 8 + padded;
}

// The errno of the reply to the message of type and seq just built, or
// the send's error.
static int
key_call(int ks, int type, uint32_t seq)
{
	const uint32_t len = finish();
	int r = sk_sendto(ks, msg, len, 0, 0, 0);
	if (r < 0)
		return r;
	for (int tries = 0; tries < 4; tries++) {
		r = sk_recvfrom(ks, rbuf, sizeof(rbuf), 0, 0, 0);
		if (r < 16)
			return r < 0 ? r : -22;
		if (rbuf[1] == type && get32(rbuf + 8) == seq)
			return -rbuf[2];
	}
	return -1;
}

struct alg {
	uint8_t satype, ealg, eklen, aalg, aklen, v6, tunnel;
};

// IPv4 ends, or IPv6 ones (2001:db8:1::src and ::dst) when v6; a
// tunnel-mode SA under TUNNEL_REQID when tunnel. ESP's NULL takes a key of
// no bits; no MAC, no MAC key.
static int
add_sa_alg(int ks, uint32_t spi, uint32_t src, uint32_t dst, const struct alg *a,
    const uint8_t *ek, const uint8_t *ak, uint32_t seq, int v6, int tunnel)
{
	hdr(ADD, a->satype, seq);
	sa_ext(spi);
	msg[n - 16 + 8] = 32;		// replay window
	msg[n - 16 + 10] = a->aalg;
	msg[n - 16 + 11] = a->ealg;
	if (tunnel) {
		put16(n, 2);
		put16(n + 2, 19);	// mode and reqid
		msg[n + 4] = MODE_TUNNEL;
		put32(n + 12, TUNNEL_REQID);
		n += 16;
	}
	if (v6) {
		addr_ext6(5, (uint8_t)src);
		addr_ext6(6, (uint8_t)dst);
	} else {
		addr4(5, src, 32);
		addr4(6, dst, 32);
	}
	if (a->aklen)
		key_ext(EXT_KEY_AUTH, ak, a->aklen);
	if (a->satype == SATYPE_ESP)
		key_ext(EXT_KEY_ENCRYPT, ek, a->eklen);
	return key_call(ks, ADD, seq);
}

static const struct alg esp_aes_sha1 = {SATYPE_ESP, EALG_AESCBC, 16, AALG_SHA1HMAC, 20, 0, 0};
static const struct alg ah_sha1 = {SATYPE_AH, 0, 0, AALG_SHA1HMAC, 20, 0, 0};

// An AH SA when ek is null.
static int
add_sa_mode(int ks, uint32_t spi, uint32_t src, uint32_t dst, const uint8_t *ek,
    const uint8_t *ak, uint32_t seq, int v6, int tunnel)
{
	return add_sa_alg(ks, spi, src, dst, ek ? &esp_aes_sha1 : &ah_sha1, ek, ak, seq, v6,
	    tunnel);
}

static int
add_sa(int ks, uint32_t spi, uint32_t src, uint32_t dst, const uint8_t *ek, const uint8_t *ak,
    uint32_t seq, int v6)
{
	return add_sa_mode(ks, spi, src, dst, ek, ak, seq, v6, 0);
}

static int
set_policy_proto(int s, int dir, int v6, int proto)
{
	hdr(0, 0, 0);
	policy(POLICY_IPSEC, dir);
	request(proto, MODE_TRANSPORT, LEVEL_REQUIRE, 0);
	close_policy();
	return v6 ? sk_setsockopt(s, IPPROTO_IPV6, IPV6_IPSEC_POLICY, msg + 16, n - 16)
		  : sk_setsockopt(s, IPPROTO_IP, IP_IPSEC_POLICY, msg + 16, n - 16);
}

// A tunnel of proto between the two ends, held to the tunnel's own SAs.
static int
set_tunnel_policy_proto(int s, int dir, int v6, int proto)
{
	hdr(0, 0, 0);
	policy(POLICY_IPSEC, dir);
	request(proto, MODE_TUNNEL, LEVEL_UNIQUE, TUNNEL_REQID);
	if (v6) {
		struct sin6 a = global(dir == 1 ? 1 : 2, 0), b = global(dir == 1 ? 2 : 1, 0);
		put16(n - 8, 8 + 2 * sizeof(a));
		memcpy(msg + n, &a, sizeof(a));
		memcpy(msg + n + sizeof(a), &b, sizeof(b));
		n += 2 * sizeof(a);
	} else {
		struct sin a = mk(dir == 1 ? HOST : ME, 0), b = mk(dir == 1 ? ME : HOST, 0);
		put16(n - 8, 8 + 2 * sizeof(a));
		memcpy(msg + n, &a, sizeof(a));
		memcpy(msg + n + sizeof(a), &b, sizeof(b));
		n += 2 * sizeof(a);
	}
	close_policy();
	return v6 ? sk_setsockopt(s, IPPROTO_IPV6, IPV6_IPSEC_POLICY, msg + 16, n - 16)
		  : sk_setsockopt(s, IPPROTO_IP, IP_IPSEC_POLICY, msg + 16, n - 16);
}

static int
set_policy(int s, int dir, int v6)
{
	return set_policy_proto(s, dir, v6, PROTO_ESP);
}

// Counter i of the n in net.inet.<proto>.<name>; -1 when the node is
// missing or holds another number of counters.
static int
stat_of(int proto, const char *name, uint32_t n, int i)
{
	int mib[4] = {4, 2, proto, 0};
	mib[3] = sysctl_child_num(mib, 3, name);
	if (mib[3] < 0)
		return -1;
	static uint64_t st[300];
	uint32_t len = sizeof(st);
	if (sk_sysctl(mib, 4, st, &len, 0, 0) < 0 || len != n * 8)
		return -1;
	return (int)st[i];
}

// Echoes what the socket gets until "quit" or 40 idle seconds; how many.
static int
echo(int s)
{
	int echoed = 0;
	for (int idle = 0; idle < 40;) {
		struct sin6 from;
		uint32_t flen = sizeof(from);
		int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, &from, &flen);
		if (g < 0) {
			idle++;
			continue;
		}
		if (g == 4 && memcmp(rbuf, "quit", 4) == 0)
			break;
		if (sk_sendto(s, rbuf, (uint32_t)g, 0, &from, flen) == g)
			echoed++;
	}
	return echoed;
}

// Every cipher and MAC the host peer also has, one SA pair at a time on
// the sockets at port 7003, then AH over IPv6 and tunnels of both
// protocols over both families; ipsec_tap_test.py holds the same table.
static const struct alg algs[] = {
	{SATYPE_ESP, EALG_AESCBC, 32, 5, 32, 0, 0},	// AES-CBC-256, HMAC-SHA2-256
	{SATYPE_ESP, EALG_AESCBC, 24, 6, 48, 0, 0},	// AES-CBC-192, HMAC-SHA2-384
	{SATYPE_ESP, EALG_AESCBC, 16, 7, 64, 0, 0},	// AES-CBC-128, HMAC-SHA2-512
	{SATYPE_ESP, 20, 20, 0, 0, 0, 0},		// AES-GCM-128
	{SATYPE_ESP, 20, 36, 0, 0, 0, 0},		// AES-GCM-256
	{SATYPE_ESP, 2, 8, 2, 16, 0, 0},		// DES, HMAC-MD5
	{SATYPE_ESP, 3, 24, AALG_SHA1HMAC, 20, 0, 0},	// 3DES, HMAC-SHA1
	{SATYPE_ESP, 7, 16, 2, 16, 0, 0},		// Blowfish, HMAC-MD5
	{SATYPE_ESP, 11, 0, AALG_SHA1HMAC, 20, 0, 0},	// NULL, HMAC-SHA1
	{SATYPE_AH, 0, 0, 2, 16, 0, 0},			// HMAC-MD5
	{SATYPE_AH, 0, 0, 5, 32, 0, 0},			// HMAC-SHA2-256
	{SATYPE_AH, 0, 0, 6, 48, 0, 0},			// HMAC-SHA2-384
	{SATYPE_AH, 0, 0, 7, 64, 0, 0},			// HMAC-SHA2-512
	{SATYPE_AH, 0, 0, AALG_SHA1HMAC, 20, 1, 0},	// IPv6, HMAC-SHA1
	{SATYPE_AH, 0, 0, 5, 32, 0, 1},			// tunnel, HMAC-SHA2-256
	{SATYPE_AH, 0, 0, AALG_SHA1HMAC, 20, 1, 1},	// IPv6 tunnel, HMAC-SHA1
	{SATYPE_ESP, EALG_AESCBC, 16, AALG_SHA1HMAC, 20, 1, 1},	// IPv6 tunnel
	{SATYPE_ESP, 13, 20, AALG_SHA1HMAC, 20, 0, 0},	// AES-CTR-128, HMAC-SHA1
	{SATYPE_ESP, 13, 36, 5, 32, 1, 0},		// IPv6, AES-CTR-256, HMAC-SHA2-256
	{SATYPE_AH, 0, 0, 5, 32, 1, 0},			// IPv6, HMAC-SHA2-256, 4 pad bytes
	{SATYPE_AH, 0, 0, 6, 48, 1, 0},			// IPv6, HMAC-SHA2-384, 4 pad bytes
	{SATYPE_ESP, 6, 16, AALG_SHA1HMAC, 20, 0, 0},	// CAST-128, HMAC-SHA1
};

// Key byte j of case i, inbound (out 0) or outbound (out 1).
static void
alg_key(uint8_t *k, int i, int out, int bytes)
{
	for (int j = 0; j < bytes; j++)
		k[j] = (uint8_t)(0x40 + 16 * i + 8 * out + 7 * j);
}

static void
alg_line(int i, const char *what, int v)
{
	out_str("alg ");
	out_dec(i);
	out_str(" ");
	linen(what, v);
}

// Each case: the SAs of the last flushed, the case's pair added, the
// socket's policies set to its protocol, then echoes until "quit".
static void
alg_cases(int ks)
{
	int s4 = sk_socket(AF_INET, SOCK_DGRAM, 0);
	sk_setsockopt(s4, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	struct sin any = mk(0, 7003);
	linen("alg bind", sk_bind(s4, &any, sizeof(any)));
	int s6 = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	sk_setsockopt(s6, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	struct sin6 me6 = global(2, 7003);
	linen("alg6 bind", sk_bind(s6, &me6, sizeof(me6)));
	for (int i = 0; i < (int)(sizeof(algs) / sizeof(algs[0])); i++) {
		const struct alg *a = &algs[i];
		const int proto = a->satype == SATYPE_AH ? PROTO_AH : PROTO_ESP;
		const int s = a->v6 ? s6 : s4;
		const uint32_t host = a->v6 ? 1 : HOST, me = a->v6 ? 2 : ME;
		uint8_t ek_in[40], ak_in[64], ek_out[40], ak_out[64];
		alg_key(ek_in, i, 0, a->eklen);
		alg_key(ak_in, i, 0, a->aklen);
		alg_key(ek_out, i, 1, a->eklen);
		alg_key(ak_out, i, 1, a->aklen);
		const uint32_t seq = 100 + 3 * (uint32_t)i;
		hdr(FLUSH, 0, seq);
		alg_line(i, "flush", key_call(ks, FLUSH, seq));
		const int in = add_sa_alg(ks, 0x3000 + (uint32_t)i, host, me, a, ek_in, ak_in,
		    seq + 1, a->v6, a->tunnel);
		alg_line(i, "in", in);
		const int out = add_sa_alg(ks, 0x4000 + (uint32_t)i, me, host, a, ek_out, ak_out,
		    seq + 2, a->v6, a->tunnel);
		alg_line(i, "out", out);
		for (int dir = 1; dir <= 2; dir++)
			alg_line(i, dir == 1 ? "policy in" : "policy out", a->tunnel
			    ? set_tunnel_policy_proto(s, dir, a->v6, proto)
			    : set_policy_proto(s, dir, a->v6, proto));
		out_str("alg ");
		out_dec(i);
		out_str(": ready\n");
		out_flush();
		// A refused SA would leave the socket deaf to the host's "quit".
		alg_line(i, "echoed", in == 0 && out == 0 ? echo(s) : 0);
	}
}

enum { PF_ROUTE = 34, RTM_ADD = 1, RTM_VERSION = 4, RTA_DST = 1, RTA_GATEWAY = 2, RTA_NETMASK = 4,
	RTF_UP = 1, RTF_GATEWAY = 2, RTF_STATIC = 0x800 };
struct rt_msghdr {
	uint16_t msglen;
	uint8_t version, type;
	uint16_t index, pad;
	int32_t flags, addrs, pid, seq, error, use, inits, pad2;
	uint64_t rmx[10];
};
_Static_assert(sizeof(struct rt_msghdr) == 120, "route message header");

// 10.78.0.0/24 through the host, the gateway of that network.
static int
route_behind_host(void)
{
	struct { struct rt_msghdr h; struct sin dst, gw, mask; } m;
	memset(&m, 0, sizeof(m));
	m.h.msglen = sizeof(m);
	m.h.version = RTM_VERSION;
	m.h.type = RTM_ADD;
	m.h.flags = RTF_UP | RTF_GATEWAY | RTF_STATIC;
	m.h.addrs = RTA_DST | RTA_GATEWAY | RTA_NETMASK;
	m.h.seq = 1;
	m.dst = mk(0x0a4e0000, 0);
	m.gw = mk(HOST, 0);
	m.mask = mk(0xffffff00, 0);
	int r = sk_socket(PF_ROUTE, SOCK_RAW, 0);
	if (r < 0)
		return r;
	int w = sk_sendto(r, &m, sizeof(m), 0, 0, 0);
	sk_close(r);
	return w < 0 ? w : 0;
}

// The host as a security gateway: a host behind it (10.78.0.1, on the
// host's tun device) reaches the socket at port 7004 through an ESP tunnel
// between the host's and the board's addresses on the TAP.
static void
gateway_case(int ks)
{
	int sg = sk_socket(AF_INET, SOCK_DGRAM, 0);
	sk_setsockopt(sg, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	linen("gw route", route_behind_host());
	hdr(FLUSH, 0, 50);
	linen("gw flush", key_call(ks, FLUSH, 50));
	linen("gw in", add_sa_mode(ks, 0x1005, HOST, ME, enc_in, auth_in, 51, 0, 1));
	linen("gw out", add_sa_mode(ks, 0x2005, ME, HOST, enc_out, auth_out, 52, 0, 1));
	linen("gw policy in", set_tunnel_policy_proto(sg, 1, 0, PROTO_ESP));
	linen("gw policy out", set_tunnel_policy_proto(sg, 2, 0, PROTO_ESP));
	struct sin any = mk(0, 7004);
	linen("gw bind", sk_bind(sg, &any, sizeof(any)));
	out_str("tapgw: ready\n");
	out_flush();
	linen("board gateway echoed", echo(sg));
}

// AH over ESP: one policy of two requests, ESP first, so that AH, the
// outer one, covers the ESP packet.
static int
set_bundle_policy(int s, int dir, int v6)
{
	hdr(0, 0, 0);
	policy(POLICY_IPSEC, dir);
	request(PROTO_ESP, MODE_TRANSPORT, LEVEL_REQUIRE, 0);
	request(PROTO_AH, MODE_TRANSPORT, LEVEL_REQUIRE, 0);
	close_policy();
	return v6 ? sk_setsockopt(s, IPPROTO_IPV6, IPV6_IPSEC_POLICY, msg + 16, n - 16)
		  : sk_setsockopt(s, IPPROTO_IP, IP_IPSEC_POLICY, msg + 16, n - 16);
}

static void
bundle_case(int ks)
{
	int sb = sk_socket(AF_INET, SOCK_DGRAM, 0);
	sk_setsockopt(sb, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	hdr(FLUSH, 0, 60);
	linen("bundle flush", key_call(ks, FLUSH, 60));
	linen("bundle esp in", add_sa(ks, 0x1006, HOST, ME, enc_in, auth_in, 61, 0));
	linen("bundle esp out", add_sa(ks, 0x2006, ME, HOST, enc_out, auth_out, 62, 0));
	linen("bundle ah in", add_sa(ks, 0x1007, HOST, ME, 0, auth_in, 63, 0));
	linen("bundle ah out", add_sa(ks, 0x2007, ME, HOST, 0, auth_out, 64, 0));
	linen("bundle policy in", set_bundle_policy(sb, 1, 0));
	linen("bundle policy out", set_bundle_policy(sb, 2, 0));
	struct sin any = mk(0, 7005);
	linen("bundle bind", sk_bind(sb, &any, sizeof(any)));
	out_str("tapbundle: ready\n");
	out_flush();
	linen("board bundle echoed", echo(sb));
}

// AH over ESP again over IPv6, at port 7007.
static void
bundle6_case(int ks)
{
	int sb = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	sk_setsockopt(sb, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	hdr(FLUSH, 0, 80);
	linen("bundle6 flush", key_call(ks, FLUSH, 80));
	linen("bundle6 esp in", add_sa(ks, 0x1009, 1, 2, enc_in, auth_in, 81, 1));
	linen("bundle6 esp out", add_sa(ks, 0x2009, 2, 1, enc_out, auth_out, 82, 1));
	linen("bundle6 ah in", add_sa(ks, 0x100a, 1, 2, 0, auth_in, 83, 1));
	linen("bundle6 ah out", add_sa(ks, 0x200a, 2, 1, 0, auth_out, 84, 1));
	linen("bundle6 policy in", set_bundle_policy(sb, 1, 1));
	linen("bundle6 policy out", set_bundle_policy(sb, 2, 1));
	struct sin6 me6 = global(2, 7007);
	linen("bundle6 bind", sk_bind(sb, &me6, sizeof(me6)));
	out_str("tapbundle6: ready\n");
	out_flush();
	linen("board bundle6 echoed", echo(sb));
}

// 2001:db8:2::/64 through the host, the gateway of that network; route
// messages round each address up to 8 bytes.
struct sin6_room { struct sin6 a; uint32_t pad; };

static int
route6_behind_host(void)
{
	struct { struct rt_msghdr h; struct sin6_room dst, gw, mask; } m;
	memset(&m, 0, sizeof(m));
	m.h.msglen = sizeof(m);
	m.h.version = RTM_VERSION;
	m.h.type = RTM_ADD;
	m.h.flags = RTF_UP | RTF_GATEWAY | RTF_STATIC;
	m.h.addrs = RTA_DST | RTA_GATEWAY | RTA_NETMASK;
	m.h.seq = 2;
	m.dst.a = global(0, 0);
	m.dst.a.addr[5] = 2;
	m.gw.a = global(1, 0);
	m.mask.a = global(0, 0);
	memset(m.mask.a.addr, 0, 16);
	memset(m.mask.a.addr, 0xff, 8);
	int r = sk_socket(PF_ROUTE, SOCK_RAW, 0);
	if (r < 0)
		return r;
	int w = sk_sendto(r, &m, sizeof(m), 0, 0, 0);
	sk_close(r);
	return w < 0 ? w : 0;
}

// The same gateway for a host behind it at 2001:db8:2::1, over IPv6.
static void
gateway6_case(int ks)
{
	int sg = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	sk_setsockopt(sg, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	linen("gw6 route", route6_behind_host());
	hdr(FLUSH, 0, 70);
	linen("gw6 flush", key_call(ks, FLUSH, 70));
	linen("gw6 in", add_sa_mode(ks, 0x1008, 1, 2, enc_in, auth_in, 71, 1, 1));
	linen("gw6 out", add_sa_mode(ks, 0x2008, 2, 1, enc_out, auth_out, 72, 1, 1));
	linen("gw6 policy in", set_tunnel_policy_proto(sg, 1, 1, PROTO_ESP));
	linen("gw6 policy out", set_tunnel_policy_proto(sg, 2, 1, PROTO_ESP));
	struct sin6 me6 = global(2, 7006);
	linen("gw6 bind", sk_bind(sg, &me6, sizeof(me6)));
	out_str("tapgw6: ready\n");
	out_flush();
	linen("board gateway6 echoed", echo(sg));
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "mvgbe0", 7);
	ar.addr = mk(ME, 0);
	ar.mask = mk(0xffffff00, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	linen("tap aifaddr", sk_ioctl(s, 0x8040691a, &ar));
	int ks = sk_socket(PF_KEY, SOCK_RAW, PF_KEY_V2);
	sk_setsockopt(ks, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	linen("sa in", add_sa(ks, 0x1001, HOST, ME, enc_in, auth_in, 1, 0));
	linen("sa out", add_sa(ks, 0x2001, ME, HOST, enc_out, auth_out, 2, 0));
	linen("policy in", set_policy(s, 1, 0));
	linen("policy out", set_policy(s, 2, 0));
	struct sin any = mk(0, 7000);
	linen("tap bind", sk_bind(s, &any, sizeof(any)));
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str("tap: ready\n");
	out_flush();
	linen("board echoed", echo(s));
	// What the window and the ICV check dropped, as a program reads it.
	linen("esp stats replay", stat_of(50, "esp_stats", 276, 10));
	linen("esp stats badauth", stat_of(50, "esp_stats", 276, 9));

	int s6 = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	sk_setsockopt(s6, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	struct in6_aliasreq ar6;
	memset(&ar6, 0, sizeof(ar6));
	memcpy(ar6.name, "mvgbe0", 7);
	ar6.addr = global(2, 0);
	ar6.mask = global(0, 0);
	memset(ar6.mask.addr, 0, 16);
	memset(ar6.mask.addr, 0xff, 8);
	ar6.lt.vltime = ar6.lt.pltime = 0xffffffffu;
	linen("tap6 aifaddr", sk_ioctl(s6, 0x8080696b, &ar6));
	linen("sa6 in", add_sa(ks, 0x1002, 1, 2, enc_in, auth_in, 3, 1));
	linen("sa6 out", add_sa(ks, 0x2002, 2, 1, enc_out, auth_out, 4, 1));
	linen("policy6 in", set_policy(s6, 1, 1));
	linen("policy6 out", set_policy(s6, 2, 1));
	// The address binds once its duplicate detection is over: a second
	// at a time.
	struct sin6 me6 = global(2, 7000);
	int b = sk_bind(s6, &me6, sizeof(me6));
	for (int k = 0; k < 10 && b == -49; k++) {
		sk_recvfrom(s6, rbuf, sizeof(rbuf), 0, 0, 0);
		b = sk_bind(s6, &me6, sizeof(me6));
	}
	linen("tap6 bind", b);
	out_str("tap6: ready\n");
	out_flush();
	linen("board6 echoed", echo(s6));

	int sa = sk_socket(AF_INET, SOCK_DGRAM, 0);
	sk_setsockopt(sa, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	linen("ah in", add_sa(ks, 0x1003, HOST, ME, 0, auth_in, 5, 0));
	linen("ah out", add_sa(ks, 0x2003, ME, HOST, 0, auth_out, 6, 0));
	linen("ah policy in", set_policy_proto(sa, 1, 0, PROTO_AH));
	linen("ah policy out", set_policy_proto(sa, 2, 0, PROTO_AH));
	struct sin any_ah = mk(0, 7001);
	linen("ah bind", sk_bind(sa, &any_ah, sizeof(any_ah)));
	out_str("tapah: ready\n");
	out_flush();
	linen("board ah echoed", echo(sa));
	linen("ah stats input", stat_of(51, "ah_stats", 35, 10));

	int st = sk_socket(AF_INET, SOCK_DGRAM, 0);
	sk_setsockopt(st, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	linen("tunnel in", add_sa_mode(ks, 0x1004, HOST, ME, enc_in, auth_in, 7, 0, 1));
	linen("tunnel out", add_sa_mode(ks, 0x2004, ME, HOST, enc_out, auth_out, 8, 0, 1));
	linen("tunnel policy in", set_tunnel_policy_proto(st, 1, 0, PROTO_ESP));
	linen("tunnel policy out", set_tunnel_policy_proto(st, 2, 0, PROTO_ESP));
	struct sin any_t = mk(0, 7002);
	linen("tunnel bind", sk_bind(st, &any_t, sizeof(any_t)));
	out_str("taptunnel: ready\n");
	out_flush();
	linen("board tunnel echoed", echo(st));
	linen("ipip stats input", stat_of(4, "ipip_stats", 10, 0));
	linen("ipcomp stats input", stat_of(108, "ipcomp_stats", 25, 7));
	gateway_case(ks);
	bundle_case(ks);
	gateway6_case(ks);
	bundle6_case(ks);
	alg_cases(ks);
	out_str("tap: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
