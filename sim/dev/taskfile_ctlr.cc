/*
 * Register accesses first pass through decode, which turns a strided offset into a plain register
 * number, and then go to the disk or are answered as an absent drive or an empty cable would be.
 * The disk's intrq latches pending, and update derives the output level from pending and the
 * control register, so code here that changes either calls update afterwards.
 */
#include "sim/dev/taskfile_ctlr.h"

namespace sim {

TaskFileCtlr::TaskFileCtlr(Machine &m, uint32_t stride) : m_(m), stride_(stride) {}

// Brings a strided access to the register number and width of the plain
// layout; false for an access between registers.
bool
TaskFileCtlr::decode(uint32_t *off, uint32_t *width) const
{
	if (stride_ == 1)
		return true;
	if (*off % stride_ != 0)
		return false;
	*off /= stride_;
	// With a stride of 4, a 4-byte access at 0x1c becomes a 1-byte access to register 7, and one
	// at 0 a 16-bit data transfer. Other widths pass through unchanged.
	if (*width == 4)
		*width = *off == 0 ? 2 : 1;
	return true;
}

bool
TaskFileCtlr::attach_disk(const std::string &path, std::string *err)
{
	auto d = std::make_unique<AtaDisk>(m_);
	if (!d->open(path, err))
		return false;
	d->intrq = [this] {
		pending = true;
		interrupts++;
		update();
	};
	disk = std::move(d);
	return true;
}

bool
TaskFileCtlr::drive1() const
{
	return disk->read_reg(AtaDisk::Device) & 0x10;
}

void
TaskFileCtlr::update()
{
	if (irq)
		irq(pending && !(ctl_ & 0x02));
}

bool
TaskFileCtlr::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (!decode(&off, &width))
		return false;
	if (disk == nullptr) {
		*val = width == 2 ? 0xffff : 0xff;	// nothing on the cable
		return true;
	}
	if (off == 0 && width == 2) {
		*val = drive1() ? 0xffff : disk->read_data();
		return true;
	}
	if (width != 1 || off > kCtl)
		return false;
	static const AtaDisk::Reg regs[] = {AtaDisk::Data, AtaDisk::Error, AtaDisk::Count,
	    AtaDisk::LbaLo, AtaDisk::LbaMid, AtaDisk::LbaHi, AtaDisk::Device, AtaDisk::Status,
	    AtaDisk::Ctl};
	// The drive-select bit lives in this register, so it reads back even while the absent drive 1
	// is selected.
	if (off == 6) {
		*val = disk->read_reg(AtaDisk::Device);
		return true;
	}
	if (drive1()) {
		*val = 0xff;
		return true;
	}
	*val = disk->read_reg(regs[off]);
	if (off == 7) {
		pending = false;
		update();
	}
	return true;
}

bool
TaskFileCtlr::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (!decode(&off, &width))
		return false;
	if (disk == nullptr)
		return true;
	if (off == 0 && width == 2) {
		if (!drive1())
			disk->write_data((uint16_t)val);
		return true;
	}
	if (width != 1 || off > kCtl || off == 0)
		return false;
	uint8_t v = (uint8_t)val;
	switch (off) {
	case kCtl:
		ctl_ = v;
		disk->write_reg(AtaDisk::Ctl, v);
		if (v & 0x04)
			pending = false;
		update();
		return true;
	case 6:
		disk->write_reg(AtaDisk::Device, v);
		return true;
	case 7:
		if (drive1())
			return true;
		// Clearing pending before the command reaches the disk keeps an interrupt raised during
		// write_reg from being wiped.
		pending = false;
		update();
		disk->write_reg(AtaDisk::Status, v);
		return true;
	default: {
		static const AtaDisk::Reg regs[] = {AtaDisk::Data, AtaDisk::Error, AtaDisk::Count,
		    AtaDisk::LbaLo, AtaDisk::LbaMid, AtaDisk::LbaHi};
		disk->write_reg(regs[off], v);
		return true;
	}
	}
}

} // namespace sim
