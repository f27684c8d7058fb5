// Bounded fuzzing of the NCR 53C9x core's interrupt path through the
// ESP406 card's glue: a chip whose status, interrupt, sequence-step,
// FIFO-flag and FIFO answers are random, biased towards what a chip with
// a wayward target would show (every phase, selections, disconnections,
// reselections, resets, message bytes). Polled commands of every kind run
// on it; none may crash or hang, each completes exactly once (done,
// failed or timed out) before its request returns, and the data pointer
// never leaves the command's buffer. Then two scripted chips for the
// bytes a target sends that the fuzzing only meets by chance: reselection
// IDs and a wide-transfer message of the wrong length.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/callout.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/ncr53c9xreg.h"
#include "dev/ic/ncr53c9xvar.h"
#include "dev/pcmcia/esp_pcmciavar.h"
#include "dev/scsipi/scsiconf.h"
#include "tests/dev/ic/ncr53c9x/ncr_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

constexpr int kRounds = 600;
uint32_t rng = 0x9e3779b9;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

// A bus phase, or now and then a reserved one.
uint8_t
phase(void)
{
	static const uint8_t p[] = {DATA_OUT_PHASE, DATA_IN_PHASE, COMMAND_PHASE, STATUS_PHASE,
		MESSAGE_OUT_PHASE, MESSAGE_IN_PHASE, STATUS_PHASE, DATA_IN_PHASE, 4, 5};
	return p[next() % sizeof(p)];
}

// The chip's latched answer: a command that raises an interrupt sets it,
// reading the interrupt register clears it. Most answers follow what the
// command would bring from a target that picks its next phase at random;
// one in eight is random through and through.
struct answer {
	bool pending;
	uint8_t intr, phase, step, fifo;
	bool tc;
} a;

void
answer_random(void)
{
	const uint32_t r = next();
	static const uint8_t v[] = {NCRINTR_FC | NCRINTR_BS, NCRINTR_BS, NCRINTR_FC, NCRINTR_DIS,
		NCRINTR_RESEL | NCRINTR_FC, NCRINTR_RESEL, NCRINTR_FC | NCRINTR_DIS, 0, NCRINTR_ILL,
		NCRINTR_SBR};
	a.intr = v[r % sizeof(v)];
	a.phase = phase();
	a.step = (uint8_t)((r >> 8) & 7);
	a.fifo = (uint8_t)((r >> 12) & NCR_FIFO_MASK);
	a.tc = (r >> 20) & 1;
}

void
answer_command(uint8_t cmd)
{
	const uint32_t r = next();
	const uint8_t c = cmd & 0x7f;
	a.tc = false;
	a.step = 0;
	a.fifo = 0;
	switch (c) {
	case NCRCMD_SELNATN:
	case NCRCMD_SELATN:
	case NCRCMD_SELATNS:
	case NCRCMD_SELATN3:
		if (r % 5 == 0) {
			a.intr = NCRINTR_DIS;	// nobody answers
		} else if (r % 11 == 1) {
			a.intr = NCRINTR_RESEL | NCRINTR_FC;
			a.phase = MESSAGE_IN_PHASE;
			a.fifo = 2;
		} else {
			a.intr = NCRINTR_FC | NCRINTR_BS;
			a.step = c == NCRCMD_SELATNS ? 1 : 4;
			a.phase = phase();
		}
		break;
	case NCRCMD_TRANS:
	case NCRCMD_TRPAD:
		a.intr = a.phase == MESSAGE_IN_PHASE ? NCRINTR_FC : NCRINTR_BS;
		a.fifo = a.phase == MESSAGE_IN_PHASE ? 1 : 0;
		// Data goes on for a while; other phases end sooner.
		if ((a.phase == DATA_IN_PHASE || a.phase == DATA_OUT_PHASE) ? r % 200 == 0 : r % 3 == 0)
			a.phase = phase();
		a.tc = true;
		break;
	case NCRCMD_ICCS:
		a.intr = NCRINTR_FC;
		a.fifo = 2;
		a.phase = MESSAGE_IN_PHASE;
		break;
	case NCRCMD_MSGOK:
		a.intr = r % 3 ? NCRINTR_DIS : NCRINTR_BS;
		a.phase = phase();
		break;
	case NCRCMD_RSTSCSI:
		a.intr = NCRINTR_SBR;
		break;
	default:
		return;		// no interrupt
	}
	if (next() % 8 == 0)
		answer_random();
	a.pending = true;
}

uint8_t
fuzz_r_1(void *, bus_space_handle_t, bus_size_t o)
{
	switch (o) {
	case NCR_STAT: {
		const uint32_t r = next();
		uint8_t s = (uint8_t)((a.pending ? NCRSTAT_INT : 0) | a.phase | (a.tc ? NCRSTAT_TC : 0));
		if (r % 64 == 0)
			s |= NCRSTAT_PE;
		if ((r >> 8) % 256 == 0)
			s |= NCRSTAT_GE;
		return s;
	}
	case NCR_INTR: {
		const uint8_t v = a.pending ? a.intr : 0;
		a.pending = false;
		return v;
	}
	case NCR_STEP: return a.step;
	case NCR_FFLAG: return (uint8_t)((next() & 0xE0) | a.fifo);
	case NCR_FIFO: {
		// Message bytes first: completions, saves, restores,
		// disconnections, rejects, identifies, tags, extended
		// messages, reselection IDs of one and two targets.
		static const uint8_t m[] = {0x00, 0x00, 0x00, 0x02, 0x03, 0x04, 0x07, 0x80, 0x81,
			0xC0, 0x01, 0x03, 0x01, 25, 8, 0x20, 0x21, 0x22, 0x23, 0x55, 0x81, 0x83, 0x01,
			0x02, 0x3f};
		const uint32_t r = next();
		if (a.fifo > 0)
			a.fifo--;
		return (r & 3) ? m[(r >> 8) % sizeof(m)] : (uint8_t)(r >> 16);
	}
	default: return (uint8_t)next();
	}
}

void
fuzz_w_1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	if (o == NCR_CMD)
		answer_command(v);
	else if (o == NCR_FIFO && a.fifo < 16)
		a.fifo++;
}

struct bus_space fuzz_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = fuzz_r_1;
	t.bs_w_1 = fuzz_w_1;
	return t;
}();

struct esp_pcmcia_softc esc;
struct ncr53c9x_softc *const sc = &esc.sc_ncr53c9x;
struct device dev;
struct scsipi_periph periph;
struct scsipi_xfer xs;
uint8_t cdb_bytes[16];
uint8_t data[4096 + 64];

void
controller(void)
{
	memset(&a, 0, sizeof(a));
	ncr_env_attach(&esc, &dev, &fuzz_tag, 0, 25, &periph);
}

// Now and then a target asked for synchronous or tagged transfers.
void
setmode(void)
{
	struct scsipi_mode_report xm;
	memset(&xm, 0, sizeof(xm));
	xm.mr_target = (int)(next() % 7);
	xm.mr_mode = (next() & 1 ? CAP_SYNC : 0) | (next() & 1 ? CAP_TAGGED : 0);
	ncr53c9x_scsipi_request(&sc->sc_channel, SCSIPI_REQ_SETMODE, &xm);
}

} // namespace

KTEST(ncr53c9x_fuzz, random_chip_answers_end_every_polled_command_once)
{
	rng = ktest_seed(rng);
	controller();
	int results[XS_R_AGAIN + 1] = {};
	for (int round = 0; round < kRounds; round++) {
		if (next() % 8 == 0)
			setmode();
		static const uint8_t cdbs[][6] = {
			{0x00, 0, 0, 0, 0, 0}, {0x08, 0, 0, 0, 4, 0}, {0x0a, 0, 0, 0, 2, 0},
			{0x12, 0, 0, 0, 36, 0}, {0x03, 0, 0, 0, 32, 0},
		};
		const uint32_t k = next() % 5;
		memset(&xs, 0, sizeof(xs));
		callout_init(&xs.xs_timer, 0);
		periph.periph_tgt = (int)(next() % 7);
		periph.periph_lunno = (int)(next() % 3);
		xs.xs_owner = &periph;
		memcpy(cdb_bytes, cdbs[k], 6);
		xs.xs_cdb = cdb_bytes;
		xs.xs_cdblen = 6;
		const int len = k == 0 ? 0 : (int)(1 + next() % 4096);
		xs.xs_databuf = len ? data : nullptr;
		xs.xs_buflen = len;
		xs.xs_ctl = XS_CTL_POLLED | (k == 2 ? XS_CTL_OUT : len ? XS_CTL_IN : 0);
		if (next() % 16 == 0)
			xs.xs_ctl |= XS_CTL_DEV_RESET;
		xs.xs_time_ms = (int)(8 + next() % 56);
		memset(data + sizeof(data) - 64, 0x5a, 64);
		periph.periph_issued++;
		ncr53c9x_scsipi_request(&sc->sc_channel, SCSIPI_REQ_RUN, &xs);

		KT_ASSERT(xs.xs_state & XS_ST_DONE);
		KT_ASSERT_EQ(periph.periph_issued, 0);
		KT_ASSERT(xs.xs_result >= XS_R_OK && xs.xs_result <= XS_R_AGAIN);
		results[xs.xs_result]++;
		KT_EXPECT(xs.xs_leftover >= 0 && xs.xs_leftover <= xs.xs_buflen);
		// Nothing moved past the buffer's end.
		for (size_t i = sizeof(data) - 64; i < sizeof(data); i++)
			KT_ASSERT_EQ(data[i], 0x5a);
		KT_ASSERT(sc->sc_nexus == nullptr);
		ktest_console_capture();
	}
	// The answers reached both ends: commands that finished and commands
	// that ran out of time.
	KT_EXPECT_GT(results[XS_R_OK] + results[XS_R_HAVE_SENSE], 0);
	KT_EXPECT_GT(results[XS_R_TIMED_OUT], 0);
}

namespace {

// A chip on whose bus every selection is beaten by a reselection whose ID
// byte is the given one, followed by an IDENTIFY of LUN 0.
struct {
	bool pending;
	uint8_t intr, phase, fifo, id;
} rs;

uint8_t
resel_r_1(void *, bus_space_handle_t, bus_size_t o)
{
	switch (o) {
	case NCR_STAT: return (uint8_t)((rs.pending ? NCRSTAT_INT : 0) | rs.phase);
	case NCR_INTR: {
		const uint8_t v = rs.pending ? rs.intr : 0;
		rs.pending = false;
		return v;
	}
	case NCR_FFLAG: return rs.fifo;
	case NCR_FIFO:
		if (rs.fifo == 0)
			return 0;
		return rs.fifo-- == 2 ? rs.id : 0x80;
	default: return 0;
	}
}

void
resel_w_1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	if (o != NCR_CMD)
		return;
	switch (v & 0x7f) {
	case NCRCMD_SELNATN:
	case NCRCMD_SELATN:
	case NCRCMD_SELATNS:
	case NCRCMD_SELATN3:
		rs = {true, NCRINTR_RESEL | NCRINTR_FC, MESSAGE_IN_PHASE, 2, rs.id};
		break;
	case NCRCMD_RSTSCSI:
		rs.pending = true;
		rs.intr = NCRINTR_SBR;
		break;
	case NCRCMD_FLUSH:
		rs.fifo = 0;
		break;
	default:
		break;
	}
}

struct bus_space resel_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = resel_r_1;
	t.bs_w_1 = resel_w_1;
	return t;
}();

} // namespace

// The reselecting ID byte must name exactly one target besides us: none
// (only our own bit) is refused like two.
KTEST(ncr53c9x_fuzz, a_reselection_naming_no_target_or_two_sends_a_device_reset)
{
	static const struct {
		uint8_t id;
		const char *said;
	} cases[] = {
		{0x80, "esp0: reselect with invalid selid 00; sending DEVICE RESET\n"},
		{0x00, "esp0: reselect with invalid selid 00; sending DEVICE RESET\n"},
		{0x83, "esp0: reselect with invalid selid 03; sending DEVICE RESET\n"},
		{0x81, "esp0: reselect from target 0 lun 0 tag 0:0 with no nexus; sending ABORT\n"},
	};
	for (const auto &c : cases) {
		memset(&rs, 0, sizeof(rs));
		rs.id = c.id;
		ncr_env_attach(&esc, &dev, &resel_tag, 0, 25, &periph);
		memset(&xs, 0, sizeof(xs));
		callout_init(&xs.xs_timer, 0);
		periph.periph_tgt = 1;
		periph.periph_lunno = 0;
		xs.xs_owner = &periph;
		memset(cdb_bytes, 0, 6);
		xs.xs_cdb = cdb_bytes;
		xs.xs_cdblen = 6;
		xs.xs_ctl = XS_CTL_POLLED;
		xs.xs_time_ms = 20;
		periph.periph_issued++;
		ncr53c9x_scsipi_request(&sc->sc_channel, SCSIPI_REQ_RUN, &xs);
		KT_ASSERT(xs.xs_state & XS_ST_DONE);
		KT_EXPECT(strstr(ktest_console_captured(), c.said) != nullptr);
	}
}

namespace {

// A chip whose target, once selected, goes to message in and hands over
// the given message whole; every byte written to the FIFO is kept.
struct {
	bool pending;
	uint8_t intr, phase, step;
	const uint8_t *msg;
	int msglen, fifo, at;
	uint8_t out[256];
	int nout;
	bool sent;
} mi;

uint8_t
msgin_r_1(void *, bus_space_handle_t, bus_size_t o)
{
	switch (o) {
	case NCR_STAT:
		return (uint8_t)((mi.pending ? NCRSTAT_INT : 0) | mi.phase | NCRSTAT_TC);
	case NCR_INTR: {
		const uint8_t v = mi.pending ? mi.intr : 0;
		mi.pending = false;
		return v;
	}
	case NCR_STEP: return mi.step;
	case NCR_FFLAG: return (uint8_t)mi.fifo;
	case NCR_FIFO:
		if (mi.fifo == 0)
			return 0;
		mi.fifo--;
		return mi.msg[mi.at++];
	default: return 0;
	}
}

void
msgin_w_1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	if (o == NCR_FIFO && mi.nout < (int)sizeof(mi.out)) {
		mi.out[mi.nout++] = v;
		return;
	}
	if (o != NCR_CMD)
		return;
	switch (v & 0x7f) {
	case NCRCMD_SELNATN:
	case NCRCMD_SELATN:
	case NCRCMD_SELATNS:
	case NCRCMD_SELATN3:
		mi.pending = true;
		mi.intr = NCRINTR_FC | NCRINTR_BS;
		mi.step = 4;
		mi.phase = MESSAGE_IN_PHASE;
		break;
	case NCRCMD_TRANS:
		if (mi.phase == MESSAGE_IN_PHASE && !mi.sent) {
			mi.sent = true;
			mi.fifo = mi.msglen;
			mi.at = 0;
			mi.pending = true;
			mi.intr = NCRINTR_FC;
		} else if (mi.phase == MESSAGE_OUT_PHASE) {
			mi.pending = true;	// a byte taken, ready for the next
			mi.intr = NCRINTR_BS;
		}
		break;
	case NCRCMD_MSGOK:
		// The target takes what the host has to say, then goes away.
		mi.pending = true;
		mi.intr = NCRINTR_BS;
		mi.phase = MESSAGE_OUT_PHASE;
		break;
	case NCRCMD_RSTSCSI:
		mi.pending = true;
		mi.intr = NCRINTR_SBR;
		break;
	case NCRCMD_FLUSH:
		mi.fifo = 0;
		break;
	default:
		break;
	}
}

struct bus_space msgin_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = msgin_r_1;
	t.bs_w_1 = msgin_w_1;
	return t;
}();

bool
holds(const uint8_t *b, int n, const uint8_t *want, int wn)
{
	for (int i = 0; i + wn <= n; i++)
		if (memcmp(b + i, want, (size_t)wn) == 0)
			return true;
	return false;
}

} // namespace

// A wide-transfer message is 0x01 0x02 0x03 width: one whose length byte
// says otherwise is refused with MESSAGE REJECT like a short SDTR, and a
// well-formed one from the target is answered with WDTR.
KTEST(ncr53c9x_fuzz, a_wide_message_of_the_wrong_length_is_rejected)
{
	static const uint8_t bad[] = {0x01, 0x01, 0x03}, good[] = {0x01, 0x02, 0x03, 0x00};
	static const uint8_t reject[] = {0x07}, wdtr[] = {0x01, 0x02, 0x03};
	static const struct {
		const uint8_t *msg;
		int len;
		const uint8_t *answer;
		int alen;
		bool rejected;
	} cases[] = {
		{bad, 3, reject, 1, true},
		{good, 4, wdtr, 3, false},
	};
	for (const auto &c : cases) {
		memset(&mi, 0, sizeof(mi));
		mi.msg = c.msg;
		mi.msglen = c.len;
		ncr_env_attach(&esc, &dev, &msgin_tag, 0, 25, &periph);
		memset(&xs, 0, sizeof(xs));
		callout_init(&xs.xs_timer, 0);
		periph.periph_tgt = 1;
		periph.periph_lunno = 0;
		xs.xs_owner = &periph;
		memset(cdb_bytes, 0, 6);
		xs.xs_cdb = cdb_bytes;
		xs.xs_cdblen = 6;
		xs.xs_ctl = XS_CTL_POLLED;
		xs.xs_time_ms = 20;
		periph.periph_issued++;
		ncr53c9x_scsipi_request(&sc->sc_channel, SCSIPI_REQ_RUN, &xs);
		KT_ASSERT(xs.xs_state & XS_ST_DONE);
		KT_EXPECT(mi.sent);
		KT_EXPECT(holds(mi.out, mi.nout, c.answer, c.alen));
		KT_EXPECT_EQ(holds(mi.out, mi.nout, wdtr, 3), !c.rejected);
	}
}

namespace {

// One polled command to target 1 on the message-in chip, its target
// sending msg once selected.
void
run_with_message(const uint8_t *msg, int len, int minsync = 25)
{
	memset(&mi, 0, sizeof(mi));
	mi.msg = msg;
	mi.msglen = len;
	ncr_env_attach(&esc, &dev, &msgin_tag, 0, minsync, &periph);
	memset(&xs, 0, sizeof(xs));
	callout_init(&xs.xs_timer, 0);
	periph.periph_tgt = 1;
	periph.periph_lunno = 0;
	xs.xs_owner = &periph;
	memset(cdb_bytes, 0, 6);
	xs.xs_cdb = cdb_bytes;
	xs.xs_cdblen = 6;
	xs.xs_ctl = XS_CTL_POLLED;
	xs.xs_time_ms = 20;
	periph.periph_issued++;
	ncr53c9x_scsipi_request(&sc->sc_channel, SCSIPI_REQ_RUN, &xs);
}

} // namespace

// A target that asks for synchronous transfers first is answered with
// what this side takes at 40 MHz: the period rounded up to whole clocks
// and to no less than the slowest the attachment allows (25), the offset
// at most 15; a period past 124, offset 0 or an attachment without
// synchronous transfers (its slowest 0) is answered asynchronous.
KTEST(ncr53c9x_fuzz, a_targets_sync_request_is_answered_with_what_this_side_takes)
{
	static const struct {
		uint8_t period, offset;
		uint8_t answer_period, answer_offset;
		int minsync = 25;
	} cases[] = {
		{25, 8, 25, 8},
		{24, 8, 25, 8},
		{12, 8, 25, 8},
		{26, 8, 31, 8},
		{30, 8, 31, 8},
		{50, 8, 50, 8},
		{90, 8, 93, 8},	// 15 clocks
		{124, 8, 125, 8},
		{125, 8, 125, 0},
		{255, 8, 255, 0},
		{50, 0, 50, 0},
		{50, 1, 50, 1},
		{50, 14, 50, 14},
		{50, 15, 50, 15},
		{50, 16, 50, 15},
		{50, 255, 50, 15},
		{50, 8, 50, 0, 0},
	};
	for (const auto &c : cases) {
		const uint8_t sdtr[] = {0x01, 0x03, 0x01, c.period, c.offset};
		run_with_message(sdtr, 5, c.minsync);
		KT_ASSERT(xs.xs_state & XS_ST_DONE);
		KT_EXPECT(mi.sent);
		const uint8_t answer[] = {0x01, 0x03, 0x01, c.answer_period, c.answer_offset};
		if (!holds(mi.out, mi.nout, answer, 5)) {
			ktest_fail_values(__FILE__, __LINE__, "answer to period/offset", c.period,
			    c.offset);
			for (int i = 0; i < mi.nout; i++)
				ktest_fail_values(__FILE__, __LINE__, "sent", i, mi.out[i]);
		}
		KT_EXPECT(!holds(mi.out, mi.nout, (const uint8_t[]){0x07}, 1));
	}
}

// Messages the core has no use for are refused with MESSAGE REJECT and
// said; those it takes quietly are not; a message too long for the buffer
// is refused without being decoded.
KTEST(ncr53c9x_fuzz, messages_refused_are_answered_with_a_reject)
{
	static const uint8_t unknown[] = {0x55}, noop[] = {0x08}, tag[] = {0x20, 0x05},
		ext_unknown[] = {0x01, 0x01, 0x05}, sdtr_short[] = {0x01, 0x02, 0x01, 25},
		sdtr_bare[] = {0x01, 0x01, 0x01},
		sdtr_long[] = {0x01, 0x04, 0x01, 25, 8, 0}, wdtr_long[] = {0x01, 0x03, 0x03, 1, 0},
		seven[] = {0x01, 0x05, 0x09, 1, 2, 3, 4}, eight[] = {0x01, 0x06, 0x09, 1, 2, 3, 4, 5};
	static const struct {
		const uint8_t *msg;
		int len;
		bool rejected;
		const char *said;
	} cases[] = {
		{unknown, 1, true, "esp0: unrecognized MESSAGE; sending REJECT\n"},
		{noop, 1, false, nullptr},
		{tag, 2, false, nullptr},
		{ext_unknown, 3, true, "esp0: unrecognized MESSAGE EXTENDED; sending REJECT\n"},
		{sdtr_short, 4, true, nullptr},
		{sdtr_bare, 3, true, nullptr},
		{sdtr_long, 6, true, nullptr},
		{wdtr_long, 5, true, nullptr},
		{seven, 7, true, "esp0: unrecognized MESSAGE EXTENDED; sending REJECT\n"},
		{eight, 8, true, nullptr},
	};
	for (const auto &c : cases) {
		run_with_message(c.msg, c.len);
		KT_ASSERT(xs.xs_state & XS_ST_DONE);
		KT_EXPECT(mi.sent);
		const char *out = ktest_console_captured();
		KT_EXPECT_EQ(holds(mi.out, mi.nout, (const uint8_t[]){0x07}, 1), c.rejected);
		if (c.said != nullptr)
			KT_EXPECT(strstr(out, c.said) != nullptr);
		else
			KT_EXPECT(strstr(out, "unrecognized MESSAGE") == nullptr);
	}
}

// The modes a target is given: tags unless the configuration turns them
// off for that target, wide only on the FAS366 (never on this card's
// ESP406), sync by negotiation at the slowest period allowed unless sync is
// off for the target or for the attachment; targets past the last and
// before the first are left alone.
KTEST(ncr53c9x_fuzz, each_targets_modes_follow_what_it_and_the_chip_can_do)
{
	static const struct {
		int target, mode, minsync;
		uint32_t cfflags;
		uint8_t preset;
		bool applied, tag, negotiate;
	} cases[] = {
		{1, CAP_TAGGED | CAP_SYNC | CAP_WIDE16, 25, 0, 0, true, true, true},
		{7, CAP_TAGGED, 25, 0, 0, true, true, false},
		{7, CAP_TAGGED, 25, 1u << (7 + 16), 0, true, false, false},
		{7, CAP_TAGGED, 25, 1u << (6 + 16), 0, true, true, false},
		{3, CAP_SYNC, 0, 0, 0, true, false, false},
		{3, CAP_SYNC, 25, 0, T_SYNCHOFF, true, false, false},
		{3, CAP_WIDE16, 25, 0, 0, true, false, false},
		{8, CAP_TAGGED | CAP_SYNC, 25, 0, 0, false, false, false},
		{-1, CAP_TAGGED | CAP_SYNC, 25, 0, 0, false, false, false},
	};
	for (const auto &c : cases) {
		memset(&mi, 0, sizeof(mi));
		ncr_env_attach(&esc, &dev, &msgin_tag, 0, c.minsync, &periph);
		KT_ASSERT_EQ(sc->sc_ntarg, 8);
		sc->sc_cfflags = c.cfflags;
		for (int t = 0; t < sc->sc_ntarg; t++) {
			sc->sc_tinfo[t].flags = (uint8_t)(c.preset | T_SYNCMODE);
			sc->sc_tinfo[t].period = 99;
			sc->sc_tinfo[t].offset = 7;
		}
		struct scsipi_mode_report xm;
		memset(&xm, 0, sizeof(xm));
		xm.mr_target = c.target;
		xm.mr_mode = c.mode;
		ncr53c9x_scsipi_request(&sc->sc_channel, SCSIPI_REQ_SETMODE, &xm);
		for (int t = 0; t < sc->sc_ntarg; t++) {
			const struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[t];
			if (t != c.target || !c.applied) {
				KT_EXPECT_EQ(ti->flags, (uint8_t)(c.preset | T_SYNCMODE));
				KT_EXPECT_EQ(ti->period, 99);
				continue;
			}
			KT_EXPECT_EQ((ti->flags & T_TAG) != 0, c.tag);
			KT_EXPECT_EQ((ti->flags & T_NEGOTIATE) != 0, c.negotiate);
			KT_EXPECT_EQ(ti->flags & (T_SYNCMODE | T_WIDE), 0);
			KT_EXPECT_EQ(ti->width, 0);
			KT_EXPECT_EQ(ti->period, (c.negotiate ? 25 : 0));
			KT_EXPECT_EQ(ti->offset, 0);
		}
	}
}
