// The BCM2835's peripherals as the ARM sees them at 0x20000000: the
// interrupt controller (64 GPU sources and 8 ARM ones), the 1 MHz system
// timer with its four compare registers, the mailbox with a firmware model
// behind it, the power manager's reset, and the GPIO function selects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/machine/machine.h"

namespace sim::bcm2835 {

inline constexpr uint32_t PERIPH_BASE = 0x20000000u;
inline constexpr uint32_t SYSTIMER_BASE = 0x20003000u;
inline constexpr uint32_t INTC_BASE = 0x2000b200u;
inline constexpr uint32_t MBOX_BASE = 0x2000b880u;
inline constexpr uint32_t PM_BASE = 0x20100000u;
inline constexpr uint32_t GPIO_BASE = 0x20200000u;
inline constexpr uint32_t UART0_BASE = 0x20201000u;
inline constexpr uint32_t EMMC_BASE = 0x20300000u;
inline constexpr uint32_t USB_BASE = 0x20980000u;
inline constexpr uint64_t UART0_HZ = 3000000;
// A VideoCore bus address of RAM has one of these in its top two bits.
inline constexpr uint32_t BUS_ALIAS_MASK = 0xc0000000u;

// Source numbers: 0-63 the GPU's, 64-71 the ARM's.
enum : unsigned {
	IRQ_TIMER1 = 1,
	IRQ_TIMER3 = 3,
	IRQ_USB = 9,
	IRQ_UART = 57,
	IRQ_EMMC = 62,
	NIRQ = 72,
};

class Intc : public Device {
public:
	enum : uint32_t {
		BASIC_PENDING = 0x00, PENDING1 = 0x04, PENDING2 = 0x08, FIQ_CTRL = 0x0c,
		ENABLE1 = 0x10, ENABLE2 = 0x14, ENABLE_BASIC = 0x18,
		DISABLE1 = 0x1c, DISABLE2 = 0x20, DISABLE_BASIC = 0x24,
		SIZE = 0x200,
	};
	explicit Intc(Machine &m) : m_(m) {}
	const char *name() const override { return "bcm2835-intc"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	void set_line(unsigned n, bool level);
	std::function<void(bool)> line(unsigned n)
	{
		return [this, n](bool level) { set_line(n, level); };
	}
	uint32_t raw[3] = {}, enabled[3] = {};	// GPU 0-31, GPU 32-63, ARM 0-7
	uint64_t basic_reads = 0, pending1_reads = 0, pending2_reads = 0;

private:
	uint32_t basic();
	void update();
	Machine &m_;
};

class SysTimer : public Device {
public:
	enum : uint32_t { CS = 0x00, CLO = 0x04, CHI = 0x08, C0 = 0x0c, SIZE = 0x1c };
	explicit SysTimer(Machine &m) : m_(m) {}
	~SysTimer() override;
	const char *name() const override { return "bcm2835-systimer"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// Compare n's match raises GPU source n.
	std::function<void(bool)> irq[4];
	uint32_t cs = 0, cmp[4] = {};
	uint64_t matches[4] = {};
	uint64_t count() const { return m_.clock.now() / 1000; }

private:
	void arm(unsigned n);
	void update(unsigned n);
	Machine &m_;
	uint64_t event_[4] = {};
};

// What the firmware model answers and how; a test chooses another way.
struct Firmware {
	enum class Mode { Normal, Unanswered, NoMemory, Silent };
	Mode mode = Mode::Normal;
	uint32_t ram_size = 512u << 20;
	uint32_t gpu_mem = 64u << 20;	// the VideoCore's share, at the top
	std::string cmdline;
	uint8_t mac[6] = {};
	uint32_t arm_hz = 700000000, arm_min_hz = 600000000, arm_max_hz = 1000000000;
	uint32_t emmc_hz = 250000000;
	int32_t temp_mc = 47500, temp_max_mc = 85000;
	bool temp_fails = false;
	// The framebuffer the last allocation handed out.
	uint32_t fb_w = 0, fb_h = 0, fb_vw = 0, fb_vh = 0, fb_depth = 32, fb_order = 0;
	uint32_t fb_base = 0, fb_size = 0;
	// The display's EDID block 0 (128 bytes); empty: no display answers.
	std::vector<uint8_t> edid;
	// Tags the model must leave unanswered (tests of the callers' checks).
	std::vector<uint32_t> refuse;
	std::vector<uint32_t> power_writes;	// channel 0 messages
	uint64_t requests = 0;
	uint32_t last_request_addr = 0;	// as written, bus alias and all
	uint64_t sets = 0;		// set-clock-rate requests
	bool trace = false;		// each request's address on standard error
	uint32_t arm_share() const { return ram_size - gpu_mem; }
};

// Answers the property buffer of size limit at ram offset pa in place;
// the buffer's own size word bounds the walk. Returns whether the buffer
// was processed. A free function so the fuzz target can drive it.
bool firmware_answer(Firmware &fw, uint8_t *buf, uint32_t limit);

class Mailbox : public Device {
public:
	enum : uint32_t { READ = 0x00, STATUS = 0x18, WRITE = 0x20, SIZE = 0x40 };
	enum : uint32_t { FULL = 0x80000000u, EMPTY = 0x40000000u };
	Mailbox(Machine &m, Firmware &fw) : m_(m), fw_(fw) {}
	const char *name() const override { return "bcm2835-mbox"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	std::vector<uint32_t> answers;	// waiting for the ARM to read

private:
	Machine &m_;
	Firmware &fw_;
};

class PowerMgr : public Device {
public:
	enum : uint32_t { RSTC = 0x1c, RSTS = 0x20, WDOG = 0x24, SIZE = 0x1000 };
	explicit PowerMgr(Machine &m) : m_(m) {}
	const char *name() const override { return "bcm2835-pm"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	uint32_t rstc = 0, rsts = 0x1000, wdog = 0;
	uint64_t refused = 0;	// writes without the password
	bool armed() const { return event_ != 0; }

private:
	Machine &m_;
	uint64_t event_ = 0;
};

class Gpio : public Device {
public:
	enum : uint32_t { FSEL0 = 0x00, SET0 = 0x1c, CLR0 = 0x28, LEV0 = 0x34, SIZE = 0xb4 };
	const char *name() const override { return "bcm2835-gpio"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	uint32_t fsel[6] = {}, level[2] = {};
	uint64_t fsel_writes = 0;
};

struct Soc {
	Intc *intc;
	SysTimer *timer;
	Mailbox *mbox;
	PowerMgr *pm;
	Gpio *gpio;
};

// Attaches the models; the firmware record stays the caller's.
Soc attach(Machine &m, Firmware &fw);

} // namespace sim::bcm2835
