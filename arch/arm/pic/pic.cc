// The interrupt-controller framework and the priority levels.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/evcnt.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/pic/picvar.h"

// Queues asserted interrupts by priority level and runs their handlers from the highest level
// down, after a hardware interrupt or when the level is lowered. pic_irq_dispatch has the board's
// routine mark what is asserted; pic_do_pending_ints then takes the CPU to each pending level
// above its target and runs that level's sources. Sources that ran are noted as blocked, and
// unblocked once their level is finished. Pending state has three layers that must agree: a global
// level mask, a mask of controllers, and each controller's own words. A controller must be added
// before sources are established on it.
struct pic_softc *pic_list[PIC_MAXPICS];
volatile uint32_t pic_pending_ipls;
const char intr_model_owner[] = "pic";
// Bit n stands for pic_list[n], which is why pic_add uses the slot as pic_id; 32 slots just fill
// the word.
volatile uint32_t pic_pending_pics;
// Controllers holding sources that have run and still wait to be unblocked.
volatile uint32_t pic_blocked_pics;
struct evcnt pic_deferral_ev =
    EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "deferred", "intr");
EVCNT_ATTACH_STATIC(pic_deferral_ev);
int (*find_pending_irqs)(void);

static struct intrsource *pic_sources[PIC_MAXMAXSOURCES];
// The next free index of pic_sources. pic_add hands out consecutive windows and takes none back: a
// first controller of 96 sources owns 0 to 95, and the next starts at 96.
static size_t pic_sourcebase;
static struct intrsource *pic__iplsources[PIC_MAXMAXSOURCES];
// Level l owns the slots from pic_ipl_offset[l] up to, not including, pic_ipl_offset[l + 1]. The
// last entry is the length of the whole list, counting holes left by disestablished sources.
static size_t pic_ipl_offset[NIPL + 1];

// The records of established sources. There are never more sources than
// slots in the source table, so a fixed pool serves, and establishing never
// sleeps; a record is free while its is_pic is null.
static struct intrsource pic_intrsources[PIC_MAXMAXSOURCES];

// The builtins here and in highest_bit are undefined for zero, so callers test the mask first.
static inline int
lowest_bit(uint32_t v)
{
	return __builtin_ctz(v);
}

// For 0x28 there are 26 leading zeros, giving 31 - 26 = 5.
static inline int
highest_bit(uint32_t v)
{
	return 31 - __builtin_clz(v);
}

// IRQs are masked while the dispatch loop does its bookkeeping; handlers
// run with the interrupt state the interrupted code had.
static inline void
irq_disable(void)
{
	hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
}

static inline void
irq_restore(uint32_t psw)
{
	hw_cpsr_set_if(HW_PSR_I, psw);
}

// Makes its checks before it stores anything. A negative irqbase gives the controller no global
// numbers: it skips the overlap test, and intr_establish passes it over, leaving
// pic_establish_intr as the way to its sources.
void
pic_add(struct pic_softc *pic, int irqbase)
{
	int slot, maybe_slot = -1;

	KASSERT(pic->pic_maxsources <= PIC_MAXSOURCES);
	for (slot = 0; slot < (int)PIC_MAXPICS; slot++) {
		struct pic_softc * const xpic = pic_list[slot];
		if (xpic == nullptr) {
			// The first hole is remembered, but the scan goes on, since a later slot may still
			// hold an overlapping range.
			if (maybe_slot < 0)
				maybe_slot = slot;
			if (irqbase < 0)
				break;
			continue;
		}
		if (irqbase < 0 || xpic->pic_irqbase < 0)
			continue;
		// The ranges are half open and may touch: beside 32 sources at base 0, a new base of 32
		// passes here, while 31 falls through to the panic.
		if ((size_t)irqbase >= xpic->pic_irqbase + xpic->pic_maxsources)
			continue;
		if (irqbase + pic->pic_maxsources <= (size_t)xpic->pic_irqbase)
			continue;
		panic("pic_add: pic %s (%zu sources @ irq %u) conflicts"
		    " with pic %s (%zu sources @ irq %u)",
		    pic->pic_name, pic->pic_maxsources, irqbase,
		    xpic->pic_name, xpic->pic_maxsources, xpic->pic_irqbase);
	}
	slot = maybe_slot;
	if (slot < 0)
		panic("pic_add: no slot for pic %s", pic->pic_name);
	if (pic_sourcebase + pic->pic_maxsources > PIC_MAXMAXSOURCES)
		panic("pic_add: no sources left for pic %s", pic->pic_name);

	pic->pic_irqbase = irqbase;
	pic->pic_id = slot;
	pic->pic_sources = &pic_sources[pic_sourcebase];
	pic_sourcebase += pic->pic_maxsources;
	pic_list[slot] = pic;
}

static struct intrsource *
pic_intrsource_alloc(void)
{
	for (struct intrsource &is : pic_intrsources) {
		if (is.is_pic == nullptr) {
			memset(&is, 0, sizeof(is));
			return &is;
		}
	}
	return nullptr;
}

static void
pic_name_source(struct pic_softc *pic, struct intrsource *is)
{
	if (pic->pic_ops->pic_source_name != nullptr) {
		(*pic->pic_ops->pic_source_name)(pic, is->is_irq, is->is_source,
		    sizeof(is->is_source));
		return;
	}
	snprintf(is->is_source, sizeof(is->is_source), "irq %d", is->is_irq);
}

// Takes an irq local to the controller and returns the record as the handle, or null when the line
// is taken or a table is full.
void *
pic_establish_intr(struct pic_softc *pic, int irq, int ipl, int type,
    int (*func)(void *), void *arg)
{
	KASSERT(irq >= 0 && (size_t)irq < pic->pic_maxsources);
	KASSERT(ipl >= 0 && ipl < NIPL);

	if (pic->pic_sources[irq] != nullptr) {
		printf("pic_establish_intr: pic %s irq %d already present\n",
		    pic->pic_name, irq);
		return nullptr;
	}

	// Find the slot in the by-level list first, so that a full list
	// leaves nothing half done.
	size_t off = 0;
	bool reuse = false;
	// A hole left at this level by pic_disestablish_source is used before the list grows.
	for (off = pic_ipl_offset[ipl]; off < pic_ipl_offset[ipl + 1]; off++) {
		if (pic__iplsources[off] == nullptr) {
			reuse = true;
			break;
		}
	}
	if (!reuse && pic_ipl_offset[NIPL] >= PIC_MAXMAXSOURCES)
		return nullptr;

	struct intrsource *is = pic_intrsource_alloc();
	if (is == nullptr)
		return nullptr;
	is->is_irq = irq;
	is->is_ipl = ipl;
	is->is_type = type;
	is->is_pic = pic;
	is->is_func = func;
	is->is_arg = arg;
	// The event counter is attached under is_source, so the name has to be written first.
	pic_name_source(pic, is);
	evcnt_attach_dynamic(&is->is_ev, EVCNT_TYPE_INTR, nullptr, pic->pic_name,
	    is->is_source);
	pic->pic_sources[irq] = is;

	if (!reuse) {
		// Open a slot at the end of the level's run. The runs above
		// move up by one; indexes within a run stay valid.
		size_t end = pic_ipl_offset[ipl + 1];
		// With this level's run at 3 to 4 and 7 slots in use, end is 5: entries 5 and 6 move to 6
		// and 7, the later offsets grow by one, and the new source lands in slot 5 with index 2.
		memmove(&pic__iplsources[end + 1], &pic__iplsources[end],
		    (pic_ipl_offset[NIPL] - end) * sizeof(pic__iplsources[0]));
		for (int l = ipl + 1; l <= NIPL; l++)
			pic_ipl_offset[l]++;
		off = pic_ipl_offset[ipl + 1] - 1;
	}
	pic__iplsources[off] = is;
	is->is_iplidx = off - pic_ipl_offset[ipl];

	// Unblocking comes last, when the tables can already resolve the source. For irq 37 the
	// controller is passed base 32 and bit 5.
	if (pic->pic_ops->pic_establish_irq != nullptr)
		(*pic->pic_ops->pic_establish_irq)(pic, is);
	(*pic->pic_ops->pic_unblock_irqs)(pic, irq & ~31, __BIT(irq & 31));
	return is;
}

// Blocks the line before taking its record out of the tables. The by-level slot becomes a hole
// rather than closing up, so its neighbours keep their indexes. The final clearing nulls is_pic,
// which returns the record to the pool; the handle is dead from then on.
void
pic_disestablish_source(struct intrsource *is)
{
	struct pic_softc * const pic = is->is_pic;
	const int irq = is->is_irq;

	KASSERT(is == pic->pic_sources[irq]);
	(*pic->pic_ops->pic_block_irqs)(pic, irq & ~31, __BIT(irq & 31));
	pic->pic_sources[irq] = nullptr;
	pic__iplsources[pic_ipl_offset[is->is_ipl] + is->is_iplidx] = nullptr;
	evcnt_detach(&is->is_ev);
	memset(is, 0, sizeof(*is));
}

// Finds the controller whose range holds the global number and passes on the local one: 37 on a
// controller based at 32 becomes 5. Null if no range holds it.
void *
intr_establish(int irq, int ipl, int type, int (*func)(void *), void *arg)
{
	for (struct pic_softc *pic : pic_list) {
		if (pic == nullptr || pic->pic_irqbase < 0)
			continue;
		if (irq < pic->pic_irqbase ||
		    (size_t)(irq - pic->pic_irqbase) >= pic->pic_maxsources)
			continue;
		return pic_establish_intr(pic, irq - pic->pic_irqbase, ipl, type,
		    func, arg);
	}
	return nullptr;
}

void
intr_disestablish(void *ih)
{
	pic_disestablish_source((struct intrsource *)ih);
}

// Only finds a free line and reserves nothing: until a source is established there, a second call
// returns the same number.
int
pic_alloc_irq(struct pic_softc *pic)
{
	for (size_t irq = 0; irq < pic->pic_maxsources; irq++) {
		if (pic->pic_sources[irq] == nullptr)
			return irq;
	}
	return -1;
}

// Has the handler signature, so a controller can itself be established as a source of another one,
// with its pic_softc as the argument.
int
pic_handle_intr(void *arg)
{
	struct pic_softc * const pic = (struct pic_softc *)arg;
	return (*pic->pic_ops->pic_find_pending_irqs)(pic) > 0;
}

// Blocks the lines before recording them, so a line that stays asserted cannot interrupt again
// before its handler has run. Returns the levels found; a bit with no source is blocked and
// recorded but adds no level.
uint32_t
pic_mark_pending_sources(struct pic_softc *pic, size_t irq_base, uint32_t pending)
{
	KASSERT((irq_base & 31) == 0);
	if (pending == 0)
		return 0;

	(*pic->pic_ops->pic_block_irqs)(pic, irq_base, pending);
	atomic_or_32(&pic->pic_pending_irqs[irq_base >> 5], pending);

	uint32_t ipl_mask = 0;
	// Each step drops the lowest set bit: 0b101 gives bits 0 and 2, which are irqs 32 and 34 when
	// irq_base is 32.
	for (uint32_t left = pending; left != 0; left &= left - 1) {
		struct intrsource *is = pic->pic_sources[irq_base + lowest_bit(left)];
		if (is != nullptr)
			ipl_mask |= __BIT(is->is_ipl);
	}
	atomic_or_32(&pic->pic_pending_ipls, ipl_mask);
	atomic_or_32(&pic_pending_ipls, ipl_mask);
	atomic_or_32(&pic_pending_pics, __BIT(pic->pic_id));
	return ipl_mask;
}

// Does the same marking for one source, but leaves its line unblocked.
void
pic_mark_pending_source(struct pic_softc *pic, struct intrsource *is)
{
	const uint32_t ipl_mask = __BIT(is->is_ipl);

	atomic_or_32(&pic->pic_pending_irqs[is->is_irq >> 5], __BIT(is->is_irq & 31));
	atomic_or_32(&pic->pic_pending_ipls, ipl_mask);
	atomic_or_32(&pic_pending_ipls, ipl_mask);
	atomic_or_32(&pic_pending_pics, __BIT(pic->pic_id));
}

void
pic_mark_pending(struct pic_softc *pic, int irq)
{
	KASSERT(irq >= 0 && (size_t)irq < pic->pic_maxsources);
	struct intrsource * const is = pic->pic_sources[irq];
	KASSERT(is != nullptr);
	pic_mark_pending_source(pic, is);
}

uint32_t
pic_find_pending_irqs_by_ipl(struct pic_softc *pic, size_t irq_base, uint32_t pending,
    int ipl)
{
	uint32_t ipl_irq_mask = 0;

	for (; pending != 0; pending &= pending - 1) {
		const int irq = lowest_bit(pending);
		struct intrsource *is = pic->pic_sources[irq_base + irq];
		if (is != nullptr && is->is_ipl == ipl)
			ipl_irq_mask |= __BIT(irq);
	}
	return ipl_irq_mask;
}

// A source without an argument needs the trap frame, and a lowering has none to give. Such a
// source is only counted as deferred here; a line still asserted after the unblocking interrupts
// again and then brings a frame.
void
pic_dispatch(struct intrsource *is, struct trapframe *frame)
{
	if (is->is_arg != nullptr)
		(void)(*is->is_func)(is->is_arg);
	else if (frame != nullptr)
		(void)(*is->is_func)(frame);
	else {
		pic_deferral_ev.ev_count++;
		return;
	}
	is->is_ev.ev_count++;
}

// Runs every pending source of one controller at level ipl, rescanning
// while handlers ran: a nested interrupt may have marked more of them.
static void
pic_deliver_irqs(struct pic_softc *pic, uint32_t psw, int ipl, struct trapframe *frame)
{
	const uint32_t ipl_mask = __BIT(ipl);
	bool progress;

	do {
		progress = false;
		for (size_t irq_base = 0; irq_base < pic->pic_maxsources; irq_base += 32) {
			volatile uint32_t *ipending = &pic->pic_pending_irqs[irq_base >> 5];
			uint32_t blocked = 0;
			uint32_t pending = pic_find_pending_irqs_by_ipl(pic, irq_base,
			    *ipending, ipl);
			while (pending != 0) {
				const int irq = lowest_bit(pending);
				// Cleared before the handler runs, so that a mark made meanwhile survives and is
				// found by the next look at the word.
				atomic_and_32(ipending, ~__BIT(irq));
				struct intrsource *is = pic->pic_sources[irq_base + irq];
				if (is != nullptr) {
					irq_restore(psw);
					pic_dispatch(is, frame);
					irq_disable();
					blocked |= __BIT(irq);
					progress = true;
				}
				pending = pic_find_pending_irqs_by_ipl(pic, irq_base,
				    *ipending, ipl);
			}
			if (blocked != 0) {
				atomic_or_32(&pic->pic_blocked_irqs[irq_base >> 5], blocked);
				atomic_or_32(&pic_blocked_pics, __BIT(pic->pic_id));
			}
		}
	} while (progress);

	// The controller leaves the global mask only when it has no other level pending.
	atomic_and_32(&pic->pic_pending_ipls, ~ipl_mask);
	if (pic->pic_pending_ipls == 0)
		atomic_and_32(&pic_pending_pics, ~__BIT(pic->pic_id));
}

static void
pic_list_deliver_irqs(uint32_t psw, int ipl, struct trapframe *frame)
{
	const uint32_t ipl_mask = __BIT(ipl);

	// The search restarts after each controller, because a handler may have marked sources on one
	// already passed over.
	for (;;) {
		struct pic_softc *pic = nullptr;
		for (uint32_t pics = pic_pending_pics; pics != 0; pics &= pics - 1) {
			struct pic_softc *xpic = pic_list[lowest_bit(pics)];
			if (xpic != nullptr && (xpic->pic_pending_ipls & ipl_mask)) {
				pic = xpic;
				break;
			}
		}
		if (pic == nullptr)
			break;
		pic_deliver_irqs(pic, psw, ipl, frame);
	}
	atomic_and_32(&pic_pending_ipls, ~ipl_mask);
}

static void
pic_list_unblock_irqs(void)
{
	uint32_t blocked_pics = atomic_swap_32(&pic_blocked_pics, 0);

	for (; blocked_pics != 0; blocked_pics &= blocked_pics - 1) {
		struct pic_softc * const pic = pic_list[lowest_bit(blocked_pics)];
		for (size_t irq_base = 0; irq_base < pic->pic_maxsources; irq_base += 32) {
			volatile uint32_t *iblocked = &pic->pic_blocked_irqs[irq_base >> 5];
			const uint32_t blocked = *iblocked;
			if (blocked == 0)
				continue;
			(*pic->pic_ops->pic_unblock_irqs)(pic, irq_base, blocked);
			atomic_and_32(iblocked, ~blocked);
		}
	}
}

void
pic_do_pending_ints(uint32_t psw, int newipl, struct trapframe *frame)
{
	struct cpu_info * const ci = curcpu();

	if (newipl == IPL_HIGH)
		return;
	// The target's own bit is removed so that the comparison sees only higher ones. At level 3,
	// pending levels 3 and 2 give 0x0c, reduced to 0x04, not above 0x08: stop. Levels 5 and 3 give
	// 0x28, reduced to 0x20: run level 5.
	while ((pic_pending_ipls & ~__BIT(newipl)) > __BIT(newipl)) {
		KASSERT(pic_pending_ipls < __BIT(NIPL));
		const int ipl = highest_bit(pic_pending_ipls);
		if (ipl <= newipl)
			continue;
		// A nested interrupt compares against this level, so only higher ones run inside these
		// handlers.
		ci->ci_cpl = ipl;
		pic_list_deliver_irqs(psw, ipl, frame);
		pic_list_unblock_irqs();
	}
	if (ci->ci_cpl != newipl)
		ci->ci_cpl = newipl;
}

// Fast soft interrupts, on ports that have them: what is pending above the
// level runs once no hardware interrupt is being serviced.
void	dosoftints(void) __attribute__((weak));

// A weak function that nothing defines has a null address, hence the first test.
static inline void
pic_softints(struct cpu_info *ci)
{
	if (dosoftints != nullptr && ci->ci_intr_depth == 0 && (ci->ci_softints >> ci->ci_cpl) != 0)
		dosoftints();
}

void
pic_irq_dispatch(struct trapframe *frame)
{
	struct cpu_info * const ci = curcpu();
	const int oldipl = ci->ci_cpl;
	const uint32_t oldipl_mask = __BIT(oldipl);

	// A board that never set its routine would take the same interrupt
	// again for ever; say so at once instead.
	if (find_pending_irqs == nullptr)
		panic("pic_irq_dispatch: no find-pending routine");
	ci->ci_intr_depth++;
	const uint32_t ipl_mask = (*find_pending_irqs)();
	// Only what is above the current level runs now; the rest stays
	// pending and blocked until the level drops.
	if ((ipl_mask & ~oldipl_mask) > oldipl_mask)
		pic_do_pending_ints(hw_cpsr_read() & ~HW_PSR_I, oldipl, frame);
	ci->ci_intr_depth--;
	pic_softints(ci);
}

// The lowering's slow path: runs what the new level lets through, then
// lets the machine deliver anything the unblocked sources assert again.
void
spl_lower_pending(int newipl)
{
	struct cpu_info * const ci = curcpu();
	const uint32_t psw = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);

	// While the depth is raised, an interrupt nested in these handlers skips its soft interrupts;
	// they wait for the call at the end.
	ci->ci_intr_depth++;
	pic_do_pending_ints(psw, newipl, nullptr);
	ci->ci_intr_depth--;
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, psw);
	hw_intr_point();
	pic_softints(ci);
}

// What splx_nocall left: the deliveries of a lowering it already stored, or
// a level out of range.
void
splx_call(int savedipl)
{
	struct cpu_info * const ci = curcpu();

	// Equal levels mean the new level is already stored and only its deliveries are owed.
	if (savedipl == ci->ci_cpl) {
		spl_lower_pending(savedipl);
		return;
	}
	KASSERT(savedipl < NIPL);
	ci->ci_cpl = savedipl;
}
