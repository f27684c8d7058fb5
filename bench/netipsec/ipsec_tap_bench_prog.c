// /sbin/init of the ESP-over-the-TAP benchmark (ipsec_tap_bench.py): it
// gives mvgbe0 10.77.0.2/24, then for each kind (0 clear, 1 ESP
// transport AES-CBC with HMAC-SHA1-96, 2 ESP AES-GCM) keys one SA each
// way toward the host 10.77.0.1 and requires ESP on a UDP socket at port
// 7100 + kind; it sends COUNT 1,400-byte datagrams to the host's port
// 9000 + kind ("out-K-start" .. "out-K-done"), then sinks what the host
// replays to it ("in-K-ready" .. "in-K-done"), answering every ACK_EVERY
// datagrams with a 4-byte one so the host keeps its window, and once
// more ("done", 64 bytes) at the end.
#include "../../tests/netipsec/key_msg.h"

#ifndef COUNT
#define COUNT 128000
#endif
enum { ADD = 3, FLUSH = 9, SATYPE_ESP = 3, EXT_KEY_AUTH = 8, EXT_KEY_ENCRYPT = 9,
	AALG_SHA1HMAC = 3, EALG_AESCBC = 12, EALG_AESGCM = 20, IP_IPSEC_POLICY = 22,
	POLICY_IPSEC = 2, PROTO_ESP = 50, MODE_TRANSPORT = 1, LEVEL_REQUIRE = 2, PAYLOAD = 1400,
	ACK_EVERY = 8, IDLE = 3 };

// The compiler's division helpers name this for a division by zero.
int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};
static uint8_t rbuf[2048], data[PAYLOAD];
// Room for the host's window of datagrams (ipsec_tap_bench.py's WINDOW).
static const int rcvbuf = 128 * 1024;
static const uint32_t HOST = 0x0a4d0001, ME = 0x0a4d0002;

// ipsec_tap_bench.py keys its side alike: kind's key bytes j are
// 0x30 + 16 * kind + 8 * out + 5 * j.
static void
bench_key(uint8_t *k, int kind, int out, int bytes)
{
	for (int j = 0; j < bytes; j++)
		k[j] = (uint8_t)(0x30 + 16 * kind + 8 * out + 5 * j);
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

// The errno of the reply to the message of type and seq just built.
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

static int
add_sa(int ks, int kind, int out, uint32_t seq)
{
	uint8_t ek[20], ak[20];
	const int gcm = kind == 2;
	bench_key(ek, kind, out, gcm ? 20 : 16);
	bench_key(ak, kind, out, 20);
	hdr(ADD, SATYPE_ESP, seq);
	sa_ext((out ? 0x2100u : 0x1100u) + (uint32_t)kind);
	msg[n - 16 + 8] = 64;		// replay window
	msg[n - 16 + 10] = gcm ? 0 : AALG_SHA1HMAC;
	msg[n - 16 + 11] = gcm ? EALG_AESGCM : EALG_AESCBC;
	addr4(5, out ? ME : HOST, 32);
	addr4(6, out ? HOST : ME, 32);
	if (!gcm)
		key_ext(EXT_KEY_AUTH, ak, 20);
	key_ext(EXT_KEY_ENCRYPT, ek, gcm ? 20 : 16);
	return key_call(ks, ADD, seq);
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

static void
mark(const char *what, int kind, const char *end)
{
	out_str(what);
	out_dec(kind);
	out_str(end);
	out_flush();
}

// COUNT datagrams to the host; how many the socket took.
static int
send_all(int s, int kind)
{
	struct sin to = mk(HOST, (uint16_t)(9000 + kind));
	int sent = 0;
	for (int i = 0; i < COUNT; i++) {
		data[0] = (uint8_t)i;
		data[1] = (uint8_t)(i >> 8);
		// A full interface queue refuses a datagram; it is tried again.
		for (int tries = 0; tries < 1000; tries++)
			if (sk_sendto(s, data, PAYLOAD, 0, &to, sizeof(to)) == PAYLOAD) {
				sent++;
				break;
			}
	}
	return sent;
}

// What the host replays, until its "end!" (sent after the last) or IDLE
// quiet seconds; the datagrams of PAYLOAD bytes that came.
static int
sink(int s)
{
	int got = 0;
	struct sin from;
	uint32_t flen = sizeof(from);
	for (int idle = 0; idle < IDLE;) {
		flen = sizeof(from);
		int g = sk_recvfrom(s, rbuf, sizeof(rbuf), 0, &from, &flen);
		if (g < 0) {
			idle++;
			continue;
		}
		idle = 0;
		if (g == 4 && memcmp(rbuf, "end!", 4) == 0)
			break;
		if (g != PAYLOAD)
			continue;
		if (++got % ACK_EVERY == 0)
			sk_sendto(s, "ack!", 4, 0, &from, flen);
	}
	// Longer than an acknowledgement, so that the host tells them apart
	// without decrypting.
	static const uint8_t done[64] = "done";
	if (got > 0)
		sk_sendto(s, done, sizeof(done), 0, &from, flen);
	return got;
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	for (int i = 0; i < PAYLOAD; i++)
		data[i] = (uint8_t)(i * 7 + 3);
	int s0 = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "mvgbe0", 7);
	ar.addr = mk(ME, 0);
	ar.mask = mk(0xffffff00, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	linen("bench aifaddr", sk_ioctl(s0, 0x8040691a, &ar));
	int ks = sk_socket(PF_KEY, SOCK_RAW, PF_KEY_V2);
	sk_setsockopt(ks, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	sk_setsockopt(s0, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	linen("rcvbuf", sk_setsockopt(s0, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf)));
	struct sin me0 = mk(0, 7100);
	linen("bind", sk_bind(s0, &me0, sizeof(me0)));
	out_str("bench: ready\n");
	out_flush();
	// The host's "go" resolves both ends' addresses before anything is
	// timed: a datagram sent while the address is looked up may be lost.
	for (int t = 0; t < 60; t++)
		if (sk_recvfrom(s0, rbuf, sizeof(rbuf), 0, 0, 0) == 2)
			break;
	for (int kind = 0; kind < 3; kind++) {
		int s = kind == 0 ? s0 : sk_socket(AF_INET, SOCK_DGRAM, 0);
		if (kind > 0) {
			const uint32_t seq = 10 * (uint32_t)kind;
			hdr(FLUSH, 0, seq);
			linen("flush", key_call(ks, FLUSH, seq));
			linen("sa in", add_sa(ks, kind, 0, seq + 1));
			linen("sa out", add_sa(ks, kind, 1, seq + 2));
			linen("policy in", set_policy(s, 1));
			linen("policy out", set_policy(s, 2));
		}
		if (kind > 0) {
			sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
			sk_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
			struct sin me = mk(0, (uint16_t)(7100 + kind));
			linen("bind", sk_bind(s, &me, sizeof(me)));
		}
		mark("out-", kind, "-start\n");
		const int sent = send_all(s, kind);
		mark("out-", kind, "-done\n");
		linen("sent", sent);
		mark("in-", kind, "-ready\n");
		linen("got", sink(s));
		mark("in-", kind, "-done\n");
	}
	out_str("bench: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);	// the console drained
	sk_reboot(RB_HALT, 0);
	return 1;
}
