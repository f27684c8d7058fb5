// PPP over Ethernet on mvgbe0 against a scripted access concentrator on
// the TAP: the /sbin/init of an FFS root. It reads the PAP secret from the
// console (the test makes one per run), walks the requests' errors, brings
// pppoe0 up as 10.84.0.2 -> 10.84.0.1, waits for the network phase, echoes
// UDP on port 7000 until "quit", then takes pppoe0 down.
#include "../../netinet/inet_util.h"

// This stub takes its arguments as 32-bit numbers, so a buffer is passed as a cast address.
SYSCALL3(sk_read, 3)

enum {
	SIOCIFCREATE = 0x8090697a, SIOCSIFMTU = 0x8090697f, SIOCSIFFLAGS = 0x80906910,
	SIOCGIFFLAGS = 0xc0906911, SIOCAIFADDR = 0x8040691a, SIOCGIFDATA = 0xc0946985,
	PPPOECTL_SETPARMS = 0x8030696e, PPPOECTL_GETPARMS = 0xc030696f,
	PPPOECTL_GETSESSION = 0xc0206970, SPPPCTL_SETAUTH = 0x80406979,
	SPPPCTL_GETAUTH = 0xc0406978, SPPPCTL_GETSTATUS = 0xc014697c, SPPPCTL_SETDNS = 0x80146981,
	SPPPCTL_GETDNS = 0xc0146982, SPPPCTL_GETSTATUSNCP = 0xc0186986,
	IFF_UP = 1, IFF_DEBUG = 4, IFF_LINK0 = 0x1000, IFF_LINK1 = 0x2000,
};

struct parms { char name[16], eth[16]; uint32_t ac, ac_len, svc, svc_len; };
_Static_assert(sizeof(struct parms) == 48, "parameters");
struct session { char name[16]; uint32_t state, id, padi, padr; };
struct authcfg { char name[16]; uint32_t hisauth, myauth, mynamelen, mysecretlen, hisnamelen,
	hissecretlen, myflags, hisflags, myname, mysecret, hisname, hissecret; };
_Static_assert(sizeof(struct authcfg) == 64, "authentication record");
// Serves requests of two sizes: SPPPCTL_GETDNS moves 20 bytes (0x14 in its number), the name and
// v[0]; SPPPCTL_GETSTATUSNCP moves 24 (0x18) and so reaches v[1]. The index given to the word
// function has to stay within the request's size.
struct word { char name[16]; uint32_t v[3]; };
struct vifreq { char name[16]; union { int32_t mtu; int16_t flags; uint8_t space[128]; } u; };
struct datareq { char name[16]; uint8_t d[132]; };

int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};
static uint8_t rbuf[2048];
static char secret[64];
static char longname[3000];

static void
setname(char *dst, const char *name)
{
	memset(dst, 0, 16);
	for (int i = 0; name[i] != 0 && i < 15; i++)
		dst[i] = name[i];
}

static int
flags(int s, const char *name, int set, int clear)
{
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, name);
	sk_ioctl(s, SIOCGIFFLAGS, &ifr);
	ifr.u.flags = (int16_t)((ifr.u.flags | set) & ~clear);
	return sk_ioctl(s, SIOCSIFFLAGS, &ifr);
}

static int
getflags(int s, const char *name)
{
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, name);
	sk_ioctl(s, SIOCGIFFLAGS, &ifr);
	return (uint16_t)ifr.u.flags;
}

static uint32_t
word(int s, uint32_t cmd, const char *name, int i)
{
	struct word w;
	memset(&w, 0, sizeof(w));
	setname(w.name, name);
	// A failed request gives all ones, which main prints as -1 and its phase loop takes as not
	// there yet.
	if (sk_ioctl(s, cmd, &w) < 0)
		return 0xffffffffu;
	return w.v[i];
}

static int
setparms(int s, const char *name, const char *eth)
{
	struct parms p;
	memset(&p, 0, sizeof(p));
	setname(p.name, name);
	setname(p.eth, eth);
	return sk_ioctl(s, PPPOECTL_SETPARMS, &p);
}

static uint32_t
counter(int s, const char *name, int off)
{
	struct datareq dr;
	memset(&dr, 0, sizeof(dr));
	setname(dr.name, name);
	if (sk_ioctl(s, SIOCGIFDATA, &dr) < 0)
		return 0xffffffffu;
	uint32_t v;
	memcpy(&v, dr.d + off, 4);
	return v;
}

static int
addr_p2p(int s, const char *name, uint32_t a, uint32_t d)
{
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	setname(ar.name, name);
	ar.addr = mk(a, 0);
	ar.dst = mk(d, 0);
	ar.mask = mk(0xffffffff, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	return sk_ioctl(s, SIOCAIFADDR, &ar);
}

static uint32_t
slen(const char *p)
{
	uint32_t n = 0;
	while (p[n] != 0)
		n++;
	return n;
}

int
main(void)
{
	// The open gives descriptor 0 only when none is open yet, as at the start of init; the copies
	// then serve as output and error.
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	// The secret is typed without echo.
	uint32_t tio[11];
	if (sk_ioctl(0, 0x402c7413u, tio) == 0) {
		// The record is 44 bytes (0x2c in the request number), and its fourth word holds the local
		// flags, where 0x8 is echo. It is changed only after a successful read, since tio starts
		// uninitialised.
		tio[3] &= ~0x8u;
		sk_ioctl(0, 0x802c7414u, tio);
	}
	// The prompt follows the echo change, so a host that waits for it does not type ahead of that
	// change.
	out_str("pppoe: secret?\n");
	out_flush();
	int n = 0;
	// Stops at 63 characters, which leaves the last byte for the zero written after the loop. A
	// line end, the end of input or a failed read stops it sooner.
	while (n < (int)sizeof(secret) - 1) {
		char c;
		if (sk_read(0, (uint32_t)&c, 1) != 1 || c == '\n' || c == '\r')
			break;
		secret[n++] = c;
	}
	secret[n] = 0;
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	flags(s, "mvgbe0", IFF_UP, 0);
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "pppoe0");
	linen("pppoe0 create", sk_ioctl(s, SIOCIFCREATE, &ifr));
	setname(ifr.name, "pppoe1");
	linen("pppoe1 create", sk_ioctl(s, SIOCIFCREATE, &ifr));
	linen("pppoe0 parent lo0", setparms(s, "pppoe0", "lo0"));
	linen("pppoe0 parent mvgbe0", setparms(s, "pppoe0", "mvgbe0"));
	out_flush();
	struct parms gp;
	memset(&gp, 0, sizeof(gp));
	setname(gp.name, "pppoe0");
	sk_ioctl(s, PPPOECTL_GETPARMS, &gp);
	// The parent is looked for in gp.name, the field that carried "pppoe0" in, so a request that
	// writes nothing back compares unequal. Seven bytes take in the closing zero, so a longer name
	// with the same start does not match.
	linen("pppoe0 parent read back", memcmp(gp.name, "mvgbe0", 7) == 0);
	struct vifreq m;
	memset(&m, 0, sizeof(m));
	setname(m.name, "pppoe0");
	m.u.mtu = 127;
	linen("pppoe0 mtu 127", sk_ioctl(s, SIOCSIFMTU, &m));
	m.u.mtu = 1493;
	linen("pppoe0 mtu 1493", sk_ioctl(s, SIOCSIFMTU, &m));
	// Parameter requests.
	struct word w;
	memset(&w, 0, sizeof(w));
	setname(w.name, "pppoe1");
	w.v[0] = 7;
	linen("setdns 7", sk_ioctl(s, SPPPCTL_SETDNS, &w));
	linen("getdns", (int)word(s, SPPPCTL_GETDNS, "pppoe1", 0));
	linen("pppoe1 link0|link1", flags(s, "pppoe1", IFF_LINK0 | IFF_LINK1, 0));
	const int f1 = getflags(s, "pppoe1");
	linen("pppoe1 keeps link0 alone", (f1 & (IFF_LINK0 | IFF_LINK1)) == IFF_LINK0);
	struct authcfg a;
	memset(&a, 0, sizeof(a));
	setname(a.name, "pppoe1");
	memset(longname, 'x', sizeof(longname) - 1);
	a.myauth = 1;
	a.myname = (uint32_t)longname;
	// 2999 letters and the zero left at the end of the static array make up this length.
	a.mynamelen = sizeof(longname);
	linen("setauth 3000-byte name", sk_ioctl(s, SPPPCTL_SETAUTH, &a));
	memset(&a, 0, sizeof(a));
	setname(a.name, "pppoe0");
	a.myauth = 1;
	a.myname = (uint32_t)"zorvex";
	a.mynamelen = 7;
	a.mysecret = (uint32_t)secret;
	// The length counts the closing zero, as mynamelen does: six letters and a zero make 7.
	a.mysecretlen = slen(secret) + 1;
	linen("setauth", sk_ioctl(s, SPPPCTL_SETAUTH, &a));
	memset(&a, 0, sizeof(a));
	setname(a.name, "pppoe0");
	// No buffers are given here, so only the sizes and protocols can come back. The filled record
	// is kept, and the second call adds a 4-byte buffer for a name that was set with 7 bytes.
	linen("getauth sizes", sk_ioctl(s, SPPPCTL_GETAUTH, &a));
	linen("getauth my name size", (int)a.mynamelen);
	linen("getauth my protocol", (int)a.myauth);
	char small[4];
	a.myname = (uint32_t)small;
	a.mynamelen = sizeof(small);
	linen("getauth small buffer", sk_ioctl(s, SPPPCTL_GETAUTH, &a));
	memset(secret, 0, sizeof(secret));

	linen("pppoe0 addr", addr_p2p(s, "pppoe0", 0x0a540002, 0x0a540001));
	out_flush();
	linen("pppoe0 up", flags(s, "pppoe0", IFF_UP, 0));
	int phase = -1;
	// Waits for phase 4 for about 600 x 50 ms = 30 s at most. The last phase seen is printed
	// either way, so a timeout shows in the output.
	for (int i = 0; i < 600 && phase != 4; i++) {
		phase = (int)word(s, SPPPCTL_GETSTATUSNCP, "pppoe0", 0);
		if (phase != 4) {
			static const struct { int64_t sec; int32_t usec; }
			    __attribute__((packed, aligned(4))) tick = {0, 50000};
			// Nothing is sent to this fresh, unbound socket, so the receive runs out its 50 ms
			// timeout and acts as a sleep.
			int q = sk_socket(AF_INET, SOCK_DGRAM, 0);
			sk_setsockopt(q, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof(tick));
			sk_recvfrom(q, rbuf, sizeof(rbuf), 0, 0, 0);
			sk_close(q);
		}
	}
	linen("pppoe0 phase", phase);
	linen("pppoe0 ncp up", (int)word(s, SPPPCTL_GETSTATUSNCP, "pppoe0", 1));
	struct session ss;
	memset(&ss, 0, sizeof(ss));
	setname(ss.name, "pppoe0");
	sk_ioctl(s, PPPOECTL_GETSESSION, &ss);
	linen("pppoe0 state", (int)ss.state);
	linen("pppoe0 session", (int)ss.id);

	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin any = mk(0, 7000);
	linen("bind", sk_bind(u, &any, sizeof(any)));
	// The timeout lets the loop count idle seconds, 90 in all because traffic does not reset idle.
	// Later receives on u use it as a wait of up to one second while kernel timers run.
	sk_setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str("pppoe: ready\n");
	out_flush();
	int echoed = 0;
	for (int idle = 0; idle < 90;) {
		struct sin from;
		uint32_t flen = sizeof(from);
		int k = sk_recvfrom(u, rbuf, sizeof(rbuf), 0, &from, &flen);
		if (k < 0) {
			idle++;
			continue;
		}
		if (k == 4 && memcmp(rbuf, "quit", 4) == 0)
			break;
		if (sk_sendto(u, rbuf, (uint32_t)k, 0, &from, flen) == k)
			echoed++;
	}
	linen("echoed", echoed);
	// noproto at 112.
	linen("pppoe0 noproto", (int)counter(s, "pppoe0", 112));
	linen("pppoe0 down", flags(s, "pppoe0", 0, IFF_UP));
	// The terminate exchange and the PADT run from timers.
	for (int i = 0; i < 4; i++)
		sk_recvfrom(u, rbuf, sizeof(rbuf), 0, 0, 0);
	memset(&ss, 0, sizeof(ss));
	setname(ss.name, "pppoe0");
	sk_ioctl(s, PPPOECTL_GETSESSION, &ss);
	linen("pppoe0 state after down", (int)ss.state);

	// pppoe1 over a parent with jumbo frames: its MTU follows the parent;
	// the concentrator never answers its PADR, and taking it down during
	// the wait stops the retries.
	struct vifreq jm;
	memset(&jm, 0, sizeof(jm));
	setname(jm.name, "mvgbe0");
	jm.u.mtu = 1508;
	// Raised before pppoe1 gets its parent, so that setparms already meets the larger MTU.
	linen("mvgbe0 mtu 1508", sk_ioctl(s, SIOCSIFMTU, &jm));
	linen("pppoe1 parent mvgbe0", setparms(s, "pppoe1", "mvgbe0"));
	// mtu at 8 of the interface data.
	linen("pppoe1 mtu", (int)counter(s, "pppoe1", 8));
	// The earlier flag test left link0 on. Of these bits alone, 0x1000 becomes 0x1001 with IFF_UP
	// and then 0x0001.
	linen("pppoe1 up", flags(s, "pppoe1", IFF_UP, IFF_LINK0));
	memset(&ss, 0, sizeof(ss));
	setname(ss.name, "pppoe1");
	// The requests from here on reuse ss, so its name must still read pppoe1 after each call. The
	// loop waits about six seconds at most for state 2.
	for (int i = 0; i < 6 && ss.state != 2; i++) {
		sk_recvfrom(u, rbuf, sizeof(rbuf), 0, 0, 0);
		sk_ioctl(s, PPPOECTL_GETSESSION, &ss);
	}
	linen("pppoe1 state waiting", (int)ss.state);
	linen("pppoe1 down", flags(s, "pppoe1", 0, IFF_UP));
	sk_ioctl(s, PPPOECTL_GETSESSION, &ss);
	linen("pppoe1 state after down", (int)ss.state);
	linen("pppoe1 retries after down", (int)(ss.padi + ss.padr));
	// Up to twelve more seconds pass before the state is read again, so that a timer still pending
	// after the shutdown has time to show in it.
	for (int i = 0; i < 12; i++)
		sk_recvfrom(u, rbuf, sizeof(rbuf), 0, 0, 0);
	sk_ioctl(s, PPPOECTL_GETSESSION, &ss);
	linen("pppoe1 state later", (int)ss.state);
	out_str("pppoe: done\n");
	out_flush();
	// Drains the console's queue before the halt.
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
