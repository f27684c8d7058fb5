// ESP between the board and a host peer over mvgbe0's TAP: /sbin/init of
// an FFS root. It gives mvgbe0 10.77.0.2/24, adds one ESP SA each way
// (AES-CBC with HMAC-SHA1) through a key socket, puts a policy requiring
// ESP on its UDP socket at port 7000 in both directions, and echoes what
// arrives there until "quit".
#include "key_msg.h"

enum { ADD = 3, SATYPE_ESP = 3, EXT_KEY_AUTH = 8, EXT_KEY_ENCRYPT = 9, AALG_SHA1HMAC = 3,
	EALG_AESCBC = 12, IP_IPSEC_POLICY = 22, POLICY_IPSEC = 2, PROTO_ESP = 50,
	MODE_TRANSPORT = 1, LEVEL_REQUIRE = 2 };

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

// The errno of the ADD's reply, or the send's error.
static int
add_sa(int ks, uint32_t spi, uint32_t src, uint32_t dst, const uint8_t *ek, const uint8_t *ak,
    uint32_t seq)
{
	hdr(ADD, SATYPE_ESP, seq);
	sa_ext(spi);
	msg[n - 16 + 8] = 32;		// replay window
	msg[n - 16 + 10] = AALG_SHA1HMAC;
	msg[n - 16 + 11] = EALG_AESCBC;
	addr4(5, src, 32);
	addr4(6, dst, 32);
	key_ext(EXT_KEY_AUTH, ak, 20);
	key_ext(EXT_KEY_ENCRYPT, ek, 16);
	const uint32_t len = finish();
	int r = sk_sendto(ks, msg, len, 0, 0, 0);
	if (r < 0)
		return r;
	for (int tries = 0; tries < 4; tries++) {
		r = sk_recvfrom(ks, rbuf, sizeof(rbuf), 0, 0, 0);
		if (r < 16)
			return r < 0 ? r : -22;
		if (rbuf[1] == ADD && get32(rbuf + 8) == seq)
			return -rbuf[2];
	}
	return -1;
}

static int
set_policy(int s, int dir)
{
	hdr(0, 0, 0);
	policy(POLICY_IPSEC, dir);
	request(PROTO_ESP, MODE_TRANSPORT, LEVEL_REQUIRE, 0);
	close_policy();
	return sk_setsockopt(s, IPPROTO_IP, IP_IPSEC_POLICY, msg + 16, n - 16);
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
	linen("sa in", add_sa(ks, 0x1001, HOST, ME, enc_in, auth_in, 1));
	linen("sa out", add_sa(ks, 0x2001, ME, HOST, enc_out, auth_out, 2));
	linen("policy in", set_policy(s, 1));
	linen("policy out", set_policy(s, 2));
	struct sin any = mk(0, 7000);
	linen("tap bind", sk_bind(s, &any, sizeof(any)));
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str("tap: ready\n");
	out_flush();
	int echoed = 0;
	for (int idle = 0; idle < 40;) {
		struct sin from;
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
	linen("board echoed", echoed);
	out_str("tap: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
