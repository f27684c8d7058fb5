// /dev/crypto from user mode on descriptor 3, which the test opened
// through the device switch: sessions refused while only software
// drivers serve and "kern.cryptodevallowsoft" is 1 (the knob's number
// comes in as main's argument), then accepted at 0; an AES-128-CBC
// encryption and an HMAC-SHA1, printed for the test to compare; the
// length limit; stat; CAST-128 under keys of every length it takes; a
// clone with its own session numbers, made with the knob at -1.
#include "lib.h"

SYSCALL3(u_close, 6)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_fstat, 440)

// Six arguments: the fifth and sixth are read from the caller's stack,
// so the call must leave the stack as the caller built it.
__attribute__((naked)) static int
u_sysctl(const int *name, uint32_t namelen, void *oldp, uint32_t *oldlenp, const void *newp,
    uint32_t newlen)
{
	__asm__ volatile("swi 0xa000ca\n\trsbcs r0, r0, #0\n\tbx lr");
}

#define CRIOGET		0xc0046364u
#define CIOCFSESSION	0x80046366u
#define CIOCGSESSION	0xc0206370u
#define CIOCCRYPT	0xc0206372u

struct session_op {
	uint32_t cipher, mac, comp_alg, keylen, key, mackeylen, mackey, ses;
};
struct crypt_op {
	uint32_t ses;
	uint16_t op, flags;
	uint32_t len, src, dst, mac, iv, dst_len;
};

static uint8_t key[16], iv[16], mackey[20], data[32], out[32], mac[20];
static uint8_t st[124];

static void
out_bytes(const uint8_t *p, int n)
{
	static const char hex[] = "0123456789abcdef";
	char s[3] = {0, 0, 0};
	for (int i = 0; i < n; i++) {
		s[0] = hex[p[i] >> 4];
		s[1] = hex[p[i] & 15];
		out_str(s);
	}
	out_str(" ");
}

static int
new_session(int fd, uint32_t cipher, uint32_t macalg, uint32_t *ses)
{
	struct session_op s;
	memset(&s, 0, sizeof(s));
	s.cipher = cipher;
	s.keylen = cipher ? sizeof(key) : 0;
	s.key = (uint32_t)key;
	s.mac = macalg;
	s.mackeylen = macalg ? sizeof(mackey) : 0;
	s.mackey = (uint32_t)mackey;
	int e = u_ioctl((uint32_t)fd, CIOCGSESSION, (uint32_t)&s);
	*ses = s.ses;
	return e;
}

static int
crypt(uint32_t ses, uint32_t len, uint8_t *dst, uint8_t *macp, uint8_t *ivp)
{
	struct crypt_op c;
	memset(&c, 0, sizeof(c));
	c.ses = ses;
	c.op = 1;
	c.len = len;
	c.src = (uint32_t)data;
	c.dst = (uint32_t)dst;
	c.mac = (uint32_t)macp;
	c.iv = (uint32_t)ivp;
	return u_ioctl(3, CIOCCRYPT, (uint32_t)&c);
}

int
main(int allowsoft_num)
{
	for (int i = 0; i < 16; i++) {
		key[i] = (uint8_t)i;
		iv[i] = (uint8_t)(0x10 + i);
	}
	for (int i = 0; i < 20; i++)
		mackey[i] = (uint8_t)(0x20 + i);
	for (int i = 0; i < 32; i++)
		data[i] = (uint8_t)(i * 7 + 1);
	int mib[2] = {1, allowsoft_num};	// kern.cryptodevallowsoft
	uint32_t ses, mses, len = sizeof(int);
	int cur = -5, zero = 0;

	int e0 = new_session(3, 11, 0, &ses);	// AES-CBC
	int r0 = u_sysctl(mib, 2, &cur, &len, &zero, sizeof(zero));
	int e1 = new_session(3, 11, 0, &ses);
	int e2 = new_session(3, 0, 7, &mses);	// HMAC-SHA1
	out_str("sessions ");
	out_hex((uint32_t)-e0);
	out_hex((uint32_t)r0);
	out_hex((uint32_t)cur);
	out_hex((uint32_t)e1);
	out_hex(ses);
	out_hex((uint32_t)e2);
	out_hex(mses);
	out_nl();

	int c1 = crypt(ses, sizeof(data), out, 0, iv);
	int c2 = crypt(mses, sizeof(data), 0, mac, 0);
	out_str("results ");
	out_hex((uint32_t)c1);
	out_hex((uint32_t)c2);
	out_nl();
	out_str("cbc ");
	out_bytes(out, sizeof(out));
	out_nl();
	out_str("hmac ");
	out_bytes(mac, sizeof(mac));
	out_nl();

	int big = crypt(ses, 262141, out, 0, iv);
	int nomac = crypt(ses, sizeof(data), out, mac, iv);
	out_str("limits ");
	out_hex((uint32_t)-big);
	out_hex((uint32_t)-nomac);
	out_nl();

	// st_dev is the first field: minor in the low byte, the major above.
	int s = u_fstat(3, (uint32_t)st, 0);
	out_str("stat ");
	out_hex((uint32_t)s);
	out_hex((uint32_t)st[0] | (uint32_t)st[1] << 8 | (uint32_t)st[2] << 16 | (uint32_t)st[3] << 24);
	out_hex((uint32_t)st[4] | (uint32_t)st[5] << 8 | (uint32_t)st[6] << 16 | (uint32_t)st[7] << 24);
	out_nl();

	// CAST-128 in CBC mode under keys of 4 to 17 bytes (the two ends
	// refused), and the IVs and data, from a xorshift stream the test's
	// generator repeats.
	uint32_t x = 0x2144cafeu;
	for (uint32_t klen = 4; klen <= 17; klen++) {
		static uint8_t ckey[17], civ[8], cdata[24], cout[24];
		memset(cout, 0, sizeof(cout));
		uint8_t *fill[3] = {ckey, civ, cdata};
		const uint32_t lens[3] = {klen, 8, 24};
		for (int b = 0; b < 3; b++)
			for (uint32_t i = 0; i < lens[b]; i++) {
				x ^= x << 13;
				x ^= x >> 17;
				x ^= x << 5;
				fill[b][i] = (uint8_t)x;
			}
		struct session_op so;
		memset(&so, 0, sizeof(so));
		so.cipher = 4;	// CAST-128 in CBC mode
		so.keylen = klen;
		so.key = (uint32_t)ckey;
		int e = u_ioctl(3, CIOCGSESSION, (uint32_t)&so);
		struct crypt_op c;
		memset(&c, 0, sizeof(c));
		c.ses = so.ses;
		c.op = 1;
		c.len = sizeof(cdata);
		c.src = (uint32_t)cdata;
		c.dst = (uint32_t)cout;
		c.iv = (uint32_t)civ;
		if (e == 0)
			e = u_ioctl(3, CIOCCRYPT, (uint32_t)&c);
		u_ioctl(3, CIOCFSESSION, (uint32_t)&so.ses);
		out_str("cast ");
		out_hex(klen);
		out_hex((uint32_t)e);
		out_bytes(cout, sizeof(cout));
		out_nl();
	}

	// At -1 software drivers serve as well.
	int minus = -1;
	int r1 = u_sysctl(mib, 2, 0, 0, &minus, sizeof(minus));
	uint32_t nfd = 0, cses = 0;
	int cl = u_ioctl(3, CRIOGET, (uint32_t)&nfd);
	int ce = new_session((int)nfd, 11, 0, &cses);
	int f1 = u_ioctl(3, CIOCFSESSION, (uint32_t)&mses);
	int f2 = u_ioctl(3, CIOCFSESSION, (uint32_t)&mses);
	int k1 = u_close(nfd, 0, 0);
	int k2 = u_close(3, 0, 0);
	out_str("clone ");
	out_hex((uint32_t)r1);
	out_hex((uint32_t)cl);
	out_hex(nfd);
	out_hex((uint32_t)ce);
	out_hex(cses);
	out_hex((uint32_t)f1);
	out_hex((uint32_t)-f2);
	out_hex((uint32_t)k1);
	out_hex((uint32_t)k2);
	out_nl();
	out_flush();
	return 0;
}
