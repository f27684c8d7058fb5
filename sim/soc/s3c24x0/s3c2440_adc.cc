/*
 * Turns pen state set from outside and register writes into conversion results and interrupts. An
 * ADCCON write can lead to convert(), which schedules done() on the machine's clock; done()
 * latches the position and raises the end. Pen changes go through pen() to notice(), which a write
 * of the waiting mode also calls. event_ holds the id of the conversion in flight, 0 when there is
 * none, so two never overlap.
 */
#include "sim/soc/s3c24x0/s3c2440_adc.h"

namespace sim::s3c24x0 {

namespace {

constexpr uint32_t ADCCON = 0x00, ADCTSC = 0x04, ADCDLY = 0x08, ADCDAT0 = 0x0c, ADCDAT1 = 0x10,
	ADCUPDN = 0x14;
constexpr uint32_t ADCCON_START = 0x1, ADCCON_ECFLG = 0x8000, ADCCON_PRSCEN = 0x4000;
constexpr uint32_t ADCTSC_AUTO = 0x4, ADCTSC_UD_SEN = 0x100;
constexpr uint32_t UPDN_DOWN = 0x1, UPDN_UP = 0x2, DAT_UP = 0x8000;

} // namespace

// The scheduled callback captures this, so it must not outlive the object.
Adc::~Adc()
{
	if (event_ != 0)
		soc.m.clock.cancel(event_);
}

// The pen's state against what the waiting mode looks for.
void
Adc::notice()
{
	uint32_t bit = 0;
	if (waiting()) {
		if (!(adctsc & ADCTSC_UD_SEN) && down)
			bit = UPDN_DOWN;
		else if ((adctsc & ADCTSC_UD_SEN) && !down)
			bit = UPDN_UP;
	}
	// A direction bit still set in ADCUPDN suppresses a second pulse; software clears it by
	// writing ADCUPDN.
	if (bit == 0 || (adcupdn & bit))
		return;
	adcupdn |= bit;
	pen_interrupts++;
	// Raising the level latches the pending bit in Intc::update(); dropping it at once leaves one
	// request that software can clear.
	soc.intc.set_sub(SUB_TC, true);
	soc.intc.set_sub(SUB_TC, false);
}

void
Adc::pen(bool d, uint32_t nx, uint32_t ny)
{
	const bool lifted = down && !d;
	down = d;
	x = nx & 0x3ff;
	y = ny & 0x3ff;
	// notice() reports nothing outside the waiting mode, so a lift during automatic conversion is
	// reported here.
	if (lifted && !waiting() && (adctsc & ADCTSC_AUTO) && !(adcupdn & UPDN_UP)) {
		adcupdn |= UPDN_UP;
		pen_interrupts++;
		soc.intc.set_sub(SUB_TC, true);
		soc.intc.set_sub(SUB_TC, false);
		return;
	}
	notice();
}

int64_t
Adc::hook(int64_t a)
{
	// For example 7173 is 5 | 7 << 10 and presses at x 5, y 7.
	if (a == -1)
		pen(false);
	else if (a >= 0)
		pen(true, (uint32_t)(a & 0x3ff), (uint32_t)((a >> 10) & 0x3ff));
	return (int64_t)conversions;
}

void
Adc::convert()
{
	const uint64_t pclk = soc.pclk();
	const uint64_t presc = (adccon & ADCCON_PRSCEN) ? ((adccon >> 6) & 0xff) + 1 : 1;
	// With ADCDLY 255 and a prescaler field of 255 this gives 255 + 10 * 256 = 2815 cycles, 56300
	// ns at a 50 MHz PCLK.
	const uint64_t cycles = (uint64_t)(adcdly & 0xffff) + 2 * 5 * presc;
	const uint64_t ns = pclk != 0 ? cycles * 1000000000ull / pclk : 1000;
	adccon &= ~ADCCON_ECFLG;
	event_ = soc.m.clock.schedule_in(ns, [this] { done(); });
}

void
Adc::done()
{
	event_ = 0;
	conversions++;
	const uint32_t up = down ? 0 : DAT_UP;
	// The position is sampled at the end, so a pen moved during the conversion gives its latest
	// place.
	dat1 = x | up;
	dat0 = y | up;
	adccon |= ADCCON_ECFLG;
	soc.intc.set_sub(SUB_ADC, true);
	soc.intc.set_sub(SUB_ADC, false);
}

bool
Adc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case ADCCON: *val = adccon; return true;
	case ADCTSC: *val = adctsc; return true;
	case ADCDLY: *val = adcdly; return true;
	case ADCDAT0: *val = dat0; return true;
	case ADCDAT1: *val = dat1; return true;
	case ADCUPDN: *val = adcupdn; return true;
	default: return false;
	}
}

bool
Adc::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case ADCCON: {
		const bool enabling = !(adccon & ADCCON_PRSCEN) && (val & ADCCON_PRSCEN);
		// Bit 15 is status and survives the write; the mask drops the start bit, so it reads back
		// as 0.
		adccon = (adccon & ADCCON_ECFLG) | (val & 0x7ffe);
		if (enabling && on_enable)
			on_enable();
		if ((val & ADCCON_START) && event_ == 0 && (adctsc & ADCTSC_AUTO))
			convert();
		return true;
	}
	case ADCTSC:
		adctsc = val & 0x1ff;
		if (waiting()) {
			if (event_ != 0) {
				soc.m.clock.cancel(event_);
				event_ = 0;
			}
			notice();
		}
		return true;
	case ADCDLY:
		adcdly = val & 0xffff;
		return true;
	case ADCUPDN:
		adcupdn = val & 3;
		return true;
	default:
		return false;
	}
}

} // namespace sim::s3c24x0
