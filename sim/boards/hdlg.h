// HDL-G: a network-storage board on an i80219 (an i80321-family XScale
// I/O processor). SDRAM at 0xA0000000, sized through the memory
// controller; the on-board window at 0xFE800000 holds the console 16550
// (byte stride) and the board bytes: power, buttons and their enables.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/machine/machine.h"

namespace sim {

class Rs5c372;

inline constexpr uint32_t HDLG_RAM_BASE = 0xA0000000u;
inline constexpr uint32_t HDLG_IMAGE_PA = 0xA0200000u;
inline constexpr uint32_t HDLG_UART_BASE = 0xFE800000u;
inline constexpr uint64_t HDLG_UART_HZ = 1843200;
inline constexpr uint32_t HDLG_BOARD_BASE = 0xFE8D0000u;
inline constexpr unsigned HDLG_XINT3_SOURCE = 30;
inline constexpr unsigned HDLG_NET_DEV = 2;
// The longest image the loader places: the kernel's reserve from its link
// address up to 1 MiB below its virtual memory.
inline constexpr uint32_t HDLG_IMAGE_MAX = 0x00D00000u;

// The board bytes at 0xFE8D0000.
class HdlgBoardRegs : public Device {
public:
	explicit HdlgBoardRegs(Machine &m);
	~HdlgBoardRegs() override;
	const char *name() const override { return "hdlg-board"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	enum : uint8_t {
		BTN_POWER = 0x01,	// status bits: 0 = pressed
		BTN_RESET = 0x10,
		BTN_NONE = 0xFF,	// no button state
		PWR_OFF = 1,
		PWR_RESET = 2,
	};
	uint8_t ctrl = 0;		// byte 0; bit 1 the kernel sets before a cold halt
	uint8_t status = BTN_NONE;	// byte 2
	uint8_t enables = 0;		// byte 3
	bool ignore_power = false;	// a board whose power command does nothing
	uint64_t power_writes = 0;
	uint8_t last_power = 0;
	// The external input 3 the UART and the buttons share.
	bool uart_level = false;
	std::function<void(bool)> irq;
	void update();
	// The clock chip at 0x32 on I2C unit 0, kept with the board.
	std::unique_ptr<Rs5c372> rtc;
};

BoardDesc board_hdlg();

// The loader's part: the image's bytes (text and data) at pa.
void	hdlg_load_image(Machine &m, uint32_t pa);
uint32_t hdlg_image_len();

} // namespace sim
