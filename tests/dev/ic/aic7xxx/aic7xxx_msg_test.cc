// Transfer negotiation on the chip model: the rate table's lookups, the
// replies a target sends to our SDTR, WDTR and PPR and what the driver
// makes of them (agreement, a rejection with the lowered settings kept,
// a wider width refused, factor 9 without DT as async), target-initiated
// messages answered, MESSAGE REJECT of each kind, the messages the driver
// builds, and the settled modes reported to the midlayer.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/ic/aic7xxxvar.h"
#include "dev/scsipi/scsipiconf.h"
#include "tests/dev/ic/aic7xxx/ahc_env.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"

namespace {

struct ahc_softc sc;
struct ahc_devinfo dev;

// A message: its length and bytes.
struct Msg {
	uint8_t n;
	uint8_t b[12];
};

template <class... T>
constexpr Msg
M(T... v)
{
	return Msg{(uint8_t)sizeof...(v), {(uint8_t)v...}};
}

struct ahc_initiator_tinfo *
start(uint32_t extra_features = 0)
{
	mem_fixture_init();
	ahc_env_softc(&sc);
	sc.features |= AHC_WIDE | extra_features;
	sc.our_id = 7;
	sc.channel = 'A';
	KT_EXPECT(ahc_alloc_tstate(&sc, 7, 'A') != nullptr);
	ahc_compile_devinfo(&dev, 7, 3, 0, 'A', ROLE_INITIATOR);
	struct ahc_tmode_tstate *ts;
	struct ahc_initiator_tinfo *ti = ahc_fetch_transinfo(&sc, 'A', 7, 3, &ts);
	ti->user = {4, 3, 1, 9, 0xff, (extra_features & AHC_DT) ? MSG_EXT_PPR_DT_REQ : (uint8_t)0};
	ti->goal = ti->user;
	ahc_env_reports = 0;
	return ti;
}

// What we sent, all of it on the wire.
void
sent(const Msg &m)
{
	for (u_int i = 0; i < m.n; i++)
		sc.msgout_buf[i] = m.b[i];
	sc.msgout_len = sc.msgout_index = m.n;
}

// What the target answered, all bytes in.
int
answer(const Msg &m)
{
	for (u_int i = 0; i < m.n; i++)
		sc.msgin_buf[i] = m.b[i];
	sc.msgin_index = m.n - 1u;
	return ahc_parse_msg(&sc, &dev);
}

bool
out_is(const Msg &m)
{
	if (sc.msgout_len != m.n)
		return false;
	for (u_int i = 0; i < m.n; i++)
		if (sc.msgout_buf[i] != m.b[i])
			return false;
	return true;
}

} // namespace

KTEST(aic7xxx_msg, rate_table_lookups)
{
	start();
	struct Case {
		uint32_t features;
		u_int period, ppr, maxsync;
		u_int out_period, out_ppr;
		int row;	// -1: none
	} cases[] = {
		{AHC_ULTRA2, 9, 0, 0, 10, 0, 1},		// no DT: Ultra2's best
		{AHC_ULTRA2 | AHC_DT, 9, 2, 0, 9, 2, 0},
		{AHC_ULTRA2 | AHC_DT, 25, 2, 0, 25, 2, 6},
		{AHC_ULTRA2 | AHC_DT, 31, 2, 0, 31, 0, 7},	// single-transition rate
		{AHC_ULTRA2, 60, 0, 1, 0, 0, -1},		// past Ultra2's slowest
		{AHC_ULTRA, 12, 0, 3, 12, 0, 3},
		{AHC_ULTRA, 10, 0, 3, 12, 0, 3},		// raised to the fastest allowed
		{0, 60, 0, 6, 60, 0, 12},		// the row's period, the request's kept
		{0, 0, 0, 6, 0, 0, -1},
	};
	for (auto &c : cases) {
		sc.features = c.features;
		u_int p = c.period, o = c.ppr;
		const struct ahc_syncrate *s = ahc_find_syncrate(&sc, &p, &o, c.maxsync);
		KT_EXPECT_EQ(s == nullptr ? -1 : (int)(s - ahc_syncrates), c.row);
		KT_EXPECT_EQ(p, c.out_period);
		KT_EXPECT_EQ(o, c.out_ppr);
	}
	sc.features = AHC_ULTRA2;
	KT_EXPECT_EQ(ahc_find_period(&sc, 0x83, 1), 10u);
	KT_EXPECT_EQ(ahc_find_period(&sc, 0x1c, 1), 50u);
	KT_EXPECT_EQ(ahc_find_period(&sc, 0x0d, 1), 0u);
	sc.features = 0;
	KT_EXPECT_EQ(ahc_find_period(&sc, 0x10, 6), 31u);

	// A device limited to asynchronous transfers (period 0) gets no rate,
	// whatever it asks; a limit of 1 is no such limit.
	struct Limit {
		u_int limit, period;
		bool rate;
		u_int out_period;
	} limits[] = {{0, 12, false, 0}, {0, 50, false, 0}, {1, 12, true, 12}, {25, 12, true, 25}};
	sc.features = AHC_ULTRA;
	for (const auto &c : limits) {
		struct ahc_initiator_tinfo tinfo;
		memset(&tinfo, 0, sizeof tinfo);
		tinfo.goal.period = (uint8_t)c.limit;
		tinfo.goal.width = MSG_EXT_WDTR_BUS_8_BIT;
		u_int p = c.period, o = 0;
		const struct ahc_syncrate *s = ahc_devlimited_syncrate(&sc, &tinfo, &p, &o, ROLE_INITIATOR);
		KT_EXPECT_EQ(s != nullptr, c.rate);
		KT_EXPECT_EQ(p, c.out_period);
		KT_EXPECT_EQ(o, 0u);
	}
	sc.features = 0;
}

KTEST(aic7xxx_msg, replies_to_our_negotiation)
{
	struct Case {
		const char *what;
		uint8_t goal_offset, goal_width;
		Msg ours, theirs;
		bool rejected;
		uint8_t period, offset, width;
	} cases[] = {
		{"sdtr agreed", 0x7f, 1, M(1, 3, 1, 10, 0x7f), M(1, 3, 1, 12, 0x20), false, 12, 0x20, 0},
		{"sdtr offset lowered", 0x10, 1, M(1, 3, 1, 10, 0x10), M(1, 3, 1, 10, 0x20), true, 10, 0x10,
		    0},
		{"wdtr agreed", 0x7f, 1, M(1, 2, 3, 1), M(1, 2, 3, 1), false, 0, 0, 1},
		{"wdtr wider than asked", 0x7f, 0, M(1, 2, 3, 0), M(1, 2, 3, 1), true, 0, 0, 0},
		{"ppr factor 9 without dt", 0x7f, 1, M(1, 6, 4, 9, 0, 0x7f, 1, 2),
		    M(1, 6, 4, 9, 0, 0x20, 1, 0), false, 0, 0, 1},
		{"ppr offset lowered", 0x10, 1, M(1, 6, 4, 10, 0, 0x10, 1, 0),
		    M(1, 6, 4, 10, 0, 0x20, 1, 0), true, 0, 0, 0},
	};
	for (auto &c : cases) {
		struct ahc_initiator_tinfo *ti = start();
		ti->goal.offset = c.goal_offset;
		ti->goal.width = c.goal_width;
		sent(c.ours);
		KT_EXPECT_EQ(answer(c.theirs), MSGLOOP_MSGCOMPLETE);
		if (c.rejected)
			KT_EXPECT(out_is({1, {MSG_MESSAGE_REJECT}}));
		else if (c.ours.b[2] != MSG_EXT_WDTR || c.goal_offset == 0)
			KT_EXPECT_EQ(sc.msgout_len, 0u);
		KT_EXPECT_EQ(ti->curr.period, c.period);
		KT_EXPECT_EQ(ti->curr.offset, c.offset);
		KT_EXPECT_EQ(ti->curr.width, c.width);
		if (c.offset != 0) {
			// The chip runs the agreed rate now.
			KT_EXPECT_EQ(ahc_inb(&sc, SCSIOFFSET), c.offset);
			KT_EXPECT_EQ(ahc_inb(&sc, SCSIRATE) & 0x0f, (uint8_t)(c.period == 10 ? 3 : 5));
		}
	}
	// After an agreed width the driver goes on with an SDTR at once.
	start();
	sent({4, {1, 2, 3, 1}});
	KT_EXPECT_EQ(answer({4, {1, 2, 3, 1}}), MSGLOOP_MSGCOMPLETE);
	KT_EXPECT(out_is({5, {1, 3, 1, 10, 0x7f}}));
	KT_EXPECT_EQ(ahc_inb(&sc, SCSIRATE) & 0x80, 0x80);
}

KTEST(aic7xxx_msg, target_initiated_and_other_messages)
{
	start();
	sent({0, {}});
	KT_EXPECT_EQ(answer({5, {1, 3, 1, 25, 8}}), MSGLOOP_MSGCOMPLETE);
	KT_EXPECT(out_is({5, {1, 3, 1, 25, 8}}));
	start();
	sent({0, {}});
	KT_EXPECT_EQ(answer({4, {1, 2, 3, 1}}), MSGLOOP_MSGCOMPLETE);
	KT_EXPECT(out_is({4, {1, 2, 3, 1}}));
	// A PPR the target starts is answered with what we can do of it: DT
	// only on a DT chip, factor 9 only with DT, a wide offer narrowed on a
	// narrow bus taking DT with it, an offer left async carrying the async
	// period; the agreement is in force at once.
	struct Ppr {
		uint32_t features;
		bool wide;
		Msg in, out;
		uint8_t period, offset, width, ppr;
	} pprs[] = {
		{0, true, M(1, 6, 4, 10, 0, 0x20, 1, 0), M(1, 6, 4, 10, 0, 0x20, 1, 0), 10, 0x20, 1, 0},
		{AHC_DT, true, M(1, 6, 4, 9, 0, 0x20, 1, 2), M(1, 6, 4, 9, 0, 0x20, 1, 2), 9, 0x20, 1, 2},
		{0, true, M(1, 6, 4, 9, 0, 0x20, 1, 2), M(1, 6, 4, 10, 0, 0x20, 1, 0), 10, 0x20, 1, 0},
		{AHC_DT, true, M(1, 6, 4, 9, 0, 0x20, 1, 0), M(1, 6, 4, 0x45, 0, 0, 1, 0), 0, 0, 1, 0},
		{AHC_DT, false, M(1, 6, 4, 10, 0, 0x20, 1, 2), M(1, 6, 4, 10, 0, 0x20, 0, 0), 10, 0x20, 0,
		    0},
	};
	for (auto &c : pprs) {
		struct ahc_initiator_tinfo *ti = start(c.features);
		if (!c.wide) {
			sc.features &= ~AHC_WIDE;
			ti->user.width = ti->goal.width = 0;
		}
		sent({0, {}});
		KT_EXPECT_EQ(answer(c.in), MSGLOOP_MSGCOMPLETE);
		KT_ASSERT_EQ(sc.msgout_len, (u_int)c.out.n);
		for (u_int i = 0; i < c.out.n; i++)
			KT_EXPECT_EQ(sc.msgout_buf[i], c.out.b[i]);
		KT_EXPECT_EQ(ti->curr.period, c.period);
		KT_EXPECT_EQ(ti->curr.offset, c.offset);
		KT_EXPECT_EQ(ti->curr.width, c.width);
		KT_EXPECT_EQ(ti->curr.ppr_options, c.ppr);
	}
	struct Case {
		Msg in;
		int result;
		bool reject;
	} cases[] = {
		{M(0x00), MSGLOOP_TERMINATED, false},
		{M(0x04), MSGLOOP_TERMINATED, false},
		{M(0x23), MSGLOOP_TERMINATED, false},
		{M(0x08), MSGLOOP_MSGCOMPLETE, false},
		{M(0x01), MSGLOOP_IN_PROG, false},
		{M(0x01, 0x03), MSGLOOP_IN_PROG, false},			// more to come
		{M(0x01, 0x02, 0x03), MSGLOOP_IN_PROG, false},		// WDTR one short
		{M(0x01, 0x03, 0x03), MSGLOOP_MSGCOMPLETE, true},	// WDTR of length 3
		{M(0x01, 0x01, 0x03), MSGLOOP_MSGCOMPLETE, true},
		{M(0x01, 0x06, 0x04, 10, 0, 0x20, 1), MSGLOOP_IN_PROG, false},	// PPR one short
		{M(0x01, 0x05, 0x04), MSGLOOP_MSGCOMPLETE, true},	// PPR of length 5
		{M(0x01, 0x07, 0x04), MSGLOOP_MSGCOMPLETE, true},
		{M(0x01, 0x02, 0x01), MSGLOOP_MSGCOMPLETE, true},	// SDTR of length 2
		{M(0x01, 0x03, 0x01, 10), MSGLOOP_IN_PROG, false},
		{M(0x01, 0x04, 0x01), MSGLOOP_MSGCOMPLETE, true},	// SDTR of length 4
		{M(0x01, 0x02, 0x09), MSGLOOP_MSGCOMPLETE, true},	// unknown code
		{M(0x1f), MSGLOOP_MSGCOMPLETE, true},
	};
	for (auto &c : cases) {
		start();
		sent({0, {}});
		KT_EXPECT_EQ(answer(c.in), c.result);
		if (c.reject)
			KT_EXPECT(out_is({1, {MSG_MESSAGE_REJECT}}));
		else if (c.result != MSGLOOP_IN_PROG)
			KT_EXPECT_EQ(sc.msgout_len, 0u);
	}
}

KTEST(aic7xxx_msg, message_reject_of_each_negotiation)
{
	// WDTR refused: 8-bit, then the SDTR still owed.
	struct ahc_initiator_tinfo *ti = start();
	ti->curr.width = AHC_WIDTH_UNKNOWN;
	sent({4, {1, 2, 3, 1}});
	ahc_outb(&sc, LAST_MSG, 1);
	KT_EXPECT_EQ(answer({1, {MSG_MESSAGE_REJECT}}), MSGLOOP_MSGCOMPLETE);
	KT_EXPECT_EQ(ti->curr.width, 0);
	KT_EXPECT_EQ(ti->goal.width, 0);
	KT_EXPECT(out_is({5, {1, 3, 1, 10, 0x7f}}));
	// SDTR refused: async.
	ti = start();
	ti->curr.period = 10;
	ti->curr.offset = 0x20;
	sent({5, {1, 3, 1, 10, 0x7f}});
	KT_EXPECT_EQ(answer({1, {MSG_MESSAGE_REJECT}}), MSGLOOP_MSGCOMPLETE);
	KT_EXPECT_EQ(ti->curr.offset, 0);
	KT_EXPECT_EQ(ti->goal.offset, 0);
	KT_EXPECT_EQ(ti->goal.period, 0);
	KT_EXPECT_EQ(sc.msgout_len, 0u);
	// PPR refused: the older messages instead, options dropped.
	ti = start(AHC_DT);
	sent({8, {1, 6, 4, 9, 0, 0x7f, 1, 2}});
	KT_EXPECT_EQ(answer({1, {MSG_MESSAGE_REJECT}}), MSGLOOP_MSGCOMPLETE);
	KT_EXPECT_EQ(ti->goal.ppr_options, 0);
	KT_EXPECT_EQ(ti->goal.transport_version, 2);
	KT_EXPECT(out_is({4, {1, 2, 3, 1}}));
}

KTEST(aic7xxx_msg, messages_the_driver_builds)
{
	struct Case {
		uint32_t features;
		uint8_t curr_width, goal_width, goal_offset, goal_ppr;
		Msg msg;
	} cases[] = {
		{0, 0, 1, 0x7f, 0, M(1, 2, 3, 1)},
		{0, 1, 1, 0x7f, 0, M(1, 3, 1, 10, 0x7f)},
		{AHC_DT, 1, 1, 0x7f, 2, M(1, 6, 4, 9, 0, 0x7f, 1, 2)},
		// Nothing wanted: a wide bus ensures async with a narrow WDTR.
		{0, 0, 0, 0, 0, M(1, 2, 3, 0)},
	};
	for (auto &c : cases) {
		struct ahc_initiator_tinfo *ti = start(c.features);
		ti->curr.width = c.curr_width;
		ti->goal.width = c.goal_width;
		ti->goal.offset = c.goal_offset;
		ti->goal.ppr_options = c.goal_ppr;
		if (c.goal_offset == 0)
			ti->goal.period = 0;
		ti->curr.period = ti->goal.period;
		if (c.goal_offset != 0 && c.goal_ppr == 0 && c.curr_width == c.goal_width)
			ti->curr.period = 0;
		sc.msgout_len = sc.msgout_index = 0;
		ahc_build_transfer_msg(&sc, &dev);
		KT_EXPECT(out_is(c.msg));
		KT_EXPECT_EQ(sc.msgout_index, (u_int)c.msg.n);
	}
	// Which message went out, and how far.
	start();
	sent({7, {0x20, 0x05, 1, 3, 1, 10, 8}});
	KT_EXPECT(ahc_sent_msg(&sc, AHC_MSGTYPE_EXT, MSG_EXT_SDTR, 1));
	KT_EXPECT(!ahc_sent_msg(&sc, AHC_MSGTYPE_EXT, MSG_EXT_WDTR, 0));
	KT_EXPECT(!ahc_sent_msg(&sc, AHC_MSGTYPE_1B, 0x05, 0));	// a tag, not a message
	sc.msgout_index = 4;
	KT_EXPECT(!ahc_sent_msg(&sc, AHC_MSGTYPE_EXT, MSG_EXT_SDTR, 1));
	KT_EXPECT(ahc_sent_msg(&sc, AHC_MSGTYPE_EXT, MSG_EXT_SDTR, 0));
	// Each message by how far the bytes went: a whole one once its last
	// byte is out, a started one once its first is; a one-byte message
	// after an extended one and after a tag.
	struct Sent {
		Msg out;
		u_int index;
		int type;
		u_int code;
		int full;
		bool sent;
	} sents[] = {
		{M(1, 3, 1, 10, 8), 5, AHC_MSGTYPE_EXT, MSG_EXT_SDTR, 1, true},
		{M(1, 3, 1, 10, 8), 4, AHC_MSGTYPE_EXT, MSG_EXT_SDTR, 1, false},
		{M(1, 3, 1, 10, 8), 1, AHC_MSGTYPE_EXT, MSG_EXT_SDTR, 0, true},
		{M(1, 3, 1, 10, 8), 0, AHC_MSGTYPE_EXT, MSG_EXT_SDTR, 0, false},
		{M(1, 2, 3, 1, 0x06), 4, AHC_MSGTYPE_EXT, MSG_EXT_WDTR, 1, true},
		{M(1, 2, 3, 1, 0x06), 5, AHC_MSGTYPE_1B, 0x06, 0, true},
		{M(1, 2, 3, 1, 0x06), 4, AHC_MSGTYPE_1B, 0x06, 0, false},
		{M(0x21, 0x06, 0x0c), 3, AHC_MSGTYPE_1B, 0x0c, 0, true},
		{M(0x21, 0x06, 0x0c), 3, AHC_MSGTYPE_1B, 0x06, 0, false},
		{M(0x23, 0x06, 0x0c), 3, AHC_MSGTYPE_1B, 0x0c, 0, true},
		{M(0x23, 0x0c), 2, AHC_MSGTYPE_1B, 0x0c, 0, false},
		{M(0x20, 0x0c), 2, AHC_MSGTYPE_1B, 0x0c, 0, false},
		{M(0x24, 0x0c), 2, AHC_MSGTYPE_1B, 0x0c, 0, true},	// not a tag
		{M(0x1f, 0x0c), 2, AHC_MSGTYPE_1B, 0x0c, 0, true},
		{M(0x0c), 1, AHC_MSGTYPE_EXT, 0x0c, 0, false},
		{M(1, 3, 1, 10, 8), 5, AHC_MSGTYPE_1B, 0x01, 0, false},
	};
	for (const auto &c : sents) {
		sent(c.out);
		sc.msgout_index = c.index;
		KT_EXPECT_EQ(ahc_sent_msg(&sc, c.type, c.code, c.full) != 0, c.sent);
	}
	// Bytes past the message's length are not looked at.
	sent(M(0x06, 0x0c));
	sc.msgout_len = 1;
	sc.msgout_index = 2;
	KT_EXPECT(!ahc_sent_msg(&sc, AHC_MSGTYPE_1B, 0x0c, 0));
	// A length byte that runs past the buffer ends the search there.
	sent(M(0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x01, 0x40));
	sc.msgout_index = 12;
	KT_EXPECT(!ahc_sent_msg(&sc, AHC_MSGTYPE_EXT, 0x40, 0));
	KT_EXPECT(ahc_sent_msg(&sc, AHC_MSGTYPE_1B, 0x06, 0));
}

KTEST(aic7xxx_msg, settled_modes_reported_to_the_midlayer)
{
	struct ahc_initiator_tinfo *ti = start();
	struct ahc_tmode_tstate *ts;
	ahc_fetch_transinfo(&sc, 'A', 7, 3, &ts);
	ts->tagenable = 1u << 3;
	// Wide agreed, sync still to come: no report while the goal differs.
	sent({4, {1, 2, 3, 1}});
	answer({4, {1, 2, 3, 1}});
	KT_EXPECT_EQ(ahc_env_reports, 0);
	KT_EXPECT(ts->auto_negotiate & (1u << 3));
	// The SDTR settles it: one report with what was agreed.
	sent({5, {1, 3, 1, 10, 0x7f}});
	answer({5, {1, 3, 1, 10, 0x7f}});
	KT_EXPECT_EQ(ti->curr.offset, ti->goal.offset);
	KT_EXPECT_GE(ahc_env_reports, 1);
	KT_EXPECT_EQ(ahc_env_last_report.mr_target, 3);
	KT_EXPECT_EQ(ahc_env_last_report.mr_mode, CAP_WIDE16 | CAP_SYNC | CAP_TAGGED);
	KT_EXPECT_EQ(ahc_env_last_report.mr_period, 10);
	KT_EXPECT_EQ(ahc_env_last_report.mr_offset, 0x7f);
	KT_EXPECT_EQ(ts->auto_negotiate & (1u << 3), 0);
}

// A transfer-mode event is news only when every setting is at its goal;
// then it says wide, sync, tags and DT as they are, with the period and
// offset agreed.
KTEST(aic7xxx_msg, a_mode_report_says_each_setting_once_all_are_settled)
{
	struct Case {
		uint8_t width, period, offset, ppr;	// current; the goal is {1, 10, 0x40, 2}
		bool tagged;
		bool reported;
		int mode;
	} cases[] = {
		{1, 10, 0x40, 2, true, true, CAP_WIDE16 | CAP_SYNC | CAP_TAGGED | CAP_DT},
		{1, 10, 0x40, 2, false, true, CAP_WIDE16 | CAP_SYNC | CAP_DT},
		{0, 10, 0x40, 2, true, false, 0},
		{1, 12, 0x40, 2, true, false, 0},
		{1, 10, 0x3f, 2, true, false, 0},
		{1, 10, 0x40, 0, true, false, 0},
	};
	for (auto &c : cases) {
		struct ahc_initiator_tinfo *ti = start(AHC_DT);
		struct ahc_tmode_tstate *ts;
		ahc_fetch_transinfo(&sc, 'A', 7, 3, &ts);
		ts->tagenable = c.tagged ? (uint16_t)(1u << 3) : (uint16_t)(1u << 4);
		ti->goal.width = 1;
		ti->goal.period = 10;
		ti->goal.offset = 0x40;
		ti->goal.ppr_options = 2;
		ti->curr.width = c.width;
		ti->curr.period = c.period;
		ti->curr.offset = c.offset;
		ti->curr.ppr_options = c.ppr;
		ahc_env_reports = 0;
		ahc_send_async(&sc, 'A', 3, 0, AC_TRANSFER_NEG);
		KT_EXPECT_EQ(ahc_env_reports, c.reported ? 1 : 0);
		if (!c.reported)
			continue;
		KT_EXPECT_EQ(ahc_env_last_report.mr_target, 3);
		KT_EXPECT_EQ(ahc_env_last_report.mr_mode, c.mode);
		KT_EXPECT_EQ(ahc_env_last_report.mr_period, 10);
		KT_EXPECT_EQ(ahc_env_last_report.mr_offset, 0x40);
	}
	// Settled at async narrow: no mode bits.
	struct ahc_initiator_tinfo *ti = start();
	ti->goal = ti->curr = {};
	ahc_env_reports = 0;
	ahc_send_async(&sc, 'A', 3, 0, AC_TRANSFER_NEG);
	KT_EXPECT_EQ(ahc_env_reports, 1);
	KT_EXPECT_EQ(ahc_env_last_report.mr_mode, 0);
}

// The offset and width limits: the chip's own (none without a rate, 0x7f
// on Ultra2, 8 wide and 15 narrow before it), then the device's goal for
// an initiator and its user setting for a target, each at and past its
// bound.
KTEST(aic7xxx_msg, offset_and_width_limits_by_value)
{
	start();
	struct ahc_initiator_tinfo ti;
	memset(&ti, 0, sizeof ti);
	ti.goal.offset = 5;
	ti.user.offset = 10;
	ti.goal.width = 0;
	ti.user.width = 1;
	const struct ahc_syncrate *rate = &ahc_syncrates[3];
	struct Off {
		uint32_t features;
		bool rate;
		int wide;
		bool tinfo;
		role_t role;
		u_int in, out;
	} offs[] = {
		{AHC_ULTRA2, false, 0, false, ROLE_INITIATOR, 20, 0},
		{AHC_ULTRA2, true, 0, false, ROLE_INITIATOR, 0x7e, 0x7e},
		{AHC_ULTRA2, true, 1, false, ROLE_INITIATOR, 0x7f, 0x7f},
		{AHC_ULTRA2, true, 1, false, ROLE_INITIATOR, 0x80, 0x7f},
		{AHC_ULTRA, true, 1, false, ROLE_INITIATOR, 7, 7},
		{AHC_ULTRA, true, 1, false, ROLE_INITIATOR, 8, 8},
		{AHC_ULTRA, true, 1, false, ROLE_INITIATOR, 9, 8},
		{AHC_ULTRA, true, 0, false, ROLE_INITIATOR, 14, 14},
		{AHC_ULTRA, true, 0, false, ROLE_INITIATOR, 15, 15},
		{AHC_ULTRA, true, 0, false, ROLE_INITIATOR, 16, 15},
		{AHC_ULTRA, true, 0, true, ROLE_INITIATOR, 4, 4},
		{AHC_ULTRA, true, 0, true, ROLE_INITIATOR, 5, 5},
		{AHC_ULTRA, true, 0, true, ROLE_INITIATOR, 6, 5},
		{AHC_ULTRA, true, 0, true, ROLE_TARGET, 6, 6},
		{AHC_ULTRA, true, 0, true, ROLE_TARGET, 11, 10},
		{AHC_ULTRA, false, 0, true, ROLE_TARGET, 11, 0},
	};
	for (const auto &c : offs) {
		sc.features = c.features;
		u_int o = c.in;
		ahc_validate_offset(&sc, c.tinfo ? &ti : nullptr, c.rate ? rate : nullptr, &o, c.wide,
		    c.role);
		KT_EXPECT_EQ(o, c.out);
	}
	struct Width {
		uint32_t features;
		bool tinfo;
		role_t role;
		u_int in, out;
	} widths[] = {
		{AHC_WIDE, false, ROLE_INITIATOR, 0, 0},
		{AHC_WIDE, false, ROLE_INITIATOR, 1, 1},
		{AHC_WIDE, false, ROLE_INITIATOR, 2, 1},
		{0, false, ROLE_INITIATOR, 1, 0},
		{0, false, ROLE_INITIATOR, 2, 0},
		{AHC_WIDE, true, ROLE_INITIATOR, 1, 0},
		{AHC_WIDE, true, ROLE_TARGET, 1, 1},
		{AHC_WIDE, true, ROLE_TARGET, 2, 1},
		{AHC_WIDE, true, ROLE_TARGET, 0, 0},
	};
	for (const auto &c : widths) {
		sc.features = c.features;
		u_int w = c.in;
		ahc_validate_width(&sc, c.tinfo ? &ti : nullptr, &w, c.role);
		KT_EXPECT_EQ(w, c.out);
	}
	sc.features = 0;
}

// Whether a target needs negotiating: any setting off its goal, or a goal
// that is not async when asked for that, or always (which forgets the
// current settings); the answer is whether the mask changed.
KTEST(aic7xxx_msg, negotiation_wanted_by_each_setting)
{
	struct Case {
		ahc_neg_type how;
		uint8_t field;		// 0 none, 1 period, 2 width, 3 offset, 4 ppr
		uint8_t goal_offset;
		bool before, after;
	} cases[] = {
		{AHC_NEG_TO_GOAL, 0, 8, false, false},
		{AHC_NEG_TO_GOAL, 0, 8, true, false},
		{AHC_NEG_TO_GOAL, 1, 8, false, true},
		{AHC_NEG_TO_GOAL, 2, 8, false, true},
		{AHC_NEG_TO_GOAL, 3, 8, false, true},
		{AHC_NEG_TO_GOAL, 4, 8, false, true},
		{AHC_NEG_TO_GOAL, 3, 8, true, true},
		{AHC_NEG_IF_NON_ASYNC, 0, 8, false, true},
		{AHC_NEG_IF_NON_ASYNC, 0, 0, false, false},
		{AHC_NEG_ALWAYS, 0, 8, false, true},
	};
	for (const auto &c : cases) {
		struct ahc_initiator_tinfo *ti = start();
		struct ahc_tmode_tstate *ts;
		ahc_fetch_transinfo(&sc, 'A', 7, 3, &ts);
		ti->goal = {4, 3, 0, 10, c.goal_offset, 0};
		ti->curr = ti->goal;
		switch (c.field) {
		case 1: ti->curr.period = 12; break;
		case 2: ti->curr.width = 1; break;
		case 3: ti->curr.offset = 3; break;
		case 4: ti->curr.ppr_options = 2; break;
		}
		ts->auto_negotiate = (uint16_t)((c.before ? 1u << 3 : 0) | 1u << 5);
		const int changed = ahc_update_neg_request(&sc, &dev, ts, ti, c.how);
		KT_EXPECT_EQ(changed != 0, c.before != c.after);
		KT_EXPECT_EQ(ts->auto_negotiate, (uint16_t)((c.after ? 1u << 3 : 0) | 1u << 5));
		if (c.how == AHC_NEG_ALWAYS) {
			KT_EXPECT_EQ(ti->curr.width, AHC_WIDTH_UNKNOWN);
			KT_EXPECT_EQ(ti->curr.period, 0xff);
			KT_EXPECT_EQ(ti->curr.offset, 0);
		}
	}
}

// A rate taken: the SCSIRATE byte it makes, the Ultra enable for the
// target (SXFRCTL0 bit 5 on the pre-Ultra2 chips), SCSIOFFSET on Ultra2,
// written only while the target is the active one; the width's bit 7.
KTEST(aic7xxx_msg, rate_and_width_written_to_the_chip_by_value)
{
	struct Case {
		bool ultra2;
		int row;	// -1: none (async)
		u_int offset, ppr;
		bool active;
		uint8_t scsirate;
		bool ultraenb;
	} cases[] = {
		{false, 3, 12, 0, true, 0x0c, true},	// 20 MHz: Ultra
		{false, 4, 15, 0, true, 0x1f, true},
		{false, 5, 7, 0, true, 0x27, true},
		{false, 6, 8, 0, true, 0x08, false},	// 10 MHz: fast
		{false, 7, 1, 0, true, 0x11, false},
		{false, 13, 31, 0, true, 0x7f, false},	// offset's low nibble only
		{false, -1, 8, 0, true, 0x00, false},
		{false, 3, 12, 0, false, 0x0c, true},
		{true, 1, 0x20, 0, true, 0x13, false},
		{true, 1, 0x20, MSG_EXT_PPR_DT_REQ, true, 0x43, false},
		{true, 0, 0x7f, 0, true, 0x52, false},
		{true, 6, 0x7f, 0, true, 0x18, false},
		{true, -1, 0x7f, 0, true, 0x00, false},
		{true, 1, 0x20, 0, false, 0x13, false},
	};
	for (const auto &c : cases) {
		mem_fixture_init();
		ahc_env_softc(&sc, c.ultra2);
		sc.our_id = 7;
		sc.channel = 'A';
		KT_ASSERT(ahc_alloc_tstate(&sc, 7, 'A') != nullptr);
		ahc_compile_devinfo(&dev, 7, 3, 0, 'A', ROLE_INITIATOR);
		struct ahc_tmode_tstate *ts;
		struct ahc_initiator_tinfo *ti = ahc_fetch_transinfo(&sc, 'A', 7, 3, &ts);
		ti->curr.period = 0xff;
		// The bits a rate leaves alone: the width's, and Ultra2's 0x20.
		ti->scsirate = 0xff;
		const uint8_t want = (uint8_t)(c.scsirate | (c.ultra2 ? 0xa0 : 0x80));
		ahc_outb(&sc, SXFRCTL0, 0x88);
		ahc_outb(&sc, SCSIRATE, 0x5a);
		if (c.ultra2)
			ahc_outb(&sc, SCSIOFFSET, 0x55);
		// Ultra2 chips leave the Ultra enables alone.
		ts->ultraenb = (uint16_t)(c.ultraenb ? 0 : 1u << 3);
		ahc_env_log_reset();
		const u_int type = AHC_TRANS_CUR | AHC_TRANS_GOAL | (c.active ? (u_int)AHC_TRANS_ACTIVE : 0u);
		const struct ahc_syncrate *rate = c.row < 0 ? nullptr : &ahc_syncrates[c.row];
		ahc_set_syncrate(&sc, &dev, rate, rate ? rate->period : 0, c.offset, c.ppr, type, 1);
		const u_int offset = rate ? c.offset : 0;
		KT_EXPECT_EQ(ti->scsirate, want);
		KT_EXPECT_EQ(ti->curr.offset, offset);
		KT_EXPECT_EQ(ti->goal.offset, offset);
		KT_EXPECT_EQ(ti->curr.period, rate ? rate->period : 0);
		KT_EXPECT_EQ(ti->curr.ppr_options, c.ppr);
		KT_EXPECT_EQ((ts->ultraenb >> 3) & 1, c.ultraenb || c.ultra2 ? 1 : 0);
		if (!c.active) {
			for (int i = 0; i < ahc_env_nlog && i < 4096; i++)
				KT_EXPECT(!ahc_env_log[i].write);
			KT_EXPECT_EQ(ahc_inb(&sc, SCSIRATE), 0x5a);
			continue;
		}
		KT_EXPECT_EQ(ahc_inb(&sc, SCSIRATE), want);
		if (c.ultra2) {
			KT_EXPECT_EQ(ahc_inb(&sc, SCSIOFFSET), (uint8_t)offset);
			KT_EXPECT_EQ(ahc_inb(&sc, SXFRCTL0), 0x88);
		} else {
			KT_EXPECT_EQ(ahc_inb(&sc, SXFRCTL0), c.ultraenb ? 0xa8 : 0x88);
		}
		// The width keeps the rate's bits, clears or sets bit 7 alone.
		ti->curr.width = AHC_WIDTH_UNKNOWN;
		ahc_set_width(&sc, &dev, MSG_EXT_WDTR_BUS_8_BIT, AHC_TRANS_CUR | AHC_TRANS_ACTIVE, 1);
		KT_EXPECT_EQ(ti->scsirate, (uint8_t)(want & 0x7f));
		KT_EXPECT_EQ(ahc_inb(&sc, SCSIRATE), (uint8_t)(want & 0x7f));
		KT_EXPECT_EQ(ti->curr.width, 0);
		ahc_set_width(&sc, &dev, MSG_EXT_WDTR_BUS_16_BIT, AHC_TRANS_CUR | AHC_TRANS_ACTIVE, 1);
		KT_EXPECT_EQ(ahc_inb(&sc, SCSIRATE), want);
		KT_EXPECT_EQ(ti->curr.width, 1);
	}
}
