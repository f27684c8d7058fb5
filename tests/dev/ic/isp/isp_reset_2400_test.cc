// The 24xx reset on a register file of the test's: the order of the
// control/status and host command writes, the firmware start through
// mailboxes 1-3 and its 0xdead check, the settings read from flash, and
// the layouts of the 24xx queue entries.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "dev/ic/ispvar.h"
#include "dev/ic/ispmbox.h"
#include "dev/pci/isp_pcivar.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

struct chip24 {
	uint16_t in[12], out[12];
	uint32_t csr, icr, flash_addr;
	int dma_busy_reads;	// reads of the control/status word still showing DMA
	bool pending, dead;
	uint32_t flash[128];
	uint32_t flash_base, flash_first;	// where the settings answer
	// Control/status and host command writes, in order, and the opcodes.
	uint32_t log[32];
	int nlog;
	uint16_t ops[16];
	int nops;
	uint16_t exec[4];	// EXECUTE FIRMWARE's mailboxes 0-3
	uint32_t queue_regs_zeroed;	// a bit per queue register written 0
	// Loads by DMA from the request queue's memory: what each named, and
	// the sum of every word taken, which VERIFY CHECKSUM wants 0.
	struct {
		uint16_t op;
		uint32_t addr, count, bus, first, last;
	} loads[8];
	int nloads;
	uint32_t sum;
	bool refuse_load;
	uint16_t verify[3];
} chip;

alignas(64) uint8_t load_queue[RQUEST_QUEUE_LEN * QENTRY_LEN];
constexpr uint32_t LOAD_QUEUE_BUS = 0x2000000;

uint32_t
loaded_word(uint32_t i)
{
	uint32_t w;
	memcpy(&w, load_queue + 4 * i, 4);
	return w;
}

struct fcparam fcp;
struct isp_adapter isp;
struct device dev;
struct isp_hdl hdls[4096];

void
note(uint32_t v)
{
	if (chip.nlog < 32)
		chip.log[chip.nlog++] = v;
}

void
run_command()
{
	const uint16_t op = chip.in[0];
	if (chip.nops < 16)
		chip.ops[chip.nops++] = op;
	uint16_t st = MBOX_COMMAND_COMPLETE;
	switch (op) {
	case 0x00:
		break;
	case 0x06:
		for (int i = 1; i <= 5; i++)
			chip.out[i] = chip.in[i];
		break;
	case 0x02:
		for (int i = 0; i < 4; i++)
			chip.exec[i] = chip.in[i];
		chip.out[1] = chip.dead ? 0xdead : 0;
		break;
	case 0x08:
		chip.out[1] = 5;
		chip.out[2] = 4;
		chip.out[3] = 0;
		chip.out[6] = 0x0002;
		break;
	case 0x69:
		chip.out[1] = 3;
		break;
	case 0x09:
	case 0x0b: {
		const uint32_t addr = op == 0x0b ? (uint32_t)chip.in[8] << 16 | chip.in[1] : chip.in[1];
		const uint32_t count = op == 0x0b ? chip.in[5] : chip.in[4];
		const uint32_t bus = (uint32_t)chip.in[2] << 16 | chip.in[3];
		if (chip.refuse_load || bus != LOAD_QUEUE_BUS || count == 0 ||
		    count > sizeof(load_queue) / 4) {
			st = MBOX_COMMAND_ERROR;
			break;
		}
		for (uint32_t i = 0; i < count; i++)
			chip.sum += loaded_word(i);
		if (chip.nloads < 8)
			chip.loads[chip.nloads++] = {op, addr, count, bus, loaded_word(0),
			                             loaded_word(count - 1)};
		break;
	}
	case 0x07:
		for (int i = 0; i < 3; i++)
			chip.verify[i] = chip.in[i];
		if (chip.sum != 0)
			st = MBOX_COMMAND_ERROR;
		break;
	default:
		st = MBOX_INVALID_COMMAND;
		break;
	}
	chip.out[0] = st;
	chip.pending = true;
}

uint32_t
rd(struct isp_adapter *, int reg)
{
	if ((reg & ISP_BLOCK_MASK) == MBOX_BLOCK)
		return (reg & 0xff) / 2 < 12 ? chip.out[(reg & 0xff) / 2] : 0;
	switch (reg) {
	case BIU2400_CSR:
		if (chip.dma_busy_reads > 0) {
			chip.dma_busy_reads--;
			return chip.csr | BIU2400_CSR_DMA_ACTIVE;
		}
		return chip.csr;
	case BIU2400_ICR:
		return chip.icr;
	case BIU2400_R2HSTS:
		return chip.pending ? (uint32_t)chip.out[0] << 16 | 0x8000 | 0x10 : 0;
	case BIU2400_FLASH_ADDR:
		return chip.flash_addr | 0x80000000u;
	case BIU2400_FLASH_DATA: {
		const uint32_t w = (chip.flash_addr & 0xffff) - chip.flash_first;
		return (chip.flash_addr & 0xffff0000u) == chip.flash_base && w < 128 ? chip.flash[w]
		                                                                      : 0xffffffffu;
	}
	}
	return 0;
}

void
wr(struct isp_adapter *, int reg, uint32_t v)
{
	if ((reg & ISP_BLOCK_MASK) == MBOX_BLOCK) {
		if ((reg & 0xff) / 2 < 12)
			chip.in[(reg & 0xff) / 2] = (uint16_t)v;
		return;
	}
	static const int queue_regs[] = {BIU2400_REQINP, BIU2400_REQOUTP, BIU2400_RSPINP,
	    BIU2400_RSPOUTP, BIU2400_PRI_REQINP, BIU2400_PRI_REQOUTP, BIU2400_ATIO_RSPINP,
	    BIU2400_ATIO_RSPOUTP};
	for (int i = 0; i < 8; i++)
		if (reg == queue_regs[i] && v == 0)
			chip.queue_regs_zeroed |= 1u << i;
	switch (reg) {
	case BIU2400_CSR:
		note(v);
		chip.csr = v & ~BIU2400_CSR_SOFT_RESET;
		break;
	case BIU2400_ICR:
		chip.icr = v;
		break;
	case BIU2400_FLASH_ADDR:
		chip.flash_addr = v;
		break;
	case BIU2400_HCCR:
		note(v);
		if (v == HCCR_2400_CMD_SET_HOST_INT)
			run_command();
		else if (v == HCCR_2400_CMD_CLEAR_RISC_INT)
			chip.pending = false;
		else if (v == HCCR_2400_CMD_RESET)
			chip.out[0] = 0;
		break;
	}
}

int
handles_only(struct isp_adapter *a)
{
	a->isp_xflist = hdls;
	return 0;
}

void
icr_off(struct isp_adapter *a)
{
	ISP_WRITE(a, ISP_ICR(a), 0);
}

void
icr_on(struct isp_adapter *a)
{
	ISP_WRITE(a, ISP_ICR(a), BIU2400_ICR_ENA_RISC_INT);
}

const struct isp_bus_ops ops = {isp_pci_rd_isr_2400, rd, wr, handles_only, nullptr, nullptr,
    icr_off, icr_on, nullptr, nullptr, 0};

// Three segments: 4100 words at the start address (two loads), then 6 at
// 0x8000 that say none follows, then one that must never be taken. The
// last word of the second makes all the loaded words sum to 0.
uint32_t image[4100 + 6 + 6];

void
segment(uint32_t *seg, uint32_t len, uint32_t addr, uint32_t more, uint32_t mark)
{
	for (uint32_t i = 0; i < len; i++)
		seg[i] = mark + i;
	seg[1] = more;
	seg[2] = addr;
	seg[3] = len;
}

// With empty_after, the second says another follows, and that one is
// empty: it ends the image.
void
make_image(bool empty_after = false)
{
	segment(image, 4100, 0x100000, 1, 0x11000000);
	segment(image + 4100, 6, 0x8000, empty_after, 0x22000000);
	segment(image + 4106, 6, 0x9000, empty_after, 0x33000000);
	if (empty_after)
		image[4106 + 3] = 0;
	uint32_t sum = 0;
	for (int i = 0; i < 4105; i++)
		sum += image[i];
	image[4105] = 0u - sum;
}

int
load_queues(struct isp_adapter *a)
{
	a->isp_xflist = hdls;
	a->isp_rquest = load_queue;
	a->isp_rquest_dma = LOAD_QUEUE_BUS;
	return 0;
}

const struct isp_bus_ops load_ops = {isp_pci_rd_isr_2400, rd, wr, load_queues, nullptr, nullptr,
    icr_off, icr_on, nullptr, image, 0};

// The settings' 512 bytes as the flash's words, the last word making
// them sum to 0.
void
put_flash(const uint8_t *b)
{
	uint32_t sum = 0;
	for (int i = 0; i < 127; i++) {
		chip.flash[i] = (uint32_t)b[4 * i] | (uint32_t)b[4 * i + 1] << 8 |
		    (uint32_t)b[4 * i + 2] << 16 | (uint32_t)b[4 * i + 3] << 24;
		sum += chip.flash[i];
	}
	chip.flash[127] = 0u - sum;
}

// Settings in flash: 'I' 'S' third, a port name, a hard loop id; the last
// word makes the words sum to 0.
void
make_flash(uint8_t third)
{
	uint8_t b[512] = {};
	b[0] = 'I';
	b[1] = 'S';
	b[2] = third;
	b[18] = 7;
	const uint64_t wwpn = 0x2100001122334455ull;
	for (int i = 0; i < 8; i++)
		b[20 + i] = (uint8_t)(wwpn >> (56 - 8 * i));
	put_flash(b);
}

void
fresh(uint8_t type)
{
	memset(&chip, 0, sizeof(chip));
	memset(&fcp, 0, sizeof(fcp));
	memset(&isp, 0, sizeof(isp));
	memset(&dev, 0, sizeof(dev));
	strlcpy(dev.dv_xname, "isp0", sizeof(dev.dv_xname));
	isp.isp_dev = &dev;
	isp.isp_mdvec = &ops;
	isp.isp_type = type;
	isp.isp_nchan = 1;
	isp.isp_fcparam = &fcp;
	isp.isp_fc_framesize = 1024;
	isp.isp_fc_execthrottle = 16;
	isp.isp_dblev = ISP_LOGCONFIG | ISP_LOGWARN | ISP_LOGERR;
	chip.flash_base = type >= ISP_HA_FC_2500 ? 0x7ff40000u : 0x7ffe0000u;
	chip.flash_first = type >= ISP_HA_FC_2500 ? 0x8080 : 0x80;
	make_flash('P');
	ktest_console_capture();
}

bool
printed(const char *s)
{
	return strstr(ktest_console_captured(), s) != nullptr;
}

} // namespace

// DMA stopped before the soft reset, the RISC reset and released through
// the host command register, the queue registers cleared, and the
// resident firmware started at 0x100000 with mailbox 3 saying nothing was
// loaded; no firmware-status command, as the 24xx has none.
KTEST(isp_reset_2400, the_chip_stops_dma_resets_and_starts_its_resident_firmware)
{
	fresh(ISP_HA_FC_2400);
	chip.dma_busy_reads = 3;
	isp_reset(&isp, 1);
	KT_ASSERT_EQ((int)isp.isp_state, (int)ISP_RESETSTATE);
	static const uint32_t want[] = {HCCR_2400_CMD_CLEAR_HOST_INT, HCCR_2400_CMD_CLEAR_RISC_INT,
	    HCCR_2400_CMD_PAUSE, 0x10030, 0x10031, HCCR_2400_CMD_RESET, HCCR_2400_CMD_RELEASE,
	    HCCR_2400_CMD_CLEAR_RESET};
	KT_ASSERT(chip.nlog >= 8);
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(chip.log[i], want[i]);
	KT_EXPECT_EQ(chip.queue_regs_zeroed, 0xffu);
	KT_EXPECT_EQ(chip.icr, BIU2400_ICR_ENA_RISC_INT);
	static const uint16_t want_ops[] = {0x00, 0x06, 0x02, 0x08, 0x69};
	KT_ASSERT_EQ(chip.nops, 5);
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(chip.ops[i], want_ops[i]);
	KT_EXPECT_EQ(chip.exec[1], 0x0010);
	KT_EXPECT_EQ(chip.exec[2], 0x0000);
	KT_EXPECT_EQ(chip.exec[3], 1);
	KT_EXPECT_EQ(isp.isp_maxcmds, 4096);
	KT_EXPECT_EQ(isp.isp_maxluns, 0x4000u);
	KT_EXPECT_EQ(isp.isp_rqstinrp, BIU2400_REQINP);
	KT_EXPECT_EQ(isp.isp_respoutrp, BIU2400_RSPOUTP);
	KT_EXPECT(printed("Board Type 2422, Chip Revision 0x0, resident F/W Revision 5.4.0"));
	KT_EXPECT(!printed("max I/O command limit"));
	// The flash's settings: its port name, its loop id, 24xx options.
	KT_EXPECT_EQ(fcp.isp_wwpn, 0x2100001122334455ull);
	KT_EXPECT_EQ(fcp.isp_wwnn, 0x2000001122334455ull);
	KT_EXPECT_EQ(fcp.isp_hardloopid, 7);
	KT_EXPECT(printed("Chan 0 0x2000001122334455/0x2100001122334455 Role Initiator"));
}

namespace {

const char *dumped;

void
dump_regs(struct isp_adapter *, const char *why)
{
	dumped = why;
}

const struct isp_bus_ops dump_ops = {isp_pci_rd_isr_2400, rd, wr, handles_only, nullptr,
    nullptr, icr_off, icr_on, dump_regs, nullptr, 0};

} // namespace

// A soft reset whose mailbox 0 never reads 0 again gives up with the
// registers dumped, interrupts off, the chip not reset.
KTEST(isp_reset_2400, a_soft_reset_that_never_ends_dumps_the_registers)
{
	fresh(ISP_HA_FC_2400);
	isp.isp_mdvec = &dump_ops;
	dumped = nullptr;
	chip.out[0] = 0x0004;	// busy, and it stays so
	chip.icr = BIU2400_ICR_ENA_RISC_INT;
	isp_reset(&isp, 1);
	KT_EXPECT_EQ((int)isp.isp_state, (int)ISP_NILSTATE);
	KT_EXPECT_STREQ(dumped != nullptr ? dumped : "", "chip reset timed out");
	KT_EXPECT_EQ(chip.icr, 0u);
	KT_EXPECT_EQ(chip.nops, 0);
}

KTEST(isp_reset_2400, a_start_that_leaves_0xdead_behind_never_ran)
{
	fresh(ISP_HA_FC_2500);
	chip.dead = true;
	isp_reset(&isp, 1);
	KT_EXPECT_EQ((int)isp.isp_state, (int)ISP_NILSTATE);
	KT_EXPECT(printed("f/w didn't *really* start"));
	KT_EXPECT_EQ(chip.icr, 0u);
	KT_EXPECT_EQ(chip.ops[chip.nops - 1], 0x02);	// nothing after the start
}

// An image given is loaded segment by segment, checked at the start
// address in two halves, and started with mailbox 3 saying it was loaded.
KTEST(isp_reset_2400, an_image_given_loads_by_segments_then_is_checked_and_started)
{
	static const struct {
		bool corrupt, refuse, empty_after;
		int state, nloads;
		const char *line;
	} cases[] = {
	    {false, false, false, ISP_RESETSTATE, 3,
	     "Board Type 2422, Chip Revision 0x0, loaded F/W Revision 5.4.0"},
	    {false, false, true, ISP_RESETSTATE, 3, "loaded F/W Revision 5.4.0"},
	    {true, false, false, ISP_NILSTATE, 3, "Downloaded RISC Code Checksum Failure"},
	    {false, true, false, ISP_NILSTATE, 0, "F/W Risc Ram Load Failed"},
	};
	static const struct {
		uint16_t op;
		uint32_t addr, count, first, last;
	} want[3] = {
	    {0x0b, 0x100000, 4096, 0x11000000, 0x11000000 + 4095},
	    {0x0b, 0x100000 + 4096, 4, 0x11000000 + 4096, 0x11000000 + 4099},
	    {0x09, 0x8000, 6, 0x22000000, 0},
	};
	for (const auto &c : cases) {
		fresh(ISP_HA_FC_2400);
		make_image(c.empty_after);
		if (c.corrupt)
			image[4104] ^= 0x100;
		chip.refuse_load = c.refuse;
		isp.isp_mdvec = &load_ops;
		isp_reset(&isp, 1);
		KT_EXPECT_EQ((int)isp.isp_state, c.state);
		KT_EXPECT(printed(c.line));
		KT_ASSERT_EQ(chip.nloads, c.nloads);
		for (int i = 0; i < c.nloads; i++) {
			const auto &l = chip.loads[i];
			KT_EXPECT_EQ(l.op, want[i].op);
			KT_EXPECT_EQ(l.addr, want[i].addr);
			KT_EXPECT_EQ(l.count, want[i].count);
			KT_EXPECT_EQ(l.bus, LOAD_QUEUE_BUS);
			KT_EXPECT_EQ(l.first, want[i].first);
			if (i < 2)
				KT_EXPECT_EQ(l.last, want[i].last);
		}
		bool started = false;
		for (int i = 0; i < chip.nops; i++)
			started |= chip.ops[i] == 0x02;
		KT_EXPECT_EQ(started, c.state == ISP_RESETSTATE);
		if (c.state != ISP_RESETSTATE) {
			KT_EXPECT_EQ(chip.icr, 0u);
			continue;
		}
		KT_EXPECT_EQ(chip.verify[1], 0x0010);
		KT_EXPECT_EQ(chip.verify[2], 0x0000);
		KT_EXPECT_EQ(chip.exec[1], 0x0010);
		KT_EXPECT_EQ(chip.exec[2], 0x0000);
		KT_EXPECT_EQ(chip.exec[3], 0);
		KT_EXPECT_EQ(isp.isp_loaded_fw, 1);
	}
}

// Option 0x80 keeps the resident firmware even with an image given.
KTEST(isp_reset_2400, without_reload_an_image_given_is_not_loaded)
{
	fresh(ISP_HA_FC_2400);
	make_image();
	isp.isp_mdvec = &load_ops;
	isp.isp_confopts |= ISP_CFG_NORELOAD;
	isp_reset(&isp, 1);
	KT_EXPECT_EQ((int)isp.isp_state, (int)ISP_RESETSTATE);
	KT_EXPECT_EQ(chip.nloads, 0);
	KT_EXPECT_EQ(chip.exec[3], 1);
	KT_EXPECT(printed("resident F/W Revision 5.4.0"));
}

KTEST(isp_reset_2400, flash_settings_without_the_p_are_refused_twice)
{
	fresh(ISP_HA_FC_2400);
	make_flash('Q');
	isp_reset(&isp, 1);
	KT_ASSERT_EQ((int)isp.isp_state, (int)ISP_RESETSTATE);
	const char *first = strstr(ktest_console_captured(), "invalid NVRAM header (49 53 51)");
	KT_ASSERT(first != nullptr);
	KT_EXPECT(strstr(first + 1, "invalid NVRAM header (49 53 51)") != nullptr);
	KT_EXPECT((isp.isp_confopts & ISP_CFG_NONVRAM) != 0);
	KT_EXPECT_EQ(fcp.isp_wwpn, 0x400000007f000008ull);	// the built-in names
}

// The byte-reversed words: a type-7 request's CDB bytes 0-3 land as 3, 2,
// 1, 0, its LUN likewise, and a status entry's sense bytes come back in
// order; the fields around them are copied as they are.
KTEST(isp_entries_2400, the_reversed_fields_turn_each_word_round)
{
	ispreqt7_t rq = {};
	rq.req_header.rqs_entry_type = RQSTYPE_T7RQS;
	rq.req_handle = 0x11223344;
	rq.req_nphdl = 0x81;
	rq.req_lun[0] = 0x40 | 1;
	rq.req_lun[1] = 0x02;
	for (int i = 0; i < 16; i++)
		rq.req_cdb[i] = (uint8_t)(0xa0 + i);
	rq.req_dl = 4096;
	alignas(4) uint8_t slot[64];
	isp_put_request_t7(&rq, (ispreqt7_t *)slot);
	KT_EXPECT_EQ(slot[0], RQSTYPE_T7RQS);
	KT_EXPECT_EQ(slot[4] | slot[5] << 8 | slot[6] << 16 | (uint32_t)slot[7] << 24, 0x11223344u);
	KT_EXPECT_EQ(slot[8], 0x81);
	static const uint8_t lun[8] = {0, 0, 0x02, 0x41, 0, 0, 0, 0};
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(slot[16 + i], lun[i]);
	static const uint8_t cdb[4] = {0xa3, 0xa2, 0xa1, 0xa0};
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(slot[28 + i], cdb[i]);
	KT_EXPECT_EQ(slot[28 + 15], 0xac);
	KT_EXPECT_EQ(slot[44] | slot[45] << 8, 4096);

	isp_marker_24xx_t m = {};
	m.mrk_header.rqs_entry_type = RQSTYPE_MARKER;
	m.mrk_modifier = 2;
	m.mrk_lun[1] = 5;
	isp_put_marker_24xx(&m, (isp_marker_24xx_t *)slot);
	KT_EXPECT_EQ(slot[10], 2);
	KT_EXPECT_EQ(slot[18], 5);

	uint8_t raw[64] = {};
	raw[0] = RQSTYPE_RESPONSE;
	raw[8] = 0x15;	// completion status
	raw[22] = 0x02;
	raw[23] = 0x02;	// sense valid, check condition
	raw[28] = 4;
	const uint8_t sense[4] = {0x70, 0x00, 0x05, 0x00};
	for (int i = 0; i < 4; i++)
		raw[36 + i] = sense[3 - i];
	isp24xx_statusreq_t st;
	isp_get_24xx_response((const isp24xx_statusreq_t *)raw, &st);
	KT_EXPECT_EQ(st.req_completion_status, 0x15);
	KT_EXPECT_EQ(st.req_scsi_status, 0x0202);
	KT_EXPECT_EQ(st.req_sense_len, 4u);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(st.req_rsp_sense[i], sense[i]);
}

namespace {

void
put16(uint8_t *b, int off, uint16_t v)
{
	b[off] = (uint8_t)v;
	b[off + 1] = (uint8_t)(v >> 8);
}

void
put_name(uint8_t *b, int off, uint64_t v)
{
	for (int i = 0; i < 8; i++)
		b[off + i] = (uint8_t)(v >> (56 - 8 * i));
}

} // namespace

// Each setting comes from its own bytes of the flash; the node name is
// the flash's when it is of the 2 or 5 form, else made from a port name
// of the 2 form; the second port reads its own copy at 0x180, a 25xx
// reads from its own flash window, and the attachment's own frame size,
// throttle and loop id (the default, 108) win over the flash's.
KTEST(isp_reset_2400, each_flash_setting_comes_from_its_own_bytes)
{
	static const struct {
		uint8_t type;
		int port;
		uint32_t confopts;
		uint64_t wwpn, wwnn, want_wwnn;
		uint16_t maxalloc;
	} cases[] = {
		{ISP_HA_FC_2400, 0, 0, 0x2100001122334455ull, 0x20000a0b0c0d0e0full,
		    0x20000a0b0c0d0e0full, 0x0123},
		{ISP_HA_FC_2400, 0, 0, 0x2100001122334455ull, 0x50000a0b0c0d0e0full,
		    0x50000a0b0c0d0e0full, 0x0123},
		{ISP_HA_FC_2400, 0, 0, 0x2100001122334455ull, 0x10000a0b0c0d0e0full,
		    0x2000001122334455ull, 0x0123},
		{ISP_HA_FC_2400, 0, 0, 0x2100001122334455ull, 0, 0x2000001122334455ull, 0x0123},
		// All twelve bits under the form nibble go from the derived node name.
		{ISP_HA_FC_2400, 0, 0, 0x2fff001122334455ull, 0, 0x2000001122334455ull, 0x0123},
		{ISP_HA_FC_2400, 0, 0, 0x2fff001122334455ull, 0x30000a0b0c0d0e0full,
		    0x2000001122334455ull, 0x0123},
		{ISP_HA_FC_2400, 0, 0, 0x5100001122334455ull, 0, 0, 0x0123},
		{ISP_HA_FC_2400, 1, 0, 0x2100001122334456ull, 0x20000a0b0c0d0e10ull,
		    0x20000a0b0c0d0e10ull, 0},
		{ISP_HA_FC_2500, 0, 0, 0x2100001122334457ull, 0x20000a0b0c0d0e11ull,
		    0x20000a0b0c0d0e11ull, 0x0200},
		{ISP_HA_FC_2400, 0, ISP_CFG_OWNFSZ | ISP_CFG_OWNEXCTHROTTLE | ISP_CFG_OWNLOOPID,
		    0x2100001122334455ull, 0x20000a0b0c0d0e0full, 0x20000a0b0c0d0e0full, 0x0123},
	};
	for (const auto &c : cases) {
		fresh(c.type);
		isp.isp_port = c.port;
		isp.isp_confopts = c.confopts;
		isp.isp_fc_framesize = 0x5a5;
		isp.isp_fc_execthrottle = 0x5a6;
		if (c.port)
			chip.flash_first = 0x180;
		uint8_t b[512] = {};
		b[0] = 'I';
		b[1] = 'S';
		b[2] = 'P';
		put16(b, 12, 0x0800);	// frame size
		put16(b, 14, 0x0040);	// throttle
		put16(b, 16, c.maxalloc);
		put16(b, 18, 0x0011);	// hard loop id
		put_name(b, 20, c.wwpn);
		put_name(b, 28, c.wwnn);
		put16(b, 44, 0x1234);
		put16(b, 48, 0x5678);
		put16(b, 52, 0x9abc);
		put_flash(b);
		isp_reset(&isp, 1);
		KT_ASSERT_EQ((int)isp.isp_state, (int)ISP_RESETSTATE);
		KT_EXPECT(!printed("invalid NVRAM"));
		KT_EXPECT(printed(c.type == ISP_HA_FC_2500 ? "Board Type 2532," : "Board Type 2422,"));
		KT_EXPECT_EQ(fcp.isp_wwpn_nvram, c.wwpn);
		KT_EXPECT_EQ(fcp.isp_wwnn_nvram, c.want_wwnn);
		KT_EXPECT_EQ(fcp.isp_maxalloc, c.maxalloc ? c.maxalloc : 256);	// else the default
		const bool own = c.confopts != 0;
		KT_EXPECT_EQ(isp.isp_fc_framesize, own ? 0x5a5 : 0x0800);
		KT_EXPECT_EQ(isp.isp_fc_execthrottle, own ? 0x5a6 : 0x0040);
		KT_EXPECT_EQ(fcp.isp_hardloopid, own ? 108 : 0x0011);
		KT_EXPECT_EQ(fcp.isp_fwoptions, 0x1234);
		KT_EXPECT_EQ(fcp.isp_xfwoptions, 0x5678);
		KT_EXPECT_EQ(fcp.isp_zfwoptions, 0x9abc);
	}
}

// One byte changed after the sum was made: the settings are refused.
KTEST(isp_reset_2400, flash_settings_that_do_not_sum_to_0_are_refused)
{
	fresh(ISP_HA_FC_2400);
	chip.flash[5] ^= 0x100;
	isp_reset(&isp, 1);
	KT_ASSERT_EQ((int)isp.isp_state, (int)ISP_RESETSTATE);
	KT_EXPECT(printed("invalid NVRAM checksum"));
	KT_EXPECT((isp.isp_confopts & ISP_CFG_NONVRAM) != 0);
	KT_EXPECT_EQ(fcp.isp_wwpn, 0x400000007f000008ull);
}
