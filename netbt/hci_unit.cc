// HCI units: attach and detach, the power-up read-out, the three input
// queues drained by the unit's soft interrupt, and command credit.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/intr.h"
#include "sys/device.h"
#include "sys/condvar.h"
#include "sys/timevar.h"
#include "netbt/hci.h"
#include "netbt/bt_upper.h"
#include "lib/libkern/libkern.h"

// Keeps the list of HCI units and moves packets between each unit's driver, reached through
// hci_if, and the Bluetooth stack. The driver's input calls only queue mbufs under hci_devlock and
// schedule a soft interrupt; hci_intr later dequeues them and runs the protocol handlers under
// bt_lock. Where both locks are held, bt_lock is taken first. Commands go out while
// hci_num_cmd_pkts is above zero and otherwise wait in hci_cmdwait until hci_num_cmds grants
// credit.
MALLOC_DECLARE(M_BLUETOOTH);

struct hci_unit *hci_unit_list;
// Points at the null pointer that ends the list: hci_unit_list itself when empty, else the last
// unit's hci_next. An append therefore needs neither a walk nor a special case for the empty list.
struct hci_unit **hci_unit_tail = &hci_unit_list;

// Starting command mask that hci_enable copies into each unit. The bytes after the 17 listed are
// zero.
const uint8_t hci_cmds_v10[64] = {
    0xFF, 0xFF, 0xFF, 0x01, 0xFE, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0x7F, 0x32, 0x03, 0xB8, 0xFE,
    0x07,
};

const char *
hci_unit_name(const struct hci_unit *unit)
{
	return device_xname(unit->hci_dev);
}

struct hci_unit *
hci_attach(const struct hci_ops *ops, struct device *dev, uint16_t flags)
{
	KASSERT(dev != nullptr);
	KASSERT(ops->enable != nullptr && ops->disable != nullptr);
	KASSERT(ops->output_cmd != nullptr && ops->output_acl != nullptr);
	KASSERT(ops->output_sco != nullptr && ops->get_stats != nullptr);

	// M_WAITOK may sleep, so attach needs a context that can. M_ZERO leaves hci_next, hci_rxint
	// and hci_bthub null, which the list, hci_input and hci_disable all test.
	struct hci_unit *unit =
	    (struct hci_unit *)malloc(sizeof(*unit), M_BLUETOOTH, M_WAITOK | M_ZERO);
	unit->hci_dev = dev;
	unit->hci_if = ops;
	unit->hci_flags = flags;
	// The lock takes the driver's own interrupt level, so that the driver can enter it from its
	// handlers when it delivers input.
	mutex_init(&unit->hci_devlock, MUTEX_DRIVER, ops->ipl);
	cv_init(&unit->hci_init_cv, "hci_init");
	mbufq_init(&unit->hci_eventq);
	mbufq_init(&unit->hci_aclrxq);
	mbufq_init(&unit->hci_scorxq);
	mbufq_init(&unit->hci_cmdwait);
	mbufq_init(&unit->hci_scodone);
	TAILQ_INIT(&unit->hci_links);
	LIST_INIT(&unit->hci_memos);

	mutex_enter(bt_lock);
	*hci_unit_tail = unit;
	hci_unit_tail = &unit->hci_next;
	mutex_exit(bt_lock);
	return unit;
}

void
hci_detach(struct hci_unit *unit)
{
	mutex_enter(bt_lock);
	hci_disable(unit);
	struct hci_unit **pp = &hci_unit_list;
	while (*pp != nullptr && *pp != unit)
		pp = &(*pp)->hci_next;
	// When the last unit leaves, the tail must move back to the pointer that led to it, or the
	// next attach would write through the hci_next of freed memory. With units A and B, removing B
	// leaves the tail at A's hci_next.
	if (*pp == unit) {
		*pp = unit->hci_next;
		if (hci_unit_tail == &unit->hci_next)
			hci_unit_tail = pp;
	}
	mutex_exit(bt_lock);
	cv_destroy(&unit->hci_init_cv);
	mutex_destroy(&unit->hci_devlock);
	free(unit, M_BLUETOOTH);
}

// Brings the unit up and sleeps until the power-up exchange ends. Returns 0, or an error after the
// driver and the soft interrupt have been undone.
int
hci_enable(struct hci_unit *unit)
{
	KASSERT(mutex_owned(bt_lock));
	// A unit flagged UNIT_POWER_UP_NOOP starts without credit, so the reset below waits in
	// hci_cmdwait until hci_num_cmds grants some; other units may send one command at once.
	unit->hci_num_cmd_pkts = (unit->hci_flags & UNIT_POWER_UP_NOOP) ? 0 : 1;
	unit->hci_num_acl_pkts = 0;
	unit->hci_num_sco_pkts = 0;
	unit->hci_acl_mask = 0x0018;
	unit->hci_packet_type = 0x0018;
	memcpy(unit->hci_cmd_mask, hci_cmds_v10, sizeof(unit->hci_cmd_mask));

	// Established before the driver is enabled, because hci_input frees whatever arrives while
	// hci_rxint is null.
	unit->hci_rxint = softint_establish(SOFTINT_NET, hci_intr, unit);
	if (unit->hci_rxint == nullptr)
		return EIO;

	int error = (*unit->hci_if->enable)(unit->hci_dev);
	if (error) {
		softint_disestablish(unit->hci_rxint);
		unit->hci_rxint = nullptr;
		return error;
	}

	unit->hci_flags |= UNIT_RUNNING | UNIT_INIT;
	error = hci_send_cmd(unit, HCI_CMD_RESET, nullptr, 0);
	// The wait gives up bt_lock, which hci_intr needs to process the replies. The flag is tested
	// again after each wakeup, so the five seconds bound one wait and not the whole loop. A
	// timeout or a signal ends it with an error.
	while (error == 0 && (unit->hci_flags & UNIT_INIT) != 0)
		error = cv_timedwait_sig(&unit->hci_init_cv, bt_lock, 5 * hz);
	if (error) {
		(*unit->hci_if->disable)(unit->hci_dev);
		unit->hci_flags &= (uint16_t)~UNIT_RUNNING;
		softint_disestablish(unit->hci_rxint);
		unit->hci_rxint = nullptr;
		return error;
	}

	unit->hci_bthub = config_found_ia(unit->hci_dev, "btbus", &unit->hci_bdaddr, nullptr);
	return 0;
}

void
hci_disable(struct hci_unit *unit)
{
	KASSERT(mutex_owned(bt_lock));
	if (unit->hci_bthub != nullptr) {
		// The pointer is cleared before bt_lock is dropped, so a second caller that gets in during
		// config_detach finds no hub to detach again.
		struct device *hub = unit->hci_bthub;
		unit->hci_bthub = nullptr;
		mutex_exit(bt_lock);
		config_detach(hub, DETACH_FORCE);
		mutex_enter(bt_lock);
	}
	if (unit->hci_rxint != nullptr) {
		softint_disestablish(unit->hci_rxint);
		unit->hci_rxint = nullptr;
	}
	(*unit->hci_if->disable)(unit->hci_dev);
	unit->hci_flags &= (uint16_t)~UNIT_RUNNING;

	// SCO links hold references on their ACL links: they go first.
	struct hci_link *hl, *next;
	TAILQ_FOREACH_SAFE(hl, &unit->hci_links, hl_next, next)
		if (hl->hl_type != HCI_LINK_ACL)
			hci_link_free(hl, ECONNABORTED);
	// Reads the head afresh each time, so the loop ends only because hci_link_free takes the link
	// off the list. The memo loop below relies on hci_memo_free in the same way.
	while ((hl = TAILQ_FIRST(&unit->hci_links)) != nullptr)
		hci_link_free(hl, ECONNABORTED);

	struct hci_memo *memo;
	while ((memo = LIST_FIRST(&unit->hci_memos)) != nullptr)
		hci_memo_free(memo);

	// The driver side changes these queues under hci_devlock, so each is emptied and its counter
	// zeroed in one hold; otherwise count and contents could disagree.
	mutex_enter(&unit->hci_devlock);
	mbufq_drain(&unit->hci_eventq);
	unit->hci_eventqlen = 0;
	mbufq_drain(&unit->hci_aclrxq);
	unit->hci_aclrxqlen = 0;
	mbufq_drain(&unit->hci_scorxq);
	unit->hci_scorxqlen = 0;
	mbufq_drain(&unit->hci_cmdwait);
	mbufq_drain(&unit->hci_scodone);
	mutex_exit(&unit->hci_devlock);
}

struct hci_unit *
hci_unit_lookup(const bdaddr_t *addr)
{
	for (struct hci_unit *unit = hci_unit_list; unit != nullptr; unit = unit->hci_next)
		if ((unit->hci_flags & UNIT_UP) && bdaddr_same(&unit->hci_bdaddr, addr))
			return unit;
	return nullptr;
}

namespace {

// Called from the driver at up to its level: queue by pointer only.
bool
hci_input(struct hci_unit *unit, struct mbuf *m, struct mbufq *q, uint16_t *len, int max)
{
	mutex_enter(&unit->hci_devlock);
	if (*len > max || unit->hci_rxint == nullptr) {
		mutex_exit(&unit->hci_devlock);
		m_freem(m);
		return false;
	}
	mbufq_enqueue(q, m);
	(*len)++;
	softint_schedule(unit->hci_rxint);
	mutex_exit(&unit->hci_devlock);
	return true;
}

} // namespace

bool
hci_input_event(struct hci_unit *unit, struct mbuf *m)
{
	return hci_input(unit, m, &unit->hci_eventq, &unit->hci_eventqlen, hci_eventq_max);
}

bool
hci_input_acl(struct hci_unit *unit, struct mbuf *m)
{
	return hci_input(unit, m, &unit->hci_aclrxq, &unit->hci_aclrxqlen, hci_aclrxq_max);
}

bool
hci_input_sco(struct hci_unit *unit, struct mbuf *m)
{
	return hci_input(unit, m, &unit->hci_scorxq, &unit->hci_scorxqlen, hci_scorxq_max);
}

// Returns a sent SCO packet to the stack. The mbuf's context still names the link it came from,
// which hci_intr uses to report completion; like hci_input, this consumes the mbuf on failure too.
bool
hci_complete_sco(struct hci_unit *unit, struct mbuf *m)
{
	mutex_enter(&unit->hci_devlock);
	if (unit->hci_rxint == nullptr) {
		mutex_exit(&unit->hci_devlock);
		m_freem(m);
		return false;
	}
	mbufq_enqueue(&unit->hci_scodone, m);
	softint_schedule(unit->hci_rxint);
	mutex_exit(&unit->hci_devlock);
	return true;
}

// Returns 0 both when the command was handed to the driver and when it was only queued for credit,
// so success doesn't mean it has been sent. The three bytes after the packet type are the opcode,
// low byte first, and the parameter length.
int
hci_send_cmd(struct hci_unit *unit, uint16_t opcode, const void *buf, uint8_t len)
{
	KASSERT(mutex_owned(bt_lock));
	KASSERT(len == 0 || buf != nullptr);
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOMEM;
	const uint8_t hdr[4] = {HCI_CMD_PKT, (uint8_t)opcode, (uint8_t)(opcode >> 8), len};
	m->m_len = m->m_pkthdr.len = 0;
	m_copyback(m, 0, sizeof(hdr), hdr);
	if (len > 0)
		m_copyback(m, sizeof(hdr), len, buf);
	// m_copyback returns no error; if it runs out of mbufs the packet is just short, which only
	// its length shows.
	if (m->m_pkthdr.len != (int)sizeof(hdr) + len) {
		m_freem(m);
		return ENOMEM;
	}
	// A null context tells hci_output_cmd that there is no origin to drop once the command goes
	// out.
	m_setctx(m, nullptr);
	if (unit->hci_num_cmd_pkts == 0)
		mbufq_enqueue(&unit->hci_cmdwait, m);
	else
		hci_output_cmd(unit, m);
	return 0;
}

// Spends one command credit without testing for it: callers check hci_num_cmd_pkts first. The
// context is read and its origin dropped before the driver is given the mbuf.
void
hci_output_cmd(struct hci_unit *unit, struct mbuf *m)
{
	KASSERT(mutex_owned(bt_lock));
	hci_mtap(m, unit);
	unit->hci_num_cmd_pkts--;
	void *origin = m_getctx(m);
	if (origin != nullptr)
		hci_drop(origin);
	(*unit->hci_if->output_cmd)(unit->hci_dev, m);
}

void
hci_num_cmds(struct hci_unit *unit, uint8_t num)
{
	// The count replaces the old credit and isn't added to it. Each hci_output_cmd lowers it,
	// which ends the loop: with num 2 and three commands waiting, two go out and the third stays
	// queued.
	unit->hci_num_cmd_pkts = num;
	while (unit->hci_num_cmd_pkts > 0 && !mbufq_empty(&unit->hci_cmdwait))
		hci_output_cmd(unit, mbufq_dequeue(&unit->hci_cmdwait));
}

// Spends one ACL credit without checking that any is left, so the caller must have done so.
void
hci_output_acl(struct hci_unit *unit, struct mbuf *m)
{
	hci_mtap(m, unit);
	unit->hci_num_acl_pkts--;
	(*unit->hci_if->output_acl)(unit->hci_dev, m);
}

void
hci_output_sco(struct hci_unit *unit, struct mbuf *m)
{
	hci_mtap(m, unit);
	unit->hci_num_sco_pkts--;
	(*unit->hci_if->output_sco)(unit->hci_dev, m);
}

// One packet per lock acquisition, events first each round, so that a
// burst of data never delays an event nor blocks the driver for long.
void
hci_intr(void *arg)
{
	struct hci_unit *unit = (struct hci_unit *)arg;
	// bt_lock is held for the whole run, while hci_devlock is released before each handler, so the
	// driver can go on queueing.
	mutex_enter(bt_lock);
	for (;;) {
		mutex_enter(&unit->hci_devlock);
		struct mbuf *m;
		if ((m = mbufq_dequeue(&unit->hci_eventq)) != nullptr) {
			unit->hci_eventqlen--;
			mutex_exit(&unit->hci_devlock);
			// Marks the packet as received before hci_mtap sees it; the output paths call hci_mtap
			// without setting this flag.
			m->m_flags |= M_LINK0;
			hci_mtap(m, unit);
			hci_event(m, unit);
		} else if ((m = mbufq_dequeue(&unit->hci_scorxq)) != nullptr) {
			unit->hci_scorxqlen--;
			mutex_exit(&unit->hci_devlock);
			m->m_flags |= M_LINK0;
			hci_mtap(m, unit);
			hci_sco_recv(m, unit);
		} else if ((m = mbufq_dequeue(&unit->hci_aclrxq)) != nullptr) {
			unit->hci_aclrxqlen--;
			mutex_exit(&unit->hci_devlock);
			m->m_flags |= M_LINK0;
			hci_mtap(m, unit);
			hci_acl_recv(m, unit);
		} else if ((m = mbufq_dequeue(&unit->hci_scodone)) != nullptr) {
			mutex_exit(&unit->hci_devlock);
			struct hci_link *hl;
			// The context is only compared with the links on the list and never followed, because
			// the link may have been freed since the packet was sent.
			TAILQ_FOREACH(hl, &unit->hci_links, hl_next)
				if ((void *)hl == m_getctx(m)) {
					hci_sco_complete(hl, 1);
					break;
				}
			// The credit comes back whether or not the link was found, since hci_output_sco spent
			// it on the unit and not on the link.
			unit->hci_num_sco_pkts++;
			m_freem(m);
		} else {
			mutex_exit(&unit->hci_devlock);
			break;
		}
	}
	mutex_exit(bt_lock);
}
