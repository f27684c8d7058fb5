// The S3C2440's ADC with the touch panel (0x58000000). The pen, set from
// outside, is seen in the waiting mode (ADCTSC's low bits 3): a press
// while bit 8 is clear, a lift while it is set, each setting its ADCUPDN
// bit and pulsing sub-source 9; a pen already in the awaited state when
// that mode is written is seen at once. A lift while the panel converts
// is seen at once too. ADCCON bit 0 starts a conversion; in the automatic
// X/Y mode (ADCTSC bit 2) it takes ADCDLY PCLK cycles and two conversions
// of five ADC clocks, then ADCDAT1 holds the pen's X, ADCDAT0 its Y
// (bit 15 of each: the pen up), ADCCON bit 15 shows the end and
// sub-source 10 pulses. Writing the waiting mode drops a conversion in
// flight.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/soc/s3c24x0/s3c24x0.h"

namespace sim::s3c24x0 {

inline constexpr uint32_t ADC_BASE = 0x58000000u, ADC_SIZE = 0x18;
inline constexpr unsigned SUB_TC = 9, SUB_ADC = 10;

struct Adc : Device {
	explicit Adc(Soc &s) : soc(s) {}
	~Adc() override;
	const char *name() const override { return "s3c2440-adc"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// The pen pressed at raw position (x, y) (10 bits each), or lifted.
	void pen(bool down, uint32_t x = 0, uint32_t y = 0);
	// A test's hook: x | y << 10 pressed there, -1 lifted, -2 nothing;
	// the answer the conversions so far.
	int64_t hook(int64_t a);
	// Called as ADCCON's prescaler is turned on (the driver enabling
	// the panel).
	std::function<void()> on_enable;

	Soc &soc;
	uint32_t adccon = 0x3fc4, adctsc = 0x58, adcdly = 0xff, adcupdn = 0;
	uint32_t dat0 = 0, dat1 = 0;
	bool down = false;
	uint32_t x = 0, y = 0;
	uint64_t conversions = 0, pen_interrupts = 0;

private:
	bool waiting() const { return (adctsc & 3) == 3; }
	void notice();
	void convert();
	void done();
	uint64_t event_ = 0;
};

} // namespace sim::s3c24x0
