// Multicast options and memberships against interfaces that come and go:
// /sbin/init of an FFS root. A seeded walk creates and destroys tap clones,
// opens and closes UDP and UDP/IPv6 sockets, sets multicast interfaces,
// joins, leaves and sends, and checks every answer against a model in which
// a destroyed interface leaves nothing behind in any socket. It prints one
// line per disagreement and a final count, then halts.
#include "inet_util.h"

enum { SIOCIFCREATE = 0x8090697a, SIOCIFDESTROY = 0x80906979, SIOCAIFADDR = 0x8040691a,
	IP_MULTICAST_IF = 9, IP_DROP_MEMBERSHIP = 13, AF_INET6 = 24, IPPROTO_IPV6 = 41,
	IPV6_MULTICAST_IF = 9, IPV6_JOIN_GROUP = 12, IPV6_LEAVE_GROUP = 13,
	E_NXIO = -6, E_EXIST = -17, E_ADDRINUSE = -48, E_ADDRNOTAVAIL = -49, E_TOOMANYREFS = -59,
	NTAP = 4, NSOCK = 6, NGROUP = 6, MAXMEMB = 20, MAXIDX = 64, STEPS = 2000 };
#define SEED 0x4b42f00du

struct memb { int group, tap; };
struct sockm {
	int fd, v6;		// fd < 0: slot free
	int mif;		// tap of the multicast interface, -1: none
	int n;
	struct memb m[MAXMEMB + 4];	// v4: kernel order (appended); v6: newest first
};
static struct sockm sk[NSOCK];
static int alive[NTAP], tapidx[NTAP];
static uint8_t used[MAXIDX];
static uint32_t rng = SEED;
static int step, mismatches;
static int ctl, probe;

static uint32_t
rnd(uint32_t n)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return (uint32_t)(((uint64_t)rng * n) >> 32);
}

static void
check(const char *what, int a, int b, int got, int want)
{
	if (got == want)
		return;
	mismatches++;
	if (mismatches > 30)
		return;
	out_str("mismatch step ");
	out_dec(step);
	out_str(" ");
	out_str(what);
	out_str(" ");
	out_dec(a);
	out_str(" ");
	out_dec(b);
	out_str(": got ");
	out_dec(got);
	out_str(" want ");
	out_dec(want);
	out_nl();
	out_flush();
}

static void
tapname(char *n, int t)
{
	memcpy(n, "tap0", 5);
	n[3] = (char)('0' + t);
}

static uint32_t tapaddr(int t) { return 0x0a090001u | (uint32_t)t << 8; }
static uint32_t group4(int g) { return 0xef0b0001u + (uint32_t)g; }

static void
group6(uint8_t *a, int g)
{
	memset(a, 0, 16);
	a[0] = 0xff;
	a[1] = 0x0e;
	a[14] = 0x4b;
	a[15] = (uint8_t)(g + 1);
}

static int
idx_valid(uint32_t i)
{
	return sk_setsockopt(probe, IPPROTO_IPV6, IPV6_MULTICAST_IF, &i, 4) != E_NXIO;
}

static int
find(const struct sockm *s, int g, int t)
{
	for (int i = 0; i < s->n; i++)
		if (s->m[i].group == g && (t < 0 || s->m[i].tap == t))
			return i;
	return -1;
}

static void
remove_at(struct sockm *s, int i)
{
	for (; i + 1 < s->n; i++)
		s->m[i] = s->m[i + 1];
	s->n--;
}

static void
op_create(int t)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	tapname(ifr.name, t);
	int r = sk_ioctl(ctl, SIOCIFCREATE, &ifr);
	check("create", t, 0, r, alive[t] ? E_EXIST : 0);
	if (r != 0 || alive[t])
		return;
	alive[t] = 1;
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	tapname(ar.name, t);
	ar.addr = mk(tapaddr(t), 0);
	ar.mask = mk(0xffffff00, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	check("address", t, 0, sk_ioctl(ctl, SIOCAIFADDR, &ar), 0);
	tapidx[t] = 0;
	for (uint32_t i = 1; i < MAXIDX; i++)
		if (!used[i] && idx_valid(i)) {
			check("second new index", t, (int)i, tapidx[t], 0);
			tapidx[t] = (int)i;
		}
	check("new index found", t, 0, tapidx[t] != 0, 1);
	used[tapidx[t]] = 1;
}

static void
op_destroy(int t)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	tapname(ifr.name, t);
	check("destroy", t, 0, sk_ioctl(ctl, SIOCIFDESTROY, &ifr), alive[t] ? 0 : E_NXIO);
	if (!alive[t])
		return;
	alive[t] = 0;
	used[tapidx[t]] = 0;
	for (int i = 0; i < NSOCK; i++) {
		struct sockm *s = &sk[i];
		if (s->fd < 0)
			continue;
		if (s->mif == t)
			s->mif = -1;
		for (int j = 0; j < s->n;)
			if (s->m[j].tap == t)
				remove_at(s, j);
			else
				j++;
	}
}

static void
op_socket(struct sockm *s)
{
	if (s->fd >= 0) {
		check("close", s->fd, 0, sk_close(s->fd), 0);
		s->fd = -1;
		return;
	}
	s->v6 = (int)rnd(2);
	s->fd = sk_socket(s->v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
	check("socket", s->v6, 0, s->fd >= 0, 1);
	s->mif = -1;
	s->n = 0;
}

static void
op_mif(struct sockm *s, int t)
{
	if (s->v6) {
		if (!alive[t])
			return;	// its old index may name another interface now
		uint32_t i = (uint32_t)tapidx[t];
		check("ipv6 multicast if", t, 0, sk_setsockopt(s->fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &i, 4), 0);
		s->mif = t;
		return;
	}
	uint32_t a = hl(tapaddr(t));
	int r = sk_setsockopt(s->fd, IPPROTO_IP, IP_MULTICAST_IF, &a, 4);
	check("multicast if", t, 0, r, alive[t] ? 0 : E_ADDRNOTAVAIL);
	if (alive[t])
		s->mif = t;
}

static void
op_getmif(struct sockm *s)
{
	uint32_t got = 0xffffffffu, len = 4;
	if (s->v6) {
		int r = sk_getsockopt(s->fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &got, &len);
		check("ipv6 get multicast if", r, s->mif, (int)got, s->mif >= 0 ? tapidx[s->mif] : 0);
		return;
	}
	int r = sk_getsockopt(s->fd, IPPROTO_IP, IP_MULTICAST_IF, &got, &len);
	check("get multicast if", r, s->mif, (int)hl(got), s->mif >= 0 ? (int)tapaddr(s->mif) : 0);
}

static void
op_join(struct sockm *s, int g, int t)
{
	if (s->v6) {
		if (!alive[t])
			return;
		struct { uint8_t group[16]; uint32_t ifindex; } m6;
		group6(m6.group, g);
		m6.ifindex = (uint32_t)tapidx[t];
		int r = sk_setsockopt(s->fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m6, sizeof(m6));
		int want = find(s, g, t) >= 0 ? E_ADDRINUSE : 0;
		check("ipv6 join", g, t, r, want);
		if (r == 0 && want == 0 && s->n < MAXMEMB + 4) {
			for (int i = s->n; i > 0; i--)
				s->m[i] = s->m[i - 1];
			s->m[0].group = g;
			s->m[0].tap = t;
			s->n++;
		}
		return;
	}
	struct { uint32_t group, ifaddr; } mr = {hl(group4(g)), hl(tapaddr(t))};
	int r = sk_setsockopt(s->fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, 8);
	int want = !alive[t] ? E_ADDRNOTAVAIL : find(s, g, t) >= 0 ? E_ADDRINUSE :
	    s->n == MAXMEMB ? E_TOOMANYREFS : 0;
	check("join", g, t, r, want);
	if (r == 0 && want == 0) {
		s->m[s->n].group = g;
		s->m[s->n].tap = t;
		s->n++;
	}
}

// A leave naming no interface, or (IPv4) an address that is gone, takes the
// first membership of the group on any interface.
static void
op_leave(struct sockm *s, int g, int t, int any)
{
	int r, i;
	if (s->v6) {
		if (!any && !alive[t])
			return;
		struct { uint8_t group[16]; uint32_t ifindex; } m6;
		group6(m6.group, g);
		m6.ifindex = any ? 0 : (uint32_t)tapidx[t];
		r = sk_setsockopt(s->fd, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &m6, sizeof(m6));
		i = find(s, g, any ? -1 : t);
	} else {
		struct { uint32_t group, ifaddr; } mr = {hl(group4(g)), any ? 0 : hl(tapaddr(t))};
		r = sk_setsockopt(s->fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mr, 8);
		// No route reaches the groups: with no interface address that
		// names a live interface, any membership of the group matches.
		i = find(s, g, !any && alive[t] ? t : -1);
	}
	check(s->v6 ? "ipv6 leave" : "leave", g, any ? -1 : t, r, i >= 0 ? 0 : E_ADDRNOTAVAIL);
	if (r == 0 && i >= 0)
		remove_at(s, i);
}

// Sends go wherever the stack routes them; only that the board stands counts.
static void
op_send(struct sockm *s, int g)
{
	if (s->v6) {
		struct { uint8_t len, family; uint16_t port; uint32_t flow; uint8_t addr[16]; uint32_t scope; } a;
		memset(&a, 0, sizeof(a));
		a.len = 28;
		a.family = AF_INET6;
		a.port = hs(7000);
		group6(a.addr, g);
		sk_sendto(s->fd, "m", 1, MSG_DONTWAIT, &a, sizeof(a));
		return;
	}
	struct sin a = mk(group4(g), 7000);
	sk_sendto(s->fd, "m", 1, MSG_DONTWAIT, &a, sizeof(a));
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	ctl = sk_socket(AF_INET, SOCK_DGRAM, 0);
	probe = sk_socket(AF_INET6, SOCK_DGRAM, 0);
	for (uint32_t i = 1; i < MAXIDX; i++)
		used[i] = (uint8_t)idx_valid(i);
	for (int i = 0; i < NSOCK; i++)
		sk[i].fd = -1;
	out_str("mcast fuzz: seed ");
	out_hex(SEED);
	out_nl();
	out_flush();
	for (step = 0; step < STEPS; step++) {
		int t = (int)rnd(NTAP), g = (int)rnd(NGROUP);
		struct sockm *s = &sk[rnd(NSOCK)];
		uint32_t op = rnd(100);
		if (op < 8)
			op_create(t);
		else if (op < 14)
			op_destroy(t);
		else if (op < 22 || s->fd < 0)
			op_socket(s);
		else if (op < 30)
			op_mif(s, t);
		else if (op < 38)
			op_getmif(s);
		else if (op < 66)
			op_join(s, g, t);
		else if (op < 84)
			op_leave(s, g, t, op < 70);
		else
			op_send(s, g);
	}
	// What the walk left: every socket's state once more, then all of it torn down.
	for (int i = 0; i < NSOCK; i++)
		if (sk[i].fd >= 0) {
			op_getmif(&sk[i]);
			for (int g = 0; g < NGROUP; g++)
				op_leave(&sk[i], g, 0, 1);
			check("close", i, 0, sk_close(sk[i].fd), 0);
		}
	for (int t = 0; t < NTAP; t++)
		if (alive[t])
			op_destroy(t);
	out_str("mcast fuzz: steps ");
	out_dec(step);
	out_str(" mismatches ");
	out_dec(mismatches);
	out_nl();
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
