// The H4 line discipline on a terminal of the test's own: what it sends
// the line and in which order, SCO packets handed back whole, packets
// found byte by byte, and a second open of a line already running it.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/tty.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "sys/device.h"
#include "netbt/hci.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/netbt/bt_env.h"

void	prop_kern_init(void);
void	btuartattach(int);
extern struct ttyldisc btuart_disc;

struct cfdriver btuart_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "btuart", DV_DULL, 0,
    nullptr};

namespace {

uint8_t line_out[4096];
int line_len;

void
line_start(struct tty *tp)
{
	while (tp->t_outq.cl_count > 0 && line_len < (int)sizeof(line_out))
		line_out[line_len++] = (uint8_t)getc(&tp->t_outq);
}

struct tty *
h4_line(void)
{
	static bool booted;
	if (!booted) {
		booted = true;
		bt_boot();
		prop_kern_init();
		config_init();
		KASSERT(config_cfdriver_attach(&btuart_cd) == 0);
		tty_init();
		ttyldisc_init();
		btuartattach(0);
	}
	struct tty *tp = tty_alloc();
	tty_attach(tp);
	tp->t_oproc = line_start;
	tp->t_state |= TTYS_CARRIER | TTYS_ISOPEN;
	tp->t_cflag = CREAD | CS8 | CLOCAL;
	char name[32] = "btuart";
	KT_EXPECT_EQ(ttioctl(tp, TIOCSLINED, name, 3, curlwp), 0);
	line_len = 0;
	return tp;
}

struct hci_unit *
the_unit(void)
{
	struct hci_unit *unit = hci_unit_list;
	while (unit != nullptr && unit->hci_next != nullptr)
		unit = unit->hci_next;
	return unit;
}

void
feed(struct tty *tp, const uint8_t *b, int n)
{
	for (int i = 0; i < n; i++)
		KT_EXPECT_EQ((*tp->t_ldisc->l_rint)(b[i], tp), 0);
}

struct mbuf *
packet(const uint8_t *b, int n)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	m_copyback(m, 0, n, b);
	m_setctx(m, nullptr);
	return m;
}

} // namespace

KTEST(btuart, commands_before_sco_before_acl_and_sco_handed_back)
{
	struct tty *tp = h4_line();
	struct hci_unit *unit = the_unit();
	KT_ASSERT(unit != nullptr);
	KT_EXPECT_STREQ(hci_unit_name(unit), "btuart0");
	KT_EXPECT_EQ((*unit->hci_if->enable)(unit->hci_dev), 0);
	mutex_enter(bt_lock);
	unit->hci_rxint = softint_establish(SOFTINT_NET, hci_intr, unit);
	mutex_exit(bt_lock);

	// Held while the line is busy with a first command, the three queue.
	const uint8_t c1[] = {1, 0x09, 0x10, 0};
	const uint8_t acl[] = {2, 0x42, 0x20, 1, 0, 0xAA};
	const uint8_t sco[] = {3, 0x43, 0x00, 1, 0xBB};
	const uint8_t c2[] = {1, 0x05, 0x10, 0};
	tp->t_oproc = nullptr;
	int s = spltty();
	(*unit->hci_if->output_cmd)(unit->hci_dev, packet(c1, 4));
	(*unit->hci_if->output_acl)(unit->hci_dev, packet(acl, 6));
	struct mbuf *m = packet(sco, 5);
	static int sco_owner;
	m_setctx(m, &sco_owner);
	(*unit->hci_if->output_sco)(unit->hci_dev, m);
	(*unit->hci_if->output_cmd)(unit->hci_dev, packet(c2, 4));
	splx(s);
	tp->t_oproc = line_start;
	for (int i = 0; i < 4; i++) {
		mutex_spin_enter(&tty_lock);
		line_start(tp);
		KT_EXPECT_EQ((*tp->t_ldisc->l_start)(tp), 0);
		mutex_spin_exit(&tty_lock);
	}
	const uint8_t want[] = {1, 0x09, 0x10, 0, 1, 0x05, 0x10, 0, 3, 0x43, 0x00, 1, 0xBB,
	    2, 0x42, 0x20, 1, 0, 0xAA};
	KT_ASSERT(line_len == (int)sizeof(want));
	KT_EXPECT_EQ(memcmp(line_out, want, sizeof(want)), 0);
	// The SCO packet came back to the unit, whole.
	mutex_enter(&unit->hci_devlock);
	struct mbuf *done = unit->hci_scodone.head;
	KT_ASSERT(done != nullptr);
	KT_EXPECT(m_getctx(done) == &sco_owner);
	KT_EXPECT_EQ(done->m_pkthdr.len, 5);
	mutex_exit(&unit->hci_devlock);
	struct bt_stats st;
	(*unit->hci_if->get_stats)(unit->hci_dev, &st, 0);
	KT_EXPECT_EQ(st.cmd_tx, 2u);
	KT_EXPECT_EQ(st.sco_tx, 1u);
	KT_EXPECT_EQ(st.acl_tx, 1u);
	KT_EXPECT_EQ(st.byte_tx, (uint32_t)sizeof(want));
}

// A Command Complete fed byte by byte is queued after its last byte; an
// event without parameters as soon as its header is in; a command
// indicator is counted and dropped.
KTEST(btuart, packets_found_byte_by_byte)
{
	struct tty *tp = h4_line();
	struct hci_unit *unit = the_unit();
	KT_ASSERT(unit != nullptr);
	KT_EXPECT_EQ((*unit->hci_if->enable)(unit->hci_dev), 0);
	// Queued, not processed: no soft interrupt runs the queue here.
	mutex_enter(bt_lock);
	unit->hci_rxint = softint_establish(SOFTINT_NET, hci_intr, unit);
	mutex_exit(bt_lock);
	mutex_enter(bt_lock);
	const uint8_t cc[] = {4, 0x0E, 4, 1, 0x09, 0x10, 0};
	for (int i = 0; i < (int)sizeof(cc); i++) {
		KT_EXPECT_EQ(unit->hci_eventqlen, 0);
		feed(tp, cc + i, 1);
	}
	KT_EXPECT_EQ(unit->hci_eventqlen, 1);
	const uint8_t empty[] = {4, 0x0F, 0};
	feed(tp, empty, 3);
	KT_EXPECT_EQ(unit->hci_eventqlen, 2);
	bt_console_capture();
	const uint8_t stray[] = {1, 4, 0x0F, 0};
	feed(tp, stray, 4);
	KT_EXPECT_EQ(unit->hci_eventqlen, 3);
	mutex_exit(bt_lock);
	KT_EXPECT(bt_console_has("btuart0: Unknown packet type=0x1!\n"));
	struct bt_stats st;
	(*unit->hci_if->get_stats)(unit->hci_dev, &st, 0);
	KT_EXPECT_EQ(st.err_rx, 1u);
	KT_EXPECT_EQ(st.evt_rx, 3u);
	KT_EXPECT_EQ(st.byte_rx, 14u);
}

KTEST(btuart, a_second_open_of_a_running_line_is_busy)
{
	struct tty *tp = h4_line();
	KT_EXPECT(tp->t_ldisc == &btuart_disc);
	KT_EXPECT_EQ((*btuart_disc.l_open)(tp->t_dev, tp), EBUSY);
	// Back to the default discipline: the unit goes with it.
	KT_ASSERT(the_unit() != nullptr);
	char name[32] = "termios";
	KT_EXPECT_EQ(ttioctl(tp, TIOCSLINED, name, 3, curlwp), 0);
	KT_EXPECT(the_unit() == nullptr);
	KT_EXPECT(tp->t_ldisc == ttyldisc_default());
}

// The serial driver's last close ends the discipline as a switch does:
// the line is a plain terminal again and the unit is gone.
KTEST(btuart, the_lines_last_close_gives_back_the_default_discipline)
{
	const u_int refs = btuart_disc.l_refcnt;
	struct tty *tp = h4_line();
	KT_ASSERT(tp->t_ldisc == &btuart_disc);
	KT_EXPECT_EQ(btuart_disc.l_refcnt, refs + 1);
	KT_ASSERT(the_unit() != nullptr);
	KT_EXPECT_EQ((*tp->t_ldisc->l_close)(tp, 0), 0);
	KT_EXPECT(tp->t_ldisc == ttyldisc_default());
	KT_EXPECT_EQ(btuart_disc.l_refcnt, refs);
	KT_EXPECT(the_unit() == nullptr);
	// Bytes arriving later are the terminal's, not a packet's.
	const uint8_t ev[] = {0x04, 0x0e, 0x00};
	feed(tp, ev, 3);
	KT_EXPECT(the_unit() == nullptr);
}

// A seeded random byte stream, mostly well-formed headers with random
// lengths: the receiver counts every byte, keeps its queues bounded, and
// after a disable and enable finds packets again.
KTEST(btuart, random_streams_leave_the_receiver_sound)
{
	struct tty *tp = h4_line();
	struct hci_unit *unit = the_unit();
	KT_ASSERT(unit != nullptr);
	KT_EXPECT_EQ((*unit->hci_if->enable)(unit->hci_dev), 0);
	mutex_enter(bt_lock);
	unit->hci_rxint = softint_establish(SOFTINT_NET, hci_intr, unit);
	mutex_exit(bt_lock);
	bt_console_capture();
	uint32_t seed = 0x9E3779B9;
	int fed = 0;
	for (int round = 0; round < 3000; round++) {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		uint8_t b[8];
		int n = 1;
		switch (seed % 5) {
		case 0:
			b[0] = (uint8_t)(seed >> 8);
			break;
		case 1:
			b[0] = 4, b[1] = (uint8_t)(seed >> 8), b[2] = (uint8_t)((seed >> 16) % 8);
			n = 3;
			break;
		case 2:
			b[0] = 2, b[1] = 0x42, b[2] = 0x20, b[3] = (uint8_t)((seed >> 16) % 6), b[4] = 0;
			n = 5;
			break;
		case 3:
			b[0] = 3, b[1] = 0x43, b[2] = 0, b[3] = (uint8_t)((seed >> 16) % 6);
			n = 4;
			break;
		default:
			b[0] = (uint8_t)(seed >> 8), b[1] = (uint8_t)(seed >> 16);
			n = 2;
			break;
		}
		feed(tp, b, n);
		fed += n;
	}
	struct bt_stats st;
	(*unit->hci_if->get_stats)(unit->hci_dev, &st, 0);
	KT_EXPECT_EQ(st.byte_rx, (uint32_t)fed);
	KT_EXPECT(unit->hci_eventqlen <= hci_eventq_max + 1);
	KT_EXPECT(unit->hci_aclrxqlen <= hci_aclrxq_max + 1);
	(*unit->hci_if->disable)(unit->hci_dev);
	KT_EXPECT_EQ((*unit->hci_if->enable)(unit->hci_dev), 0);
	const uint32_t before = st.evt_rx;
	const uint8_t cc[] = {4, 0x0F, 4, 0, 1, 0, 0};
	feed(tp, cc, sizeof(cc));
	(*unit->hci_if->get_stats)(unit->hci_dev, &st, 0);
	KT_EXPECT_EQ(st.evt_rx, before + 1);
}

// Data packets take their lengths from their headers: an ACL packet of
// 300 bytes (a two-byte length with its high byte set) and an SCO packet
// of 3 are queued whole, each after its last byte.
KTEST(btuart, data_packets_of_their_header_lengths)
{
	struct tty *tp = h4_line();
	struct hci_unit *unit = the_unit();
	KT_ASSERT(unit != nullptr);
	KT_EXPECT_EQ((*unit->hci_if->enable)(unit->hci_dev), 0);
	mutex_enter(bt_lock);
	unit->hci_rxint = softint_establish(SOFTINT_NET, hci_intr, unit);
	mutex_exit(bt_lock);
	static uint8_t acl[5 + 300];
	acl[0] = 2;
	acl[1] = 0x42;
	acl[2] = 0x20;
	acl[3] = 0x2C;
	acl[4] = 0x01;
	for (int i = 0; i < 300; i++)
		acl[5 + i] = (uint8_t)i;
	mutex_enter(bt_lock);
	feed(tp, acl, 5 + 299);
	KT_EXPECT_EQ(unit->hci_aclrxqlen, 0);
	feed(tp, acl + 5 + 299, 1);
	KT_EXPECT_EQ(unit->hci_aclrxqlen, 1);
	struct mbuf *m = unit->hci_aclrxq.head;
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, 5 + 300);
	uint8_t got[5 + 300];
	m_copydata(m, 0, m->m_pkthdr.len, got);
	KT_EXPECT_EQ(memcmp(got, acl, sizeof(got)), 0);
	const uint8_t sco[] = {3, 0x43, 0x00, 3, 7, 8, 9};
	feed(tp, sco, 6);
	KT_EXPECT_EQ(unit->hci_scorxqlen, 0);
	feed(tp, sco + 6, 1);
	KT_EXPECT_EQ(unit->hci_scorxqlen, 1);
	KT_ASSERT(unit->hci_scorxq.head != nullptr);
	KT_EXPECT_EQ(unit->hci_scorxq.head->m_pkthdr.len, 7);
	mutex_exit(bt_lock);
	struct bt_stats st;
	(*unit->hci_if->get_stats)(unit->hci_dev, &st, 0);
	KT_EXPECT_EQ(st.acl_rx, 1u);
	KT_EXPECT_EQ(st.sco_rx, 1u);
}
