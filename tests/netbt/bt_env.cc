/*
 * Boots enough of the kernel for the Bluetooth stack to run in a test, and plays the controller
 * beneath it. bt_boot must come first, then btctl_attach registers a controller and btctl_up
 * brings its unit up. Commands from the stack reach ctl_output_cmd, which logs and queues them
 * and, when answering is on, sends a matching event straight back. Injected events and data pass
 * through input into the unit's receive calls, and bt_settle waits until the unit has drained
 * them.
 */
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/domain.h"
#include "sys/socketvar.h"
#include "netbt/hci.h"
#include "netbt/bt_upper.h"
#include "lib/libkern/libkern.h"
#include "kern/subr_prf.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "sys/proc.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "sys/kthread.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "sys/cpu.h"
#include "tests/runner/ktest.h"
#include "tests/netbt/bt_env.h"

void	soinit(void);
void	soinit1(void);

int sb_max = 262144;
struct btctl *btctl_current;
struct bt_upper_log bt_upper;

namespace {

bool booted;

// Virtual time passes one clock tick at a time while nothing can run,
// so the stack's timeouts and callouts fire as on the board.
void
bt_idle(void *)
{
	struct lwp *l = curlwp;
	for (;;) {
		// Real work goes first: the clock moves only when this CPU has nothing runnable and no
		// reschedule is pending, so a sleeping test wakes after the right number of ticks.
		if (sched_curcpu_runnable_p() || curcpu()->ci_want_resched != 0) {
			lwp_lock(l);
			mi_switch(l);
			continue;
		}
		// One tick of delay, 10 ms when hz is 100. The tick count advances before the callouts
		// run, so they see the new time.
		hw_delay_ns(1000000000ull / hz);
		hardclock_ticks = hardclock_ticks + 1;
		callout_hardclock();
	}
}

struct btctl *
ctl_of(struct device *dev)
{
	// The cast holds only while dev is the first member of struct btctl.
	return (struct btctl *)dev;
}

bool	input(struct btctl *, const uint8_t *, int, const uint8_t *, int, int);

int
ctl_enable(struct device *dev)
{
	struct btctl *ctl = ctl_of(dev);
	ctl->enabled++;
	if (ctl->noop_on_enable) {
		// A Command Status with status 0, one command credit and opcode 0: it answers no command
		// and only hands the host a credit.
		const uint8_t h[7] = {HCI_EVENT_PKT, HCI_EVENT_COMMAND_STATUS, 4, 0, 1, 0, 0};
		(void)input(ctl, h, 7, nullptr, 0, HCI_EVENT_PKT);
	}
	return 0;
}

void
ctl_disable(struct device *dev)
{
	ctl_of(dev)->disabled++;
}

// A Command Complete with the controller's credit and these return bytes.
void
reply(struct btctl *ctl, uint16_t op, const uint8_t *ret, int len)
{
	// Three bytes of credit and opcode, then the return parameters. Callers pass at most 65 bytes,
	// the supported commands reply.
	uint8_t p[3 + 80];
	p[0] = ctl->credit;
	p[1] = (uint8_t)op;
	p[2] = (uint8_t)(op >> 8);
	memcpy(p + 3, ret, (size_t)len);
	(void)bt_event(ctl, HCI_EVENT_COMMAND_COMPL, p, 3 + len);
}

void
answer(struct btctl *ctl, uint16_t op, const uint8_t *params)
{
	uint8_t r[80];
	// Zeroing makes r[0] a success status and leaves zero in each field a case does not fill.
	memset(r, 0, sizeof(r));
	switch (op) {
	case HCI_CMD_RESET:
		if (ctl->answer_reset)
			reply(ctl, op, r, 1);
		return;
	case HCI_CMD_READ_BDADDR:
		memcpy(r + 1, ctl->bdaddr.b, 6);
		reply(ctl, op, r, 7);
		return;
	case HCI_CMD_READ_BUFFER_SIZE:
		// Multi-byte values go low byte first: an ACL MTU of 310 (0x0136) is sent as 0x36, 0x01.
		r[1] = (uint8_t)ctl->acl_mtu;
		r[2] = (uint8_t)(ctl->acl_mtu >> 8);
		r[3] = ctl->sco_mtu;
		r[4] = (uint8_t)ctl->acl_pkts;
		r[5] = (uint8_t)(ctl->acl_pkts >> 8);
		r[6] = (uint8_t)ctl->sco_pkts;
		r[7] = (uint8_t)(ctl->sco_pkts >> 8);
		reply(ctl, op, r, 8);
		return;
	case HCI_CMD_READ_LOCAL_FEATURES:
		memcpy(r + 1, ctl->features, 8);
		reply(ctl, op, r, 9);
		return;
	case HCI_CMD_READ_LOCAL_EXTENDED_FEATURES:
		r[1] = params[0];
		r[2] = ctl->ext_max_page;
		// Page 1 alone has its own contents; other pages are echoed back with zero features.
		if (params[0] == 1)
			memcpy(r + 3, ctl->ext_page1, 8);
		reply(ctl, op, r, 11);
		return;
	case HCI_CMD_READ_LOCAL_VER:
		r[1] = ctl->version;
		reply(ctl, op, r, 9);
		return;
	case HCI_CMD_READ_LOCAL_COMMANDS:
		// Sends a reply one byte short first, status plus 63 of the 64 mask bytes, then the
		// complete 65-byte one, so the host gets two completions for one command.
		if (ctl->commands_short_first) {
			uint8_t z[64] = {};
			reply(ctl, op, z, 64);
		}
		memcpy(r + 1, ctl->commands, 64);
		reply(ctl, op, r, 65);
		return;
	default: {
		// Other commands are only acknowledged. Command Status puts the status before the credit,
		// while Command Complete starts with the credit.
		const uint8_t st[4] = {0, ctl->credit, (uint8_t)op, (uint8_t)(op >> 8)};
		(void)bt_event(ctl, HCI_EVENT_COMMAND_STATUS, st, 4);
		return;
	}
	}
}

void
ctl_output_cmd(struct device *dev, struct mbuf *m)
{
	struct btctl *ctl = ctl_of(dev);
	// Packet type, two opcode bytes and a length byte, then at most 255 parameter bytes; the copy
	// is clipped to that.
	uint8_t h[4 + 255];
	const int len = m->m_pkthdr.len;
	m_copydata(m, 0, len < (int)sizeof(h) ? len : (int)sizeof(h), h);
	const uint16_t op = (uint16_t)(h[1] | h[2] << 8);
	// A full opcode log drops further entries, but the command itself is still queued.
	if (ctl->nops < (int)__arraycount(ctl->ops))
		ctl->ops[ctl->nops++] = op;
	// The queue keeps the mbuf until bt_next_cmd or bt_forget_cmds frees it; the answer works from
	// the copy in h.
	mbufq_enqueue(&ctl->cmds, m);
	ctl->stats.cmd_tx++;
	if (ctl->answer)
		answer(ctl, op, h + 4);
}

void
ctl_output_acl(struct device *dev, struct mbuf *m)
{
	struct btctl *ctl = ctl_of(dev);
	ctl->nacl++;
	// The packet is held for the test to inspect. No completion is reported here, so a test that
	// wants the host's buffer credit back must send that event itself.
	mbufq_enqueue(&ctl->acl, m);
}

void
ctl_output_sco(struct device *dev, struct mbuf *m)
{
	struct btctl *ctl = ctl_of(dev);
	ctl->nsco++;
	mbufq_enqueue(&ctl->sco, m);
}

void
ctl_get_stats(struct device *dev, struct bt_stats *out, int clear)
{
	struct btctl *ctl = ctl_of(dev);
	*out = ctl->stats;
	// Clearing comes after the copy, so the caller still receives the counts being reset.
	if (clear) {
		memset(&ctl->stats, 0, sizeof(ctl->stats));
		ctl->stats_cleared++;
	}
}

const struct hci_ops ctl_ops = {
    ctl_enable, ctl_disable, ctl_output_cmd, ctl_output_acl, ctl_output_sco, ctl_get_stats, 5,
};

bool
input(struct btctl *ctl, const uint8_t *hdr, int hlen, const uint8_t *p, int len, int type)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	// The lengths start at zero because m_copyback extends the packet as it writes.
	m->m_len = m->m_pkthdr.len = 0;
	m_copyback(m, 0, hlen, hdr);
	if (len > 0)
		m_copyback(m, hlen, len, p);
	switch (type) {
	case HCI_EVENT_PKT:
		return hci_input_event(ctl->unit, m);
	case HCI_ACL_DATA_PKT:
		return hci_input_acl(ctl->unit, m);
	default:
		return hci_input_sco(ctl->unit, m);
	}
}

} // namespace

void
bt_boot(void)
{
	if (booted)
		return;
	booted = true;
	tmpfs_env_boot(0);
	// Each unit drains its input queues from a soft interrupt.
	softint_init(curcpu());
	// Must precede the idle loop, which divides by hz.
	if (hz == 0)
		hz = 100;
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	callout_init_cpu(curcpu());
	struct lwp *idle;
	// Created but not started: the scheduler switches to it through cpu_idlelwp when nothing else
	// can run.
	KASSERT(kthread_create(PRI_IDLE, KTHREAD_MPSAFE | KTHREAD_NOSTART, curcpu(), bt_idle,
	    nullptr, &idle, "idle/%u", 0) == 0);
	idle->l_flag |= LW_IDLE;
	curcpu()->ci_data.cpu_idlelwp = idle;
	mbinit();
	soinit();
	soinit1();
	domaininit(false);
	memset(&bt_upper, 0, sizeof(bt_upper));
}

struct btctl *
btctl_attach(int n, uint16_t flags)
{
	struct btctl *ctl = (struct btctl *)malloc(sizeof(*ctl), M_DEVBUF, M_WAITOK | M_ZERO);
	snprintf(ctl->dev.dv_xname, sizeof(ctl->dev.dv_xname), "btctl%d", n);
	ctl->answer = true;
	ctl->answer_reset = true;
	ctl->credit = 1;
	ctl->bdaddr = bt_addr((uint8_t)n);
	ctl->acl_mtu = 310;
	ctl->sco_mtu = 64;
	ctl->acl_pkts = 8;
	ctl->sco_pkts = 4;
	// 3- and 5-slot packets, role switch, hold, sniff; SCO with HV2, HV3.
	const uint8_t f[8] = {0xE3, 0x38, 0, 0, 0, 0, 0, 0};
	memcpy(ctl->features, f, 8);
	ctl->version = 2;
	memset(ctl->commands, 0xFF, sizeof(ctl->commands));
	// The queues must be ready before hci_attach publishes the ops that enqueue on them.
	mbufq_init(&ctl->cmds);
	mbufq_init(&ctl->acl);
	mbufq_init(&ctl->sco);
	ctl->unit = hci_attach(&ctl_ops, &ctl->dev, flags);
	btctl_current = ctl;
	return ctl;
}

int
btctl_up(struct btctl *ctl)
{
	struct btreq btr;
	memset(&btr, 0, sizeof(btr));
	strlcpy(btr.btr_name, ctl->dev.dv_xname, sizeof(btr.btr_name));
	btr.btr_flags = UNIT_UP;
	// hci_ioctl is called with bt_lock held.
	mutex_enter(bt_lock);
	const int error = hci_ioctl(BTREQ_SET_FLAGS, &btr, nullptr);
	mutex_exit(bt_lock);
	return error;
}

bool
bt_event(struct btctl *ctl, uint8_t code, const uint8_t *params, int len)
{
	const uint8_t h[3] = {HCI_EVENT_PKT, code, (uint8_t)len};
	return input(ctl, h, 3, params, len, HCI_EVENT_PKT);
}

bool
bt_acl(struct btctl *ctl, uint16_t hf, const uint8_t *payload, int len)
{
	const uint8_t h[5] = {HCI_ACL_DATA_PKT, (uint8_t)hf, (uint8_t)(hf >> 8), (uint8_t)len,
	    (uint8_t)(len >> 8)};
	return input(ctl, h, 5, payload, len, HCI_ACL_DATA_PKT);
}

bool
bt_sco(struct btctl *ctl, uint16_t handle, const uint8_t *payload, int len)
{
	const uint8_t h[4] = {HCI_SCO_DATA_PKT, (uint8_t)handle, (uint8_t)(handle >> 8),
	    (uint8_t)len};
	return input(ctl, h, 4, payload, len, HCI_SCO_DATA_PKT);
}

void
bt_settle(struct btctl *ctl)
{
	struct hci_unit *unit = ctl->unit;
	// Gives up after about 100 ticks, so a stuck queue fails the test instead of hanging it.
	for (int i = 0; i < 100; i++) {
		mutex_enter(&unit->hci_devlock);
		const bool idle = mbufq_empty(&unit->hci_eventq) && mbufq_empty(&unit->hci_aclrxq) &&
		    mbufq_empty(&unit->hci_scorxq) && mbufq_empty(&unit->hci_scodone);
		mutex_exit(&unit->hci_devlock);
		if (idle)
			return;
		(void)kpause("btsettle", false, 1, nullptr);
	}
	// A negated string literal is false, so this expectation fails and shows its text.
	KT_EXPECT(!"the unit's queues never drained");
}

// Takes the oldest queued command and frees its mbuf, returning false when none is left. A
// non-null params needs room for up to 255 bytes.
bool
bt_next_cmd(struct btctl *ctl, uint16_t *opcode, uint8_t *params, int *len)
{
	struct mbuf *m = mbufq_dequeue(&ctl->cmds);
	if (m == nullptr)
		return false;
	uint8_t h[4 + 255];
	const int total = m->m_pkthdr.len;
	m_copydata(m, 0, total, h);
	m_freem(m);
	*opcode = (uint16_t)(h[1] | h[2] << 8);
	*len = total - 4;
	KT_EXPECT_EQ(h[3], total - 4);
	if (params != nullptr)
		memcpy(params, h + 4, (size_t)(total - 4));
	return true;
}

void
bt_forget_cmds(struct btctl *ctl)
{
	mbufq_drain(&ctl->cmds);
	ctl->nops = 0;
}

struct hci_link *
bt_open_link(struct btctl *ctl, const bdaddr_t *addr, uint16_t handle)
{
	// Stays set after the call, so later connection requests also find a listener.
	bt_upper.listening = true;
	uint8_t req[10];
	memcpy(req, addr->b, 6);
	req[6] = req[7] = req[8] = 0;
	req[9] = HCI_LINK_ACL;
	bt_event(ctl, HCI_EVENT_CON_REQ, req, 10);
	uint8_t cc[11];
	// Status 0, the handle low byte first, the peer's address, the link type, and encryption off.
	cc[0] = 0;
	cc[1] = (uint8_t)handle;
	cc[2] = (uint8_t)(handle >> 8);
	memcpy(cc + 3, addr->b, 6);
	cc[9] = HCI_LINK_ACL;
	cc[10] = 0;
	bt_event(ctl, HCI_EVENT_CON_COMPL, cc, 11);
	bt_settle(ctl);
	mutex_enter(bt_lock);
	struct hci_link *hl = hci_link_lookup_handle(ctl->unit, handle);
	mutex_exit(bt_lock);
	return hl;
}

namespace {
char console[16384];
size_t console_len;

void
capture_putc(int c)
{
	// Carriage returns are dropped so tests can match plain newlines. The last byte is kept for
	// the terminator, and output past that is lost.
	if (c != '\r' && console_len < sizeof(console) - 1)
		console[console_len++] = (char)c;
}
} // namespace

void
bt_console_capture(void)
{
	console_len = 0;
	console[0] = '\0';
	// The hook stays in place afterwards; another capture just empties the buffer.
	v_putc = capture_putc;
}

bool
bt_console_has(const char *s)
{
	console[console_len] = '\0';
	return strstr(console, s) != nullptr;
}

bool
bt_event_raw(struct btctl *ctl, const uint8_t *bytes, int len)
{
	// The caller supplies the packet type and header too, so the length byte may disagree with the
	// bytes that follow.
	return input(ctl, bytes, len, nullptr, 0, HCI_EVENT_PKT);
}
