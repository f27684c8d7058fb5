// The BCSP line discipline on a terminal of the test's own, the test the
// peer: its SLIP frames, headers and CRC decoded and built here with a
// bitwise CRC of its own. Link establishment (and a muzzled line), byte
// escaping, the window and acknowledgements, frames with a bad checksum
// or CRC, the CRC left off, retransmission up to the restart, a second
// open, and a close short of memory.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/tty.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/intr.h"
#include "sys/device.h"
#include "sys/timevar.h"
#include "sys/sysctl.h"
#include "sys/pool.h"
#include "netbt/hci.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/netbt/bt_env.h"

void	prop_kern_init(void);
void	bcspattach(int);
extern struct ttyldisc bcsp_disc;

struct cfdriver bcsp_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "bcsp", DV_DULL, 0, nullptr};

namespace {

uint8_t line_out[16384];
int line_len, line_pos;

void
line_start(struct tty *tp)
{
	while (tp->t_outq.cl_count > 0 && line_len < (int)sizeof(line_out))
		line_out[line_len++] = (uint8_t)getc(&tp->t_outq);
}

const uint8_t SYNC[4] = {0xDA, 0xDC, 0xED, 0xED};
const uint8_t SYNC_RESP[4] = {0xAC, 0xAF, 0xEF, 0xEE};
const uint8_t CONF[4] = {0xAD, 0xEF, 0xAC, 0xED};
const uint8_t CONF_RESP[4] = {0xDE, 0xAD, 0xD0, 0xD0};

// The reflected CRC-CCITT bit by bit, then bit-reversed.
uint16_t
crc16(const uint8_t *p, int len)
{
	unsigned c = 0xFFFF;
	for (int i = 0; i < len; i++) {
		c ^= p[i];
		for (int b = 0; b < 8; b++)
			c = (c & 1) ? (c >> 1) ^ 0x8408 : c >> 1;
	}
	unsigned r = 0;
	for (int i = 0; i < 16; i++, c >>= 1)
		r = r << 1 | (c & 1);
	return (uint16_t)r;
}

struct frame {
	int seq, ack, channel, len;
	bool reliable, crc;
	uint8_t data[4200];
	uint8_t raw[4300];
	int rawlen;
};

// The next frame on the line, unescaped and checked; empty frames
// between two frame ends are skipped.
bool
next_frame(struct frame *f)
{
	int n = 0;
	for (;;) {
		while (line_pos < line_len && line_out[line_pos] != 0xC0)
			line_pos++;
		if (line_pos >= line_len)
			return false;
		int i = line_pos + 1;
		n = 0;
		while (i < line_len && line_out[i] != 0xC0) {
			uint8_t b = line_out[i++];
			if (b == 0xDB) {
				if (i >= line_len)
					return false;
				const uint8_t e = line_out[i++];
				KT_EXPECT(e == 0xDC || e == 0xDD);
				b = e == 0xDC ? 0xC0 : 0xDB;
			}
			f->raw[n++] = b;
		}
		if (i >= line_len)
			return false;
		line_pos = i;
		if (n > 0)
			break;
	}
	f->rawlen = n;
	if (n < 4)
		return false;
	const uint8_t *h = f->raw;
	KT_EXPECT_EQ((h[0] + h[1] + h[2] + h[3]) & 0xFF, 0xFF);
	f->seq = h[0] & 7;
	f->ack = (h[0] >> 3) & 7;
	f->crc = (h[0] & 0x40) != 0;
	f->reliable = (h[0] & 0x80) != 0;
	f->channel = h[1] & 0x0F;
	f->len = (h[1] >> 4) | h[2] << 4;
	KT_EXPECT_EQ(4 + f->len + (f->crc ? 2 : 0), n);
	if (f->crc)
		KT_EXPECT_EQ(crc16(h, 4 + f->len), (uint16_t)(h[4 + f->len] << 8 | h[5 + f->len]));
	memcpy(f->data, h + 4, (size_t)f->len);
	return true;
}

// A frame from the peer, SLIP-framed, each byte taken; bad_sum spoils the
// checksum.
void
peer_send(struct tty *tp, bool reliable, int seq, int ack, int channel, const uint8_t *p,
    int len, bool crc = false, int bad_sum = 0, int bad_crc = 0)
{
	uint8_t b[4200];
	b[0] = (uint8_t)((reliable ? 0x80 : 0) | (crc ? 0x40 : 0) | ack << 3 | seq);
	b[1] = (uint8_t)(channel | (len & 0x0F) << 4);
	b[2] = (uint8_t)(len >> 4);
	b[3] = (uint8_t)(~(b[0] + b[1] + b[2]) + bad_sum);
	if (len > 0)
		memcpy(b + 4, p, (size_t)len);
	int n = 4 + len;
	if (crc) {
		const uint16_t c = (uint16_t)(crc16(b, n) ^ bad_crc);
		b[n++] = (uint8_t)(c >> 8);
		b[n++] = (uint8_t)c;
	}
	KT_EXPECT_EQ((*tp->t_ldisc->l_rint)(0xC0, tp), 0);
	for (int i = 0; i < n; i++) {
		if (b[i] == 0xC0 || b[i] == 0xDB) {
			KT_EXPECT_EQ((*tp->t_ldisc->l_rint)(0xDB, tp), 0);
			KT_EXPECT_EQ((*tp->t_ldisc->l_rint)(b[i] == 0xC0 ? 0xDC : 0xDD, tp), 0);
		} else {
			KT_EXPECT_EQ((*tp->t_ldisc->l_rint)(b[i], tp), 0);
		}
	}
	KT_EXPECT_EQ((*tp->t_ldisc->l_rint)(0xC0, tp), 0);
}

struct bcsp_line {
	struct tty *tp;
	struct hci_unit *unit;
};

void
boot_once(void)
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	bt_boot();
	prop_kern_init();
	config_init();
	KASSERT(config_cfdriver_attach(&bcsp_cd) == 0);
	tty_init();
	ttyldisc_init();
	bcspattach(0);
}

// A terminal that takes the discipline; its unit, enabled.
void
open_line(struct bcsp_line *l)
{
	boot_once();
	l->tp = tty_alloc();
	tty_attach(l->tp);
	l->tp->t_oproc = line_start;
	l->tp->t_state |= TTYS_CARRIER | TTYS_ISOPEN;
	l->tp->t_cflag = CREAD | CS8 | CLOCAL;
	line_len = line_pos = 0;
	char name[32] = "bcsp";
	KT_EXPECT_EQ(ttioctl(l->tp, TIOCSLINED, name, 3, curlwp), 0);
	struct hci_unit *unit = hci_unit_list;
	while (unit != nullptr && unit->hci_next != nullptr)
		unit = unit->hci_next;
	l->unit = unit;
	KT_ASSERT(unit != nullptr);
	KT_EXPECT_EQ((*unit->hci_if->enable)(unit->hci_dev), 0);
	mutex_enter(bt_lock);
	unit->hci_rxint = softint_establish(SOFTINT_NET, hci_intr, unit);
	mutex_exit(bt_lock);
}

// The handshake: our sync, the peer's sync-resp, our conf, its conf-resp.
void
establish(struct bcsp_line *l)
{
	struct frame f;
	KT_ASSERT(next_frame(&f));
	KT_EXPECT_EQ(f.channel, 1);
	KT_EXPECT(!f.reliable);
	KT_EXPECT_EQ(memcmp(f.data, SYNC, 4), 0);
	peer_send(l->tp, false, 0, 0, 1, SYNC_RESP, 4);
	KT_ASSERT(next_frame(&f));
	KT_EXPECT_EQ(memcmp(f.data, CONF, 4), 0);
	peer_send(l->tp, false, 0, 0, 1, CONF_RESP, 4);
	KT_EXPECT(!next_frame(&f));
}

// Writes the node hw.<device>.<leaf>.
int
hw_set(const char *dev, const char *leaf, const void *value, size_t size)
{
	const char *names[2] = {dev, leaf};
	int name[4] = {CTL_HW};
	u_int namelen = 1;
	for (const char *want : names) {
		static struct sysctlnode nodes[64];
		size_t len = sizeof(nodes);
		name[namelen] = CTL_QUERY;
		struct sysctlnode q;
		memset(&q, 0, sizeof(q));
		q.sysctl_flags = SYSCTL_VERSION;
		const int error = old_sysctl(name, namelen + 1, nodes, &len, &q, sizeof(q), nullptr);
		if (error != 0)
			return error;
		size_t j;
		for (j = 0; j < len / sizeof(nodes[0]); j++)
			if (strcmp(nodes[j].sysctl_name, want) == 0)
				break;
		if (j == len / sizeof(nodes[0]))
			return ENOENT;
		name[namelen++] = nodes[j].sysctl_num;
	}
	return old_sysctl(name, namelen, nullptr, nullptr, const_cast<void *>(value), size, nullptr);
}

// Lets the unit's soft interrupt take what the line delivered.
void
settle(struct bcsp_line *l)
{
	for (int i = 0; i < 100; i++) {
		mutex_enter(&l->unit->hci_devlock);
		const bool idle = mbufq_empty(&l->unit->hci_eventq);
		mutex_exit(&l->unit->hci_devlock);
		if (idle)
			return;
		(void)kpause("bcsp", false, 1, nullptr);
	}
}

struct mbuf *
command(uint16_t op, const uint8_t *p, int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	const uint8_t h[4] = {HCI_CMD_PKT, (uint8_t)op, (uint8_t)(op >> 8), (uint8_t)len};
	m_copyback(m, 0, 4, h);
	if (len > 0)
		m_copyback(m, 4, len, p);
	return m;
}

void
send_cmd(struct bcsp_line *l, uint16_t op, const uint8_t *p = nullptr, int len = 0)
{
	(*l->unit->hci_if->output_cmd)(l->unit->hci_dev, command(op, p, len));
}

} // namespace

// On open the line says sync every second; the peer's sync-resp brings
// conf, its conf-resp opens the link. A muzzled line stays silent until
// the peer's sync, which it answers.
KTEST(bcsp, link_establishment_and_a_muzzled_line)
{
	struct bcsp_line l;
	open_line(&l);
	struct frame f;
	KT_ASSERT(next_frame(&f));
	KT_EXPECT_EQ(memcmp(f.data, SYNC, 4), 0);
	KT_EXPECT(!next_frame(&f));
	(void)kpause("le", false, hz + 1, nullptr);
	KT_ASSERT(next_frame(&f));
	KT_EXPECT_EQ(memcmp(f.data, SYNC, 4), 0);
	peer_send(l.tp, false, 0, 0, 1, SYNC_RESP, 4);
	KT_ASSERT(next_frame(&f));
	KT_EXPECT_EQ(memcmp(f.data, CONF, 4), 0);
	// Curious: conf again each second until conf-resp.
	(void)kpause("le", false, hz + 1, nullptr);
	KT_ASSERT(next_frame(&f));
	KT_EXPECT_EQ(memcmp(f.data, CONF, 4), 0);
	peer_send(l.tp, false, 0, 0, 1, CONF_RESP, 4);
	(void)kpause("le", false, 2 * hz, nullptr);
	KT_EXPECT(!next_frame(&f));

	// A second line, muzzled after its first sync: silent until the
	// peer's sync, which it answers, and then talking again.
	struct bcsp_line m;
	open_line(&m);
	KT_EXPECT_STREQ(hci_unit_name(m.unit), "bcsp1");
	KT_ASSERT(next_frame(&f));
	KT_EXPECT_EQ(memcmp(f.data, SYNC, 4), 0);
	const bool on = true;
	KT_EXPECT_EQ(hw_set("bcsp1", "muzzled", &on, sizeof(on)), 0);
	(void)kpause("le", false, 3 * hz, nullptr);
	KT_EXPECT(!next_frame(&f));
	peer_send(m.tp, false, 0, 0, 1, SYNC, 4);
	KT_ASSERT(next_frame(&f));
	KT_EXPECT_EQ(memcmp(f.data, SYNC_RESP, 4), 0);
	(void)kpause("le", false, hz + 1, nullptr);
	KT_ASSERT(next_frame(&f));
	KT_EXPECT_EQ(memcmp(f.data, SYNC, 4), 0);
	// A line already running the discipline is busy.
	KT_EXPECT_EQ((*bcsp_disc.l_open)(0, m.tp), EBUSY);
}

// A command with 0xC0 and 0xDB in it goes out escaped, on the reliable
// command channel, with the peer's event delivered and acknowledged.
KTEST(bcsp, escaping_reliable_commands_and_acknowledged_events)
{
	struct bcsp_line l;
	open_line(&l);
	establish(&l);
	const uint8_t p[3] = {0xC0, 0xDB, 0x11};
	send_cmd(&l, 0x0C13, p, 3);
	bool esc_c0 = false, esc_db = false;
	for (int i = line_pos; i + 1 < line_len; i++) {
		esc_c0 |= line_out[i] == 0xDB && line_out[i + 1] == 0xDC;
		esc_db |= line_out[i] == 0xDB && line_out[i + 1] == 0xDD;
	}
	KT_EXPECT(esc_c0);
	KT_EXPECT(esc_db);
	struct frame f;
	KT_ASSERT(next_frame(&f));
	KT_EXPECT(f.reliable);
	KT_EXPECT_EQ(f.channel, 5);
	KT_EXPECT_EQ(f.seq, 0);
	KT_EXPECT(!f.crc);
	KT_EXPECT_EQ(f.len, 6);
	const uint8_t want[6] = {0x13, 0x0C, 3, 0xC0, 0xDB, 0x11};
	KT_EXPECT_EQ(memcmp(f.data, want, 6), 0);

	// The peer's Command Complete, which also acknowledges our frame,
	// reaches the unit whole: its credit is taken.
	const uint8_t ev[6] = {0x0E, 4, 3, 0x13, 0x0C, 0};
	mutex_enter(bt_lock);
	l.unit->hci_num_cmd_pkts = 0;
	mutex_exit(bt_lock);
	peer_send(l.tp, true, 0, 1, 5, ev, 6);
	settle(&l);
	KT_EXPECT_EQ(l.unit->hci_num_cmd_pkts, 3);
	KT_ASSERT(next_frame(&f));
	KT_EXPECT_EQ(f.len, 0);
	KT_EXPECT_EQ(f.ack, 1);
	// The acknowledgement alone: unreliable, sequence 0, channel 0.
	KT_EXPECT_EQ(f.rawlen, 4);
	KT_EXPECT_EQ(f.raw[0], 0x08);
	KT_EXPECT_EQ(f.raw[1], 0);
	KT_EXPECT_EQ(f.raw[2], 0);
	struct bt_stats st;
	(*l.unit->hci_if->get_stats)(l.unit->hci_dev, &st, 0);
	KT_EXPECT_EQ(st.evt_rx, 1u);
	KT_EXPECT_EQ(st.cmd_tx, 1u);
	// The same sequence number again is a duplicate: dropped, our
	// acknowledgement repeated.
	peer_send(l.tp, true, 0, 1, 5, ev, 6);
	KT_ASSERT(next_frame(&f));
	KT_EXPECT_EQ(f.ack, 1);
	(*l.unit->hci_if->get_stats)(l.unit->hci_dev, &st, 0);
	KT_EXPECT_EQ(st.evt_rx, 1u);
}

// Four frames fill the window; the fifth waits. An acknowledgement for
// the second of three outstanding frames frees the first two: two more
// go, the seventh waits.
KTEST(bcsp, the_window_holds_a_fifth_frame_until_an_acknowledgement)
{
	struct bcsp_line l;
	open_line(&l);
	establish(&l);
	for (int i = 0; i < 5; i++)
		send_cmd(&l, (uint16_t)(0x1000 + i));
	struct frame f;
	int seen = 0;
	while (next_frame(&f)) {
		KT_EXPECT(f.reliable);
		KT_EXPECT_EQ(f.seq, seen);
		seen++;
	}
	KT_EXPECT_EQ(seen, 4);
	// The next expected is 2: frames 0 and 1 are acknowledged.
	peer_send(l.tp, false, 0, 2, 0, nullptr, 0);
	send_cmd(&l, 0x1005);
	send_cmd(&l, 0x1006);
	const int want[] = {4, 5};
	for (int seq : want) {
		KT_ASSERT(next_frame(&f));
		KT_EXPECT_EQ(f.seq, seq);
		KT_EXPECT_EQ(f.len, 3);
	}
	KT_EXPECT(!next_frame(&f));
}

// Frames with a checksum off by one or a wrong CRC are dropped without a
// word; with the CRC left off ours carry none, while the peer's CRC is
// checked and stripped; switched on, ours carry it.
KTEST(bcsp, checksums_and_crcs)
{
	struct bcsp_line l;
	open_line(&l);
	establish(&l);
	bt_console_capture();
	const uint8_t ev[6] = {0x0E, 4, 1, 0x13, 0x0C, 0};
	struct bt_stats st;
	const struct {
		bool crc;
		int bad_sum, bad_crc;
		uint32_t events;
	} cases[] = {{false, 1, 0, 0}, {true, 0, 0x0100, 0}, {true, 0, 0, 1}, {false, 0, 0, 2}};
	int seq = 0;
	for (const auto &t : cases) {
		peer_send(l.tp, true, seq, 0, 5, ev, 6, t.crc, t.bad_sum, t.bad_crc);
		settle(&l);
		(*l.unit->hci_if->get_stats)(l.unit->hci_dev, &st, 0);
		KT_EXPECT_EQ(st.evt_rx, t.events);
		seq = (int)st.evt_rx;
	}
	KT_EXPECT(!bt_console_has("bcsp"));
	struct frame f;
	while (next_frame(&f))
		;
	send_cmd(&l, 0x1009);
	KT_ASSERT(next_frame(&f));
	KT_EXPECT(!f.crc);
	// With the CRC on, ours carry one (checked against the bitwise CRC).
	const int one = 1;
	KT_EXPECT_EQ(hw_set(hci_unit_name(l.unit), "txcrc", &one, sizeof(one)), 0);
	send_cmd(&l, 0x1001);
	KT_ASSERT(next_frame(&f));
	KT_EXPECT(f.crc);
	KT_EXPECT_EQ(f.len, 3);
}

// Unanswered frames are sent again each timeout; after twenty rounds the
// link starts over with a sync.
KTEST(bcsp, twenty_unanswered_rounds_restart_link_establishment)
{
	struct bcsp_line l;
	open_line(&l);
	establish(&l);
	bt_console_capture();
	send_cmd(&l, 0x1009);
	struct frame f;
	KT_ASSERT(next_frame(&f));
	const int timeout = hz / 4 > 0 ? hz / 4 : 1;
	int resent = 0;
	for (int round = 0; round < 19; round++) {
		(void)kpause("rtx", false, timeout, nullptr);
		while (next_frame(&f))
			if (f.reliable && f.channel == 5)
				resent++;
	}
	KT_EXPECT_EQ(resent, 19);
	KT_EXPECT(!bt_console_has("retry limit"));
	(void)kpause("rtx", false, timeout, nullptr);
	KT_EXPECT(bt_console_has("reached the retry limit. restart the link-establishment\n"));
	bool sync = false;
	while (next_frame(&f))
		sync |= f.channel == 1 && memcmp(f.data, SYNC, 4) == 0;
	KT_EXPECT(sync);
}

namespace {

uint32_t seed;

uint32_t
rnd(void)
{
	return bt_rnd(&seed);
}

} // namespace

// A seeded random stream of SLIP frames (good and bad headers, CRCs,
// sequence numbers and channels, link-establishment messages among them)
// and stray bytes. Afterwards, once the peer starts over with a sync,
// the link is established again and carries an event to the unit.
KTEST(bcsp, random_streams_leave_the_link_sound)
{
	struct bcsp_line l;
	open_line(&l);
	establish(&l);
	bt_console_capture();
	const uint8_t *le[] = {SYNC, SYNC_RESP, CONF, CONF_RESP};
	seed = 0x6C078965;
	for (int round = 0; round < 3000; round++) {
		uint8_t p[64];
		const int len = (int)(rnd() % 40);
		for (int i = 0; i < len; i++)
			p[i] = (uint8_t)rnd();
		switch (rnd() % 6) {
		case 0:
			(void)(*l.tp->t_ldisc->l_rint)((int)(rnd() & 0xFF), l.tp);
			break;
		case 1:
			peer_send(l.tp, false, 0, (int)(rnd() % 8), 1, le[rnd() % 4], 4);
			break;
		default:
			peer_send(l.tp, rnd() % 2, (int)(rnd() % 8), (int)(rnd() % 8),
			    (int)(rnd() % 16), p, len, rnd() % 2, rnd() % 8 == 0, rnd() % 8 == 0);
			break;
		}
		if (rnd() % 16 == 0)
			send_cmd(&l, (uint16_t)rnd(), p, len % 8);
		if (rnd() % 64 == 0)
			(void)kpause("bcsp", false, (int)(rnd() % (hz / 2) + 1), nullptr);
		if (line_len > (int)sizeof(line_out) - 2048)
			line_len = line_pos = 0;
		settle(&l);
	}
	struct bt_stats st;
	(*l.unit->hci_if->get_stats)(l.unit->hci_dev, &st, 0);
	KT_EXPECT_GT(st.byte_rx, 50000u);
	KT_EXPECT_GT(st.evt_rx, 0u);
	// The peer starts the handshake over, which ends established from any
	// state; a reliable frame on a channel nobody serves makes the line
	// tell the sequence number it expects.
	struct frame f;
	peer_send(l.tp, false, 0, 0, 1, SYNC, 4);
	peer_send(l.tp, false, 0, 0, 1, SYNC_RESP, 4);
	peer_send(l.tp, false, 0, 0, 1, CONF_RESP, 4);
	while (next_frame(&f))
		;
	line_len = line_pos = 0;
	peer_send(l.tp, true, 7, 0, 9, nullptr, 0);
	int expect = -1;
	while (next_frame(&f))
		expect = f.ack;
	KT_ASSERT(expect >= 0);
	const uint8_t ev[6] = {0x0E, 4, 2, 0x13, 0x0C, 0};
	mutex_enter(bt_lock);
	l.unit->hci_num_cmd_pkts = 0;
	mutex_exit(bt_lock);
	peer_send(l.tp, true, expect, 0, 5, ev, 6);
	settle(&l);
	KT_EXPECT_EQ(l.unit->hci_num_cmd_pkts, 2);
	KT_ASSERT(next_frame(&f));
	KT_EXPECT_EQ(f.ack, (expect + 1) % 8);
}

// A packet longer than a BCSP payload can be is refused: freed, counted
// in err_tx, nothing of it on the line; the next packet goes as usual.
KTEST(bcsp, a_packet_too_long_is_freed_and_counted)
{
	struct bcsp_line l;
	open_line(&l);
	establish(&l);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	static uint8_t big[4097];
	memset(big, 0x5A, sizeof(big));
	big[0] = HCI_ACL_DATA_PKT;
	m_copyback(m, 0, (int)sizeof(big), big);
	KT_ASSERT(m->m_pkthdr.len == 4097);
	(*l.unit->hci_if->output_acl)(l.unit->hci_dev, m);
	struct frame f;
	KT_EXPECT(!next_frame(&f));
	struct bt_stats st;
	(*l.unit->hci_if->get_stats)(l.unit->hci_dev, &st, 0);
	KT_EXPECT_EQ(st.err_tx, 1u);
	send_cmd(&l, 0x1009);
	KT_ASSERT(next_frame(&f));
	KT_EXPECT(f.reliable);
	KT_EXPECT_EQ(f.channel, 5);
	KT_EXPECT_EQ(f.seq, 0);
}

// The serial driver's last close ends the discipline as a switch does:
// the line is a plain terminal again and the unit is gone.
KTEST(bcsp, the_lines_last_close_gives_back_the_default_discipline)
{
	struct bcsp_line l;
	open_line(&l);
	const u_int refs = bcsp_disc.l_refcnt;
	KT_ASSERT(l.tp->t_ldisc == &bcsp_disc);
	KT_EXPECT_EQ((*l.tp->t_ldisc->l_close)(l.tp, 0), 0);
	KT_EXPECT(l.tp->t_ldisc == ttyldisc_default());
	KT_EXPECT_EQ(bcsp_disc.l_refcnt, refs - 1);
	bool listed = false;
	for (struct hci_unit *u = hci_unit_list; u != nullptr; u = u->hci_next)
		listed = listed || u == l.unit;
	KT_EXPECT(!listed);
}

// A close with memory for its sync but none for the sync's header says
// so in the close's own words, and still gives the line back.
KTEST(bcsp, a_close_short_of_memory_for_its_sync_says_so)
{
	struct bcsp_line l;
	open_line(&l);
	establish(&l);
	struct pool *pp = &mb_cache->pc_pool;
	const u_int limit = pp->pr_hardlimit;
	const char *const warning = pp->pr_hardlimit_warning;
	const int ratecap = (int)pp->pr_hardlimit_ratecap.tv_sec;
	bt_console_capture();
	// Every cached mbuf back in the pool, then room for one more only.
	pool_cache_invalidate(mb_cache);
	pool_sethardlimit(pp, (int)pp->pr_nout + 1, nullptr, 0);
	const int error = (*l.tp->t_ldisc->l_close)(l.tp, 0);
	pool_sethardlimit(pp, (int)limit, warning, ratecap);
	KT_EXPECT_EQ(error, 0);
	KT_EXPECT(bt_console_has("out of memory\n"));
	KT_EXPECT(bt_console_has("link-establishment terminations failed\n"));
	KT_EXPECT(!bt_console_has("le-packet transmit failed"));
	KT_EXPECT(l.tp->t_ldisc == ttyldisc_default());
}
