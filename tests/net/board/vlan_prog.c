// A VLAN over mvgbe0 against a scripted host on its TAP: /sbin/init of
// an FFS root. It walks the VLAN requests' errors, configures vlan0 with
// identifier 42 and 10.78.0.2/24, joins 224.1.2.3 on it, echoes UDP to
// port 7000 until "quit", then reports the parent's and the VLAN's
// counters and destroys the interface.
#include "../../netinet/inet_util.h"

enum {
	SIOCIFCREATE = 0x8090697a, SIOCIFDESTROY = 0x80906979, SIOCSETVLAN = 0x80906939,
	SIOCGETVLAN = 0xc090693a, SIOCGIFMTU = 0xc090697e, SIOCSIFMTU = 0x8090697f,
	SIOCSIFCAP = 0x80206975, SIOCAIFADDR = 0x8040691a, SIOCGIFDATA = 0xc0946985,
};

struct vlanreq { char parent[16]; uint16_t tag; };
struct vifreq { char name[16]; union { uint32_t data; int32_t mtu; uint8_t space[128]; } u; };
struct capreq { char name[16]; uint32_t cap[2], capenable[2]; };
struct datareq { char name[16]; uint8_t d[132]; };
struct mreq { uint32_t group, iface; };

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

static int
setvlan(int s, const char *parent, int tag)
{
	struct vlanreq vr;
	struct vifreq ifr;
	memset(&vr, 0, sizeof(vr));
	setname(vr.parent, parent);
	vr.tag = (uint16_t)tag;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "vlan0");
	ifr.u.data = (uint32_t)&vr;
	return sk_ioctl(s, SIOCSETVLAN, &ifr);
}

static int
addr(int s, const char *name, uint32_t a)
{
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	setname(ar.name, name);
	ar.addr = mk(a, 0);
	ar.mask = mk(0xffffff00, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	return sk_ioctl(s, SIOCAIFADDR, &ar);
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

static void
getvlan(int s)
{
	struct vlanreq vr;
	struct vifreq ifr;
	memset(&vr, 0x55, sizeof(vr));
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "vlan0");
	ifr.u.data = (uint32_t)&vr;
	int r = sk_ioctl(s, SIOCGETVLAN, &ifr);
	out_str("vlan get: ");
	out_str(errname(r));
	out_str(" \"");
	vr.parent[15] = 0;
	out_str(vr.parent);
	out_str("\" ");
	out_dec(vr.tag);
	out_nl();
	out_flush();
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	linen("mvgbe aifaddr", addr(s, "mvgbe0", 0x0a4d0002));
	struct vifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "vlan0");
	linen("vlan create", sk_ioctl(s, SIOCIFCREATE, &ifr));
	linen("vlan create again", sk_ioctl(s, SIOCIFCREATE, &ifr));
	getvlan(s);
	// Unconfigured: no address, no capabilities.
	linen("vlan unconfigured aifaddr", addr(s, "vlan0", 0x0a4e0002));
	struct capreq cr;
	memset(&cr, 0, sizeof(cr));
	setname(cr.name, "vlan0");
	linen("vlan unconfigured setcap", sk_ioctl(s, SIOCSIFCAP, &cr));
	linen("vlan tag 4096", setvlan(s, "mvgbe0", 4096));
	linen("vlan no parent", setvlan(s, "mvgbe9", 42));
	linen("vlan on lo0", setvlan(s, "lo0", 42));
	// Only a privileged process may configure.
	int pid = sk_fork();
	if (pid == 0) {
		sk_setuid(1000);
		sk_exit(-setvlan(s, "mvgbe0", 42) & 0xff);
	}
	int st = 0;
	sk_wait4(pid, &st, 0, 0);
	linen("vlan unprivileged", -((st >> 8) & 0xff));
	linen("vlan configure", setvlan(s, "mvgbe0", 42));
	linen("vlan configure again", setvlan(s, "mvgbe0", 43));
	getvlan(s);
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "vlan0");
	sk_ioctl(s, SIOCGIFMTU, &ifr);
	linen("vlan mtu", ifr.u.mtu);
	ifr.u.mtu = 1501;
	linen("vlan mtu 1501", sk_ioctl(s, SIOCSIFMTU, &ifr));
	linen("vlan aifaddr", addr(s, "vlan0", 0x0a4e0002));

	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin any = mk(0, 7000);
	linen("vlan bind", sk_bind(u, &any, sizeof(any)));
	sk_setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	int m = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin many = mk(0, 7001);
	sk_bind(m, &many, sizeof(many));
	struct mreq mr = {hl(0xe0010203), hl(0x0a4e0002)};
	linen("vlan join", sk_setsockopt(m, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof(mr)));
	out_str("vlan: ready\n");
	out_flush();

	int echoed = 0;
	struct sin from;
	uint32_t flen;
	for (int idle = 0; idle < 40;) {
		flen = sizeof(from);
		int g = sk_recvfrom(u, rbuf, sizeof(rbuf), 0, &from, &flen);
		if (g < 0) {
			idle++;
			continue;
		}
		if (g == 4 && memcmp(rbuf, "quit", 4) == 0)
			break;
		if (sk_sendto(u, rbuf, (uint32_t)g, 0, &from, flen) == g)
			echoed++;
	}
	linen("vlan echoed", echoed);
	linen("vlan multicast", sk_recvfrom(m, rbuf, sizeof(rbuf), MSG_DONTWAIT, 0, 0));
	// ipackets at 32, noproto at 112 in the interface data.
	linen("vlan ipackets", (int)counter(s, "vlan0", 32));
	linen("mvgbe noproto", (int)counter(s, "mvgbe0", 112));
	memset(&ifr, 0, sizeof(ifr));
	setname(ifr.name, "vlan0");
	linen("vlan destroy", sk_ioctl(s, SIOCIFDESTROY, &ifr));
	out_str("vlan: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
