// /sbin/init of an FFS root on a board with a USB 802.11 adapter (ral0,
// rum0 when built with RUM, zyd0 with ZYD, atu0 with ATU, upgt0 with UPGT,
// otus0 with OTUS, urtwn0 with URTWN, a PC Card's wi0 with WI, awi0 with
// AWI (which also fills its transmit ring with full-sized echoes and
// joins five multicast groups, reporting the all-multicast flag), an0 with
// AN (which also tries keys of bad lengths, reads the keys back, and at
// the end sets LEAP credentials, a volatile and a persistent key), with
// WEP a 40-bit key too, with CCMP a 128-bit CCMP key, ray0 with RAY, cnw0
// with CNW (a scramble code set first), and with TCP it echoes a stream
// from the host
// behind the access point, or with TCP_SINK too only reads it; with
// UDP_SEND it then sends UDP_COUNT datagrams of 1,472 bytes to the
// host's port 7004 as fast as the interface takes them, and a short one
// to end them (bench/urtwn); built
// with GBE it does the same on mvgbe0, as 10.9.0.2, without the network's
// name; with RADIOTAP the driver's radiotap tap over the 1,472-byte echo
// goes to the console as "hex bpf" lines): it names
// the network "zorvex", gives the interface 10.79.0.2/24, brings it up,
// waits for the join, pings 10.79.0.1 (the host peer's access point) and
// reports the BSSID it joined and the interface's counters. For rum0
// the first bring-up finds no microcode; the program then writes a file
// of 4n + 3 bytes where the firmware loader looks and brings the
// interface up again.
#include "../../netinet/inet_util.h"

#if defined(RUM)
#define IFNAME "rum0"
#define TAG "rum"
#elif defined(ZYD)
#define IFNAME "zyd0"
#define TAG "zyd"
#define WAIT_FOR_IT 1
#elif defined(UPGT)
#define IFNAME "upgt0"
#define TAG "upgt"
#define WAIT_FOR_IT 1
#elif defined(OTUS)
#define IFNAME "otus0"
#define TAG "otus"
#define WAIT_FOR_IT 1
#elif defined(URTWN)
#define IFNAME "urtwn0"
#define TAG "urtwn"
#elif defined(WI)
#define IFNAME "wi0"
#define TAG "wi"
#elif defined(AWI)
#define IFNAME "awi0"
#define TAG "awi"
#elif defined(AN)
#define IFNAME "an0"
#define TAG "an"
#elif defined(RAY)
#define IFNAME "ray0"
#define TAG "ray"
#elif defined(CNW)
#define IFNAME "cnw0"
#define TAG "cnw"
#elif defined(ATU)
#define IFNAME "atu0"
#define TAG "atu"
#define WAIT_FOR_IT 1
#elif defined(GBE)
#define IFNAME "mvgbe0"
#define TAG "mvgbe"
#define NET 0x0a090000
#else
#define IFNAME "ral0"
#define TAG "ral"
#define WLAN_CHECKS 1
#endif

#ifndef NET
#define NET 0x0a4f0000
#endif

int sk_write(int, const void *, uint32_t);
int sk_mkdir(const char *, int);
#if defined(WI) || defined(WLAN_CHECKS) || defined(TCP) || defined(RADIOTAP)
int sk_read(int, void *, uint32_t);
#endif
#if defined(WI) || defined(RADIOTAP)
#ifdef WI
#define ROOT_FS "ext2fs"
#else
#define ROOT_FS "ffs"
#endif
int sk_mknod(const char *, int, int);

enum {
	BPF_SETBLEN = 0xc0044266, BPF_SETIF = 0x8090426c, BPF_IMMEDIATE = 0x80044270,
	BPF_SETDLT = 0x80044276, FIONBIO = 0x8004667e,
};
static uint8_t bpfbuf[32768];
static void setname(char *, const char *);

// A capture on the interface's radiotap tap (link type 127): the frames
// of the pings go to the console as "hex bpf ..." lines.
static int
tap_open(void)
{
	static uint32_t margs[32];
	sk_mount(ROOT_FS, "/", MNT_UPDATE, margs, 0);
	sk_mknod("/dev/bpf", 0020000 | 0600, 32 << 8);
	int b = sk_open("/dev/bpf", O_RDWR, 0);
	uint32_t v = sizeof(bpfbuf);
	sk_ioctl(b, BPF_SETBLEN, &v);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, IFNAME);
	linen(TAG " bpf setif", sk_ioctl(b, BPF_SETIF, &ifr));
	v = 127;
	linen(TAG " bpf radiotap", sk_ioctl(b, BPF_SETDLT, &v));
	v = 1;
	sk_ioctl(b, BPF_IMMEDIATE, &v);
	sk_ioctl(b, FIONBIO, &v);
	return b;
}

static void
tap_dump(int b)
{
	static const char hex[] = "0123456789abcdef";
	int n = sk_read(b, bpfbuf, sizeof(bpfbuf));
	for (int at = 0; at < n; at += 64) {
		char line[140];
		int k = 0;
		for (int i = at; i < n && i < at + 64; i++) {
			line[k++] = hex[bpfbuf[i] >> 4];
			line[k++] = hex[bpfbuf[i] & 15];
		}
		line[k] = 0;
		out_str("hex bpf ");
		out_str(line);
		out_nl();
	}
	out_flush();
}
#endif

enum {
	SIOCAIFADDR = 0x8040691a, SIOCSIFFLAGS = 0x80906910, SIOCGIFFLAGS = 0xc0906911,
	WLAN_SET_NWID = 0xc09069e6, WLAN_GET_BSSID = 0xc01669f1, SIOCGIFDATA = 0xc0946985,
	SIOCSIFMTU = 0x8090697f, IFF_UP = 1,
};

struct nwid { uint8_t len; uint8_t id[32]; };
struct bssid { char name[16]; uint8_t b[6]; };
struct datareq { char name[16]; uint8_t d[132]; };

#ifdef WLAN_CHECKS
// The 802.11 layer's commands and sysctl nodes as a program sees them,
// on the joined interface; each line is "name: answers".
enum {
	WLAN_SET_NWKEY = 0x803869e8, WLAN_SET_REQ = 0x801c69f4, WLAN_GET_REQ = 0xc01c69f5,
	WLAN_GET_STATS = 0xc09069f6, WLAN_GET_ZSTATS = 0xc09069f7, REQ_RTSTHRESHOLD = 12,
	REQ_BEACON_INTERVAL = 53, REQ_WPAKEY = 19, NSTATS = 97, CTL_NET = 4,
};

struct wlan_req { char name[16]; uint16_t type; int16_t val; uint16_t len, pad; uint32_t data; };
struct stats_req { char name[16]; int32_t len; uint32_t data; uint8_t pad[120]; };
struct __attribute__((packed)) req_key {
	uint8_t type, pad;
	uint16_t keyix;
	uint8_t keylen, flags, macaddr[6];
	uint64_t rsc, tsc;
	uint8_t data[32];
};

static void setname(char *, const char *);

static void
answer(int r)
{
	out_str(" ");
	out_str(errname(r));
}

static int
req(int s, uint32_t cmd, uint16_t type, int val, uint16_t len, void *data, int *got)
{
	struct wlan_req q;
	memset(&q, 0, sizeof(q));
	setname(q.name, IFNAME);
	q.type = type;
	q.val = (int16_t)val;
	q.len = len;
	q.data = (uint32_t)data;
	int r = sk_ioctl(s, cmd, &q);
	if (got != 0)
		*got = q.val;
	return r;
}

static int
stats(int s, uint32_t cmd, uint32_t *buf, int len)
{
	struct stats_req q;
	memset(&q, 0, sizeof(q));
	setname(q.name, IFNAME);
	q.len = len;
	q.data = (uint32_t)buf;
	return sk_ioctl(s, cmd, &q);
}

// The number path of net.link.ieee80211[.leaf]; its length.
static int
mib80211(int *mib, const char *leaf, const char *leaf2)
{
	mib[0] = CTL_NET;
	mib[1] = sysctl_child_num(mib, 1, "link");
	mib[2] = sysctl_child_num(mib, 2, "ieee80211");
	int n = 3;
	if (leaf != 0)
		mib[n++] = sysctl_child_num(mib, 3, leaf);
	if (leaf2 != 0) {
		mib[n] = sysctl_child_num(mib, (uint32_t)n, leaf2);
		n++;
	}
	return n;
}

static int
key_read(int s, struct req_key *k)
{
	memset(k, 0, sizeof(*k));
	k->keyix = 3;
	return req(s, WLAN_GET_REQ, REQ_WPAKEY, 0, sizeof(*k), k, 0);
}

static void
key_line(const char *name, int r, const struct req_key *k)
{
	uint32_t sum = 0;
	for (int i = 0; i < 32; i++)
		sum += k->data[i];
	out_str(name);
	out_str(":");
	answer(r);
	out_str(" ");
	out_dec(k->keylen);
	out_str(" ");
	out_dec((int)sum);
	out_str(" ");
	out_dec((int)k->rsc);
	out_nl();
	out_flush();
}

// The 802.11 notices the routing socket carried since it was opened:
// each one's number, and the address the (re)association names.
static void
notices(int rt)
{
	static uint8_t m[512];
	uint32_t one = 1;
	sk_ioctl(rt, 0x8004667e, &one);		// FIONBIO
	uint8_t at[6] = {0, 0, 0, 0, 0, 0};
	int seen = 0;
	out_str(TAG " notices:");
	for (;;) {
		int n = sk_read(rt, m, sizeof(m));
		if (n < 24)
			break;
		uint16_t what;
		memcpy(&what, m + 22, 2);
		if (m[3] != 17 || seen >= 8)
			continue;
		seen++;
		out_str(" ");
		out_dec(what);
		if ((what == 100 || what == 101) && n >= 30)
			memcpy(at, m + 24, 6);
	}
	out_str(" at");
	for (int i = 0; i < 6; i++) {
		out_str(" ");
		out_dec(at[i]);
	}
	out_nl();
	out_flush();
}

static void
wlan_checks(int s)
{
	// A key of 0 (as the default), 4 and 17 bytes: each refused.
	static const uint8_t kb[17];
	out_str(TAG " nwkey lengths:");
	const int lens[3] = {0, 4, 17};
	for (int i = 0; i < 3; i++) {
		struct { char name[16]; int32_t wepon, defkid; struct { int32_t len; uint32_t dat; } key[4]; } nk;
		memset(&nk, 0, sizeof(nk));
		setname(nk.name, IFNAME);
		nk.wepon = 1;
		nk.defkid = 1;
		nk.key[0].len = lens[i];
		nk.key[0].dat = (uint32_t)kb;
		answer(sk_ioctl(s, WLAN_SET_NWKEY, &nk));
	}
	out_nl();

	// Values out of range refused, the threshold left as it was.
	int rts = 0;
	out_str(TAG " requests out of range:");
	answer(req(s, WLAN_SET_REQ, REQ_RTSTHRESHOLD, 0, 0, 0, 0));
	answer(req(s, WLAN_SET_REQ, REQ_RTSTHRESHOLD, 2347, 0, 0, 0));
	answer(req(s, WLAN_SET_REQ, REQ_BEACON_INTERVAL, 24, 0, 0, 0));
	answer(req(s, WLAN_GET_REQ, REQ_RTSTHRESHOLD, 0, 0, 0, &rts));
	out_str(" ");
	out_dec(rts);
	out_nl();

	// 100 bytes take the first 25 counters; every counter is cleared.
	static uint32_t before[NSTATS + 4], z[NSTATS + 4], after[NSTATS + 4];
	stats(s, WLAN_GET_STATS, before, sizeof(uint32_t) * NSTATS);
	memset(z, 0xee, sizeof(z));
	int r = stats(s, WLAN_GET_ZSTATS, z, 100);
	stats(s, WLAN_GET_STATS, after, sizeof(uint32_t) * NSTATS);
	int copied = 0, grown = 0, set = 0, left = 0;
	for (int i = 0; i < NSTATS + 4; i++)
		if (z[i] != 0xeeeeeeeeu) {
			copied++;
			grown += i < NSTATS && z[i] >= before[i];
		}
	for (int i = 0; i < NSTATS; i++) {
		set += before[i] != 0;
		left += after[i] != 0;
	}
	out_str(TAG " zstats into 100 bytes:");
	answer(r);
	out_str(" copied ");
	out_dec(copied);
	out_str(" kept ");
	out_dec(grown);
	out_str(" set before ");
	out_dec(set > 0);
	out_str(" left ");
	out_dec(left);
	out_nl();

	// A key read back: whole by root; the unprivileged are refused the
	// request at the interface layer, and nothing of the key reaches them.
	static struct req_key k;
	memset(&k, 0, sizeof(k));
	k.keyix = 3;
	k.keylen = 13;
	k.flags = 0x02;
	k.rsc = 0x1234;
	for (int i = 0; i < 13; i++)
		k.data[i] = (uint8_t)(0xa0 + i);
	linen(TAG " key set", req(s, WLAN_SET_REQ, REQ_WPAKEY, 0, sizeof(k), &k, 0));
	r = key_read(s, &k);
	key_line(TAG " key as root", r, &k);
	out_flush();
	int pid = sk_fork();
	if (pid == 0) {
		sk_setuid(1000);
		r = key_read(s, &k);
		key_line(TAG " key unprivileged", r, &k);
		sk_exit(0);
	}
	int st;
	sk_wait4(pid, &st, 0, 0);

	// The node list: element size 0 refused; 200-byte elements of
	// 108-byte records, the rest untouched.
	int mib[12];
	int n = mib80211(mib, "nodes", 0);
	for (int i = 0; i < 6; i++)
		mib[n + i] = 0;
	mib[n + 5] = 0x7fffffff;
	static uint8_t nb[200 * 16];
	uint32_t len = sizeof(nb);
	linen(TAG " node list of size 0", sk_sysctl(mib, (uint32_t)n + 6, nb, &len, 0, 0));
	mib[n + 4] = 200;
	memset(nb, 0xee, sizeof(nb));
	len = sizeof(nb);
	r = sk_sysctl(mib, (uint32_t)n + 6, nb, &len, 0, 0);
	uint32_t rec = 0;
	for (uint32_t at = 0; at + 200 <= len; at += 200) {
		uint32_t e = 200;
		while (e > 0 && nb[at + e - 1] == 0xee)
			e--;
		if (e > rec)
			rec = e;
	}
	out_str(TAG " node list of 200:");
	answer(r);
	out_str(" whole ");
	out_dec(len > 0 && len % 200 == 0);
	out_str(" record ");
	out_dec((int)rec);
	out_nl();

	// Inactivity in seconds, kept in 15-second units.
	n = mib80211(mib, "vap0", "inact_run");
	int v = 100;
	r = sk_sysctl(mib, (uint32_t)n, 0, 0, &v, sizeof(v));
	len = sizeof(v);
	v = 0;
	int r2 = sk_sysctl(mib, (uint32_t)n, &v, &len, 0, 0);
	out_str(TAG " inact_run 100:");
	answer(r);
	answer(r2);
	out_str(" ");
	out_dec(v);
	out_nl();
	out_flush();
}
#endif

// The compiler's division helpers name this for a division by zero.
int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};
static uint8_t rbuf[2048];

static void
setname(char *dst, const char *name)
{
	memset(dst, 0, 16);
	for (int i = 0; name[i] != 0 && i < 15; i++)
		dst[i] = name[i];
}

static uint32_t
counter(int s, int off)
{
	struct datareq dr;
	memset(&dr, 0, sizeof(dr));
	setname(dr.name, IFNAME);
	if (sk_ioctl(s, SIOCGIFDATA, &dr) < 0)
		return 0xffffffffu;
	uint32_t v;
	memcpy(&v, dr.d + off, 4);
	return v;
}

static int
aifaddr(int s)
{
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	setname(ar.name, IFNAME);
	ar.addr = mk(NET | 2, 0);
	ar.mask = mk(0xffffff00, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	return sk_ioctl(s, SIOCAIFADDR, &ar);
}

// One echo request of n bytes of data; the sequence number of the reply
// or a negative error.
static int
ping(int r, uint16_t seq, int n)
{
	uint8_t pkt[1500];
	memset(pkt, 0, sizeof(pkt));
	pkt[0] = 8;
	pkt[4] = 0x12;
	pkt[5] = 0x34;
	pkt[6] = (uint8_t)(seq >> 8);
	pkt[7] = (uint8_t)seq;
	for (int i = 0; i < n; i++)
		pkt[8 + i] = (uint8_t)(i * 7 + seq);
	uint16_t c = cksum(pkt, 8 + n);
	pkt[2] = (uint8_t)(c >> 8);
	pkt[3] = (uint8_t)c;
	struct sin to = mk(NET | 1, 0);
	int w = sk_sendto(r, pkt, (uint32_t)(8 + n), 0, &to, sizeof(to));
	if (w < 0) {
		// Not joined (again) yet: the try still takes its second.
		sk_recvfrom(r, rbuf, sizeof(rbuf), 0, 0, 0);
		return w;
	}
	for (int tries = 0; tries < 4; tries++) {
		int g = sk_recvfrom(r, rbuf, sizeof(rbuf), 0, 0, 0);
		if (g < 0)
			return g;
		int hl = (rbuf[0] & 0xf) * 4;
		if (g >= hl + 8 + n && rbuf[hl] == 0 && rbuf[hl + 4] == 0x12 &&
		    memcmp(rbuf + hl + 8, pkt + 8, (uint32_t)n) == 0)
			return rbuf[hl + 6] << 8 | rbuf[hl + 7];
	}
	return -1;
}

#ifdef AN
struct an_nwkey {
	char name[16];
	int32_t wepon, defkid;
	struct { int32_t len; uint32_t dat; } key[4];
};

static void
an_num(const char *name, int v)
{
	out_str(name);
	out_str(": ");
	if (v < 0) {
		out_str("-");
		v = -v;
	}
	out_dec((uint32_t)v);
	out_nl();
	out_flush();
}

// Sets one key (or two, for LEAP's name and password) by mode.
static int
an_setkey(int s, int wepon, int defkid, int idx, const void *k, int len, const void *k2, int len2)
{
	struct an_nwkey nk;
	memset(&nk, 0, sizeof(nk));
	setname(nk.name, IFNAME);
	nk.wepon = wepon;
	nk.defkid = defkid;
	for (int i = 0; i < 4; i++)
		nk.key[i].len = -1;
	nk.key[idx].len = len;
	nk.key[idx].dat = (uint32_t)k;
	if (k2 != 0) {
		nk.key[idx + 1].len = len2;
		nk.key[idx + 1].dat = (uint32_t)k2;
	}
	return sk_ioctl(s, 0x803869e8, &nk);
}

// The mode, the default key and each key's length as read back.
static void
an_getkey(int s, const char *name)
{
	static uint8_t kb[4][64];
	struct an_nwkey nk;
	memset(&nk, 0, sizeof(nk));
	setname(nk.name, IFNAME);
	for (int i = 0; i < 4; i++) {
		nk.key[i].len = 64;
		nk.key[i].dat = (uint32_t)kb[i];
	}
	int r = sk_ioctl(s, 0xc03869e9, &nk);
	out_str(name);
	out_str(":");
	if (r < 0) {
		out_str(" ");
		out_str(errname(r));
		out_nl();
		return;
	}
	int v[6] = {nk.wepon, nk.defkid, nk.key[0].len, nk.key[1].len, nk.key[2].len, nk.key[3].len};
	for (int i = 0; i < 6; i++) {
		out_str(v[i] < 0 ? " -" : " ");
		out_dec((uint32_t)(v[i] < 0 ? -v[i] : v[i]));
	}
	out_nl();
	out_flush();
}
#endif

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct nwid nw;
	memset(&nw, 0, sizeof(nw));
	nw.len = 6;
	memcpy(nw.id, "zorvex", 6);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, IFNAME);
	uint32_t p = (uint32_t)&nw;
	memcpy(ifr.u.space, &p, 4);
#if defined(GBE)
	(void)p;
#elif defined(WAIT_FOR_IT)
	// zyd0 appears once its firmware is up, after the root is mounted,
	// and atu's adapter once it came back with its firmware, while this
	// program runs: wait for it, a second at a time.
	int w = sk_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	sk_setsockopt(w, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	int nwid = -1;
	for (int i = 0; i < 120; i++) {
		if ((nwid = sk_ioctl(s, WLAN_SET_NWID, &ifr)) >= 0)
			break;
		sk_recvfrom(w, rbuf, sizeof(rbuf), 0, 0, 0);
	}
	sk_close(w);
	linen(TAG " nwid", nwid);
#else
	linen(TAG " nwid", sk_ioctl(s, WLAN_SET_NWID, &ifr));
#endif

#ifdef WLAN_CHECKS
	int rt = sk_socket(34, SOCK_RAW, 0);	// the routing socket
#endif
#ifdef WEP
	// A 40-bit key 0 as the default transmit key, privacy on.
	static const uint8_t key0[5] = {'z', 'v', 'x', '0', '1'};
	struct {
		char name[16];
		int32_t wepon, defkid;
		struct { int32_t len; uint32_t dat; } key[4];
	} nk;
	memset(&nk, 0, sizeof(nk));
	setname(nk.name, IFNAME);
	nk.wepon = 1;
	nk.defkid = 1;
	nk.key[0].len = 5;
	nk.key[0].dat = (uint32_t)key0;
	linen(TAG " nwkey", sk_ioctl(s, 0x803869e8, &nk));
#endif
#ifdef CCMP
	// A 128-bit CCMP key as global key 0, the default transmit key,
	// privacy on.
	static struct __attribute__((packed)) {
		uint8_t type, pad;
		uint16_t keyix;
		uint8_t keylen, flags, macaddr[6];
		uint64_t rsc, tsc;
		uint8_t data[32];
	} ik;
	memset(&ik, 0, sizeof(ik));
	ik.type = 3;
	ik.keylen = 16;
	ik.flags = 0x87;
	memcpy(ik.data, "zorvex-ccmp-key!", 16);
	struct {
		char name[16];
		uint16_t type;
		int16_t val;
		uint16_t len, pad;
		uint32_t data;
	} rq;
	memset(&rq, 0, sizeof(rq));
	setname(rq.name, IFNAME);
	rq.type = 19;
	rq.len = sizeof(ik);
	rq.data = (uint32_t)&ik;
	int kerr = sk_ioctl(s, 0x801c69f4, &rq);
	memset(&rq, 0, sizeof(rq));
	setname(rq.name, IFNAME);
	rq.type = 17;
	rq.val = 1;
	linen(TAG " ccmp key", kerr < 0 ? kerr : sk_ioctl(s, 0x801c69f4, &rq));
#endif
#ifdef CNW
	// No scramble code is built in: the address waits for one.
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, IFNAME);
	ifr.u.space[0] = 0x34;
	ifr.u.space[1] = 0x12;
	linen(TAG " scramble", sk_ioctl(s, 0xc09069fc, &ifr));
#endif
#ifdef AN
	static const uint8_t k3[3] = {1, 2, 3};
	static uint8_t k17[17];
	an_num(TAG " nwkey 3 bytes", an_setkey(s, 1, 1, 0, k3, 3, 0, 0));
	an_num(TAG " nwkey 17 bytes", an_setkey(s, 1, 1, 0, k17, 17, 0, 0));
	an_getkey(s, TAG " keys at start");
#endif
	linen(TAG " aifaddr", aifaddr(s));
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, IFNAME);
	sk_ioctl(s, SIOCGIFFLAGS, &ifr);
	ifr.u.space[0] |= IFF_UP;
	linen(TAG " up", sk_ioctl(s, SIOCSIFFLAGS, &ifr));
#ifdef RUM
	static uint32_t margs[32];
	sk_mount("ffs", "/", MNT_UPDATE, margs, 0);
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, IFNAME);
	sk_ioctl(s, SIOCGIFFLAGS, &ifr);
	linen(TAG " running without microcode", (ifr.u.space[0] & 0x40) != 0);
	sk_mkdir("/libdata", 0755);
	sk_mkdir("/libdata/firmware", 0755);
	sk_mkdir("/libdata/firmware/rum", 0755);
	static uint8_t ucode[2051];
	for (uint32_t i = 0; i < sizeof(ucode); i++)
		ucode[i] = (uint8_t)(i * 13 + 1);
	int fd = sk_open("/libdata/firmware/rum/rum-rt2573", 0x202 | 0x400, 0644);
	linen(TAG " microcode written", sk_write(fd, ucode, sizeof(ucode)));
	sk_close(fd);
	ifr.u.space[0] |= IFF_UP;
	linen(TAG " up again", sk_ioctl(s, SIOCSIFFLAGS, &ifr));
	sk_ioctl(s, SIOCGIFFLAGS, &ifr);
	linen(TAG " running", (ifr.u.space[0] & 0x40) != 0);
	// The first address went with the failed start.
	linen(TAG " aifaddr again", aifaddr(s));
#endif

#ifdef WI
	int tap = tap_open();
#endif
	int r = sk_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	sk_setsockopt(r, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	// The scan and the join take a few seconds; each try waits one.
	int got = -1, tries;
	for (tries = 0; tries < 30 && got < 0; tries++)
		got = ping(r, (uint16_t)(tries + 1), 56);
	linen(TAG " first ping", got > 0 ? 0 : got);
#ifdef RADIOTAP
	// The driver's radiotap tap over the next echo (opened after the
	// scan, whose beacons would fill the buffer).
	int tap = tap_open();
#endif
	linen(TAG " ping 1472", ping(r, 100, 1472) == 100 ? 0 : -1);
#ifdef RADIOTAP
	tap_dump(tap);
#endif
#ifdef UPGT
	// A frame longer than the chip's transfer buffer is dropped, and the
	// next echo still goes out.
	{
		memset(&ifr, 0, sizeof(ifr));
		setname(ifr.name, IFNAME);
		int32_t mtu = 2290;
		memcpy(ifr.u.space, &mtu, 4);
		linen(TAG " mtu 2290", sk_ioctl(s, SIOCSIFMTU, &ifr));
		static uint8_t big[8 + 2200];
		big[0] = 8;
		uint16_t c = cksum(big, sizeof(big));
		big[2] = (uint8_t)(c >> 8);
		big[3] = (uint8_t)c;
		struct sin to = mk(NET | 1, 0);
		linen(TAG " long frame sent",
		    sk_sendto(r, big, sizeof(big), 0, &to, sizeof(to)) == (int)sizeof(big) ? 0 : -1);
		mtu = 1500;
		memcpy(ifr.u.space, &mtu, 4);
		sk_ioctl(s, SIOCSIFMTU, &ifr);
		got = -1;
		for (tries = 0; tries < 5 && got < 0; tries++)
			got = ping(r, (uint16_t)(300 + tries), 56);
		linen(TAG " ping after a long frame", got > 0 ? 0 : got);
	}
#endif
#ifdef AWI
	// More full-sized frames than the transmit ring holds.
	int bad = 0;
	for (int i = 0; i < 6; i++)
		bad += ping(r, (uint16_t)(101 + i), 1472) == 101 + i ? 0 : 1;
	linen(TAG " ring pings", bad);
	// Five groups, one at a time; the flag after each, then after
	// leaving them all.
	out_str(TAG " allmulti:");
	for (int i = 1; i <= 5; i++) {
		memset(&ifr, 0, sizeof(ifr));
		setname(ifr.name, IFNAME);
		static const uint8_t grp[6] = {0x01, 0x00, 0x5e, 0x7f, 0x00, 0x00};
		ifr.u.space[0] = 16;
		memcpy(ifr.u.space + 2, grp, 6);
		ifr.u.space[7] = (uint8_t)i;
		sk_ioctl(s, 0x80906931, &ifr);
		sk_ioctl(s, SIOCGIFFLAGS, &ifr);
		out_str((ifr.u.space[1] & 0x02) ? " 1" : " 0");
	}
	out_nl();
	for (int i = 1; i <= 5; i++) {
		memset(&ifr, 0, sizeof(ifr));
		setname(ifr.name, IFNAME);
		static const uint8_t grp[6] = {0x01, 0x00, 0x5e, 0x7f, 0x00, 0x00};
		ifr.u.space[0] = 16;
		memcpy(ifr.u.space + 2, grp, 6);
		ifr.u.space[7] = (uint8_t)i;
		sk_ioctl(s, 0x80906932, &ifr);
	}
	sk_ioctl(s, SIOCGIFFLAGS, &ifr);
	linen(TAG " allmulti after leaving", (ifr.u.space[1] & 0x02) != 0);
	// Eight quiet seconds, longer than the transmit time-out, then an
	// echo.
	for (int i = 0; i < 8; i++)
		sk_recvfrom(r, rbuf, sizeof(rbuf), 0, 0, 0);
	got = -1;
	for (tries = 0; tries < 5 && got < 0; tries++)
		got = ping(r, (uint16_t)(120 + tries), 56);
	linen(TAG " ping after a wait", got > 0 ? 0 : got);
#endif
#ifdef WI
	tap_dump(tap);
#endif
#ifdef TCP
	// A stream from the host's own stack behind the access point, echoed
	// until the host closes its side.
	{
		static uint8_t tbuf[2048];
		int c = sk_socket(AF_INET, 1, 0);
		struct sin h = mk(0x0a4f0001, 7003);
		int e = sk_connect(c, &h, sizeof(h));
		linen(TAG " tcp connect", e);
		int total = 0;
		while (e == 0) {
			int n = sk_read(c, tbuf, sizeof(tbuf));
			if (n <= 0) {
				if (n < 0)
					total = n;
				break;
			}
#ifdef TCP_SINK
			total += n;
			continue;
#endif
			for (int off = 0; off < n && total >= 0;) {
				int w = sk_write(c, tbuf + off, (uint32_t)(n - off));
				if (w <= 0)
					total = -1;
				off += w;
			}
			if (total < 0)
				break;
			total += n;
		}
#ifdef TCP_SINK
		// One byte says all arrived; the host closes once it has it.
		sk_write(c, "k", 1);
		while (sk_read(c, tbuf, sizeof(tbuf)) > 0)
			;
		linen(TAG " tcp sunk", total);
#else
		linen(TAG " tcp echoed", total);
#endif
		sk_close(c);
	}
#endif
#ifdef UDP_SEND
	// The datagrams as fast as the interface takes them: one a full
	// queue refuses is tried again (a bounded number of times in all).
	{
		static uint8_t dgram[1472];
		int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
		struct sin h = mk(NET | 1, 7004);
		int sent = 0, refused = 0;
		out_str("udp-start\n");
		out_flush();
		while (sent < UDP_COUNT && refused < (1 << 26)) {
			dgram[0] = (uint8_t)(sent >> 8);
			dgram[1] = (uint8_t)sent;
			if (sk_sendto(u, dgram, sizeof(dgram), 0, &h, sizeof(h)) == (int)sizeof(dgram))
				sent++;
			else
				refused++;
		}
		out_str("udp-done\n");
		out_flush();
		// The end mark, once a second until the host has seen one: it
		// answers with a datagram.
		int w = sk_socket(AF_INET, SOCK_DGRAM, 0);
		sk_setsockopt(w, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
		struct sin me = mk(0, 7005);
		sk_bind(w, &me, sizeof(me));
		for (int i = 0; i < 20; i++) {
			sk_sendto(u, dgram, 1, 0, &h, sizeof(h));
			if (sk_recvfrom(w, rbuf, sizeof(rbuf), 0, 0, 0) >= 0)
				break;
		}
		linen(TAG " udp sent", sent);
		linen(TAG " udp refused", refused);
		sk_close(w);
		sk_close(u);
	}
#endif
#if defined(AN) && !defined(TCP_SINK)
	// The keys below re-initialise the card: the network joined first.
	// Not after a sink's stream: its last byte and its close may still
	// wait for the host's acknowledgement, and a card re-initialised
	// under them drops them.
	{
		struct bssid jb;
		memset(&jb, 0, sizeof(jb));
		setname(jb.name, IFNAME);
		sk_ioctl(s, WLAN_GET_BSSID, &jb);
		out_str(TAG " joined:");
		for (int i = 0; i < 6; i++) {
			out_str(" ");
			out_dec(jb.b[i]);
		}
		out_nl();
	}
	static const char user[] = "zuser", pass[] = "clientPass";
	an_num(TAG " leap", an_setkey(s, 2, 1, 0, user, 5, pass, 10));
	an_getkey(s, TAG " keys after leap");
	// A failed request leaves the radio running: it joins again first.
	got = -1;
	for (tries = 0; tries < 10 && got < 0; tries++)
		got = ping(r, (uint16_t)(200 + tries), 56);
	linen(TAG " ping after leap", got > 0 ? 0 : got);
	static const uint8_t wk0[5] = {'z', 'v', 'x', '0', '1'};
	static const uint8_t wk1[13] = {'z', 'o', 'r', 'v', 'e', 'x', '-', 'k', 'e', 'y', '-', '0', '1'};
	an_num(TAG " volatile key", an_setkey(s, 1, 1, 0, wk0, 5, 0, 0));
	an_getkey(s, TAG " keys after volatile");
	an_num(TAG " persistent key", an_setkey(s, 0x101, 2, 1, wk1, 13, 0, 0));
	an_getkey(s, TAG " keys after persistent");
#endif

	struct bssid b;
	memset(&b, 0, sizeof(b));
	setname(b.name, IFNAME);
	sk_ioctl(s, WLAN_GET_BSSID, &b);
	out_str(TAG " bssid:");
	for (int i = 0; i < 6; i++) {
		out_str(" ");
		out_dec(b.b[i]);
	}
	out_nl();
#ifdef WLAN_CHECKS
	notices(rt);
	wlan_checks(s);
#endif
	// ipackets at 32, ierrors at 40, opackets at 48, oerrors at 56.
	linen(TAG " ierrors", (int)counter(s, 40));
	linen(TAG " oerrors", (int)counter(s, 56));
	out_str(TAG ": done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
