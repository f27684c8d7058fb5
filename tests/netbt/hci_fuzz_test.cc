// Random events and ACL fragments from a controller, seeded and bounded:
// the unit keeps its records sound and still answers afterwards.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "netbt/hci.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/netbt/bt_env.h"

namespace {

uint32_t seed;

uint32_t
rnd(void)
{
	return bt_rnd(&seed);
}

// Handles and addresses drawn from a few, so that events meet the links.
void
fill(uint8_t *p, int len)
{
	for (int i = 0; i < len; i++)
		p[i] = (uint8_t)rnd();
	if (len >= 3 && rnd() % 2)
		p[1] = 0x42, p[2] = 0x00;
	if (len >= 9 && rnd() % 3 == 0) {
		const bdaddr_t a = bt_addr((uint8_t)(0x70 + rnd() % 4));
		memcpy(p + (rnd() % 2 ? 0 : 3), a.b, 6);
	}
}

} // namespace

KTEST(hci_fuzz, random_events_and_fragments_leave_the_unit_sound)
{
	bt_boot();
	bt_console_capture();
	struct btctl *ctl = btctl_attach(1);
	KT_ASSERT(btctl_up(ctl) == 0);
	const bdaddr_t peer = bt_addr(0x70);
	KT_ASSERT(bt_open_link(ctl, &peer, 0x0042) != nullptr);
	static const uint8_t codes[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x09, 0x0E, 0x0F,
	    0x13, 0x1C, 0x22, 0x2F, 0x18, 0xFF};
	seed = 0x2545F491;
	for (int round = 0; round < 4000; round++) {
		uint8_t b[3 + 255];
		if (rnd() % 3 == 0) {
			const int len = (int)(rnd() % 40);
			fill(b, len);
			const uint16_t pb = (uint16_t)((rnd() % 4) << 12);
			bt_acl(ctl, (uint16_t)(pb | (rnd() % 4 ? 0x42 : rnd() & 0xFFF)), b, len);
		} else {
			const int len = rnd() % 8 == 0 ? 255 : (int)(rnd() % 24);
			b[0] = HCI_EVENT_PKT;
			b[1] = codes[rnd() % __arraycount(codes)];
			// Now and then a length byte that disagrees.
			b[2] = (uint8_t)(rnd() % 10 == 0 ? len + 1 : len);
			fill(b + 3, len);
			bt_event_raw(ctl, b, 3 + len);
		}
		if (round % 16 == 15)
			bt_settle(ctl);
	}
	bt_settle(ctl);

	mutex_enter(bt_lock);
	struct hci_unit *unit = ctl->unit;
	int links = 0;
	struct hci_link *hl;
	TAILQ_FOREACH(hl, &unit->hci_links, hl_next) {
		KT_EXPECT(hl->hl_unit == unit);
		KT_EXPECT(hl->hl_state <= LINK_BLOCK);
		links++;
	}
	KT_EXPECT(links < 1000);
	// Credit comes back with the next answer.
	unit->hci_num_cmd_pkts = 1;
	mbufq_drain(&unit->hci_cmdwait);
	mutex_exit(bt_lock);
	bt_forget_cmds(ctl);
	mutex_enter(bt_lock);
	KT_EXPECT_EQ(hci_send_cmd(unit, HCI_CMD_READ_BDADDR, nullptr, 0), 0);
	mutex_exit(bt_lock);
	bt_settle(ctl);
	KT_ASSERT(ctl->nops >= 1);
	KT_EXPECT_EQ(ctl->ops[0], HCI_CMD_READ_BDADDR);
	KT_EXPECT(unit->hci_flags & UNIT_UP);
}
