// The 24xx register window and status reader on a register file of the
// test's: which offsets pass, the read-back after each write, and the
// interrupt codes.

#include "tests/runner/ktest.h"
#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/systm.h"
#include "dev/ic/ispvar.h"
#include "dev/pci/isp_pcivar.h"


namespace {

// biu covers offsets 0 to 0x7f and mbox the 16-bit registers from 0x80. The counters show whether
// an access got past the driver's filter at all, which the stored values alone could not.
struct regfile {
	uint32_t biu[0x80 / 4];
	uint16_t mbox[32];
	int reads4, writes4, reads2, writes2;
	uint32_t last_off;
} rf;

// Offsets arrive in bytes from the start of the window, so 0x86 gives (0x86 - 0x80) / 2, mailbox
// 3.
uint16_t
r2(void *, bus_space_handle_t, bus_size_t o)
{
	rf.reads2++;
	return rf.mbox[(o - 0x80) / 2];
}

void
w2(void *, bus_space_handle_t, bus_size_t o, uint16_t v)
{
	rf.writes2++;
	rf.mbox[(o - 0x80) / 2] = v;
}

uint32_t
r4(void *, bus_space_handle_t, bus_size_t o)
{
	rf.reads4++;
	// Recorded by reads only, so after a write it names the register the read-back went to.
	rf.last_off = (uint32_t)o;
	return rf.biu[o / 4];
}

void
w4(void *, bus_space_handle_t, bus_size_t o, uint32_t v)
{
	rf.writes4++;
	rf.biu[o / 4] = v;
}

// Accessors not set here stay null: the code under test can use only 16-bit and 32-bit single
// accesses.
struct bus_space tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_2 = r2;
	t.bs_w_2 = w2;
	t.bs_r_4 = r4;
	t.bs_w_4 = w4;
	return t;
}();

const struct isp_bus_ops ops = {isp_pci_rd_isr_2400, isp_pci_rd_reg_2400, isp_pci_wr_reg_2400,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

struct isp_adapter isp;
struct device dev;

// Must run before each separate access under test, because the counters and register contents
// carry over otherwise.
void
fresh()
{
	memset(&rf, 0, sizeof(rf));
	memset(&isp, 0, sizeof(isp));
	memset(&dev, 0, sizeof(dev));
	strlcpy(dev.dv_xname, "isp0", sizeof(dev.dv_xname));
	isp.isp_dev = &dev;
	isp.isp_mdvec = &ops;
	isp.isp_type = ISP_HA_FC_2400;
	isp.isp_st = &tag;
	// Puts the mailbox block where r2 and w2 expect it. The other blocks keep offset 0.
	isp.isp_poff[MBOX_BLOCK >> _BLK_REG_SHFT] = 0x80;
}

} // namespace

KTEST(isp_pci_2400, only_its_biu_registers_pass_and_each_write_is_read_back)
{
	// SXP_BLOCK + 0x08 and 0xa000 + 0x08 share their low byte with a register that passes, so only
	// the block part can refuse them. 0x44 is the one register here that reads but takes no write.
	static const struct {
		int reg;
		bool write_ok, read_ok;
	} cases[] = {
	    {BIU_BLOCK + 0x08, true, true},   {BIU_BLOCK + 0x0c, true, true},
	    {BIU_BLOCK + 0x48, true, true},   {BIU_BLOCK + 0x58, true, true},
	    {BIU_BLOCK + 0x44, false, true},  {BIU_BLOCK + 0x14, false, false},
	    {BIU_BLOCK + 0x5c, false, false}, {SXP_BLOCK + 0x08, false, false},
	    {RISC_BLOCK + 0x40, false, false}, {DMA_BLOCK + 0x20, false, false},
	    {0xa000 + 0x08, false, false},
	};
	for (const auto &c : cases) {
		fresh();
		// A known value in the register tells a read that got through from the 0xffffffff of a
		// refused one.
		rf.biu[(c.reg & 0xff) / 4] = 0x12345678;
		isp_pci_wr_reg_2400(&isp, c.reg, 0xcafef00d);
		KT_EXPECT_EQ(rf.writes4, c.write_ok ? 1 : 0);
		KT_EXPECT_EQ(rf.reads4, c.write_ok ? 1 : 0);
		if (c.write_ok)
			KT_EXPECT_EQ(rf.last_off, (uint32_t)(c.reg & 0xff));
		// The write above may have replaced the seeded value, so the read half starts over.
		fresh();
		rf.biu[(c.reg & 0xff) / 4] = 0x12345678;
		KT_EXPECT_EQ(isp_pci_rd_reg_2400(&isp, c.reg), c.read_ok ? 0x12345678u : 0xffffffffu);
	}
	// The status word's upper half has an offset of its own for reads.
	fresh();
	rf.biu[0x44 / 4] = 0xabcd8012;
	KT_EXPECT_EQ(isp_pci_rd_reg_2400(&isp, BIU_BLOCK + 0x46), 0xabcdu);
	// Mailboxes are 16 bits at 0x80 and read back too.
	fresh();
	// The upper half of the value is dropped: 0x1234abcd is stored as 0xabcd.
	isp_pci_wr_reg_2400(&isp, MBOX_OFF(3), 0x1234abcd);
	KT_EXPECT_EQ(rf.mbox[3], 0xabcd);
	KT_EXPECT_EQ(rf.reads2, 1);
	KT_EXPECT_EQ(isp_pci_rd_reg_2400(&isp, MBOX_OFF(3)), 0xabcdu);
}

KTEST(isp_pci_2400, the_status_word_names_mailbox_news_queue_updates_and_unknown_codes)
{
	// In r2h, bit 15 marks a pending interrupt and the low half becomes isr. For mailbox news the
	// upper half is mailbox 0, so 0x40008012 gives isr 0x8012 and mbox 0x4000. hccr is what the
	// reader must have left in the register at 0x48.
	static const struct {
		uint32_t r2h;
		int ret;
		uint32_t isr;
		uint16_t sema, mbox;
		uint32_t hccr;
	} cases[] = {
	    {0x40008012, 1, 0x8012, 1, 0x4000, 0},    // mailbox completion
	    {0x80018001, 1, 0x8001, 1, 0x8001, 0},    // ROM mailbox
	    {0x00008013, 1, 0x8013, 0, 0, 0},         // response queue
	    {0x0000801c, 1, 0x801c, 0, 0, 0},
	    {0x00008015, 0, 0, 0xee, 0xeeee, 0xa0000000}, // unknown: acknowledged
	    {0x40000012, 0, 0, 0xee, 0xeeee, 0},      // no interrupt bit
	};
	for (const auto &c : cases) {
		fresh();
		rf.biu[0x44 / 4] = c.r2h;
		// Marker values: where the reader returns 0, finding 0xee and 0xeeee afterwards proves it
		// left sema and mbox alone.
		uint32_t isr = 0xeeeeeeee;
		uint16_t sema = 0xee, mbox = 0xeeee;
		KT_EXPECT_EQ(isp_pci_rd_isr_2400(&isp, &isr, &sema, &mbox), c.ret);
		if (c.ret)
			KT_EXPECT_EQ(isr, c.isr);
		KT_EXPECT_EQ(sema, c.sema);
		KT_EXPECT_EQ(mbox, c.mbox);
		KT_EXPECT_EQ(rf.biu[0x48 / 4], c.hccr);
	}
}
