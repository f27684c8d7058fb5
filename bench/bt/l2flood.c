// The L2CAP benchmark's first program, on a board whose Bluetooth unit
// is the USB transport's (the "ubt:pty" model, the scripted remote behind
// it): it sends BYTES bytes to the remote's sink service (PSM 0x1005) in
// frames of the channel's outgoing MTU ("l2-us", by the board's clock),
// sending Read BD_ADDR through a raw HCI socket every 32 frames and
// timing its Command Complete by the board's clock ("lat-us N"); then
// the same bytes as the parameters of vendor commands through the raw
// socket, each waiting for its Command Status ("raw-us").
#include "../../tests/dev/bluetooth/bt_line.h"

CALL(u_clock_gettime, 427)

enum {
	SOCK_SEQPACKET_ = 5, AF_BT = 31, BTPROTO_HCI = 1, BTPROTO_L2CAP = 2, L2CAP_OPT_OMTU = 2,
	BTREQ_GET_INFO = 0xC0386205u, BTREQ_GET_NEXT = 0xC0386207u, BTREQ_SET_FLAGS = 0xC0386208u,
	SINK_PSM = 0x1005, RAW_PARAMS = 248, SO_LINGER_ = 0x0080,
};

struct sbt { uint8_t len, family, addr[6]; uint16_t psm; uint8_t channel, zero[5]; };
struct btreq {
	char name[16];
	union {
		struct {
			uint8_t addr[6];
			uint16_t flags;
		} i;
		uint8_t area[40];
	} u;
};
struct ts { int64_t sec; int32_t nsec, pad; };
static const struct { int32_t on, secs; } linger = {1, 10};
static const struct {
	int64_t sec;
	int32_t usec;
} __attribute__((packed, aligned(4))) probe_wait = {20, 0};

int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static const uint8_t remote[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
static uint8_t out[1024], ev[300];

static struct sbt
bt_sa(const uint8_t *addr, uint16_t psm)
{
	struct sbt s;
	memset(&s, 0, sizeof(s));
	s.len = 16;
	s.family = AF_BT;
	memcpy(s.addr, addr, 6);
	s.psm = psm;
	return s;
}

static void
mark(const char *s)
{
	out_str(s);
	out_nl();
	out_flush();
}

static int64_t
now_us(void)
{
	struct ts t;
	u_clock_gettime(3, U(&t), 0, 0, 0, 0);
	return t.sec * 1000000 + t.nsec / 1000;
}

// One command through the raw socket and the event that answers it (its
// Command Complete or Status, by opcode), within 20 seconds; 0 when none
// came. Other events on the socket are passed over: taking the first one
// as the answer timed the replies of commands long past.
static int
command(int h, uint16_t opcode, int plen)
{
	out[0] = 1;
	out[1] = (uint8_t)opcode;
	out[2] = (uint8_t)(opcode >> 8);
	out[3] = (uint8_t)plen;
	if (sk_sendto(h, out, (uint32_t)(4 + plen), 0, 0, 0) < 0)
		return -1;
	for (;;) {
		const int n = sk_recvfrom(h, ev, sizeof(ev), 0, 0, 0);
		if (n <= 0)
			return 0;
		if (n >= 6 && ev[1] == 0x0E && (ev[4] | ev[5] << 8) == opcode)
			return n;
		if (n >= 7 && ev[1] == 0x0F && (ev[5] | ev[6] << 8) == opcode)
			return n;
	}
}

// What the socket gathered before: its replies are not the probes'.
static void
drain(int h)
{
	while (sk_recvfrom(h, ev, sizeof(ev), MSG_DONTWAIT, 0, 0) > 0)
		;
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int h = sk_socket(AF_BT, SOCK_RAW, BTPROTO_HCI);
	struct btreq br;
	memset(&br, 0, sizeof(br));
	sk_ioctl(h, BTREQ_GET_NEXT, &br);
	br.u.i.flags = 1;
	linen("bt up", sk_ioctl(h, BTREQ_SET_FLAGS, &br));
	sk_ioctl(h, BTREQ_GET_INFO, &br);
	// Bound to the unit's address: an unbound socket hears only what came
	// while the unit's address was still unknown.
	struct sbt unit = bt_sa(br.u.i.addr, 0);
	linen("bt raw bind", sk_bind(h, &unit, sizeof(unit)));
	linen("bt raw connect", sk_connect(h, &unit, sizeof(unit)));
	linen("bt raw timeout",
	    sk_setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &probe_wait, sizeof(probe_wait)));
	int s = sk_socket(AF_BT, SOCK_SEQPACKET_, BTPROTO_L2CAP);
	struct sbt sink = bt_sa(remote, SINK_PSM);
	linen("l2 connect", sk_connect(s, &sink, sizeof(sink)));
	linen("l2 linger", sk_setsockopt(s, SOL_SOCKET, SO_LINGER_, &linger, sizeof(linger)));
	uint16_t omtu = 0;
	uint32_t len = sizeof(omtu);
	sk_getsockopt(s, BTPROTO_L2CAP, L2CAP_OPT_OMTU, &omtu, &len);
	linen("l2 omtu", omtu);
	for (int i = 0; i < (int)sizeof(out); i++)
		out[i] = (uint8_t)(i * 7);

	drain(h);
	mark("l2-start");
	const int64_t l2_t0 = now_us();
	int sent = 0, frames = 0;
	int64_t lat_sum = 0, lat_max = 0;
	int lats = 0;
	while (sent < BYTES) {
		const int n = BYTES - sent < omtu ? BYTES - sent : omtu;
		const int r = sk_sendto(s, out, (uint32_t)n, 0, 0, 0);
		if (r != n) {
			linen("l2 write", r);
			break;
		}
		sent += n;
		if (++frames % 32 == 0) {
			const int64_t t0 = now_us();
			if (command(h, 0x1009, 0) <= 0) {
				linen("lat lost at", sent);
				break;
			}
			const int64_t d = now_us() - t0;
			lat_sum += d;
			lat_max = d > lat_max ? d : lat_max;
			lats++;
		}
	}
	// The close lingers until the last frames are through: closed at
	// once, the channel's disconnection would pass frames still queued.
	sk_close(s);
	linen("l2-us", (int)(now_us() - l2_t0));
	mark("l2-done");
	linen("l2 sent", sent);
	linen("lat-us", lats > 0 ? (int)(lat_sum / lats) : -1);
	linen("lat-max-us", (int)lat_max);
	linen("lat probes", lats);

	mark("raw-start");
	const int64_t raw_t0 = now_us();
	int raw = 0;
	while (raw < BYTES) {
		const int n = BYTES - raw < RAW_PARAMS ? BYTES - raw : RAW_PARAMS;
		if (command(h, 0xFC01, n) <= 0)
			break;
		raw += n;
	}
	linen("raw-us", (int)(now_us() - raw_t0));
	mark("raw-done");
	linen("raw sent", raw);
	out_str("bt: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
