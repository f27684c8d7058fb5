/*
 * Emulates the controller's register window, its serial NVM and its flash window. mem_read and
 * mem_write split accesses by BAR: 0x14 goes to the flash pair, the rest to reg_read and
 * reg_write, which handle special registers first and then fall back to the plain_ map. An EECD
 * write acts as pin changes that step a bit-serial NVM state machine, while EERD and the flash
 * cycle finish within the write that starts them. Accesses the model does not know are recorded in
 * bad instead of failing. The constructor must fill plain_ first, because its keys decide which
 * offsets are known.
 */
#include "sim/dev/pci/wm.h"

#include <cstdio>

namespace sim::pci {

namespace {

enum : uint32_t {
	CTRL = 0x0000, STATUS = 0x0008, EECD = 0x0010, EERD = 0x0014, CTRL_EXT = 0x0018,
	EXTCNF_CTRL = 0x0f00, MANC = 0x5820, MANC2H = 0x5860, FACTPS = 0x5b30,
	SWSM = 0x5b50, FWSM = 0x5b54, SW_FW_SYNC = 0x5b5c, MDIC = 0x0020, KUMCTRLSTA = 0x0034,
	I2CCMD = 0x1028, CTRL_DUP = 0x0004, ICR = 0x00c0, IMC = 0x00d8, RCTL = 0x0100,
	TCTL = 0x0400, PBA = 0x1000, PBS = 0x1008, EEMNGCTL = 0x1010, GCR = 0x5b00,
	SCTL = 0x0024, CCMCTL = 0x5b48, GIOCTL = 0x5b44, SCCTL = 0x5b4c, IPCNFG = 0x0e38,
	EEER = 0x0e30, CRC_OFFSET = 0x5f50, WUC = 0x5800, IMS = 0x00d0,
};
enum : uint32_t {
	MDIC_OP_WRITE = 0x04000000, MDIC_OP_READ = 0x08000000, MDIC_READY = 0x10000000,
	MDIC_ERROR = 0x40000000, I2C_READ = 0x08000000, I2C_READY = 0x20000000,
	KUM_REN = 0x00200000,
};

// I2CCMD carries PHY data with its two bytes exchanged, so 0x1234 from the PHY appears as 0x3412.
// The same swap serves both directions.
uint16_t
swap16(uint32_t v)
{
	return (uint16_t)((v >> 8 & 0xff) | (v & 0xff) << 8);
}
enum : uint32_t {
	EE_SK = 0x1, EE_CS = 0x2, EE_DI = 0x4, EE_DO = 0x8, EE_REQ = 0x40, EE_GNT = 0x80,
	EE_PRES = 0x100, EE_SIZE = 0x200, EE_ABITS = 0x400, EE_TYPE = 0x2000,
	// Only these EECD bits are kept from a write; the others are worked out on each read.
	EE_DRIVEN = EE_SK | EE_CS | EE_DI | EE_REQ,
};
enum : uint32_t {
	PIN2 = 0x100000, PIN3 = 0x200000, PIN2_DIR = 0x1000000, PIN3_DIR = 0x2000000,
	PIN1 = 0x80000, PIN1_DIR = 0x800000,
};
// The fiber link's registers, kept as written (RXCW as a test presets it).
constexpr uint32_t TXCW = 0x0178, RXCW = 0x0180, FCRTL = 0x2160, OLD_FCRTL = 0x0168;
enum : uint16_t { FL_DONE = 1, FL_ERR = 2, FL_DAEL = 4, FL_VALID = 0x4000 };

// Text beyond 63 characters is cut off by the buffer size.
template <class... A>
std::string
fmt(const char *f, A... a)
{
	char buf[64];
	snprintf(buf, sizeof(buf), f, a...);
	return buf;
}

} // namespace

Wm::Wm(const WmConfig &c)
    : PciFunction(0x8086, c.product, 0x02000000u | c.revision), c_(c)
{
	// This one product has its descriptor rings at the old offsets. Everything else goes through
	// rxr_ and txr_, so the ring code needs no product test.
	const bool old_rings = c.product == 0x1000;
	rxr_ = old_rings ? RingRegs{0x0110, 0x0118, 0x0120, 0x0128}
	    : RingRegs{0x2800, 0x2808, 0x2810, 0x2818};
	txr_ = old_rings ? RingRegs{0x0420, 0x0428, 0x0430, 0x0438}
	    : RingRegs{0x3800, 0x3808, 0x3810, 0x3818};
	add_bar(0x10, BarKind::Mem32, 0x20000);
	if (c.nvm == WmNvm::Flash)
		add_bar(0x14, BarKind::Mem32, 0x1000);
	set_pin(1);
	set_masks(0x3c, 0xff);
	// Memory-write-and-invalidate is the function's to enable.
	set_masks(0x04, 0x0357, 0xf9000000);
	// These EECD bits tell the driver which kind of NVM it faces and how many address bits to
	// clock out, so they have to agree with addrbits, which clock_rise counts against.
	if (c.nvm == WmNvm::Spi)
		eecd_extra |= EE_TYPE | (c.addrbits == 16 ? (uint32_t)EE_ABITS : 0u);
	if (c.nvm == WmNvm::Microwire && c.addrbits == 8)
		eecd_extra |= EE_SIZE | EE_ABITS;
	ctrl_ext = 0;
	// Being a key in plain_ is what makes a register known. An offset left out here and not
	// handled by a switch lands in bad when it is touched.
	for (uint32_t r : {ICR, IMC, RCTL, TCTL, PBA, PBS, EEMNGCTL, GCR, SCTL, CCMCTL, GIOCTL,
		 SCCTL, IPCNFG, EEER, CRC_OFFSET, WUC})
		plain_[r] = 0;
	for (uint32_t r : {TXCW, RXCW, FCRTL, OLD_FCRTL})
		plain_[r] = 0;
	// The receive filter: the multicast table and the address slots, at
	// their places before the 82544 and after.
	for (uint32_t r = 0; r < 0x200; r += 4) {
		plain_[0x5200 + r] = 0;
		plain_[0x0200 + r] = 0;
	}
	for (uint32_t r = 0; r < 0x100; r += 4)
		plain_[0x5400 + r] = 0;
	for (uint32_t r = 0; r < 0x80; r += 4)
		plain_[0x0040 + r] = 0;
	// What initialisation programs: flow control, interrupt moderation
	// and mask, both rings (and the old ring registers), the VLAN table,
	// receive checksums and size.
	for (uint32_t r : {0x0028u, 0x002cu, 0x0030u, 0x0038u, 0x00c4u, 0x00d0u, 0x0160u, 0x0170u,
		 0x0404u, 0x0408u, 0x040cu, 0x0410u, 0x1680u, 0x2168u, 0x3004u, 0x5000u, 0x5004u})
		plain_[r] = 0;
	for (uint32_t r = 0x0108; r <= 0x0150; r += 4)
		plain_[r] = 0;
	for (uint32_t r = 0x0420; r <= 0x0440; r += 4)
		plain_[r] = 0;
	for (uint32_t r = 0x0600; r < 0x0800; r += 4)
		plain_[r] = 0;
	// The 82547's transmit FIFO pointers.
	for (uint32_t r = 0x3410; r <= 0x3428; r += 8)
		plain_[r] = 0;
	for (uint32_t r = 0; r <= 0x2c; r += 4) {
		plain_[0x2800 + r] = 0;
		plain_[0x3800 + r] = 0;
	}
}

// Byte view of the word array, low byte first: byte 3 is the high half of word 1. Past the end it
// reads 0xff.
uint8_t
Wm::nvm_byte(uint32_t i) const
{
	const uint32_t w = i / 2;
	if (w >= c_.words.size())
		return 0xff;
	return (uint8_t)(i & 1 ? c_.words[w] >> 8 : c_.words[w]);
}

// Returns the serial machine to waiting for a command. eecd_write calls it on deselection and
// again on selection, so a half-sent command never carries over.
void
Wm::deselect()
{
	selected_ = false;
	nbits_ = 0;
	in_ = 0;
	phase_ = 0;
	out_bit_ = 0;
	do_ = false;
}

// Takes one rising clock edge. Phases 0 and 1 shift command and address in, most significant bit
// first; phases 2 and 3 put the next output bit in do_, which EECD then shows as EE_DO.
void
Wm::clock_rise(bool di)
{
	const bool spi = c_.nvm == WmNvm::Spi;
	switch (phase_) {
	case 0:
		in_ = in_ << 1 | di;
		// An SPI command is 8 bits. A Microwire one is a start bit and a two-bit opcode, so a read
		// arrives as binary 110, which is 6.
		if (++nbits_ < (spi ? 8 : 3))
			return;
		opcode_ = in_;
		in_ = 0;
		nbits_ = 0;
		if (spi && opcode_ == 0x05)
			phase_ = 3;
		else if (spi ? (opcode_ & ~0x08u) == 0x03 : opcode_ == 0x6)
			phase_ = 1;
		else {
			// Any other command is logged with an all-ones address, since none was taken in, and
			// phase 9 ignores clocks until the next deselect.
			nvm_log.push_back({opcode_, 0xffffffffu});
			phase_ = 9;
		}
		return;
	case 1:
		in_ = in_ << 1 | di;
		if (++nbits_ < c_.addrbits)
			return;
		addr_ = in_;
		nvm_log.push_back({opcode_, addr_});
		// Small SPI parts send the ninth address bit inside the opcode: 0x0b with address 0x10
		// reads from 0x110. The log entry above keeps the address as it was sent.
		if (spi && (opcode_ & 0x08) && c_.addrbits == 8)
			addr_ |= 0x100;
		phase_ = 2;
		out_bit_ = 0;
		return;
	case 2:
		// Output runs on into the next byte or word for as long as the driver clocks. From SPI
		// address 4, out_bit_ 9 is bit 6 of byte 5; on Microwire, out_bit_ 17 from word 4 is bit
		// 14 of word 5.
		if (spi) {
			const uint8_t b = nvm_byte(addr_ + (uint32_t)out_bit_ / 8);
			do_ = b >> (7 - out_bit_ % 8) & 1;
		} else {
			const uint32_t w = addr_ + (uint32_t)out_bit_ / 16;
			const uint16_t v = w < c_.words.size() ? c_.words[w] : 0xffff;
			do_ = v >> (15 - out_bit_ % 16) & 1;
		}
		out_bit_++;
		return;
	case 3: {
		const uint8_t sr = spi_busy_polls > 0 ? 0x01 : 0x00;
		do_ = sr >> (7 - out_bit_ % 8) & 1;
		// A poll is counted only after a whole status byte, so busy stays steady within it. With
		// spi_busy_polls at 2, two bytes read 0x01 and the third 0x00.
		if (++out_bit_ % 8 == 0 && spi_busy_polls > 0)
			spi_busy_polls--;
		return;
	}
	default:
		return;
	}
}

void
Wm::eecd_write(uint32_t val)
{
	eecd_writes++;
	const uint32_t old = eecd_;
	eecd_ = val & EE_DRIVEN;
	// Other NVM kinds have no serial part, but the stored bits still let EE_REQ be answered with
	// EE_GNT.
	if (c_.nvm != WmNvm::Microwire && c_.nvm != WmNvm::Spi)
		return;
	// Chip select is active low on SPI and active high on Microwire.
	const bool sel = c_.nvm == WmNvm::Spi ? (eecd_ & EE_CS) == 0 : (eecd_ & EE_CS) != 0;
	if (!sel) {
		deselect();
		return;
	}
	// The write that selects the chip never counts as a clock edge, even if it raises EE_SK too.
	if (!selected_) {
		deselect();
		selected_ = true;
		return;
	}
	if ((old & EE_SK) == 0 && (eecd_ & EE_SK) != 0)
		clock_rise((eecd_ & EE_DI) != 0);
}

void
Wm::ctrl_write(uint32_t val)
{
	// Reset and PHY reset finish at once.
	val &= ~(0x04000000u | 0x80000000u);
	// A management clock edge needs pin 3 to go from low to high while it is an output.
	const bool rise = (ctrl_ & PIN3) == 0 && (val & PIN3) != 0 && (val & PIN3_DIR) != 0;
	ctrl_ = val;
	// With pin 2 as an input the driver is not driving the line, so the line's own level is
	// clocked in.
	if (rise)
		mdio.clock((val & PIN2_DIR) ? (val & PIN2) != 0 : mdio.level());
}

uint32_t
Wm::reg_read(uint32_t off)
{
	switch (off) {
	case CTRL: {
		// With pin 2 an input, its value is the line's; pin 1 as an input
		// is the optical signal detect.
		uint32_t v = ctrl_;
		if ((ctrl_ & PIN2_DIR) == 0)
			v = (v & ~PIN2) | (mdio.level() ? (uint32_t)PIN2 : 0u);
		if ((ctrl_ & PIN1_DIR) == 0)
			v = (v & ~PIN1) | (pin1_level ? (uint32_t)PIN1 : 0u);
		return v;
	}
	case STATUS: return c_.status;
	case EECD: {
		uint32_t v = eecd_ | (nvm_present ? (uint32_t)EE_PRES : 0u) | eecd_extra;
		if (do_)
			v |= EE_DO;
		if ((eecd_ & EE_REQ) && !never_grant)
			v |= EE_GNT;
		return v;
	}
	case EERD: return eerd_;
	case CTRL_EXT: return ctrl_ext;
	case EXTCNF_CTRL: return extcnf_;
	case MANC: return manc;
	case MANC2H: return manc2h;
	case FACTPS: return factps;
	case SWSM: return swsm;
	case FWSM: return fwsm;
	case SW_FW_SYNC: return sw_fw_sync;
	case MDIC: return mdic_;
	case I2CCMD: return i2ccmd_;
	case KUMCTRLSTA: return kum_;
	}
	if (off >= 0x4000 && off < 0x4100 && (off & 3) == 0) {
		// Indexing the map creates a missing counter as zero, so a statistic no test has set reads
		// as 0 and not as a bad access.
		const uint32_t v = stats[off];
		stats[off] = 0;
		return v;
	}
	if (off == ICR) {
		// Reading clears the causes.
		const uint32_t v = plain_[ICR];
		plain_[ICR] = 0;
		update_irq();
		return v;
	}
	if (auto it = plain_.find(off); it != plain_.end())
		return it->second;
	bad.push_back(fmt("read 0x%04x", off));
	return 0;
}

void
Wm::reg_write(uint32_t off, uint32_t val)
{
	writes_log.push_back({off, val});
	switch (off) {
	case CTRL_DUP:
		ctrl_write(val & ~0x04000000u);
		return;
	// For example, writing 0x0200 while both low flags are set clears 0x0400 and keeps 0x0200.
	case STATUS:
		// A 0 written clears init done and PHY reset asserted; a 1 clears
		// the device-reset indication; the rest is read-only.
		c_.status &= ~(0x0600u & ~val);
		if (val & 0x00100000u)
			c_.status &= ~0x00100000u;
		return;
	case CTRL: ctrl_write(val); return;
	case EECD: eecd_write(val); return;
	case EERD:
		// Bit 0 starts the read, and the done bit is already set in the answer. Writing 0x0d asks
		// for word 3 and leaves its data in the upper half with 0x000e below. A word past the end
		// reads 0xffff.
		if (val & 1) {
			const uint32_t w = val >> 2 & 0x3fff;
			const uint16_t d = w < c_.words.size() ? c_.words[w] : 0xffff;
			nvm_log.push_back({0xee, w});
			eerd_ = (uint32_t)d << 16 | w << 2 | 0x2;
		}
		return;
	case CTRL_EXT: ctrl_ext = val; return;
	case EXTCNF_CTRL:
		// Dropping the flag from the stored value makes the driver's read-back show that it did
		// not get ownership.
		extcnf_ = fw_holds_extcnf ? val & ~0x20u : val;
		return;
	case MANC: manc = val; return;
	case MANC2H: manc2h = val; return;
	case SWSM:
		swsm = fw_holds_swsm ? val & ~0x2u : val;
		return;
	case SW_FW_SYNC:
		// Software owns the low half; the firmware's bits stay as they are.
		sw_fw_sync = (sw_fw_sync & 0xffff0000u) | (val & 0xffff);
		return;
	case MDIC: {
		// Example: 0x08220000 reads register 2 of PHY 1 and leaves 0x10220000 plus the data. With
		// no PHY there the read gives 0xffff and still reports ready, so a driver's poll ends.
		const unsigned phy = val >> 21 & 0x1f, r = val >> 16 & 0x1f;
		const bool there = mdio.present && mdio.present(phy);
		uint32_t data = val & 0xffff;
		if (val & MDIC_OP_READ)
			data = there && mdio.read ? mdio.read(phy, r) : 0xffff;
		else if ((val & MDIC_OP_WRITE) && there && mdio.write)
			mdio.write(phy, r, (uint16_t)data);
		mdic_ = (val & 0x03ff0000u) | data | MDIC_READY | (mdic_error ? (uint32_t)MDIC_ERROR : 0u);
		return;
	}
	case I2CCMD: {
		i2ccmd_written = val;
		// The fields differ from MDIC: three bits of PHY address and eight of register number.
		const unsigned phy = val >> 24 & 7, r = val >> 16 & 0xff;
		const bool there = mdio.present && mdio.present(phy);
		uint32_t data = val & 0xffff;
		if (val & I2C_READ)
			data = there && mdio.read ? swap16(mdio.read(phy, r)) : 0xffff;
		else if (there && mdio.write)
			mdio.write(phy, r, swap16(data));
		i2ccmd_ = (val & 0x0fff0000u) | data | I2C_READY;
		return;
	}
	case KUMCTRLSTA: {
		const unsigned off = val >> 16 & 0x1f;
		// With the read bit set the register's content is loaded for the next read of KUMCTRLSTA;
		// otherwise the low 16 bits are stored.
		if (val & KUM_REN)
			kum_ = (val & 0x001f0000u) | kumeran[off];
		else {
			kumeran[off] = (uint16_t)val;
			kum_ = val & 0x001fffffu;
		}
		return;
	}
	}
	// One register sets mask bits and the other clears them: with ims_ at 0x85, writing 0x80 to
	// IMC leaves 0x05. This must precede the plain_ test, because both offsets are keys there and
	// would just be stored.
	if (off == IMS || off == IMC) {
		ims_ = off == IMS ? ims_ | val : ims_ & ~val;
		plain_[off] = off == IMS ? ims_ : val;
		update_irq();
		return;
	}
	if (plain_.count(off)) {
		// The 8-bit indirect registers answer ready at once.
		if (off == SCTL || off == CCMCTL || off == GIOCTL || off == SCCTL)
			val |= 0x80000000u;
		plain_[off] = val;
		// Moving the tail hands descriptors to the chip, so transmission runs inside this write.
		// The new tail has to be stored first, as tx_run reads it from plain_.
		if (off == txr_.tail)
			tx_run();
		return;
	}
	bad.push_back(fmt("write 0x%04x = 0x%x", off, val));
}

uint32_t
Wm::flash_read(uint32_t off, uint32_t width)
{
	if (off == 0 && width == 4)
		return gfpreg;
	if (off == 4 && width == 2)
		return hsfsts_ | FL_VALID;
	if (off == 6 && width == 2)
		return hsfctl_;
	if (off == 8 && width == 4)
		return faddr_;
	if (off == 0x10 && width == 4)
		return fdata0_;
	bad.push_back(fmt("flash read 0x%02x/%u", off, width));
	return 0;
}

void
Wm::flash_write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off == 4 && width == 2) {
		// Status flags are cleared by writing ones to them; other bits are unaffected.
		hsfsts_ &= (uint16_t)~(val & (FL_DONE | FL_ERR | FL_DAEL));
		return;
	}
	if (off == 6 && width == 2) {
		// The start bit is not kept, so the control register never reads back as busy.
		hsfctl_ = (uint16_t)(val & ~1u);
		if (val & 1) {
			// The length field holds the count less one: 0 means one byte, 3 means four.
			const uint32_t n = (val >> 8 & 3) + 1;
			// Nonzero bits 1 and 2 ask for something other than a read, which ends at once with
			// both done and error set.
			if ((val & 6) != 0 || faddr_ + n > flash.size()) {
				hsfsts_ |= FL_DONE | FL_ERR;
				return;
			}
			// Bytes are packed lowest address first, so 0x34 then 0x12 gives 0x1234, and a short
			// read leaves the upper bytes zero.
			fdata0_ = 0;
			for (uint32_t i = 0; i < n; i++)
				fdata0_ |= (uint32_t)flash[faddr_ + i] << (8 * i);
			nvm_log.push_back({0xf0 + n, faddr_});
			hsfsts_ |= FL_DONE;
		}
		return;
	}
	if (off == 8 && width == 4) {
		faddr_ = val;
		return;
	}
	bad.push_back(fmt("flash write 0x%02x/%u", off, width));
}

// The access always counts as claimed. One that is not an aligned 32-bit read is recorded in bad
// and yields 0.
bool
Wm::mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val)
{
	if (reg == 0x14) {
		*val = flash_read((uint32_t)off, width);
		return true;
	}
	if (width != 4 || off % 4 != 0) {
		bad.push_back(fmt("read 0x%04x/%u", (unsigned)off, width));
		*val = 0;
		return true;
	}
	*val = reg_read((uint32_t)off);
	return true;
}

bool
Wm::mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val)
{
	if (reg == 0x14) {
		flash_write((uint32_t)off, width, val);
		return true;
	}
	// Such a write is dropped before reg_write, so it shows up in bad but not in writes_log.
	if (width != 4 || off % 4 != 0) {
		bad.push_back(fmt("write 0x%04x/%u", (unsigned)off, width));
		return true;
	}
	reg_write((uint32_t)off, val);
	return true;
}

} // namespace sim::pci
