/*
 * Nothing ticks here: COUNT is worked out from the deadline of one event scheduled on the
 * machine's clock. Writing CTRL cancels that event and may schedule a new one, expire sets the
 * status bit and then rearms or disables the timer, and update_irq recomputes the output level
 * after register writes and expiries that touch status or ctrl.
 */
#include "sim/dev/tick_timer.h"

namespace sim {

bool
TickTimer::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case LOAD:
		*val = load;
		return true;
	case COUNT: {
		// Rounds up, so 1500 ns left reads as 2 and the count reaches 0 when the deadline does.
		const uint64_t now = m_.clock.now();
		*val = event_ != 0 && deadline_ > now ?
		    (uint32_t)((deadline_ - now + kCountNs - 1) / kCountNs) : 0;
		return true;
	}
	case CTRL:
		*val = ctrl;
		return true;
	case STATUS:
		*val = status;
		return true;
	case FREE:
		*val = (uint32_t)(m_.clock.now() / kCountNs);
		return true;
	}
	return false;
}

bool
TickTimer::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case LOAD:
		load = val;
		return true;
	case CTRL:
		// Enabling (or writing the control while enabled) restarts the
		// count from the period.
		ctrl = val & (CTRL_EN | CTRL_PERIODIC | CTRL_IE);
		stop();
		if ((ctrl & CTRL_EN) != 0 && load != 0)
			start();
		update_irq();
		return true;
	case STATUS:
		status &= ~(val & STATUS_EXPIRED);
		update_irq();
		return true;
	}
	return false;
}

void
TickTimer::start()
{
	deadline_ = m_.clock.now() + (uint64_t)load * kCountNs;
	event_ = m_.clock.schedule(deadline_, [this] { expire(); });
}

void
TickTimer::stop()
{
	if (event_ != 0)
		m_.clock.cancel(event_);
	event_ = 0;
}

void
TickTimer::expire()
{
	// The event has fired, so its id must not be left for stop to cancel.
	event_ = 0;
	expiries++;
	status |= STATUS_EXPIRED;
	if ((ctrl & CTRL_PERIODIC) != 0 && load != 0) {
		// The next period runs from this deadline: no drift.
		deadline_ += (uint64_t)load * kCountNs;
		event_ = m_.clock.schedule(deadline_, [this] { expire(); });
	} else {
		ctrl &= ~CTRL_EN;
	}
	update_irq();
}

void
TickTimer::update_irq()
{
	if (irq)
		irq((status & STATUS_EXPIRED) != 0 && (ctrl & CTRL_IE) != 0);
}

} // namespace sim
