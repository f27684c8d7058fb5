// The Bluetooth driver on an SDIO function against the controller model
// behind the SheevaPlug's SD host: attach, a command and its Command
// Complete through the card interrupt, ACL data each way, receive
// failures and their retry control, and detach.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/mbuf.h"
#include "sys/intr.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "uvm/uvm_loan.h"
#include "uvm/uvm_pmap.h"
#include "netbt/hci.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "dev/sdmmc/sbtvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/dev/sdmmc/sdio_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/arch/brimos/board_escape.h"

void	mbinit(void);
void	mutex_obj_init(void);

// No socket here lends user pages: the stack's socket layer links in,
// its page loans never run.
int
uvm_loan(struct vm_map *, vaddr_t, vsize_t, void *, int)
{
	panic("uvm_loan");
}

void
uvm_unloan(void *, int, int)
{
	panic("uvm_unloan");
}

void
pmap_kenter_pa(vaddr_t, paddr_t, vm_prot_t, u_int)
{
	panic("pmap_kenter_pa");
}

void
pmap_kremove(vaddr_t, vsize_t)
{
	panic("pmap_kremove");
}

namespace {

board_escape escape;

} // namespace

// A panic's reboot resets the machine, whose reset comes back here.
void
sbt_test_escape(uint32_t how)
{
	board_escape_take(escape, how);
}

namespace {

struct device sbtdev;
struct sbt_softc sbt;

struct sdmmc_attach_args
args(void)
{
	struct sdmmc_attach_args sa;
	memset(&sa, 0, sizeof(sa));
	sa.manufacturer = sc.sc_fn0->cis.manufacturer;
	sa.product = sc.sc_fn0->cis.product;
	sa.sf = fn(1);
	return sa;
}

// The card up, the driver attached to its function and its unit enabled
// with a soft interrupt that no one runs: input stays queued.
void
attached(void)
{
	card_up();
	mutex_obj_init();
	bt_init();
	strlcpy(sbtdev.dv_xname, "sbt0", sizeof(sbtdev.dv_xname));
	sbtdev.dv_private = &sbt;
	sbtdev.dv_parent = &busdev;
	struct sdmmc_attach_args sa = args();
	KT_EXPECT_EQ(sbt_match(&busdev, nullptr, &sa), 1);
	ktest_console_capture();
	sbt_attach(&busdev, &sbtdev, &sa);
	KT_EXPECT_STREQ(ktest_console_captured(), "\nsbt0: SDIO Bluetooth Type-A\n");
	mbinit();
	softint_init(curcpu());
	struct hci_unit *unit = sbt.sc_unit;
	if (unit == nullptr)
		return;
	KT_EXPECT_EQ((*unit->hci_if->enable)(unit->hci_dev), 0);
	unit->hci_rxint = softint_establish(SOFTINT_NET, hci_intr, unit);
}

struct mbuf *
packet(const uint8_t *b, int n)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	m_copyback(m, 0, n, b);
	return m;
}

void
to_host(const uint8_t *b, int n)
{
	for (int i = 0; i < n; i++)
		hw_test_hook("sbt.byte", b[i]);
	hw_test_hook("sbt.send", 0);
}

// The packet the controller took, as sent.
bool
took(int64_t p, const uint8_t *b, int n)
{
	if (hw_test_hook("sbt.from_host", p << 16 | 0xFFFF) != n)
		return false;
	for (int i = 0; i < n; i++)
		if (hw_test_hook("sbt.from_host", p << 16 | i) != b[i])
			return false;
	return true;
}

struct bt_stats
stats(struct hci_unit *unit)
{
	struct bt_stats st;
	(*unit->hci_if->get_stats)(unit->hci_dev, &st, 0);
	return st;
}

volatile bool sent, detached;

void
sender(void *arg)
{
	struct hci_unit *unit = sbt.sc_unit;
	(*unit->hci_if->output_cmd)(unit->hci_dev, (struct mbuf *)arg);
	sent = true;
	kthread_exit(0);
}

void
detacher(void *)
{
	sbt_detach(&sbtdev, 0);
	detached = true;
	kthread_exit(0);
}

} // namespace

KTEST(sbt, matches_only_its_card_and_attaches_a_unit)
{
	attached();
	struct hci_unit *unit = sbt.sc_unit;
	KT_ASSERT(unit != nullptr);
	KT_EXPECT_STREQ(hci_unit_name(unit), "sbt0");
	KT_EXPECT_EQ(hw_test_hook("sbt.reg", 0x14), 1);
	KT_EXPECT(!TAILQ_EMPTY(&sc.sc_intrq));
	struct sdmmc_attach_args sa = args();
	sa.product = 0x00c6;
	KT_EXPECT_EQ(sbt_match(&busdev, nullptr, &sa), 0);
	sa = args();
	sa.sf = nullptr;
	KT_EXPECT_EQ(sbt_match(&busdev, nullptr, &sa), 0);
}

// Read BD_ADDR goes out behind its length; the controller's Command
// Complete raises the card interrupt, and the bus's task hands it to the
// unit whole.
KTEST(sbt, a_command_and_its_event_through_the_card_interrupt)
{
	attached();
	struct hci_unit *unit = sbt.sc_unit;
	KT_ASSERT(unit != nullptr);
	const uint8_t cmd[] = {1, 0x09, 0x10, 0};
	(*unit->hci_if->output_cmd)(unit->hci_dev, packet(cmd, 4));
	KT_EXPECT_EQ(hw_test_hook("sbt.from_host", -1), 1);
	KT_EXPECT(took(0, cmd, 4));
	KT_EXPECT_EQ(hw_test_hook("sbt.ctl", 0), 0x1101);
	KT_EXPECT_EQ(run_tasks(), 1);
	KT_ASSERT_EQ(unit->hci_eventqlen, 1);
	uint8_t ev[13];
	KT_ASSERT_EQ(unit->hci_eventq.head->m_pkthdr.len, 13);
	m_copydata(unit->hci_eventq.head, 0, 13, ev);
	const uint8_t want[] = {4, 0x0e, 10, 1, 0x09, 0x10, 0, 0x56, 0x34, 0x12, 0xef, 0xcd, 0xab};
	KT_EXPECT_EQ(memcmp(ev, want, 13), 0);
	KT_EXPECT_EQ(hw_test_hook("sbt.ctl", 1), 0x1000);
	// The status is clear now: a second call finds nothing.
	KT_EXPECT_EQ(sbt_intr(&sbt), 0);
	struct bt_stats st = stats(unit);
	KT_EXPECT_EQ(st.cmd_tx, 1u);
	KT_EXPECT_EQ(st.evt_rx, 1u);
	KT_EXPECT_EQ(st.byte_tx, 4u);
	KT_EXPECT_EQ(st.byte_rx, 13u);
	KT_EXPECT_EQ(st.err_rx, 0u);
}

// ACL and SCO data each go out behind their length and come in to their
// own receive queue.
KTEST(sbt, acl_and_sco_data_each_way)
{
	static const struct {
		uint8_t out[8], in[7];
		int out_len, in_len;
		bool sco;
	} cases[] = {
		{{2, 0x42, 0x20, 3, 0, 0xAA, 0xBB, 0xCC}, {2, 0x42, 0x20, 2, 0, 0x11, 0x22}, 8, 7, false},
		{{3, 0x2a, 0x00, 4, 0xA1, 0xA2, 0xA3, 0xA4}, {3, 0x2a, 0x00, 3, 0x51, 0x52, 0x53}, 8, 7,
		    true},
	};
	attached();
	struct hci_unit *unit = sbt.sc_unit;
	KT_ASSERT(unit != nullptr);
	int p = 0;
	for (const auto &c : cases) {
		struct mbuf *m = packet(c.out, c.out_len);
		if (c.sco)
			(*unit->hci_if->output_sco)(unit->hci_dev, m);
		else
			(*unit->hci_if->output_acl)(unit->hci_dev, m);
		KT_EXPECT(took(p++, c.out, c.out_len));
		to_host(c.in, c.in_len);
		KT_EXPECT_EQ(run_tasks(), 1);
		struct mbufq *q = c.sco ? &unit->hci_scorxq : &unit->hci_aclrxq;
		KT_ASSERT_EQ(c.sco ? unit->hci_scorxqlen : unit->hci_aclrxqlen, 1);
		uint8_t got[7];
		KT_ASSERT_EQ(q->head->m_pkthdr.len, c.in_len);
		m_copydata(q->head, 0, c.in_len, got);
		KT_EXPECT_EQ(memcmp(got, c.in, (size_t)c.in_len), 0);
	}
	struct bt_stats st = stats(unit);
	KT_EXPECT_EQ(st.acl_tx, 1u);
	KT_EXPECT_EQ(st.acl_rx, 1u);
	KT_EXPECT_EQ(st.sco_tx, 1u);
	KT_EXPECT_EQ(st.sco_rx, 1u);
	KT_EXPECT_EQ(st.byte_tx, 16u);
	KT_EXPECT_EQ(st.byte_rx, 14u);
	KT_EXPECT_EQ(st.err_rx + st.err_tx, 0u);

	// A packet of its type byte alone is read like any other: after the
	// SCO packet, this one counts as ACL.
	const uint8_t one[1] = {2};
	to_host(one, 1);
	KT_EXPECT_EQ(run_tasks(), 1);
	st = stats(unit);
	KT_EXPECT_EQ(st.acl_rx, 2u);
	KT_EXPECT_EQ(st.sco_rx, 1u);
	KT_EXPECT_EQ(st.byte_rx, 15u);
}

// An empty payload and an unknown packet type each count one receive
// error; a length the buffer cannot hold is retried five times, then
// dropped.
KTEST(sbt, receive_errors_and_the_retry_control)
{
	attached();
	struct hci_unit *unit = sbt.sc_unit;
	KT_ASSERT(unit != nullptr);
	hw_test_hook("sbt.bad_header", 3);
	const uint8_t ev[] = {4, 0x0f, 0};
	to_host(ev, 0);
	KT_EXPECT_EQ(sbt_intr(&sbt), 1);
	KT_EXPECT_EQ(stats(unit).err_rx, 1u);
	const uint8_t odd[] = {7, 1, 2};
	to_host(odd, 3);
	KT_EXPECT_EQ(sbt_intr(&sbt), 1);
	KT_EXPECT_EQ(stats(unit).err_rx, 2u);
	const int64_t before = hw_test_hook("sbt.ctl", -1);
	hw_test_hook("sbt.bad_header", 0xFFFFFF);
	to_host(ev, 3);
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(sbt_intr(&sbt), 1);
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(hw_test_hook("sbt.ctl", before + i), i < 5 ? 0x1001 : 0x1000);
	KT_EXPECT_EQ(stats(unit).err_rx, 8u);
	KT_EXPECT_EQ(unit->hci_eventqlen, 0);
	// The bad packet is gone: the next one arrives.
	to_host(ev, 3);
	KT_EXPECT_EQ(sbt_intr(&sbt), 1);
	KT_EXPECT_EQ(unit->hci_eventqlen, 1);
}

KTEST(sbt, detach_removes_the_unit_and_the_handler)
{
	attached();
	struct hci_unit *unit = sbt.sc_unit;
	KT_ASSERT(unit != nullptr);
	KT_EXPECT(hci_unit_list == unit);
	KT_EXPECT_EQ(sbt_detach(&sbtdev, 0), 0);
	KT_EXPECT(hci_unit_list == nullptr);
	KT_EXPECT(TAILQ_EMPTY(&sc.sc_intrq));
	KT_EXPECT(sbt.sc_unit == nullptr);
}

// A sender still in the transmitter, here waiting for the bus a task
// holds, keeps detach from freeing the buffer its packet is in until it
// is out; the packet then reaches the controller whole.
KTEST(sbt, detach_waits_for_a_transmission_in_progress)
{
	attached();
	KT_ASSERT(sbt.sc_unit != nullptr);
	// With the card interrupt gone first, detach itself needs no bus.
	sdmmc_intr_disestablish(sbt.sc_ih);
	sbt.sc_ih = nullptr;
	const uint8_t cmd[] = {1, 0x03, 0x0c, 0};
	struct mbuf *m = packet(cmd, 4);
	sent = false;
	detached = false;
	sdmmc_bus_enter(&sc);
	// Above the test body's priority: a yield runs each thread up to where
	// it waits, with no clock needed while the sender sleeps at spltty.
	const int pri = PRI_KERNEL_RT + 28, flags = KTHREAD_MPSAFE | KTHREAD_MUSTJOIN;
	struct lwp *tx, *dt;
	KT_ASSERT_EQ(kthread_create(pri, flags, nullptr, sender, m, &tx, "sbtsend"), 0);
	yield();
	KT_ASSERT(sbt.sc_flags & SBT_XMIT);
	KT_ASSERT_EQ(kthread_create(pri, flags, nullptr, detacher, nullptr, &dt, "sbtdet"), 0);
	yield();
	KT_EXPECT(!detached);
	KT_EXPECT(sbt.sc_buf != nullptr);
	sdmmc_bus_exit(&sc);
	kthread_join(tx);
	kthread_join(dt);
	KT_EXPECT(sent && detached);
	KT_EXPECT(took(0, cmd, 4));
	KT_EXPECT(sbt.sc_buf == nullptr);
	KT_EXPECT(hci_unit_list == nullptr);
}

// Output while the unit is disabled is a caller's fault: the assertion
// stops it before anything reaches the card.
KTEST(sbt, output_while_disabled_is_refused_by_the_assertion)
{
	attached();
	struct hci_unit *unit = sbt.sc_unit;
	KT_ASSERT(unit != nullptr);
	(*unit->hci_if->disable)(unit->hci_dev);
	const uint8_t cmd[] = {1, 0x09, 0x10, 0};
	struct mbuf *m = packet(cmd, 4);
	if (!BOARD_ESCAPE_ARM(escape)) {
		(*unit->hci_if->output_cmd)(unit->hci_dev, m);
		board_escape_disarm(escape);
	}
	// Read it afresh: the compiler may keep a value from before the jump.
	const char *msg = *(const char *volatile *)&panicstr;
	KT_ASSERT(msg != nullptr);
	KT_EXPECT(strstr(msg, "assertion \"sc->sc_flags & SBT_ENABLED\" failed") != nullptr);
	KT_EXPECT_EQ(hw_test_hook("sbt.from_host", -1), 0);
}

// Packets past 255 bytes each way: the header's three length bytes,
// least significant first, carry the whole length.
KTEST(sbt, long_packets_each_way_keep_their_length_and_bytes)
{
	attached();
	struct hci_unit *unit = sbt.sc_unit;
	KT_ASSERT(unit != nullptr);
	const int lens[] = {255, 256, 300};
	static uint8_t b[400];
	int p = 0;
	for (int n : lens) {
		b[0] = 2;
		b[1] = 0x42;
		b[2] = 0x20;
		b[3] = (uint8_t)(n - 5);
		b[4] = (uint8_t)((n - 5) >> 8);
		for (int i = 5; i < n; i++)
			b[i] = (uint8_t)(i * 7 + n);
		(*unit->hci_if->output_acl)(unit->hci_dev, packet(b, n));
		KT_EXPECT(took(p++, b, n));
		to_host(b, n);
		KT_EXPECT_EQ(run_tasks(), 1);
		KT_ASSERT_EQ(unit->hci_aclrxqlen, 1);
		struct mbuf *m = unit->hci_aclrxq.head;
		KT_ASSERT_EQ(m->m_pkthdr.len, n);
		static uint8_t got[400];
		m_copydata(m, 0, n, got);
		KT_EXPECT_EQ(memcmp(got, b, (size_t)n), 0);
		mbufq_drain(&unit->hci_aclrxq);
		unit->hci_aclrxqlen = 0;
	}
}
